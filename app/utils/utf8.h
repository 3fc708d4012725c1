#pragma once
// Reading UTF-8 one character at a time, as every text that reaches a printer or the
// shaper may hold bytes that are not well-formed.
#include <cstddef>
#include <string>
#include <string_view>

namespace app::utils {

// The code point of the UTF-8 sequence at text[i]; `length` receives its byte count. A
// byte that starts no well-formed sequence counts as U+FFFD on its own (length 1), so a
// walk over the text never loses or skips a byte.
char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t& length);

// True when every byte of text belongs to a well-formed UTF-8 sequence.
bool is_utf8(std::string_view text);

// True for the Unicode white space characters (blanks, tabs, line and paragraph
// separators, no-break and ideographic spaces, the information separators 1C to 1F).
bool is_white_space(char32_t cp);
// text without the white space at both ends; what lies between stays as it is.
std::string strip_white_space(std::string_view text);

}  // namespace app::utils
