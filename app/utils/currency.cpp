/*
 * Turns doubles and stored Values into display texts and parses typed amounts back into doubles.
 * Each formatter writes into a caller's NumberText buffer and returns a view of it, and a
 * std::string overload wraps each one. The texts are built from the put_ helpers: put_whole prints
 * whole values exactly, put_fixed2 falls back to std::to_chars for the rest, and put_grouped adds
 * thousands commas. Parsing and round2 read digits with strtod_l under a C locale, so the process
 * locale never changes '.' or the digits.
 */
#include "app/utils/currency.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <stdlib.h>
#include <locale.h>

#include "app/errors.h"
#include "app/utils/utf8.h"

namespace app::utils {

namespace {

const std::string_view TAKA = "\u09F3";

std::string_view view_of(const NumberText& out, const char* end) {
    return std::string_view(out.text, static_cast<std::size_t>(end - out.text));
}

char* put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Below this every whole double is exactly a 64-bit integer too.
constexpr double EXACT_INTEGERS = 9007199254740992.0;  // 2^53

// The digits of a whole value (most prices and quantities are), the sign of -0.0 kept;
// nullptr for any other value.
char* put_whole(char* first, char* last, double value) {
    // The comparison is false for NaN and infinities too, so those also return nullptr. Within
    // 2^53 the cast to long long is exact: 1500.0 gives "1500", 2.5 gives nullptr.
    if (!(std::fabs(value) < EXACT_INTEGERS) || std::trunc(value) != value) return nullptr;
    // The cast turns -0.0 into 0, so the sign is written by hand: -0.0 gives "-0", and put_fixed2
    // makes that "-0.00", as printf does.
    if (value == 0 && std::signbit(value)) *first++ = '-';
    return std::to_chars(first, last, static_cast<long long>(value)).ptr;
}

// Two decimals of the exact binary value, rounded to nearest with ties to even, exactly
// as printf's "%.2f" writes them ("nan", "inf" and "-inf" included).
char* put_fixed2(char* first, char* last, double value) {
    // Whole values skip the general conversion: 12.0 becomes "12" plus ".00".
    if (char* end = put_whole(first, last, value)) return put(end, ".00");
    return std::to_chars(first, last, value, std::chars_format::fixed, 2).ptr;
}

// The fixed-point text with a comma between each group of three whole digits.
char* put_grouped(char* out, std::string_view fixed) {
    // A leading '-' stays outside the groups. For "-1234567.50", start=1, point=8 and digits=7, so
    // commas go before whole digits 1 and 4, giving "-1,234,567.50".
    std::size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
    std::size_t point = fixed.find('.');
    if (point == std::string_view::npos) point = fixed.size();
    out = put(out, fixed.substr(0, start));
    std::size_t digits = point - start;
    for (std::size_t i = 0; i < digits; ++i) {
        if (i > 0 && (digits - i) % 3 == 0) *out++ = ',';
        *out++ = fixed[start + i];
    }
    return put(out, fixed.substr(point));
}

char* put_grouped2(char* out, double value) {
    char fixed[sizeof(NumberText::text)];
    const char* end = put_fixed2(fixed, fixed + sizeof fixed, value);
    std::string_view text(fixed, static_cast<std::size_t>(end - fixed));
    // "nan", "inf" and "-inf" are copied ungrouped.
    if (!std::isfinite(value)) return put(out, text);
    return put_grouped(out, text);
}

locale_t c_locale() {
    // Made once on first use and shared by every later strtod_l call.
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

// The view points into out and is valid while out is. For example, -1234.5 gives the taka sign
// followed by "-1,234.50"; NaN and the infinities follow the sign as plain words.
std::string_view format_bdt(double amount, NumberText& out) {
    char* end = put(out.text, TAKA);
    if (std::isnan(amount)) {
        end = put(end, "nan");
    } else if (std::isinf(amount)) {
        end = put(end, amount < 0 ? "-inf" : "inf");
    } else {
        end = put_grouped2(end, amount);
    }
    return view_of(out, end);
}

std::string format_bdt(double amount) {
    NumberText text;
    return std::string(format_bdt(amount, text));
}

std::string format_bdt(const Value& amount) { return format_bdt(amount.as_number()); }

double round2(double value) {
    if (!std::isfinite(value)) return value;
    NumberText text;
    *put_fixed2(text.text, text.text + sizeof text.text - 1, value) = '\0';
    return ::strtod_l(text.text, nullptr, c_locale());
}

Value round2(const Value& value) {
    // Integer Values are already whole and are returned unchanged.
    if (value.is_int()) return value;
    return Value(round2(value.as_number()));
}

std::string_view fixed2(double value, NumberText& out) {
    return view_of(out, put_fixed2(out.text, out.text + sizeof out.text, value));
}

std::string fixed2(double value) {
    NumberText text;
    return std::string(fixed2(value, text));
}

std::string grouped2(double value) {
    NumberText text;
    return std::string(view_of(text, put_grouped2(text.text, value)));
}

std::string_view real_text(double value, NumberText& out) {
    if (std::isnan(value)) return view_of(out, put(out.text, "nan"));
    if (std::isinf(value)) return view_of(out, put(out.text, value < 0 ? "-inf" : "inf"));
    // Below 1e16, whole values are printed as their digits plus ".0": 3.0 gives "3.0".
    if (std::fabs(value) < 1e16) {
        if (char* end = put_whole(out.text, out.text + sizeof out.text, value)) return view_of(out, put(end, ".0"));
    }
    // The shortest digits that read back as the value, and their decimal exponent, from
    // "[-]d[.ddd]e[+-]XX".
    char sci[64];
    // Without a precision, to_chars gives the shortest digits that read back as the value. For
    // 1234.5 that is "1.2345e+03": digits "12345", n=5 and exp=3, so four digits, '.', then "5".
    const char* sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
    char* o = out.text;
    const char* p = sci;
    if (*p == '-') *o++ = *p++;
    const char* e = std::find(p, sci_end, 'e');
    char digits[32];
    int n = 0;
    for (const char* q = p; q < e; ++q) {
        if (*q != '.') digits[n++] = *q;
    }
    while (n > 1 && digits[n - 1] == '0') --n;
    const char* exp_text = e + 1;
    if (*exp_text == '+') ++exp_text;
    int exp = 0;
    std::from_chars(exp_text, sci_end, exp);

    if (exp >= -4 && exp < 16) {
        // Small magnitudes get leading zeros: 0.00012 is "1.2e-04", exp=-4, giving "0." plus three
        // zeros plus "12".
        if (exp < 0) {
            o = put(o, "0.");
            o = std::fill_n(o, -exp - 1, '0');
            o = std::copy_n(digits, n, o);
        } else if (n <= exp + 1) {
            o = std::copy_n(digits, n, o);
            o = std::fill_n(o, exp + 1 - n, '0');
            o = put(o, ".0");
        } else {
            o = std::copy_n(digits, exp + 1, o);
            *o++ = '.';
            o = std::copy_n(digits + exp + 1, n - exp - 1, o);
        }
        return view_of(out, o);
    }
    *o++ = digits[0];
    if (n > 1) {
        *o++ = '.';
        o = std::copy_n(digits + 1, n - 1, o);
    }
    *o++ = 'e';
    *o++ = exp < 0 ? '-' : '+';
    const int magnitude = exp < 0 ? -exp : exp;
    if (magnitude < 10) *o++ = '0';
    o = std::to_chars(o, out.text + sizeof out.text, magnitude).ptr;
    return view_of(out, o);
}

std::string real_text(double value) {
    NumberText text;
    return std::string(real_text(value, text));
}

std::string_view number_text(const Value& value, NumberText& out) {
    // Integers print as plain digits and reals through real_text, so 3 and 3.0 stay distinct ("3"
    // and "3.0").
    if (value.is_int()) return view_of(out, std::to_chars(out.text, out.text + sizeof out.text, value.as_int()).ptr);
    if (value.is_real()) return real_text(value.as_number(), out);
    // Null and text values are not numbers and raise TypeError.
    throw TypeError("expected a number, got " + (value.is_null() ? std::string("none") : "text"));
}

std::string number_text(const Value& value) {
    NumberText text;
    return std::string(number_text(value, text));
}

std::optional<double> stored_amount(const Value& amount) {
    if (amount.is_number()) return amount.as_number();
    // Text is read as an amount, so "1_000.5" counts as 1000.5; an unreadable text, or any other
    // kind of value, gives nullopt.
    if (amount.is_text()) return parse_amount(amount.as_text());
    return std::nullopt;
}

std::string_view format_stored_bdt(const Value& amount, NumberText& out) {
    if (std::optional<double> number = stored_amount(amount)) return format_bdt(*number, out);
    // A value that is not a readable amount is shown as stored: text verbatim, null as the empty
    // text.
    return stored_text(amount, out);
}

std::string format_stored_bdt(const Value& amount) {
    NumberText text;
    return std::string(format_stored_bdt(amount, text));
}

std::string_view stored_text(const Value& value, NumberText& out) {
    if (value.is_null()) return {};
    if (value.is_text()) return value.as_text();
    return number_text(value, out);
}

std::string stored_text(const Value& value) {
    NumberText text;
    return std::string(stored_text(value, text));
}

namespace {

std::optional<double> parse_decimal(std::string_view text, bool underscores) {
    const std::string trimmed = strip_white_space(text);
    std::string_view s = trimmed;
    std::string clean;
    std::size_t i = 0;
    // Grammar: an optional sign, then digits, then optionally '.' and digits, with at least one of
    // the two digit runs present, then optionally an exponent that must have digits. "5." and ".5"
    // pass; ".", "1e" and "1e5x" give nullopt.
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
    // Any leftover character, such as a stray underscore or a unit, makes the whole text
    // unreadable.
    if (i != s.size()) return std::nullopt;
    errno = 0;
    double v = ::strtod_l(clean.c_str(), nullptr, c_locale());
    // An amount that overflows to infinity can never be stored or synced: unreadable.
    if (std::isinf(v)) return std::nullopt;
    return v;
}

}  // namespace

// Only amounts accept digit-separating underscores; parse_number takes "1000" but not "1_000".
std::optional<double> parse_amount(std::string_view text) { return parse_decimal(text, true); }

std::optional<double> parse_number(std::string_view text) { return parse_decimal(text, false); }

double amount_or_zero(std::string_view text) {
    // Empty and unreadable texts both count as zero: "abc" gives 0.0.
    if (text.empty()) return 0.0;
    return parse_amount(text).value_or(0.0);
}

}  // namespace app::utils
