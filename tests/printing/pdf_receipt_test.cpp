/*
 * Tests how a sale payload becomes receipt rows and a saved one-page PDF. _receipt_rows is checked
 * for its texts, values, and bold and centred flags. _sanitize_filename is checked for the file
 * names it makes. _export_receipt_pdf is checked end to end by reading the file back with pdfinfo,
 * pdfimages and pdftoppm. The PdfExport fixture swaps the saved-file opener for a recorder and
 * saves the font candidate list. It clears the resolved-font cache at both ends, so a font
 * resolved under changed candidates cannot carry into another test. Pixel checks assume a 20-pixel
 * margin and 34-pixel rows, the layout the PDF's 576×516 image follows.
 */
#include "app/printing/pdf_receipt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/text_shaping.h"
#include "tests/printing/pdf_test_util.h"
#include "tests/support/data_dir.h"

namespace fs = std::filesystem;
namespace pr = app::printing;
namespace ts = app::text_shaping;
using app::db::Value;
using pr::ReceiptRow;
using Kind = ReceiptRow::Kind;

namespace {

// The currency sign that prefixes every amount in the expected rows.
const std::string kTaka = "\u09F3";
// A rule row is 42 hyphens.
const std::string kRule(42, '-');

// One item, no customer, no discount, paid exactly, nothing due: 14 rows.
pr::ReceiptPayload sample() {
    pr::ReceiptPayload p;
    p.shop_name = "Quorvel POS";
    p.invoice_no = "INV-000123";
    // It carries an explicit zero offset, and the tests pin TZ to UTC, so the Date row shows the
    // same clock time.
    p.sold_at = "2026-01-01T00:00:00+00:00";
    // Each item is name, quantity, unit price and line total, all as Value, so tests can pass a
    // number as a name or text as an amount.
    p.items = {{Value("Rice 1kg"), Value(2.0), Value(120.0), Value(240.0)}};
    p.subtotal = 240.0;
    p.discount = 0.0;
    p.total = 240.0;
    p.paid_amount = 240.0;
    p.due_amount = 0.0;
    p.payment_method = "cash";
    return p;
}

std::vector<std::string> texts(const std::vector<ReceiptRow>& rows) {
    std::vector<std::string> out;
    // Line rows contribute their text alone, other rows "text | value", so one vector comparison
    // covers both columns.
    for (const auto& r : rows) out.push_back(r.kind == Kind::line ? r.text : r.text + " | " + r.value);
    return out;
}

// A data directory of its own, the program's fonts, and an opener that only records.
class PdfExport : public testsupport::DataDirTest {
protected:
    void SetUp() override {
        // The base SetUp runs first so data_dir() exists before any export. The real opener is
        // saved before it is replaced.
        DataDirTest::SetUp();
        saved_opener_ = pr::_open_saved_file;
        pr::_open_saved_file = [this](const std::string& path) { opened_.push_back(path); };
        saved_fonts_ = ts::_FONT_CANDIDATES;
        // Clears any font resolved earlier, so this test resolves fonts from the current candidate
        // list.
        ts::_forget_resolved_font();
    }
    void TearDown() override {
        pr::_open_saved_file = saved_opener_;
        ts::_FONT_CANDIDATES = saved_fonts_;
        // Clears the cache again, because a font resolved from a test's own candidates would
        // otherwise outlive them.
        ts::_forget_resolved_font();
        DataDirTest::TearDown();
    }
    fs::path receipts() const { return data_dir() / "receipts"; }

    std::vector<std::string> opened_;
    std::function<void(const std::string&)> saved_opener_;
    std::vector<ts::FontCandidate> saved_fonts_;
};

// Leftmost and rightmost dark pixel within rows [y0, y1) of a rendered page; -1 if none.
std::pair<int, int> ink_span(const pdftest::Page& page, int y0, int y1) {
    // The span covers the half-open rows [y0, y1). Grey below 100 counts as ink. With no ink, both
    // ends stay -1.
    int lo = -1, hi = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < page.width; ++x)
            if (page.at(x, y) < 100) {
                if (lo < 0 || x < lo) lo = x;
                if (x > hi) hi = x;
            }
    return {lo, hi};
}

}  // namespace

TEST(PdfReceiptRows, FourteenRowsForThePlainSale) {
    testsupport::ScopedEnv tz("TZ", "UTC");
    auto rows = pr::_receipt_rows(sample());
    EXPECT_EQ(texts(rows), (std::vector<std::string>{
                               "Quorvel POS", kRule, "Invoice: INV-000123", "Date: 2026-01-01 00:00", kRule,
                               "Rice 1kg", "2.0 x " + kTaka + "120.00 | " + kTaka + "240.00", kRule,
                               "Subtotal | " + kTaka + "240.00", "Total | " + kTaka + "240.00",
                               "Paid (cash) | " + kTaka + "240.00", kRule, "Thank you! Visit again.",
                               pr::_FOOTER_BRAND}));
    std::vector<int> bold, centred;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].bold) bold.push_back(int(i));
        if (rows[i].center) centred.push_back(int(i));
    }
    // Rows run 0 shop name, 1 rule, 2 invoice, 3 date, 4 rule, 5 item name, 6 item amounts, 7
    // rule, 8 Subtotal, 9 Total, 10 Paid, 11 rule, 12 thank-you, 13 brand. Only the shop name and
    // Total are bold.
    EXPECT_EQ(bold, (std::vector<int>{0, 9}));
    EXPECT_EQ(centred, (std::vector<int>{0, 12, 13}));
}

TEST(PdfReceiptRows, OptionalRowsAndTheirValues) {
    testsupport::ScopedEnv tz("TZ", "UTC");
    struct Case {
        const char* name;
        void (*change)(pr::ReceiptPayload&);
        // The filter below drops rows equal to a plain row and every Total or Paid row, since
        // those values change with the case.
        std::vector<std::string> expected_extra;  // rows beyond the plain 14, in order
        bool change_bold;
    };
    const Case cases[] = {
        {"customer", [](pr::ReceiptPayload& p) { p.customer_name = "Rahim"; }, {"Customer: Rahim"}, false},
        {"empty customer", [](pr::ReceiptPayload& p) { p.customer_name = ""; }, {}, false},
        {"discount", [](pr::ReceiptPayload& p) { p.discount = 50.0; }, {"Discount | -" + kTaka + "50.00"}, false},
        {"negative discount", [](pr::ReceiptPayload& p) { p.discount = -5; }, {"Discount | -" + kTaka + "-5.00"},
         false},
        {"change",
         [](pr::ReceiptPayload& p) {
             // Change is paid minus total: 500 − 420.5 = 79.50. A due_amount is set too, yet no
             // Due row appears beside a Change row, and Change is bold.
             p.total = 420.5;
             p.paid_amount = 500;
             p.due_amount = 20.5;  // shown only when there is no change
         },
         {"Change | " + kTaka + "79.50"}, true},
        {"due",
         [](pr::ReceiptPayload& p) {
             p.total = 420.5;
             p.paid_amount = 400;
             p.due_amount = 20.5;
         },
         {"Due | " + kTaka + "20.50"}, false},
        {"short but nothing due",
         [](pr::ReceiptPayload& p) {
             // Paid is below total, but due_amount stays 0, so no Due row appears: that row
             // follows due_amount, not total minus paid.
             p.total = 420.5;
             p.paid_amount = 400;
         },
         {}, false},
        {"overpaid by less than half a poisha", [](pr::ReceiptPayload& p) { p.paid_amount = 240.004; }, {}, false},
    };
    const auto plain = texts(pr::_receipt_rows(sample()));
    for (const auto& c : cases) {
        pr::ReceiptPayload p = sample();
        c.change(p);
        auto rows = pr::_receipt_rows(p);
        std::vector<std::string> extra;
        for (const auto& t : texts(rows))
            if (std::find(plain.begin(), plain.end(), t) == plain.end() && t.rfind("Total", 0) != 0 &&
                t.rfind("Paid", 0) != 0)
                extra.push_back(t);
        EXPECT_EQ(extra, c.expected_extra) << c.name;
        // The count also catches extra rows whose text equals a plain row, which the filter above
        // would hide.
        EXPECT_EQ(rows.size(), 14 + c.expected_extra.size()) << c.name;
        for (const auto& r : rows) {
            // Only Change rows are checked for bold, so cases without one check nothing here.
            if (r.text == "Change") {
                EXPECT_EQ(r.bold, c.change_bold) << c.name;
            }
        }
    }
}

TEST(PdfReceiptRows, QuantitiesAsGivenAndTheTimeInLocalZone) {
    testsupport::ScopedEnv tz("TZ", "Asia/Dhaka");
    pr::ReceiptPayload p = sample();
    // With no offset the time counts as UTC, so 00:00 shows as 06:00 in the UTC+6 zone set above.
    p.sold_at = "2026-01-01T00:00";  // no offset: UTC
    p.items = {{Value("Test Item"), Value(1), Value(10), Value(10)},
               {Value(42), Value(1.5), Value(2.25), Value(3.375)},
               {Value(), Value(2.0), Value(120.0), Value(240.0)}};
    auto t = texts(pr::_receipt_rows(p));
    // 14 plain rows plus two rows for each of the two extra items gives 18.
    ASSERT_EQ(t.size(), 18u);
    EXPECT_EQ(t[3], "Date: 2026-01-01 06:00");
    EXPECT_EQ(t[5], "Test Item");
    EXPECT_EQ(t[6], "1 x " + kTaka + "10.00 | " + kTaka + "10.00");
    EXPECT_EQ(t[7], "42");
    // Quantities print as given: an integer 1 as "1", 1.5 as "1.5". Amounts round to two places,
    // so 3.375 becomes 3.38.
    EXPECT_EQ(t[8], "1.5 x " + kTaka + "2.25 | " + kTaka + "3.38");
    // A null Value name prints as "None", and the number 42 as "42".
    EXPECT_EQ(t[9], "None");
    EXPECT_EQ(t[10], "2.0 x " + kTaka + "120.00 | " + kTaka + "240.00");
}

TEST(PdfSanitizeFilename, KeepsOnlySafeCharacters) {
    struct {
        std::string in, out;
    } cases[] = {
        {"INV-000123", "INV-000123"},
        {"TEST-0001", "TEST-0001"},
        {"INV 12/3", "INV_12_3"},
        {"INV.001", "INV_001"},
        {"__INV__", "INV"},
        {"a_ b", "a__b"},
        {"\u0987\u09A8\u09AD\u09DF\u09C7-7", "-7"},
        {"", "receipt"},
        {"///", "receipt"},
        {"../../etc/passwd", "etc_passwd"},
        {"..", "receipt"},
        {"a\nb\\c", "a_b_c"},
    };
    // The expected outputs turn spaces, dots, slashes, backslashes and newlines into underscores.
    // They keep a lone underscore inside ("a_ b" → "a__b"), strip underscores from both ends, drop
    // Bengali letters, and fall back to "receipt" when nothing is left, as with "" or "..".
    for (const auto& c : cases) EXPECT_EQ(pr::_sanitize_filename(c.in), c.out) << c.in;
}

TEST_F(PdfExport, PlainReceiptReadBackByPoppler) {
    auto result = pr::_export_receipt_pdf(sample());
    ASSERT_TRUE(result.ok) << result.error.value_or("");
    EXPECT_FALSE(result.error);
    const fs::path file = receipts() / "INV-000123.pdf";
    ASSERT_TRUE(result.saved_path);
    EXPECT_EQ(*result.saved_path, file.string());
    EXPECT_EQ(opened_, std::vector<std::string>{file.string()});

    const std::string bytes = pdftest::read_bytes(file);
    EXPECT_EQ(bytes.substr(0, 8), "%PDF-1.4");
    // 576 image pixels at 203 dpi make 576 × 72 / 203 ≈ 204.2956 points. The height 516 = 20 + 14
    // × 34 + 20 makes ≈ 183.0148.
    EXPECT_NE(bytes.find("/MediaBox [0 0 204.29556650246306 183.01477832512316]"), std::string::npos);
    // The content stream scales the unit image square to the full page.
    EXPECT_NE(bytes.find("stream\nq 204.295567 0 0 183.014778 0 0 cm /image Do Q\n"), std::string::npos);

    auto info = pdftest::run("pdfinfo " + pdftest::quoted(file));
    ASSERT_EQ(info.status, 0) << info.text;
    for (const char* field : {R"(Pages:\s+1\n)", R"(Page size:\s+204\.296 x 183\.015 pts\n)",
                              R"(PDF version:\s+1\.4\n)", R"(Title:\s+INV-000123\n)"})
        EXPECT_TRUE(std::regex_search(info.text, std::regex(field))) << field << "\n" << info.text;
    EXPECT_EQ(info.text.find("Error"), std::string::npos) << info.text;

    auto images = pdftest::run("pdfimages -list " + pdftest::quoted(file));
    ASSERT_EQ(images.status, 0) << images.text;
    // Exactly one 576×516 RGB image with 8-bit JPEG data.
    EXPECT_TRUE(std::regex_search(images.text, std::regex(R"(\n\s*1\s+0\s+image\s+576\s+516\s+rgb\s+3\s+8\s+jpeg\s)")))
        << images.text;
    EXPECT_FALSE(std::regex_search(images.text, std::regex(R"(\n\s*1\s+1\s+)"))) << "more than one image";

    // At the printer's own resolution one image pixel is one page pixel.
    auto page = pdftest::render(file, dir_.path(), 203);
    ASSERT_EQ(page.width, 576);
    ASSERT_EQ(page.height, 516);
    const int name_w = ts::measure_text("Quorvel POS", 26, true);
    auto [name_lo, name_hi] = ink_span(page, 20, 54);
    // The bold 26-pixel shop name is centred: it starts (576 − width) / 2 from the left, within 3
    // pixels.
    EXPECT_NEAR(name_lo, (576 - name_w) / 2, 3);
    EXPECT_NEAR(name_hi, (576 - name_w) / 2 + name_w, 3);
    for (int row : {6, 8, 9, 10}) {  // the item's amounts, Subtotal, Total, Paid
        auto [lo, hi] = ink_span(page, 20 + 34 * row, 20 + 34 * (row + 1));
        // Labels start at the 20-pixel left margin. Values end right-aligned near 556, leaving
        // about a 20-pixel right margin.
        EXPECT_NEAR(lo, 21, 2) << row;
        EXPECT_GE(hi, 552) << row;
        EXPECT_LE(hi, 556) << row;
    }
    EXPECT_EQ(ink_span(page, 0, 20).first, -1);  // the top margin stays white
}

TEST_F(PdfExport, NoFontMeansNoFileAndNoFolder) {
    testsupport::TempDir empty;
    // Neither font path exists, because the temporary directory is empty.
    const auto a = (empty.path() / "Nirmala.ttc").string();
    const auto b = (empty.path() / "vrinda.ttf").string();
    ts::_FONT_CANDIDATES = {{a, ""}, {b, ""}};
    auto result = pr::_export_receipt_pdf(sample());
    EXPECT_FALSE(result.ok);
    // The error lists every checked path in candidate order. Since no receipts folder exists
    // afterwards, the font check comes before the folder is made.
    EXPECT_EQ(result.error, "No Bengali-capable font found (checked: " + a + ", " + b + ")");
    EXPECT_FALSE(result.saved_path);
    EXPECT_FALSE(fs::exists(receipts()));
    EXPECT_TRUE(opened_.empty());
}

TEST_F(PdfExport, UnusableFieldsFailWithoutAFile) {
    pr::ReceiptPayload bad_time = sample();
    bad_time.sold_at = "yesterday";
    pr::ReceiptPayload bad_amount = sample();
    // A text amount where a number is expected, just as "yesterday" is an unreadable sale time.
    bad_amount.items[0].total = Value("240");
    for (const auto& p : {bad_time, bad_amount}) {
        auto result = pr::_export_receipt_pdf(p);
        EXPECT_FALSE(result.ok);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->rfind("Failed to create PDF: ", 0), 0u) << *result.error;
        EXPECT_FALSE(result.saved_path);
    }
    EXPECT_FALSE(fs::exists(receipts()));
    EXPECT_TRUE(opened_.empty());
}

TEST_F(PdfExport, ExportingAgainReplacesTheFile) {
    ASSERT_TRUE(pr::_export_receipt_pdf(sample()).ok);
    pr::ReceiptPayload p = sample();
    p.customer_name = "Rahim";
    // A customer row plus a second item's two rows give 17 rows: 20 + 17 × 34 + 20 = 618 pixels
    // high.
    p.items.push_back(p.items[0]);
    ASSERT_TRUE(pr::_export_receipt_pdf(p).ok);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(receipts())) files.push_back(e.path());
    // Same invoice, same file name: the second export overwrites the first.
    ASSERT_EQ(files.size(), 1u);
    auto images = pdftest::run("pdfimages -list " + pdftest::quoted(files[0]));
    EXPECT_NE(images.text.find(" 576   618 "), std::string::npos) << images.text;  // 17 rows
    EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(PdfExport, SaveFailuresComeBackAsResults) {
    // A folder standing where the file goes.
    fs::create_directories(receipts() / "INV-000123.pdf");
    auto result = pr::_export_receipt_pdf(sample());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error,
              "Failed to save PDF: [Errno 21] Is a directory: '" + (receipts() / "INV-000123.pdf").string() + "'");
    EXPECT_FALSE(result.saved_path);
    EXPECT_TRUE(fs::is_directory(receipts() / "INV-000123.pdf"));

    // A file standing where the receipts folder goes.
    fs::remove_all(receipts());
    { std::ofstream(receipts()) << "x"; }
    result = pr::_export_receipt_pdf(sample());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Failed to save PDF: [Errno 17] File exists: '" + receipts().string() + "'");
    EXPECT_TRUE(opened_.empty());
}

TEST_F(PdfExport, FileCutShortByAFullDiskIsRemoved) {
    // The result is declared outside the block, so the size limit is lifted before the assertions
    // run.
    pr::PrintResult result{false};
    {
        // The PDF is larger than 4096 bytes, so its write fails with EFBIG. The part already
        // written is deleted, but the folder made for it stays.
        pdftest::FileSizeLimit limit(4096);
        result = pr::_export_receipt_pdf(sample());
    }
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error,
              "Failed to save PDF: [Errno 27] File too large: '" + (receipts() / "INV-000123.pdf").string() + "'");
    EXPECT_FALSE(fs::exists(receipts() / "INV-000123.pdf"));
    EXPECT_TRUE(fs::is_directory(receipts()));
    EXPECT_TRUE(opened_.empty());
}

TEST_F(PdfExport, ViewerFailureDoesNotFailTheExport) {
    // Only the opener fails here: the file is already saved, and the result stays ok.
    pr::_open_saved_file = [](const std::string&) { throw std::runtime_error("no viewer"); };
    auto result = pr::_export_receipt_pdf(sample());
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(fs::exists(*result.saved_path));
}

TEST_F(PdfExport, LongTextsKeepTheirAnchors) {
    // A centred text wider than the space between the margins starts at the left margin;
    // a value wider than the image still ends at the right margin, its left part cut off.
    pr::ReceiptPayload p = sample();
    p.shop_name = "Quorvel Super Shop and General Store of Old Dhaka";
    // A total of 1e40 gives a Total value (row 9) wider than the space up to the right margin at
    // 556.
    p.total = 1e40;
    ASSERT_GT(ts::measure_text(p.shop_name, 26, true), 576);
    ASSERT_GT(ts::measure_text(pr::_receipt_rows(p)[9].value, 26, true), 556);
    auto result = pr::_export_receipt_pdf(p);
    ASSERT_TRUE(result.ok) << result.error.value_or("");
    auto page = pdftest::render(*result.saved_path, dir_.path(), 203);
    auto [name_lo, name_hi] = ink_span(page, 20, 54);
    EXPECT_GE(name_lo, 20);
    // The over-wide centred name starts at the left margin instead of left of it.
    EXPECT_LE(name_lo, 23);
    EXPECT_GE(name_hi, 570);
    auto [total_lo, total_hi] = ink_span(page, 20 + 34 * 9, 20 + 34 * 10);
    // The value keeps its right end at about 556 and runs off the left edge.
    EXPECT_LE(total_lo, 2);
    EXPECT_GE(total_hi, 550);
    EXPECT_LE(total_hi, 556);
}
