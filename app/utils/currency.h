#pragma once
// Money and number text. Rounding to two decimals everywhere works on the exact binary
// value of the double, an exact half going to the even digit (2.675 -> 2.67, 0.125 -> 0.12).
#include <optional>
#include <string>
#include <string_view>

#include "app/utils/value.h"

namespace app::utils {

// Room for any text the formatters below make, kept where the caller puts it (on its
// stack): a screen that lists thousands of amounts formats each cell without allocating.
// The longest text is a grouped amount near the largest double (309 digits, 102 commas,
// sign, point, two decimals and the taka sign's three bytes).
struct NumberText {
    char text[432];
};

// "৳" then the amount with comma thousands separators and two decimals: ৳-1,234.50.
// nan and infinities show as ৳nan, ৳inf, ৳-inf.
std::string format_bdt(double amount);
// The same, written into out; the view shows out's text.
std::string_view format_bdt(double amount, NumberText& out);
// The same for a stored value; raises TypeError when it is not a number.
std::string format_bdt(const Value& amount);

// The amount rounded to two decimals (ties to even on the exact value), as a double.
double round2(double value);
// The same for a stored number: an integer has no decimals to lose and stays the same
// integer, a real is rounded as above. Raises TypeError for anything but a number.
Value round2(const Value& value);
// The amount as plain fixed-point text with two decimals: 1234.5 -> "1234.50".
std::string fixed2(double value);
std::string_view fixed2(double value, NumberText& out);
// fixed2 with comma thousands separators: 1234.5 -> "1,234.50".
std::string grouped2(double value);

// A real number's shortest text that reads back to the same double, with ".0" for a
// whole value and exponent form from 1e16 up and below 1e-4 (2.0, 2.5, 1e+16, 1e-05).
std::string real_text(double value);
std::string_view real_text(double value, NumberText& out);
// A stored number's plain text: an integer as its digits, a real as real_text.
std::string number_text(const Value& value);
std::string_view number_text(const Value& value, NumberText& out);

// Stored values as a screen shows them. A row from an old or hand-edited database may
// hold a null or a text where a number belongs; these never raise, so one odd row shows
// what it can and cannot stop a list.
// A stored amount as a number: a number as it is, a text that reads as a typed amount
// (parse_amount) as that amount; none for a null or any other text.
std::optional<double> stored_amount(const Value& amount);
// format_bdt of a stored amount (stored_amount); any other text as stored; "" for a null.
std::string format_stored_bdt(const Value& amount);
// The same without a copy: the view shows out's text or the stored text itself.
std::string_view format_stored_bdt(const Value& amount, NumberText& out);
// A stored value without formatting: number_text of a number, a text as stored, "" for
// a null.
std::string stored_text(const Value& value);
std::string_view stored_text(const Value& value, NumberText& out);

// A typed amount: blanks around it, an optional sign, digits (single underscores may
// group them) with an optional point and fraction, an optional exponent. Anything else,
// inf and nan included, and a value too large for a double, gives none.
std::optional<double> parse_amount(std::string_view text);
// The back office's numbers: parse_amount without the underscores.
std::optional<double> parse_number(std::string_view text);
// parse_amount where an empty text counts as 0 and unreadable text as 0 too.
double amount_or_zero(std::string_view text);

}  // namespace app::utils
