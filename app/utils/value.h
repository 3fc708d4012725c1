#pragma once
// One stored value exactly as SQLite holds it: none, an integer, a real or a text.
// Integers stay integers and reals stay reals: 3 and 3.0 are shown differently. It lives
// with the utilities so that money and number text (currency.h) can take one without
// depending on the database layer; app/db/value.h gives it its database name.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace app::utils {

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(std::nullopt_t) {}
    Value(int v) : v_(static_cast<std::int64_t>(v)) {}
    Value(long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
    Value(double v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(const std::optional<std::string>& v) {
        if (v) v_ = *v;
    }
    Value(bool) = delete;  // flags are stored as the integers 0 and 1: say which

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
    bool is_real() const { return std::holds_alternative<double>(v_); }
    bool is_text() const { return std::holds_alternative<std::string>(v_); }
    bool is_number() const { return is_int() || is_real(); }

    // Exact accessors: raise TypeError when the value is of another kind.
    std::int64_t as_int() const;
    const std::string& as_text() const;
    // Any number as a double (an integer converted); raises TypeError otherwise.
    double as_number() const;
    // Text or none: a null gives none, a text itself; raises TypeError otherwise.
    std::optional<std::string> as_optional_text() const;
    // The truth test of a stored value: null, 0, 0.0 and the empty text are false.
    bool truthy() const;
    // How a value shows when nothing formats it: digits, shortest real, text, "None".
    std::string to_display() const;

    bool operator==(const Value&) const = default;

    const std::variant<std::monostate, std::int64_t, double, std::string>& raw() const { return v_; }

private:
    std::variant<std::monostate, std::int64_t, double, std::string> v_;
};

// A value as a developer reads it in a log or a failed check: to_display, a text in
// quotes, so that the text '3', the integer 3 and the real 3.0 all look apart.
std::ostream& operator<<(std::ostream& os, const Value& value);

// Sums and products of numbers kept as the store keeps them: two integers give an
// integer, a real on either side gives a real (2 x 55 is 110, 2 x 55.0 is 110.0). An
// integer result beyond 64 bits gives the real result instead, as SQLite's own
// arithmetic does. Raise TypeError unless both are numbers.
Value add_numbers(const Value& a, const Value& b);
Value multiply_numbers(const Value& a, const Value& b);

}  // namespace app::utils
