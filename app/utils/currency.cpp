#include "app/utils/currency.h"

#include <charconv>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <locale.h>

#include "app/errors.h"
#include "app/utils/utf8.h"

namespace app::utils {

namespace {

// glibc prints the exact binary value and rounds it to nearest, ties to even, which is
// precisely the rounding every amount needs.
std::string printf_fixed2(double value) {
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.2f", value);
    if (n < 0 || n >= static_cast<int>(sizeof buf)) {
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), "%.2f", value);
        big.pop_back();
        return big;
    }
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string group_thousands(const std::string& fixed) {
    std::size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
    std::size_t point = fixed.find('.');
    if (point == std::string::npos) point = fixed.size();
    std::string out = fixed.substr(0, start);
    std::size_t digits = point - start;
    for (std::size_t i = 0; i < digits; ++i) {
        if (i > 0 && (digits - i) % 3 == 0) out += ',';
        out += fixed[start + i];
    }
    out += fixed.substr(point);
    return out;
}

locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// digit ('_'? digit)* starting at i; appends the digits to out. Returns false when no
// digit stands at i or an underscore is not followed by a digit.
bool read_digits(std::string_view s, std::size_t& i, std::string& out, bool underscores) {
    if (i >= s.size() || !is_digit(s[i])) return false;
    out += s[i++];
    while (i < s.size()) {
        if (is_digit(s[i])) {
            out += s[i++];
        } else if (underscores && s[i] == '_' && i + 1 < s.size() && is_digit(s[i + 1])) {
            out += s[i + 1];
            i += 2;
        } else {
            break;
        }
    }
    return true;
}

}  // namespace

std::string format_bdt(double amount) {
    const std::string sign = "\u09F3";
    if (std::isnan(amount)) return sign + "nan";
    if (std::isinf(amount)) return sign + (amount < 0 ? "-inf" : "inf");
    return sign + grouped2(amount);
}

std::string format_bdt(const Value& amount) { return format_bdt(amount.as_number()); }

double round2(double value) {
    if (!std::isfinite(value)) return value;
    return ::strtod_l(printf_fixed2(value).c_str(), nullptr, c_locale());
}

Value round2(const Value& value) {
    if (value.is_int()) return value;
    return Value(round2(value.as_number()));
}

std::string fixed2(double value) { return printf_fixed2(value); }

std::string grouped2(double value) {
    if (!std::isfinite(value)) return printf_fixed2(value);
    return group_thousands(printf_fixed2(value));
}

std::string real_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci is "[-]d[.ddd]e[+-]XX": split it into sign, digits and decimal exponent.
    std::string sign;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        sign = "-";
        pos = 1;
    }
    std::size_t e = sci.find('e');
    std::string mantissa = sci.substr(pos, e - pos);
    int exp = std::stoi(sci.substr(e + 1));
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    if (exp >= -4 && exp < 16) {
        std::string out;
        if (exp < 0) {
            out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
        } else if (static_cast<int>(digits.size()) <= exp + 1) {
            out = digits + std::string(static_cast<std::size_t>(exp + 1) - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<std::size_t>(exp) + 1) + "." +
                  digits.substr(static_cast<std::size_t>(exp) + 1);
        }
        return sign + out;
    }
    std::string out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char expbuf[16];
    std::snprintf(expbuf, sizeof expbuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return sign + out + expbuf;
}

std::string number_text(const Value& value) {
    if (value.is_int()) return std::to_string(value.as_int());
    if (value.is_real()) return real_text(value.as_number());
    throw TypeError("expected a number, got " + (value.is_null() ? std::string("none") : "text"));
}

std::optional<double> stored_amount(const Value& amount) {
    if (amount.is_number()) return amount.as_number();
    if (amount.is_text()) return parse_amount(amount.as_text());
    return std::nullopt;
}

std::string format_stored_bdt(const Value& amount) {
    if (std::optional<double> number = stored_amount(amount)) return format_bdt(*number);
    return stored_text(amount);
}

std::string stored_text(const Value& value) {
    if (value.is_null()) return "";
    if (value.is_text()) return value.as_text();
    return number_text(value);
}

namespace {

std::optional<double> parse_decimal(std::string_view text, bool underscores) {
    const std::string trimmed = strip_white_space(text);
    std::string_view s = trimmed;
    std::string clean;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
    bool whole = read_digits(s, i, clean, underscores);
    bool fraction = false;
    if (i < s.size() && s[i] == '.') {
        clean += s[i++];
        fraction = read_digits(s, i, clean, underscores);
    }
    if (!whole && !fraction) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean += s[i++];
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
        if (!read_digits(s, i, clean, underscores)) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    errno = 0;
    double v = ::strtod_l(clean.c_str(), nullptr, c_locale());
    // An amount that overflows to infinity can never be stored or synced: unreadable.
    if (std::isinf(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<double> parse_amount(std::string_view text) { return parse_decimal(text, true); }

std::optional<double> parse_number(std::string_view text) { return parse_decimal(text, false); }

double amount_or_zero(std::string_view text) {
    if (text.empty()) return 0.0;
    return parse_amount(text).value_or(0.0);
}

}  // namespace app::utils
