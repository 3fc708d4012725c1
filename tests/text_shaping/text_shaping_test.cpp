/*
 * Tests the text-shaping layer: how text is split into script runs, shaped with HarfBuzz against a
 * list of candidate fonts, measured, and drawn into RGB images through FreeType. The Shaping
 * fixture replaces the module's candidate list with Noto Sans Bengali regular plus its bold file.
 * It forgets any resolved font each time it installs a list and again on teardown, so each test
 * resolves its font afresh and the program's own list is put back. Helpers read and write raw font
 * files, build a two-face collection from two single fonts, compare images pixel for pixel, and
 * recompute a text's width from the shaper's advances. The tests hold measure_text and draw_text
 * to those recomputed widths.
 */
#include "app/text_shaping.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/errors.h"
#include "tests/support/data_dir.h"

namespace ts = app::text_shaping;
namespace fs = std::filesystem;
using ts::Script;

namespace {

// Several tests read both files directly, so they must exist at these paths on the machine running
// the tests.
const std::string kRegular = "/usr/share/fonts/truetype/noto/NotoSansBengali-Regular.ttf";
const std::string kBold = "/usr/share/fonts/truetype/noto/NotoSansBengali-Bold.ttf";

// Bengali texts spelled as code points, so that the source says what it holds.
const std::string kKi = "\u0995\u09BF";                                      // কি
const std::string kRahim = "\u09B0\u09B9\u09BF\u09AE";                       // রহিম
const std::string kInvoiceWord = "\u0987\u09A8\u09AD\u09DF\u09C7\u09B8";     // ইনভয়েস
const std::string kKsha = "\u0995\u09CD\u09B7";                              // ক্ষ (a conjunct)

// Each test starts with one font that has a bold file (Noto Sans Bengali) and nothing
// resolved, and leaves the program's own candidate list behind.
class Shaping : public ::testing::Test {
protected:
    // Saves the program's candidate list before replacing it, so TearDown can restore it and
    // WindowsCandidatesComeFirstInTheirOrder can inspect it.
    void SetUp() override {
        saved_ = ts::_FONT_CANDIDATES;
        use_candidates({{kRegular, kBold}});
    }
    // Restores the list and drops the resolved font, so a font found during one test does not
    // serve the next.
    void TearDown() override {
        ts::_FONT_CANDIDATES = saved_;
        ts::_forget_resolved_font();
    }
    // Every list change also forgets the resolved font; otherwise a font resolved from the
    // previous list would keep serving calls.
    void use_candidates(std::vector<ts::FontCandidate> list) {
        ts::_FONT_CANDIDATES = std::move(list);
        ts::_forget_resolved_font();
    }

    std::vector<ts::FontCandidate> saved_;
};

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The default open mode truncates, so the file ends up holding exactly these bytes.
void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Reads a big-endian 32-bit number at byte offset at, the way font files store them. Each byte is
// widened through uint8_t first, so a byte of 0x80 or more does not sign-extend into the higher
// bits.
std::uint32_t be32(const std::string& s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Writes v at byte offset at, most significant byte first, the inverse of be32.
void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
}

// A font collection of two single fonts: each font's tables stay where they are in its
// copy, and its table offsets are moved by where that copy starts.
std::string make_collection(const std::string& first, const std::string& second) {
    // Collection header: the tag and version, then twelve bytes that hold the font count at offset
    // 8 and the two face offsets at 12 and 16, so the first font starts at byte 20.
    std::string out = "ttcf";
    out += std::string("\x00\x01\x00\x00", 4);
    out += std::string(12, '\0');
    put_be32(out, 8, 2);
    std::size_t base[2] = {out.size(), 0};
    // The second font starts right after the first, rounded up to a multiple of four. For example,
    // a 10-byte first font at 20 puts the second font at 32.
    base[1] = base[0] + ((first.size() + 3) & ~std::size_t(3));
    put_be32(out, 12, std::uint32_t(base[0]));
    put_be32(out, 16, std::uint32_t(base[1]));
    const std::string* fonts[2] = {&first, &second};
    for (int f = 0; f < 2; ++f) {
        // Works on a copy, so the caller's font bytes stay unchanged while their offsets are
        // rewritten.
        std::string font = *fonts[f];
        // The table count is the big-endian 16-bit number at bytes 4 and 5 of a single font.
        unsigned tables = (std::uint8_t(font[4]) << 8) | std::uint8_t(font[5]);
        for (unsigned t = 0; t < tables; ++t) {
            // The table directory follows the font's 12-byte header, with one 16-byte record per
            // table and the offset field 8 bytes into each record. Adding the font's base makes
            // that offset count from the start of the collection.
            std::size_t rec = 12 + 16 * t + 8;
            put_be32(font, rec, be32(font, rec) + std::uint32_t(base[f]));
        }
        // Pads with zeros up to where this font begins; for the first font the size already equals
        // base[0], so nothing is added.
        out.resize(base[f], '\0');
        out += font;
    }
    return out;
}

// True only when every pixel is pure white; the tests rely on a new RgbImage starting all white.
bool all_white(const ts::RgbImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            auto p = img.pixel(x, y);
            if (p.r != 255 || p.g != 255 || p.b != 255) return false;
        }
    return true;
}

// Same size and identical bytes, at three bytes per pixel, so width*height*3 bytes cover the whole
// image.
bool same_pixels(const ts::RgbImage& a, const ts::RgbImage& b) {
    return a.width() == b.width() && a.height() == b.height() &&
           std::equal(a.data(), a.data() + a.width() * a.height() * 3, b.data());
}

// Draws at (10,10) on a 400x60 canvas, large enough for the texts these tests draw at size 26.
ts::RgbImage drawn(const std::string& text, int size, bool bold) {
    ts::RgbImage img(400, 60);
    ts::draw_text(img, {10, 10}, text, size, bold);
    return img;
}

// Width in whole pixels of a text shaped with one face, from the shaper's own numbers.
double unrounded_width(const std::string& text, int size, const std::string& path, int face) {
    // Shapes each run separately, as the program does, sums the advances in font units and scales
    // them by size over units per em, leaving the total unrounded. For example, an advance sum of
    // 1200 with upem 1000 at size 22 adds 26.4.
    double total = 0;
    for (const auto& run : ts::_segment_runs(text)) {
        auto shaped = ts::_shape(run, path, face);
        std::int64_t adv = 0;
        for (const auto& p : shaped.positions) adv += p.x_advance;
        total += double(adv) / shaped.upem * size;
    }
    return total;
}

}  // namespace

// Only letters carry a script. Latin and Cyrillic letters count as latin, and Bengali consonants
// and independent letters as bengali. Vowel signs, virama, nasal marks, nukta, digits, the taka
// sign, joiners, spaces and punctuation have no script. On a failure the code point is printed in
// hex.
TEST(ScriptOf, LettersOnlyAndBengaliByCodePoint) {
    struct {
        char32_t ch;
        std::optional<Script> script;
    } cases[] = {
        {U'A', Script::latin},       {U'z', Script::latin},        {U'\u0416', Script::latin},  // Cyrillic Zhe
        {U'\u00E9', Script::latin},  {U'\u0995', Script::bengali}, {U'\u09CE', Script::bengali},  // khanda ta
        {U'\u09DC', Script::bengali},                                                              // rra
        {U'\u09BF', std::nullopt},   // vowel sign i
        {U'\u09CD', std::nullopt},   // virama
        {U'\u0981', std::nullopt},   // candrabindu
        {U'\u0982', std::nullopt},   // anusvara
        {U'\u09BC', std::nullopt},   // nukta
        {U'\u09E6', std::nullopt},   // Bengali digit zero
        {U'\u09F3', std::nullopt},   // taka sign
        {U'\u200D', std::nullopt},   // zero-width joiner
        {U'\u200C', std::nullopt},   // zero-width non-joiner
        {U' ', std::nullopt},        {U'7', std::nullopt},         {U':', std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ts::_script_of(c.ch), c.script) << std::hex << std::uint32_t(c.ch);
}

// A character without a script stays in the run before it, and such characters at the very start
// join the first lettered run. A new run starts only at a letter whose script differs from the
// current run's. Empty text gives no runs, and text without letters gives one run.
TEST(SegmentRuns, CutsOnlyWhereTheLetterScriptChanges) {
    struct {
        std::string text;
        std::vector<std::string> runs;
    } cases[] = {
        {"", {}},
        {"Customer: " + kRahim, {"Customer: ", kRahim}},
        {"12 \u0995\u0996 ab", {"12 \u0995\u0996 ", "ab"}},  // leading digits join the first run
        {kInvoiceWord + " " + kKsha + "\u09BF", {kInvoiceWord + " " + kKsha + "\u09BF"}},
        {"ab\u09BFcd", {"ab\u09BFcd"}},  // a vowel sign stays in the run before it
        {"\u09F31,234.50", {"\u09F31,234.50"}},
        {"   ", {"   "}},
        {"Cafe \u0416\u0443\u043A", {"Cafe \u0416\u0443\u043A"}},  // Cyrillic counts as latin
        {"Paid " + kKi + " (cash)", {"Paid ", kKi + " (", "cash)"}},
        {"a\xFF" "b", {"a\xFF" "b"}},  // a stray byte is kept, not lost
    };
    for (const auto& c : cases) EXPECT_EQ(ts::_segment_runs(c.text), c.runs) << c.text;
}

// The vowel sign i is typed after ka but drawn before it, so shaping must reorder the glyphs:
// first the sign's glyph, then the consonant's, as looked up in the font's character map. upem
// must be the face's own units per em, because widths are scaled by it.
TEST_F(Shaping, PreBaseVowelSignComesOutFirst) {
    auto shaped = ts::_shape(kKi, kRegular, 0);
    hb_font_t* font = ts::_hb_font(kRegular, 0).font;
    hb_codepoint_t ka = 0, sign_i = 0;
    ASSERT_TRUE(hb_font_get_nominal_glyph(font, 0x0995, &ka));
    ASSERT_TRUE(hb_font_get_nominal_glyph(font, 0x09BF, &sign_i));
    ASSERT_EQ(shaped.infos.size(), 2u);
    EXPECT_EQ(shaped.infos[0].codepoint, sign_i);
    EXPECT_EQ(shaped.infos[1].codepoint, ka);
    EXPECT_EQ(shaped.upem, int(hb_face_get_upem(hb_font_get_face(font))));
}

TEST_F(Shaping, MixedTextShapesEachRunInItsOwnScript) {
    // Shaped as one buffer the Latin script would win and the vowel sign stay behind.
    std::string text = "Customer: " + kKi;
    // The first run is "Customer: " and the second is ki alone; shaped in its own run, ki gives
    // the same glyph sequence as when shaped by itself.
    auto runs = ts::_segment_runs(text);
    ASSERT_EQ(runs.size(), 2u);
    auto bengali = ts::_shape(runs[1], kRegular, 0);
    auto alone = ts::_shape(kKi, kRegular, 0);
    ASSERT_EQ(bengali.infos.size(), alone.infos.size());
    for (std::size_t i = 0; i < alone.infos.size(); ++i) EXPECT_EQ(bengali.infos[i].codepoint, alone.infos[i].codepoint);
}

// For each size from 8 to 60, measure_text must equal the sum of the unrounded run widths rounded
// once. The loop also counts sizes where rounding each run first gives another total and requires
// at least one such size. For example, two runs of 10.4 give 21 when rounded once but 20 when
// rounded each.
TEST_F(Shaping, WidthIsTheSumOfUnroundedRunsRoundedOnce) {
    // Look for sizes where rounding each run first would give another width.
    const std::string text = "Customer: " + kRahim + " Ltd " + kKi;
    int differing = 0;
    for (int size = 8; size <= 60; ++size) {
        double once = 0;
        int each = 0;
        for (const auto& run : ts::_segment_runs(text)) {
            double w = unrounded_width(run, size, kRegular, 0);
            once += w;
            each += int(std::nearbyint(w));
        }
        EXPECT_EQ(ts::measure_text(text, size), int(std::nearbyint(once))) << size;
        if (int(std::nearbyint(once)) != each) ++differing;
    }
    EXPECT_GT(differing, 0) << "no size tells the two roundings apart";
}

// The only candidate does not exist, yet empty text measures and draws as 0, so empty text never
// resolves a font. With a real font, spaces get a positive width, drawing them returns exactly
// that width, and the image stays white.
TEST_F(Shaping, EmptyTextNeedsNoFontAndSpacesHaveWidthButNoInk) {
    testsupport::TempDir dir;
    use_candidates({{(dir.path() / "none.ttf").string(), ""}});
    ts::RgbImage img(50, 50);
    EXPECT_EQ(ts::measure_text("", 22), 0);
    EXPECT_EQ(ts::draw_text(img, {0, 0}, "", 22, true), 0);

    use_candidates({{kRegular, kBold}});
    EXPECT_GT(ts::measure_text("   ", 22), 0);
    EXPECT_EQ(ts::draw_text(img, {0, 0}, "   ", 22), ts::measure_text("   ", 22));
    EXPECT_TRUE(all_white(img));
}

// With every candidate missing, regular and bold calls alike throw FileNotFoundError, and its
// message lists each checked path in list order. A failed draw leaves the image untouched.
TEST_F(Shaping, NoCandidateRaisesNamingEveryPathAndIsNotRemembered) {
    testsupport::TempDir dir;
    const auto a = (dir.path() / "Nirmala.ttc").string();
    const auto b = (dir.path() / "vrinda.ttf").string();
    const auto c = (dir.path() / "Shonar.ttf").string();
    use_candidates({{a, ""}, {b, ""}, {c, ""}});
    const std::string message = "No Bengali-capable font found (checked: " + a + ", " + b + ", " + c + ")";
    for (bool bold : {false, true}) {
        try {
            ts::measure_text("Total", 22, bold);
            FAIL() << "no error";
        } catch (const app::FileNotFoundError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    ts::RgbImage img(100, 40);
    EXPECT_THROW(ts::draw_text(img, {0, 0}, "x", 22), app::FileNotFoundError);
    EXPECT_TRUE(all_white(img));

    // A font installed later serves the next call; once found it is kept.
    fs::copy_file(kRegular, b);
    // Only b exists now, so resolution finds it; none of the earlier failures was remembered.
    EXPECT_EQ(ts::_resolve_font_path(), b);
    EXPECT_EQ(ts::measure_text("Total", 22), int(std::nearbyint(unrounded_width("Total", 22, kRegular, 0))));
    fs::copy_file(kRegular, a);
    fs::remove(b);
    // Now a exists and comes earlier in the list, and b is gone, yet the path already resolved is
    // returned unchanged.
    EXPECT_EQ(ts::_resolve_font_path(), b);
}

// saved_ is the program's own list, captured in SetUp. It holds at least four entries, and the
// first three are these Windows font paths, in this order.
TEST_F(Shaping, WindowsCandidatesComeFirstInTheirOrder) {
    ASSERT_GE(saved_.size(), 4u);
    EXPECT_EQ(saved_[0].path, "C:/Windows/Fonts/Nirmala.ttc");
    EXPECT_EQ(saved_[1].path, "C:/Windows/Fonts/vrinda.ttf");
    EXPECT_EQ(saved_[2].path, "C:/Windows/Fonts/Shonar.ttf");
}

// Uses the program's real list: every glyph of every run, regular and bold, must be nonzero, since
// glyph 0 is a font's missing-glyph box.
TEST_F(Shaping, ProgramsFontHasEveryCharacterOfAReceipt) {
    // No fallback font: a font without Latin letters would draw every label as boxes.
    use_candidates(saved_);
    const std::string text = "Customer: " + kRahim + " " + kInvoiceWord + " " + kKsha +
                             " Paid (bkash) Thank you! Visit again. \u09F31,234.50 -_/";
    for (bool bold : {false, true}) {
        auto face = ts::_face_for(bold);
        for (const auto& run : ts::_segment_runs(text)) {
            auto shaped = ts::_shape(run, face.path, face.index);
            for (const auto& info : shaped.infos) EXPECT_NE(info.codepoint, 0u) << run << " bold " << bold;
        }
    }
}

// Bold resolves to face 0 of the bold file, and its width is computed from that file and differs
// from the regular width. Drawing the same text as regular with only the bold file listed gives an
// identical image, so bold text is drawn from the bold file's own outlines.
TEST_F(Shaping, BoldUsesTheBoldFace) {
    const std::string text = "Total " + kInvoiceWord;
    auto face = ts::_face_for(true);
    EXPECT_EQ(face.path, kBold);
    EXPECT_EQ(face.index, 0);
    EXPECT_EQ(ts::measure_text(text, 26, true), int(std::nearbyint(unrounded_width(text, 26, kBold, 0))));
    EXPECT_NE(ts::measure_text(text, 26, true), ts::measure_text(text, 26, false));
    ts::RgbImage bold = drawn(text, 26, true);

    // The same text drawn as regular text from the bold file alone is the same image.
    use_candidates({{kBold, ""}});
    EXPECT_TRUE(same_pixels(bold, drawn(text, 26, false)));
}

// With a single-face file and no bold file, bold requests use that same face, so widths and pixels
// match the regular ones.
TEST_F(Shaping, SingleFaceFileWithoutBoldFileServesBoldItself) {
    use_candidates({{kRegular, ""}});
    const std::string text = "Total " + kKi;
    EXPECT_EQ(ts::measure_text(text, 26, true), ts::measure_text(text, 26, false));
    EXPECT_TRUE(same_pixels(drawn(text, 26, true), drawn(text, 26, false)));
}

// The collection is built from the regular and bold files. Bold takes the collection's face 1,
// even though the candidate also names kRegular as its bold file, while regular stays on face 0.
// Widths match the separate files, and the bold drawing matches the bold file drawn as regular.
TEST_F(Shaping, BoldOfACollectionIsItsSecondFace) {
    testsupport::TempDir dir;
    const auto ttc = (dir.path() / "Both.ttc").string();
    write_bytes(ttc, make_collection(read_bytes(kRegular), read_bytes(kBold)));
    use_candidates({{ttc, kRegular}});  // a listed bold file does not override face 1
    auto face = ts::_face_for(true);
    EXPECT_EQ(face.path, ttc);
    EXPECT_EQ(face.index, 1);
    const std::string text = "Total " + kRahim;
    EXPECT_EQ(ts::measure_text(text, 26, true), int(std::nearbyint(unrounded_width(text, 26, kBold, 0))));
    EXPECT_EQ(ts::measure_text(text, 22, false), int(std::nearbyint(unrounded_width(text, 22, kRegular, 0))));
    ts::RgbImage bold = drawn(text, 26, true);
    use_candidates({{kBold, ""}});
    EXPECT_TRUE(same_pixels(bold, drawn(text, 26, false)));
}

// Face 1 of a single-face file is rejected by both loaders: the HarfBuzz one throws ValueError and
// the FreeType one throws OsError. A file that is not a font makes measuring and drawing throw
// app::Error. Once the same path holds a real font, measuring succeeds.
TEST_F(Shaping, UnreadableFaceRaisesAndIsNotCached) {
    EXPECT_THROW(ts::_hb_font(kRegular, 1), app::ValueError);
    EXPECT_THROW(ts::_ft_face(kRegular, 1, 22), app::OsError);
    testsupport::TempDir dir;
    const auto junk = (dir.path() / "junk.ttf").string();
    write_bytes(junk, "not a font");
    use_candidates({{junk, ""}});
    EXPECT_THROW(ts::measure_text("x", 22), app::Error);
    ts::RgbImage img(10, 10);
    EXPECT_THROW(ts::draw_text(img, {0, 0}, "x", 22), app::Error);
    // The same path holding a font later works: nothing bad was kept for it.
    fs::copy_file(kRegular, junk, fs::copy_options::overwrite_existing);
    EXPECT_GT(ts::measure_text("x", 22), 0);
}

// Text drawn with its top at y 20 has its baseline the ascender's height below. FreeType size
// metrics are 26.6 fixed point, hence the division by 64 before rounding. The scan records the
// first and last rows with a dark pixel and the leftmost dark column.
TEST_F(Shaping, BaselineLiesTheRoundedAscenderBelowTheTop) {
    ts::RgbImage img(200, 80);
    int width = ts::draw_text(img, {20, 20}, "HHH", 22);
    EXPECT_EQ(width, ts::measure_text("HHH", 22));
    FT_Face face = ts::_ft_face(kRegular, 0, 22);
    const int baseline = 20 + int(std::nearbyint(face->size->metrics.ascender / 64.0));
    int top = -1, bottom = -1, left = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y).r < 128) {
                if (top < 0) top = y;
                bottom = y;
                if (left < 0 || x < left) left = x;
            }
    // H stands on the baseline and is about cap height (0.71 em) tall.
    EXPECT_EQ(bottom, baseline - 1);
    // The H's height, from its top row to the baseline, must be within 2 px of 0.71 times 22,
    // about 15.6, and its left edge about 2 px right of the pen at x 20.
    EXPECT_NEAR(baseline - top, 0.71 * 22, 2.0);
    EXPECT_NEAR(left, 20 + 2, 2);
}

// Text wider than the 120 px image is drawn in red at (-40,-12). Every pixel must be white, red or
// a blend of the two, so red stays 255 and green equals blue. Counts of partly and fully inked
// pixels show the visible part really was drawn, and the call still returns the full width.
TEST_F(Shaping, DrawsInTheFillColourAndSkipsWhatLiesOutside) {
    ts::RgbImage img(120, 40);
    const std::string text = "Subtotal " + kInvoiceWord + " \u09F31,234.50";
    const int full = ts::measure_text(text, 22);
    ASSERT_GT(full, 120);
    EXPECT_EQ(ts::draw_text(img, {-40, -12}, text, 22, false, {255, 0, 0}), full);
    int inked = 0, solid = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            auto p = img.pixel(x, y);
            ASSERT_EQ(p.r, 255);
            ASSERT_EQ(p.g, p.b);
            if (p.g < 255) ++inked;
            if (p.g == 0) ++solid;
        }
    EXPECT_GT(inked, 100);
    EXPECT_GT(solid, 10);
    // Entirely outside: nothing drawn, the width still told.
    ts::RgbImage blank(50, 50);
    // One position lies wholly below and to the right and the other far to the left: neither draws
    // anything, and both return the full width.
    EXPECT_EQ(ts::draw_text(blank, {500, 500}, text, 22), full);
    EXPECT_EQ(ts::draw_text(blank, {-2000, 10}, text, 22), full);
    EXPECT_TRUE(all_white(blank));
}

// Sizes 10 to 21, bold on even sizes, give twelve size-and-face keys. The second round draws the
// same keys again and must return the widths recorded in the first, indexed by size minus 10. The
// first round also checks each drawn width against measure_text.
TEST_F(Shaping, ManySizesAndFacesStayCorrectPastTheCacheBound) {
    // More keys than either cache holds, asked for twice: evicted entries come back right.
    std::vector<int> first;
    for (int round = 0; round < 2; ++round)
        for (int size = 10; size < 22; ++size) {
            ts::RgbImage img(300, 50);
            int w = ts::draw_text(img, {0, 0}, kInvoiceWord, size, size % 2 == 0);
            if (round == 0) {
                first.push_back(w);
                EXPECT_EQ(w, ts::measure_text(kInvoiceWord, size, size % 2 == 0));
            } else {
                EXPECT_EQ(w, first[std::size_t(size - 10)]);
            }
        }
}
