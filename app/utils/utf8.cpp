/*
 * Decodes UTF-8 one code point at a time without failing on malformed bytes, and builds the
 * validity check and the white-space trimming on that decoder.
 */
#include "app/utils/utf8.h"

namespace app::utils {

char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t& length) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = b(i);
    length = 1;
    if (c < 0x80) return c;
    int extra;
    char32_t cp;
    char32_t min;
    // Lead bytes C0, C1 and F5 to FF are refused, as they could only start overlong or
    // out-of-range sequences; min then rejects overlong three- and four-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
        return 0xFFFD;
    }
    // The last continuation byte sits at i + extra, which must lie inside the text.
    if (i + extra >= text.size()) return 0xFFFD;
    for (int k = 1; k <= extra; ++k) {
        unsigned char cc = b(i + k);
        if ((cc & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    length = static_cast<std::size_t>(extra) + 1;
    return cp;
}

bool is_utf8(std::string_view text) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size(); i += length) {
        // Only a one-byte U+FFFD marks a bad byte: a real U+FFFD in the text decodes with length 3
        // and passes.
        if (decode_utf8_at(text, i, length) == 0xFFFD && length == 1) return false;
    }
    return true;
}

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string strip_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    std::size_t length = 0;
    while (begin < end && is_white_space(decode_utf8_at(text, begin, length))) begin += length;
    // Walk forward to find where the trailing run starts: UTF-8 cannot be decoded backwards
    // safely when it holds malformed bytes.
    std::size_t keep = begin;
    for (std::size_t i = begin; i < end; i += length) {
        // Malformed bytes decode to U+FFFD, which is not white space, so they are kept.
        if (!is_white_space(decode_utf8_at(text, i, length))) keep = i + length;
    }
    return std::string(text.substr(begin, keep - begin));
}

}  // namespace app::utils
