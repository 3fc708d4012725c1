// The real spooler: receipts through libcups to a private cupsd whose raw queues
// capture each job's bytes in a file.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/printing/printers.h"
#include "app/printing/raw_receipt.h"
#include "tests/printing/receipts.h"
#include "tests/support/cups_server.h"
#include "tests/support/data_dir.h"
#include "tests/support/recording_spooler.h"

namespace {

using namespace app::printing;

// Each test runs against a private cupsd whose raw queues write every job's bytes to a capture
// file.
class Cups : public testsupport::CupsServerTest {
protected:
    // Turns a thrown error into its message and success into nullopt, so that tests can compare
    // outcomes with EXPECT_EQ.
    std::optional<std::string> print(const std::string& printer, const ReceiptPayload& payload) {
        try {
            _print_raw_receipt(printer, payload);
            return std::nullopt;
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }

    // Pins the time zone so that sold_at is formatted the same way as in the expected receipt
    // bytes.
    testsupport::ScopedEnv zone{"TZ", receipts::ZONE};
};

TEST_F(Cups, ReceiptsArriveByteForByte) {
    cups().add_raw_queue("Receipt");
    ASSERT_EQ(print("Receipt", receipts::test_receipt()), std::nullopt);
    EXPECT_EQ(cups().wait_for_capture("Receipt"), receipts::test_receipt_bytes());

    // High bytes, code table switches and all.
    cups().add_raw_queue("Counter_2");
    ASSERT_EQ(print("Counter_2", receipts::sale_receipt()), std::nullopt);
    EXPECT_EQ(cups().wait_for_capture("Counter_2"), receipts::sale_receipt_bytes());
    // Waits until the spooler has finished both jobs before counting them.
    EXPECT_TRUE(cups().wait_until_idle());
    EXPECT_EQ(cups().job_count(), 2);
}

TEST_F(Cups, PrinterNotListedSendsNothing) {
    cups().add_raw_queue("Receipt");
    cups().add_raw_queue("Old");
    cups().remove_queue("Old");
    // A name with an extra suffix, a name differing only in case, and a removed queue must all be
    // refused with the same message.
    for (const std::string name : {"Receipt-Gone", "receipt", "Old"}) {
        EXPECT_EQ(print(name, receipts::test_receipt()),
                  "Device not found (Unable to start a print job for the printer " + name +
                      ":\nIncorrect printer name)");
    }
    EXPECT_EQ(cups().job_count(), 0);
    // The refused jobs must not have reached even the queue that does exist.
    EXPECT_FALSE(std::filesystem::exists(cups().capture_file("Receipt")));
}

TEST_F(Cups, QueueRefusingJobsGivesCupsErrorAndLeavesNoJob) {
    cups().add_raw_queue("Receipt");
    cups().reject_jobs("Receipt");
    auto error = print("Receipt", receipts::test_receipt());
    ASSERT_TRUE(error.has_value());
    // Only the fixed start, the failing call's name and the closing characters are checked,
    // because the CUPS status text between them can vary.
    const std::string start = "Device not found (Unable to start a print job for the printer Receipt:\n(";
    EXPECT_EQ(error->substr(0, start.size()), start) << *error;
    EXPECT_NE(error->find(", 'cupsCreateDestJob', '"), std::string::npos) << *error;
    EXPECT_TRUE(error->ends_with("'))")) << *error;
    // The refused job must not be left pending in the queue.
    EXPECT_EQ(cups().unfinished_job_count(), 0);
}

TEST_F(Cups, FailingFieldPrintsWhatCameBeforeAndClosesTheJob) {
    cups().add_raw_queue("Receipt");
    ReceiptPayload p = receipts::test_receipt();
    // A timestamp that cannot be parsed makes the print fail partway through the receipt.
    p.sold_at = "not a time";
    EXPECT_EQ(print("Receipt", p), "Invalid isoformat string: 'not a time'");
    using namespace receipts;
    // The header, the rule and the invoice line are already sent before the date fails, and they
    // are still delivered.
    EXPECT_EQ(cups().wait_for_capture("Receipt"), SIZE_2X2 + BOLD_ON + CENTER + CP437 + "Quorvel POS\n" + SIZE_1X1 +
                                                      BOLD_OFF + CENTER + RULE + LEFT + "Invoice: TEST-0001\n");
    // The job is still closed after the failure, so the queue goes idle.
    EXPECT_TRUE(cups().wait_until_idle());
}

TEST_F(Cups, ListsTheQueuesInCupsOrderWithTheDefault) {
    EXPECT_TRUE(printing_available());
    // On a fresh server there are no queues and no default.
    EXPECT_EQ(list_printer_names(), std::vector<std::string>{});
    EXPECT_EQ(get_default_printer_name(), std::nullopt);
    for (const char* name : {"Zeta", "alpha", "Mid_Counter"}) cups().add_raw_queue(name);
    cups().set_default("Mid_Counter");
    // CUPS orders its destinations by name, ignoring case.
    EXPECT_EQ(list_printer_names(), (std::vector<std::string>{"alpha", "Mid_Counter", "Zeta"}));
    EXPECT_EQ(get_default_printer_name(), "Mid_Counter");
}

TEST_F(Cups, WithoutTheLibraryNothingIsAsked) {
    cups().add_raw_queue("Receipt");
    // With the spooler library hidden, listing must come back empty and printing must throw.
    testsupport::ScopedMissingSpoolerLibrary missing;
    EXPECT_FALSE(printing_available());
    EXPECT_EQ(list_printer_names(), std::vector<std::string>{});
    EXPECT_EQ(get_default_printer_name(), std::nullopt);
    EXPECT_THROW(_print_raw_receipt("Receipt", receipts::test_receipt()), app::OsError);
    // The queue exists, yet no job reaches it.
    EXPECT_EQ(cups().job_count(), 0);
}

}  // namespace
