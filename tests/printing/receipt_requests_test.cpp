// Receipt requests: which road a receipt takes (raw job or PDF), and the receipt of a
// stored sale.
#include "app/printing/receipt_requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/db/database.h"
#include "app/db/repositories/customers.h"
#include "app/db/repositories/products.h"
#include "app/db/repositories/sales.h"
#include "app/printing/pdf_receipt.h"
#include "app/printing/printers.h"
#include "tests/printing/receipts.h"
#include "tests/support/data_dir.h"
#include "tests/support/recording_spooler.h"

namespace fs = std::filesystem;
namespace pr = app::printing;
namespace products = app::db::repositories::products;
namespace customers = app::db::repositories::customers;
namespace sales = app::db::repositories::sales;

namespace {

// The spooler lists both names; kPdf is a name is_virtual_document_printer accepts, so it takes
// the PDF road.
const char* kThermal = "POS-80";
const char* kPdf = "Microsoft Print to PDF";

// Each test gets a data directory, a recording spooler listing both printers, and a recorder in
// place of _open_saved_file, so a saved PDF's path is collected instead of being opened.
class ReceiptRequests : public testsupport::DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        spooler_->printers = {kThermal, kPdf};
        saved_opener_ = pr::_open_saved_file;
        // The lambda captures this, so TearDown must restore the previous opener before the
        // fixture is destroyed, or a later call would reach a destroyed object.
        pr::_open_saved_file = [this](const std::string& path) { opened_.push_back(path); };
    }
    void TearDown() override {
        pr::_open_saved_file = saved_opener_;
        DataDirTest::TearDown();
    }
    // Saved PDF receipts go in this folder under the data directory.
    fs::path receipts() const { return data_dir() / "receipts"; }

    testsupport::ScopedEnv zone_{"TZ", receipts::ZONE};
    std::shared_ptr<testsupport::RecordingSpooler> spooler_ = std::make_shared<testsupport::RecordingSpooler>();
    // Declared after spooler_ so the pointer exists when it is installed.
    testsupport::ScopedSpooler installed_{spooler_};
    std::function<void(const std::string&)> saved_opener_;
    std::vector<std::string> opened_;
};

TEST_F(ReceiptRequests, WithoutPrintingSupportNothingIsMadeNotEvenAPdf) {
    // Both the installed spooler and the library are taken away, so even the virtual printer's PDF
    // road has no printing support.
    testsupport::ScopedSpooler none(nullptr);
    testsupport::ScopedMissingSpoolerLibrary missing;
    pr::set_configured_printer(kPdf);
    // Neither the stored virtual printer nor one asked for by name makes a PDF; no receipts folder
    // is created and nothing is opened.
    for (const std::optional<std::string>& target : {std::optional<std::string>(), std::optional<std::string>(kPdf)}) {
        pr::PrintResult r = pr::print_receipt(receipts::test_receipt(), target);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Printing support is not installed (libcups-missing.so.2).");
        EXPECT_EQ(r.saved_path, std::nullopt);
    }
    EXPECT_FALSE(fs::exists(receipts()));
    EXPECT_TRUE(opened_.empty());
}

TEST_F(ReceiptRequests, TheTargetChoosesTheRoad) {
    struct Case {
        const char* configured;  // nullptr: none stored
        std::optional<std::string> asked;
        const char* road;  // "raw", "pdf" or "none"
    };
    // An empty asked name counts as not given, so the stored choice decides; a non-empty asked
    // name overrides the stored one.
    const Case cases[] = {
        {nullptr, std::nullopt, "none"}, {nullptr, std::string(""), "none"}, {"", std::nullopt, "none"},
        {kThermal, std::nullopt, "raw"}, {kThermal, std::string(""), "raw"},  // empty name = not given
        {kThermal, std::string(kPdf), "pdf"},                                  // the call's printer wins
        {kPdf, std::nullopt, "pdf"},     {kPdf, std::string(kThermal), "raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.configured ? c.configured : "(none)") + " / " + c.asked.value_or("(none)"));
        if (c.configured) pr::set_configured_printer(std::string(c.configured));
        else app::db::delete_config("receipt_printer_name");
        spooler_->data.clear();
        opened_.clear();
        // Clearing the data, the recorded opens and the folder keeps each case's checks to its own
        // request.
        fs::remove_all(receipts());

        pr::PrintResult r = pr::print_receipt(receipts::test_receipt(), c.asked);
        std::string road(c.road);
        if (road == "none") {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, "No printer selected. Choose one in Printer Settings.");
            EXPECT_TRUE(spooler_->data.empty());
        } else if (road == "raw") {
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.error, std::nullopt);
            EXPECT_EQ(r.saved_path, std::nullopt);
            EXPECT_EQ(spooler_->data, receipts::test_receipt_bytes());
            EXPECT_FALSE(fs::exists(receipts()));
        } else {
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.error, std::nullopt);
            ASSERT_TRUE(r.saved_path);
            // The PDF is named after the test receipt's invoice number, in the receipts folder
            // under the data directory.
            EXPECT_EQ(fs::path(*r.saved_path), receipts() / "TEST-0001.pdf");
            EXPECT_TRUE(fs::exists(*r.saved_path));
            EXPECT_EQ(opened_, std::vector<std::string>{*r.saved_path});
            EXPECT_TRUE(spooler_->data.empty()) << "the virtual printer itself is not contacted";
        }
        EXPECT_EQ(spooler_->open_handles(), 0);
    }
}

TEST_F(ReceiptRequests, APrinterGoneFromTheSpoolerFailsBeforeAnyByte) {
    pr::set_configured_printer("Old Thermal");
    // The stored name is not in the spooler's list, so the raw job fails before any byte and the
    // error gets the "Print failed: " prefix.
    pr::PrintResult r = pr::print_receipt(receipts::test_receipt());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error,
              "Print failed: Device not found (Unable to start a print job for the printer Old Thermal:\n"
              "Incorrect printer name)");
    EXPECT_EQ(r.saved_path, std::nullopt);
    EXPECT_TRUE(spooler_->data.empty());
    EXPECT_EQ(spooler_->open_handles(), 0);
}

TEST_F(ReceiptRequests, ASpoolerFailureMidJobIsReportedAndTheJobClosed) {
    // Here the fourth write fails, partway through the job.
    spooler_->fail("write_printer", 28, "No space left on device", 3);
    pr::PrintResult r = pr::print_receipt(receipts::test_receipt(), std::string(kThermal));
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.error);
    // rfind from position 0 is 0 only when the text starts with the prefix.
    EXPECT_EQ(r.error->rfind("Print failed: ", 0), 0u) << *r.error;
    EXPECT_NE(r.error->find("No space left on device"), std::string::npos) << *r.error;
    EXPECT_EQ(spooler_->open_handles(), 0);
}

// These tests print sales stored in the database through the same spooler and opener as the
// fixture above.
class PrintSale : public ReceiptRequests {
protected:
    // A stored sale of two lines (one product twice), paid in part by a customer.
    std::string store_sale(const std::optional<std::string>& customer_id) {
        std::string rice = products::create_product("Rice", "111", "kg", 90, 120, 50, 5);
        std::string soap = products::create_product("Soap", "222", "pcs", 20, 35.5, 50, 5);
        sales::SaleOptions options;
        options.paid_amount = 200;
        options.payment_method = "bkash";
        options.customer_id = customer_id;
        // Two rice at 120 and one soap at 35.5 total 275.50; paying 200 leaves 75.50 due, as the
        // test below expects.
        return sales::create_sale({{rice, "Rice", 2, 120}, {soap, "Soap", 1, 35.5}}, options);
    }
    std::string printed(const std::optional<std::string>& customer_id) {
        pr::set_configured_printer(std::string(kThermal));
        std::string id = store_sale(customer_id);
        // The configured printer is set before the sale is stored, so the raw road is used and the
        // spooler's data is returned.
        pr::PrintResult r = pr::print_sale(*sales::get_sale(id), "Corner Shop");
        EXPECT_TRUE(r.ok) << r.error.value_or("");
        return spooler_->data;
    }
};

TEST_F(PrintSale, PrintsTheStoredSaleWithItsCustomer) {
    std::string out = printed(customers::create_customer("Rahim"));
    EXPECT_NE(out.find("Corner Shop\n"), std::string::npos);
    EXPECT_NE(out.find("Customer: Rahim\n"), std::string::npos);
    // The quantity 2 comes back from storage and prints without a decimal part.
    EXPECT_NE(out.find("Rice\n2 x Tk 120.00"), std::string::npos) << "a whole quantity prints as a whole number";
    EXPECT_NE(out.find("Soap\n1 x Tk 35.50"), std::string::npos);
    EXPECT_NE(out.find("Paid (bkash)"), std::string::npos);
    EXPECT_NE(out.find("Due" + receipts::blanks(31) + "Tk 75.50\n"), std::string::npos) << out;
}

TEST_F(PrintSale, NoCustomerLineWithoutACustomerOrWithAnEmptyName) {
    EXPECT_EQ(printed(std::nullopt).find("Customer:"), std::string::npos);
    spooler_->data.clear();
    // A customer stored with an empty name is treated like no customer.
    EXPECT_EQ(printed(customers::create_customer("")).find("Customer:"), std::string::npos);
}

TEST_F(PrintSale, OnAVirtualPrinterTheSaleBecomesAPdfNamedAfterItsInvoice) {
    pr::set_configured_printer(std::string(kPdf));
    std::string id = store_sale(std::nullopt);
    auto sale = *sales::get_sale(id);
    pr::PrintResult r = pr::print_sale(sale, "Corner Shop");
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    // The file name comes from the invoice number stored with the sale.
    EXPECT_EQ(fs::path(*r.saved_path), receipts() / (sale["invoice_no"].as_text() + ".pdf"));
}

}  // namespace
