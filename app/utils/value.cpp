/*
 * Implements Value's checked accessors, display forms and integer-preserving arithmetic; each
 * TypeError names the kind actually held.
 */
#include "app/utils/value.h"

#include <ostream>

#include "app/errors.h"
#include "app/utils/currency.h"

namespace app::utils {

namespace {
const char* kind_name(const Value& v) {
    if (v.is_null()) return "none";
    if (v.is_int()) return "integer";
    if (v.is_real()) return "real";
    return "text";
}
}  // namespace

std::int64_t Value::as_int() const {
    if (!is_int()) throw TypeError(std::string("expected an integer, got ") + kind_name(*this));
    return std::get<std::int64_t>(v_);
}

const std::string& Value::as_text() const {
    if (!is_text()) throw TypeError(std::string("expected a text, got ") + kind_name(*this));
    return std::get<std::string>(v_);
}

double Value::as_number() const {
    if (is_int()) return static_cast<double>(std::get<std::int64_t>(v_));
    if (is_real()) return std::get<double>(v_);
    throw TypeError(std::string("expected a number, got ") + kind_name(*this));
}

std::optional<std::string> Value::as_optional_text() const {
    if (is_null()) return std::nullopt;
    // A number goes on to as_text and raises TypeError there.
    return as_text();
}

bool Value::truthy() const {
    if (is_null()) return false;
    if (is_int()) return std::get<std::int64_t>(v_) != 0;
    if (is_real()) return std::get<double>(v_) != 0.0;
    return !std::get<std::string>(v_).empty();
}

std::string Value::to_display() const {
    if (is_null()) return "None";
    if (is_text()) return std::get<std::string>(v_);
    // Numbers go through number_text, so an integer shows its digits and a real its shortest
    // round-trip text.
    return number_text(*this);
}

std::ostream& operator<<(std::ostream& os, const Value& value) {
    if (value.is_text()) return os << "'" << value.as_text() << "'";
    return os << value.to_display();
}

Value add_numbers(const Value& a, const Value& b) {
    std::int64_t sum;
    // The integer path needs both sides integers and a sum that fits in 64 bits, so INT64_MAX + 1
    // gives the real 9223372036854775808.0. Mixed kinds or a non-number fall to as_number, which
    // converts or raises TypeError.
    if (a.is_int() && b.is_int() && !__builtin_add_overflow(a.as_int(), b.as_int(), &sum)) return Value(sum);
    return Value(a.as_number() + b.as_number());
}

Value multiply_numbers(const Value& a, const Value& b) {
    std::int64_t product;
    if (a.is_int() && b.is_int() && !__builtin_mul_overflow(a.as_int(), b.as_int(), &product)) return Value(product);
    return Value(a.as_number() * b.as_number());
}

}  // namespace app::utils
