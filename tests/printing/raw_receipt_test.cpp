// The raw receipt against a recording spooler: whole receipts byte for byte, the
// conditional lines, and every way a job can fail without leaving anything open.
#include <gtest/gtest.h>

#include <memory>

#include "app/errors.h"
#include "app/printing/raw_receipt.h"
#include "tests/printing/receipts.h"
#include "tests/support/data_dir.h"
#include "tests/support/recording_spooler.h"

namespace {

using app::printing::_format_bdt_ascii;
using app::printing::_line;
using app::printing::_print_raw_receipt;
using app::printing::ReceiptPayload;
using receipts::blanks;

// Padding counts characters, not bytes: "Subtotal" (8) and "Tk 240.00" (9) leave 42 - 17 = 25
// blanks, and the Bengali case leaves 20 - 12 = 8. When the pair cannot fit with a blank, exactly
// one blank joins them: 30 + 15 = 45 and 27 + 15 = 42 both exceed the room left for a separator,
// as does "ab"/"cd" in width 3.
TEST(Line, PadsToTheWidthCountingCharacters) {
    struct Case {
        std::string left, right;
        int width;
        std::string expected;
    };
    const Case cases[] = {
        {"Subtotal", "Tk 240.00", 42, "Subtotal" + blanks(25) + "Tk 240.00\n"},
        // Too long for the width: one blank, nothing cut off.
        {std::string(30, 'x'), "Tk 1,000,000.00", 42, std::string(30, 'x') + " Tk 1,000,000.00\n"},
        {std::string(27, 'x'), "Tk 1,000,000.00", 42, std::string(27, 'x') + " Tk 1,000,000.00\n"},
        {"", "", 42, blanks(42) + "\n"},
        {"ab", "cd", 3, "ab cd\n"},
        // Five Bengali characters are fifteen bytes but five characters.
        {"\u09A6\u09CB\u0995\u09BE\u09A8", "Tk 1.00", 20, "\u09A6\u09CB\u0995\u09BE\u09A8" + blanks(8) + "Tk 1.00\n"},
        {"Caf\u00E9", "\u20AC", 10, "Caf\u00E9" + blanks(5) + "\u20AC\n"},
    };
    // Both sides are streamed so a failure shows which pair broke.
    for (const auto& c : cases) EXPECT_EQ(_line(c.left, c.right, c.width), c.expected) << c.left << "|" << c.right;
    // Called without a width, the overlong pair is still joined by a single blank and kept whole.
    EXPECT_EQ(_line(std::string(30, 'x'), "Tk 1,000,000.00").size(), 47u);  // 46 characters and the line feed
}

// Rounding works on the exact binary value with ties to even: 0.125 and 0.375 are exact ties and
// go to the even digit (0.12, 0.38); 2.675 and 1.005 lie just below their ties and round down;
// 999.995 lies just above and carries into a new group. A tiny negative keeps its sign as "Tk
// -0.00", and 1e20 is written out in full with grouping.
TEST(FormatBdtAscii, GroupsAndRoundsTheExactValueTiesToEven) {
    struct Case {
        app::db::Value amount;
        std::string expected;
    };
    const Case cases[] = {
        {0, "Tk 0.00"},
        {1000000, "Tk 1,000,000.00"},
        {1234.5, "Tk 1,234.50"},
        {0.125, "Tk 0.12"},
        {0.375, "Tk 0.38"},
        {2.675, "Tk 2.67"},  // 2.67499999... in binary
        {-0.001, "Tk -0.00"},
        {-5, "Tk -5.00"},
        {-1234567.891, "Tk -1,234,567.89"},
        {1.005, "Tk 1.00"},
        {999.995, "Tk 1,000.00"},  // 999.99500000000000455 in binary
        {1e20, "Tk 100,000,000,000,000,000,000.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(_format_bdt_ascii(c.amount), c.expected) << c.amount.to_display();
    // Text is refused even when it reads as a number, and so is the null value; both throw
    // TypeError.
    EXPECT_THROW(_format_bdt_ascii(app::db::Value("12")), app::TypeError);
    EXPECT_THROW(_format_bdt_ascii(app::db::Value()), app::TypeError);
}

// Each test gets its own recording spooler, installed for the test's lifetime, and a fixed time
// zone so the printed date does not depend on the machine.
class RawReceipt : public ::testing::Test {
protected:
    // A second name gives the name check an entry that must not match; "Receipt" is the default
    // target of print.
    void SetUp() override { spooler->printers = {"Back Office Laser", "Receipt"}; }

    // Prints and gives the failure's text, or none when the receipt printed.
    std::optional<std::string> print(const ReceiptPayload& payload, const std::string& printer = "Receipt") {
        // Any std::exception is caught and its text returned, so tests compare messages; nullopt
        // means _print_raw_receipt returned normally.
        try {
            _print_raw_receipt(printer, payload);
            return std::nullopt;
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }

    // The calls of one job that ran to its end, with n writes in between.
    static std::vector<std::string> job_with_writes(std::size_t n, bool with_start = true) {
        // The expected call list is the three opening calls when with_start is set, then n writes,
        // then the three closing calls; job_with_writes(5) gives 3 + 5 + 3 = 11 calls.
        std::vector<std::string> calls;
        if (with_start)
            calls = {"open_printer Receipt", "start_doc_printer Quorvel POS receipt", "start_page_printer"};
        calls.insert(calls.end(), n, "write_printer");
        calls.insert(calls.end(), {"end_page_printer", "end_doc_printer", "close_printer"});
        return calls;
    }

    // TZ is set for the fixture's lifetime so sold_at prints as the same local time on every
    // machine.
    testsupport::ScopedEnv zone{"TZ", receipts::ZONE};
    std::shared_ptr<testsupport::RecordingSpooler> spooler = std::make_shared<testsupport::RecordingSpooler>();
    // Declared after spooler so the shared pointer exists when it is built; members are destroyed
    // in reverse order, so this one goes before the spooler.
    testsupport::ScopedSpooler installed{spooler};
};

// The whole stream is compared, and the counters show the document ended once and no handle stayed
// open.
TEST_F(RawReceipt, TestReceiptIsExactlyTheExpectedStream) {
    EXPECT_EQ(print(receipts::test_receipt()), std::nullopt);
    EXPECT_EQ(spooler->data, receipts::test_receipt_bytes());
    EXPECT_EQ(spooler->ended_documents, 1);
    EXPECT_EQ(spooler->open_handles(), 0);
    // An all-ASCII receipt selects its table once, just before the shop name.
    EXPECT_EQ(spooler->data.find(receipts::CP437), 9u);
    // Searching from byte 10 skips the selection found at 9, so any later selection would be
    // caught.
    EXPECT_EQ(spooler->data.find("\x1bt", 10), std::string::npos);
}

TEST_F(RawReceipt, SaleWithBengaliAndCp850TextIsExactlyTheExpectedStream) {
    EXPECT_EQ(print(receipts::sale_receipt()), std::nullopt);
    EXPECT_EQ(spooler->data, receipts::sale_receipt_bytes());
    EXPECT_EQ(spooler->open_handles(), 0);
}

TEST_F(RawReceipt, JobOpensWithTheFirstByteAndClosesInOrder) {
    print(receipts::test_receipt());
    // job_calls leaves out the name lookup, which appears only in the full calls list checked at
    // the end.
    auto calls = spooler->job_calls();
    ASSERT_GE(calls.size(), 6u);
    std::vector<std::string> head(calls.begin(), calls.begin() + 3);
    std::vector<std::string> tail(calls.end() - 3, calls.end());
    EXPECT_EQ(head, (std::vector<std::string>{"open_printer Receipt", "start_doc_printer Quorvel POS receipt",
                                              "start_page_printer"}));
    EXPECT_EQ(tail, (std::vector<std::string>{"end_page_printer", "end_doc_printer", "close_printer"}));
    // The name is checked against the spooler's list before the printer is opened.
    EXPECT_EQ(spooler->calls.front(), "known_printer_names");
}

// The lines between "Paid" and the closing rule: change, due or neither.
TEST_F(RawReceipt, ShowsChangeOrDueNeverBoth) {
    struct Case {
        app::db::Value paid, total, due;
        std::string lines;
    };
    // Every line is 42 characters: "Change" 6 + 28 + "Tk 79.50" 8, where 500 - 420.5 = 79.50 is
    // printed in bold. Paying 420.504 gives change 0.004, which rounds to 0.00, so no change line
    // and the due of 3 shows with one more blank because "Tk 3.00" is one character shorter. A
    // negative due is still printed, and a zero due, integer or real, prints nothing.
    const Case cases[] = {
        {500, 420.5, 20.5, receipts::BOLD_ON + "Change" + blanks(28) + "Tk 79.50\n" + receipts::BOLD_OFF},
        {400, 420.5, 20.5, "Due" + blanks(31) + "Tk 20.50\n"},
        {420.5, 420.5, 0, ""},
        {420.5, 420.5, 0.0, ""},
        // Change is rounded first: 0.004 over rounds to nothing, so the due line may show.
        {420.504, 420.5, 3, "Due" + blanks(32) + "Tk 3.00\n"},
        {10, 10, -2.5, "Due" + blanks(31) + "Tk -2.50\n"},
    };
    // The data is cleared each round so each slice comes only from this case's receipt.
    for (const auto& c : cases) {
        ReceiptPayload p = receipts::test_receipt();
        p.paid_amount = c.paid;
        p.total = c.total;
        p.due_amount = c.due;
        spooler->data.clear();
        ASSERT_EQ(print(p), std::nullopt);
        std::string paid_line = "Paid (cash)";
        // The slice runs from just after the line feed that ends the Paid line to where the
        // closing rule starts, so it holds only the conditional lines.
        std::size_t start = spooler->data.find('\n', spooler->data.find(paid_line)) + 1;
        std::size_t end = spooler->data.find(receipts::RULE + receipts::CLOSING);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(spooler->data.substr(start, end - start), c.lines) << c.paid.to_display() << " " << c.due.to_display();
    }
}

TEST_F(RawReceipt, DiscountLineOnlyWhenNotZero) {
    struct Case {
        app::db::Value discount;
        std::string line;
    };
    // The minus is put before "Tk" without folding in the amount's own sign, so -5 prints as "-Tk
    // -5.00"; both lines are 8 + 25 + 9 = 42 characters, and a zero discount, integer or real,
    // prints nothing.
    const Case cases[] = {
        {50, "Discount" + blanks(25) + "-Tk 50.00\n"},
        {-5, "Discount" + blanks(25) + "-Tk -5.00\n"},
        {0, ""},
        {0.0, ""},
    };
    for (const auto& c : cases) {
        ReceiptPayload p = receipts::test_receipt();
        p.discount = c.discount;
        spooler->data.clear();
        ASSERT_EQ(print(p), std::nullopt);
        // "Subtotal" 8 + 26 + "Tk 10.00" 8 = 42, the subtotal line of the test receipt.
        std::string subtotal = "Subtotal" + blanks(26) + "Tk 10.00\n";
        std::size_t start = spooler->data.find(subtotal) + subtotal.size();
        std::size_t end = spooler->data.find(receipts::BOLD_ON + "Total");
        EXPECT_EQ(spooler->data.substr(start, end - start), c.line) << c.discount.to_display();
    }
}

TEST_F(RawReceipt, CustomerLineOnlyForANonEmptyName) {
    // A missing name and an empty name must both give the unchanged test receipt, so neither
    // prints a customer line.
    for (auto name : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ReceiptPayload p = receipts::test_receipt();
        p.customer_name = name;
        spooler->data.clear();
        print(p);
        EXPECT_EQ(spooler->data, receipts::test_receipt_bytes());
    }
    ReceiptPayload p = receipts::test_receipt();
    p.customer_name = "Rahim";
    spooler->data.clear();
    print(p);
    // With a name, the customer line sits between the date and the rule.
    EXPECT_NE(spooler->data.find("Date: 2026-01-01 06:00\nCustomer: Rahim\n" + receipts::RULE), std::string::npos);
}

TEST_F(RawReceipt, NoItemsLeavesTheTwoRulesTogether) {
    ReceiptPayload p = receipts::test_receipt();
    // With no items the rule before the items and the rule after them are written back to back.
    p.items.clear();
    print(p);
    EXPECT_NE(spooler->data.find("Date: 2026-01-01 06:00\n" + receipts::RULE + receipts::RULE + "Subtotal"),
              std::string::npos);
}

TEST_F(RawReceipt, NamesCannotSmuggleCommandsIn) {
    using namespace std::string_literals;
    ReceiptPayload p = receipts::test_receipt();
    // The s suffix makes the joined literal a std::string whose length counts the embedded zero
    // byte, so the name really contains it.
    p.shop_name = "Shop\x1b" "d\x06\x1d" "V\x00" "cut"s;  // would feed and cut the paper
    p.items[0].name = "Tea\x10\x14\x01\x00\x05"s;          // DLE DC4: pulse the cash drawer
    p.payment_method = "cash\x7f\r\t";
    ASSERT_EQ(print(p), std::nullopt);
    EXPECT_NE(spooler->data.find("Shop?d??V?cut\n"), std::string::npos);
    EXPECT_NE(spooler->data.find("Tea?????\n"), std::string::npos);
    EXPECT_NE(spooler->data.find("Paid (cash??" "?)"), std::string::npos);
    // Only the receipt's own cut is left, at the very end.
    EXPECT_EQ(spooler->data.find("\x1d" "V"), spooler->data.size() - 3);
}

TEST_F(RawReceipt, UnknownPrinterFailsBeforeAnyByte) {
    // The name is not in the spooler's list, so the job fails with the wrapped "Incorrect printer
    // name" before any call that opens the printer.
    auto error = print(receipts::test_receipt(), "Receipt (copy)");
    EXPECT_EQ(error, "Device not found (Unable to start a print job for the printer Receipt (copy):\n"
                     "Incorrect printer name)");
    EXPECT_EQ(spooler->data, "");
    EXPECT_EQ(spooler->job_calls(), std::vector<std::string>{});
    // Names are matched exactly: case and blanks count.
    EXPECT_TRUE(print(receipts::test_receipt(), "receipt").has_value());
    EXPECT_TRUE(print(receipts::test_receipt(), "Receipt ").has_value());
    EXPECT_EQ(spooler->job_calls(), std::vector<std::string>{});
}

// Whichever start step fails, the error carries the spooler's code, function and message, and a
// handle that was opened is closed; when open_printer itself fails there is no handle to close.
TEST_F(RawReceipt, SpoolerRefusingToStartGivesItsErrorAndClosesTheHandle) {
    struct Case {
        std::string function;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"open_printer", {"open_printer Receipt"}},
        {"start_doc_printer", {"open_printer Receipt", "start_doc_printer Quorvel POS receipt", "close_printer"}},
        {"start_page_printer",
         {"open_printer Receipt", "start_doc_printer Quorvel POS receipt", "start_page_printer", "close_printer"}},
    };
    for (const auto& c : cases) {
        // A fresh spooler per case, installed by a nested scope over the fixture's, keeps failures
        // and recorded calls from carrying over between cases.
        auto fresh = std::make_shared<testsupport::RecordingSpooler>();
        fresh->printers = {"Receipt"};
        fresh->fail(c.function, 1801, "The printer name is invalid.");
        testsupport::ScopedSpooler swap(fresh);
        EXPECT_EQ(print(receipts::test_receipt()),
                  "Device not found (Unable to start a print job for the printer Receipt:\n(1801, '" + c.function +
                      "', 'The printer name is invalid.'))");
        EXPECT_EQ(fresh->job_calls(), c.calls) << c.function;
        EXPECT_EQ(fresh->data, "");
        EXPECT_EQ(fresh->open_handles(), 0);
    }
}

TEST_F(RawReceipt, FailingNameListIsAFailureToOpen) {
    // A failing name lookup is reported like a printer that cannot be started, with the spooler's
    // error tuple instead of "Incorrect printer name".
    spooler->fail("known_printer_names", 1722, "The RPC server is unavailable.");
    EXPECT_EQ(print(receipts::test_receipt()),
              "Device not found (Unable to start a print job for the printer Receipt:\n"
              "(1722, 'known_printer_names', 'The RPC server is unavailable.'))");
    EXPECT_EQ(spooler->job_calls(), std::vector<std::string>{});
}

TEST_F(RawReceipt, FailedWriteKeepsWhatWasWrittenAndEndsTheJob) {
    // With 4 as the last argument the first four writes succeed and the fifth fails, which is why
    // job_with_writes(5) is expected.
    spooler->fail("write_printer", 63, "Your file waiting to be printed was deleted.", 4);
    // Once the job has started, the write error is passed on as it is, without the "Device not
    // found" wrapping.
    EXPECT_EQ(print(receipts::test_receipt()), "(63, 'write_printer', 'Your file waiting to be printed was deleted.')");
    // Four writes went through: size, bold, centre, table; the shop name's write failed.
    EXPECT_EQ(spooler->data, receipts::SIZE_2X2 + receipts::BOLD_ON + receipts::CENTER + receipts::CP437);
    EXPECT_EQ(spooler->job_calls(), job_with_writes(5));
    EXPECT_EQ(spooler->open_handles(), 0);
}

TEST_F(RawReceipt, FailedEndingStillClosesThePrinter) {
    // This failure comes after every byte has been written, and close_printer must still run.
    spooler->fail("end_doc_printer", 1804, "The specified datatype is invalid.");
    EXPECT_EQ(print(receipts::test_receipt()), "(1804, 'end_doc_printer', 'The specified datatype is invalid.')");
    EXPECT_EQ(spooler->data, receipts::test_receipt_bytes());
    EXPECT_EQ(spooler->job_calls().back(), "close_printer");
    EXPECT_EQ(spooler->open_handles(), 0);
}

TEST_F(RawReceipt, SoldAtThatIsNoTimeStopsAfterTheInvoiceLine) {
    ReceiptPayload p = receipts::test_receipt();
    p.sold_at = "yesterday";
    // The time is parsed only after the invoice line is written, so the earlier bytes stay in the
    // job, which is still ended and closed.
    EXPECT_EQ(print(p), "Invalid isoformat string: 'yesterday'");
    using namespace receipts;
    EXPECT_EQ(spooler->data, SIZE_2X2 + BOLD_ON + CENTER + CP437 + "Quorvel POS\n" + SIZE_1X1 + BOLD_OFF + CENTER +
                                 RULE + LEFT + "Invoice: TEST-0001\n");
    auto calls = spooler->job_calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"end_page_printer", "end_doc_printer", "close_printer"}));
    EXPECT_EQ(spooler->ended_documents, 1);
    EXPECT_EQ(spooler->open_handles(), 0);
}

// A subtotal that is text stops the receipt at its own line, after the job has started, and the
// job is still ended once and closed.
TEST_F(RawReceipt, FieldThatIsNoNumberStopsAtItsLine) {
    ReceiptPayload p = receipts::test_receipt();
    p.subtotal = "ten";
    EXPECT_EQ(print(p), "expected a number, got text");
    // Everything up to the rule after the items, then nothing: no subtotal, no cut.
    EXPECT_TRUE(spooler->data.ends_with("Tk 10.00\n" + receipts::RULE));
    EXPECT_EQ(spooler->data.find("Subtotal"), std::string::npos);
    EXPECT_EQ(spooler->ended_documents, 1);
    EXPECT_EQ(spooler->open_handles(), 0);

    // An item without its quantity prints its name, then stops.
    p = receipts::test_receipt();
    // A null quantity is reached after the item's name line, so the name is printed and nothing
    // after it.
    p.items[0].qty = app::db::Value();
    spooler->data.clear();
    EXPECT_TRUE(print(p).has_value());
    EXPECT_TRUE(spooler->data.ends_with(receipts::RULE + "Test Product\n"));
    EXPECT_EQ(spooler->open_handles(), 0);
}

TEST_F(RawReceipt, QuantitiesKeepIntegerOrRealAndNamesShowAnyValue) {
    ReceiptPayload p = receipts::test_receipt();
    // The values keep their kind when printed: the real 2.0 keeps ".0", the integer 3 prints bare,
    // 1e16 prints as "1e+16", the integer name prints its digits, and the null name prints "None";
    // "2.0 x Tk 120.00" 15 + 18 + "Tk 240.00" 9 = 42.
    p.items = {{"A", 2.0, 120, 240}, {"B", 1.5, 2, 3}, {12345, 3, 1, 3}, {app::db::Value(), 1e16, 0, 0}};
    ASSERT_EQ(print(p), std::nullopt);
    for (const std::string& line :
         {std::string("A\n2.0 x Tk 120.00") + blanks(18) + "Tk 240.00\n", "B\n1.5 x Tk 2.00" + blanks(22) + "Tk 3.00\n",
          "12345\n3 x Tk 1.00" + blanks(24) + "Tk 3.00\n", "None\n1e+16 x Tk 0.00" + blanks(20) + "Tk 0.00\n"})
        EXPECT_NE(spooler->data.find(line), std::string::npos) << line;
}

TEST(RawReceiptWithoutSpooler, FailsWithTheInstallNote) {
    // Without the fixture's spooler, the missing library makes the call throw OsError whose text
    // names the library the helper put in its place.
    testsupport::ScopedMissingSpoolerLibrary missing;
    try {
        _print_raw_receipt("Receipt", receipts::test_receipt());
        FAIL() << "printed without a spooler";
    } catch (const app::OsError& e) {
        EXPECT_STREQ(e.what(), "Printing support is not installed (libcups-missing.so.2).");
    }
}

}  // namespace
