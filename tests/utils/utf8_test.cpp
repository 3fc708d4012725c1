/*
 * Tests decode_utf8_at, is_utf8 and strip_white_space. The walk helper decodes a whole string into
 * steps of code point and byte length. The table cases compare those steps and the validity check
 * with expected results. Every malformed byte, whether from an overlong, surrogate, out-of-range
 * or truncated sequence, is expected to decode alone as U+FFFD with length 1.
 */
#include "app/utils/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Step {
    char32_t cp;
    std::size_t length;
    bool operator==(const Step&) const = default;
};

void PrintTo(const Step& s, std::ostream* os) { *os << std::hex << "U+" << std::uint32_t(s.cp) << "/" << s.length; }

std::vector<Step> walk(std::string_view text) {
    std::vector<Step> out;
    // i advances by the length decode_utf8_at writes into len, so every call must report at least
    // one byte for the loop to end.
    for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
        char32_t cp = app::utils::decode_utf8_at(text, i, len);
        out.push_back({cp, len});
    }
    return out;
}

}  // namespace

TEST(DecodeUtf8At, WellFormedSequencesAndEveryOtherByteAsReplacement) {
    const char32_t R = 0xFFFD;
    struct {
        const char* name;
        std::string text;
        std::vector<Step> steps;
    } cases[] = {
        {"ascii", "a\n", {{U'a', 1}, {U'\n', 1}}},
        {"two to four bytes", "\u00E9\u09BF\U0001F600", {{0xE9, 2}, {0x9BF, 3}, {0x1F600, 4}}},
        {"a real replacement character", "\uFFFD", {{R, 3}}},
        {"overlong", "\xC0\x80", {{R, 1}, {R, 1}}},
        {"overlong three bytes", "\xE0\x80\xAF", {{R, 1}, {R, 1}, {R, 1}}},
        {"surrogate", "\xED\xA0\x80", {{R, 1}, {R, 1}, {R, 1}}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {{R, 1}, {R, 1}, {R, 1}, {R, 1}}},
        {"cut off at the end", "a\xE0\xA6", {{U'a', 1}, {R, 1}, {R, 1}}},
        {"cut off before a letter", "\xE0\xA6" "b", {{R, 1}, {R, 1}, {U'b', 1}}},
        {"lone continuation and invalid bytes", "\x80\xFF\xF5", {{R, 1}, {R, 1}, {R, 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(walk(c.text), c.steps) << c.name;
        // Well-formed exactly when no byte stood alone as a replacement.
        const bool well_formed = std::none_of(c.steps.begin(), c.steps.end(),
                                              [&](const Step& s) { return s.cp == R && s.length == 1; });
        // A genuine U+FFFD in the text decodes with length 3, so only length-1 replacements mark
        // the text as invalid.
        EXPECT_EQ(app::utils::is_utf8(c.text), well_formed) << c.name;
    }
}

TEST(StripWhiteSpace, TakesUnicodeWhiteSpaceFromBothEndsOnly) {
    struct {
        std::string text;
        std::string stripped;
    } cases[] = {
        {"", ""},
        {" \t\r\n ", ""},
        {"  8901234 \n", "8901234"},
        {"Rahim  Uddin", "Rahim  Uddin"},
        {"\u00A0\u3000\u2009রহিম\u202F\u0085", "রহিম"},
        {"\x1f" "a b\x1c", "a b"},
        // Not white space: zero-width space, a malformed byte, a Bengali letter.
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        {" \xC0 ", "\xC0"},
        {" \u09BF ", "\u09BF"},
    };
    // The control bytes 0x1C and 0x1F, no-break and other Unicode spaces, and U+0085 are expected
    // to be stripped from the ends. Interior runs, U+200B and a malformed byte between spaces
    // remain.
    for (const auto& c : cases) {
        EXPECT_EQ(app::utils::strip_white_space(c.text), c.stripped) << c.text;
    }
}
