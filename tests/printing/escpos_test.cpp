// The encoder on its own: the bytes of each command, the text encoding into the code
// tables, and the life of its spooler job.
#include <gtest/gtest.h>

#include <memory>

#include "app/errors.h"
#include "app/printing/escpos.h"
#include "tests/printing/receipts.h"
#include "tests/support/recording_spooler.h"

namespace {

using namespace app::printing;
using receipts::bytes;

class Encoder : public ::testing::Test {
protected:
    void SetUp() override { spooler->printers = {"Receipt"}; }

    std::unique_ptr<EscPosPrinter> fresh(const PrinterProfile& profile = generic_profile()) {
        spooler->data.clear();
        return std::make_unique<EscPosPrinter>("Receipt", spooler, profile);
    }

    // The bytes a fresh printer sends for the given texts, one text() each.
    std::string encoded(std::initializer_list<std::string> texts) {
        auto printer = fresh();
        for (const auto& t : texts) printer->text(t);
        return spooler->data;
    }

    std::shared_ptr<testsupport::RecordingSpooler> spooler = std::make_shared<testsupport::RecordingSpooler>();
};

TEST(Profile, TablesComeFromTheCLibraryAtTheirUsualSlots) {
    const PrinterProfile& p = generic_profile();
    std::vector<std::pair<std::string, int>> slots;
    for (const auto& t : p.tables) slots.emplace_back(t.charset, t.slot);
    EXPECT_EQ(slots, (std::vector<std::pair<std::string, int>>{
                         {"CP437", 0}, {"CP850", 2}, {"CP1252", 16}, {"CP866", 17}, {"CP858", 19}}));
    EXPECT_EQ(p.cut, Cut::full);
    EXPECT_EQ(p.tables[0].bytes.size(), 128u);
    EXPECT_EQ(p.tables[0].bytes.at(U'\u00C7'), 0x80);   // Ç
    EXPECT_EQ(p.tables[0].bytes.at(U'\u2588'), 0xDB);   // █
    EXPECT_EQ(p.tables[2].bytes.size(), 123u);          // five bytes of CP1252 are unassigned
    EXPECT_EQ(p.tables[3].bytes.at(U'\u042F'), 0x9F);   // Я
    EXPECT_EQ(p.tables[4].bytes.at(U'\u20AC'), 0xD5);   // € where CP850 has ı
    EXPECT_EQ(p.tables[1].bytes.count(U'\u20AC'), 0u);
    EXPECT_THROW(code_table_from_iconv("NO-SUCH-CHARSET", 3), app::OsError);
}

TEST_F(Encoder, SetSendsOnlyWhatIsGivenInTheFixedOrder) {
    struct Case {
        TextStyle style;
        std::string bytes;
    };
    const Case cases[] = {
        {{}, ""},
        {{.width = 2, .height = 2}, bytes({0x1D, 0x21, 0x11})},
        {{.width = 1, .height = 1}, bytes({0x1D, 0x21, 0x00})},
        {{.width = 8, .height = 3}, bytes({0x1D, 0x21, 0x72})},
        {{.bold = true}, bytes({0x1B, 0x45, 0x01})},
        {{.bold = false}, bytes({0x1B, 0x45, 0x00})},
        {{.align = Align::left}, bytes({0x1B, 0x61, 0x00})},
        {{.align = Align::right}, bytes({0x1B, 0x61, 0x02})},
        {{.align = Align::center, .bold = true, .width = 2, .height = 2},
         bytes({0x1D, 0x21, 0x11, 0x1B, 0x45, 0x01, 0x1B, 0x61, 0x01})},
    };
    for (const auto& c : cases) {
        auto printer = fresh();
        printer->set(c.style);
        EXPECT_EQ(spooler->data, c.bytes);
    }
    auto printer = fresh();
    EXPECT_THROW(printer->set({.width = 9, .height = 1}), app::ValueError);
    EXPECT_THROW(printer->set({.width = 1, .height = 0}), app::ValueError);
    EXPECT_EQ(spooler->data, "");
}

TEST_F(Encoder, TextGoesIntoTheFirstTableThatHoldsIt) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"abc", bytes({0x1B, 0x74, 0}) + "abc"},
        {"\u00C7a", bytes({0x1B, 0x74, 0, 0x80}) + "a"},                  // Ç: CP437
        {"\u00F8", bytes({0x1B, 0x74, 2, 0x9B})},                         // ø: first in CP850
        {"\u20AC", bytes({0x1B, 0x74, 16, 0x80})},                        // €: CP1252 before CP858
        {"\u0416", bytes({0x1B, 0x74, 17, 0x86})},                        // Ж: CP866
        {"a\u00F8b", bytes({0x1B, 0x74, 0}) + "a" + bytes({0x1B, 0x74, 2, 0x9B}) + "b"},
        {"\u09A6\u09CB", bytes({0x1B, 0x74, 0}) + "??"},                 // Bengali: no table
        {"\u09F3 5", bytes({0x1B, 0x74, 0}) + "? 5"},                     // the taka sign
        {"\xff", bytes({0x1B, 0x74, 0}) + "?"},                           // not UTF-8
        {"\u4E2D\u6587", bytes({0xD6, 0xD0, 0xCE, 0xC4})},                // 中文: GB18030, no table
        {"\u4E00", bytes({0xD2, 0xBB})},                                  // 一: first of the ideograph range
        {"\u4E2D\u00E9", bytes({0xD6, 0xD0, 0xA8, 0xA6})},                // the whole text goes GB18030
        {"\u4E2D\x1b", bytes({0xD6, 0xD0}) + "?"},
        {"\u9FA6", bytes({0x1B, 0x74, 0}) + "?"},                         // beyond the ideograph range
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(encoded({c.text}), c.bytes) << c.text;
}

TEST_F(Encoder, ControlCharactersOtherThanLineFeedBecomeQuestionMarks) {
    std::string all_controls;
    for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
    all_controls += '\x7f';
    std::string expected(0x21, '?');
    expected[0x0A] = '\n';
    EXPECT_EQ(encoded({all_controls}), bytes({0x1B, 0x74, 0}) + expected);
}

TEST_F(Encoder, TableStaysAndUsedTablesComeFirst) {
    const std::string t0 = bytes({0x1B, 0x74, 0}), t2 = bytes({0x1B, 0x74, 2}), t16 = bytes({0x1B, 0x74, 16}),
                      t17 = bytes({0x1B, 0x74, 17});
    // ASCII after a switch does not switch back; Ç is in CP850 as well.
    EXPECT_EQ(encoded({"a", "\u00F8", "b", "\u00C7"}), t0 + "a" + t2 + bytes({0x9B}) + "b" + bytes({0x80}));
    // Ø: CP850 (used before) wins over CP1252, which is current but lacks nothing else.
    EXPECT_EQ(encoded({"\u00F8", "\u20AC", "\u00F8", "\u0416", "\u00D8"}),
              t2 + bytes({0x9B}) + t16 + bytes({0x80, 0xF8}) + t17 + bytes({0x86}) + t2 + bytes({0x9D}));
    // ø once CP1252 and CP866 are in use: CP1252 (used) before CP850 (lower slot, unused).
    EXPECT_EQ(encoded({"\u20AC", "\u0416", "\u00F8"}), t16 + bytes({0x80}) + t17 + bytes({0x86}) + t16 + bytes({0xF8}));
    // A character no table has keeps the current table.
    EXPECT_EQ(encoded({"\u0416", "\u09A6x"}), t17 + bytes({0x86}) + "?x");
    // GB18030 text leaves the table as it was.
    EXPECT_EQ(encoded({"\u00F8", "\u4E2D", "\u00D8"}), t2 + bytes({0x9B, 0xD6, 0xD0, 0x9D}));
}

TEST_F(Encoder, LineFeedsAndCut) {
    auto printer = fresh();
    printer->textln("a");
    printer->ln(3);
    printer->ln(0);
    printer->cut();
    EXPECT_EQ(spooler->data, bytes({0x1B, 0x74, 0}) + "a\n\n\n\n" + bytes({0x1B, 0x64, 0x06, 0x1D, 0x56, 0x00}));
    EXPECT_THROW(printer->ln(-1), app::ValueError);

    PrinterProfile partial = generic_profile();
    partial.cut = Cut::partial;
    fresh(partial)->cut();
    EXPECT_EQ(spooler->data, bytes({0x1B, 0x64, 0x06, 0x1D, 0x56, 0x01}));
    PrinterProfile none = generic_profile();
    none.cut = Cut::none;
    fresh(none)->cut();
    EXPECT_EQ(spooler->data, bytes({0x1B, 0x64, 0x06}));
}

TEST_F(Encoder, JobOpensAtTheFirstByteAndEndsOnce) {
    {
        auto printer = fresh();
        printer->text("");
        printer->close();  // nothing open: nothing to do
        EXPECT_EQ(spooler->calls, std::vector<std::string>{});
        printer->text("x");
        EXPECT_TRUE(printer->is_open());
        EXPECT_EQ(spooler->open_handles(), 1);
        printer->close();
        printer->close();
        EXPECT_FALSE(printer->is_open());
        EXPECT_THROW(printer->text("y"), app::OsError);  // a closed job takes no more bytes
    }
    EXPECT_EQ(spooler->job_calls(),
              (std::vector<std::string>{"open_printer Receipt", "start_doc_printer Quorvel POS receipt",
                                        "start_page_printer", "write_printer", "write_printer", "end_page_printer",
                                        "end_doc_printer", "close_printer"}));
}

TEST_F(Encoder, GivingUpOnAPrinterEndsItsJob) {
    {
        auto printer = fresh();
        printer->text("half a receipt");
    }
    auto calls = spooler->job_calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"end_page_printer", "end_doc_printer", "close_printer"}));
    EXPECT_EQ(spooler->open_handles(), 0);
}

TEST_F(Encoder, EndingTriesEveryStepAndRaisesTheFirstFailure) {
    spooler->fail("end_page_printer", 6, "The handle is invalid.");
    spooler->fail("end_doc_printer", 1804, "The specified datatype is invalid.");
    auto printer = fresh();
    printer->text("x");
    try {
        printer->close();
        FAIL() << "close hid the failure";
    } catch (const SpoolerError& e) {
        EXPECT_EQ(e.function, "end_page_printer");
        EXPECT_STREQ(e.what(), "(6, 'end_page_printer', 'The handle is invalid.')");
    }
    EXPECT_EQ(spooler->job_calls().back(), "close_printer");
    EXPECT_EQ(spooler->open_handles(), 0);
    EXPECT_FALSE(printer->is_open());
}

TEST_F(Encoder, FailedOpenLeavesNothingAndSendsNothingLater) {
    spooler->printers = {"Kitchen"};
    auto printer = fresh();
    EXPECT_THROW(printer->text("x"), app::OsError);
    EXPECT_THROW(printer->text("y"), app::OsError);
    EXPECT_EQ(spooler->job_calls(), std::vector<std::string>{});
    // A second failure does not ask the spooler again.
    EXPECT_EQ(spooler->calls, std::vector<std::string>{"known_printer_names"});
}

}  // namespace
