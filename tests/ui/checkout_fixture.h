#pragma once
// What the checkout tests share: the counter screen driven as a cashier drives it, the
// receipt a stored sale must print (raw bytes written out by hand from the receipt's
// layout, ASCII texts only), a private CUPS scheduler for the tests that print through
// the real spooler, and PDF viewers that are never started.
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "app/printing/pdf_receipt.h"
#include "app/printing/records.h"
#include "app/ui/pos_screen.h"
#include "app/utils/currency.h"
#include "app/utils/ids.h"
#include "tests/printing/pdf_test_util.h"
#include "tests/printing/receipts.h"
#include "tests/support/cups_server.h"
#include "tests/ui/counter_fixture.h"

namespace testsupport {

class CheckoutTest : public CounterTest {
protected:
    void SetUp() override {
        CounterTest::SetUp();
        saved_opener_ = app::printing::_open_saved_file;
        app::printing::_open_saved_file = [this](const std::string& path) { opened_.push_back(path); };
    }
    void TearDown() override {
        app::printing::_open_saved_file = saved_opener_;
        CounterTest::TearDown();
    }

    static tk::Widget payment_combo(app::ui::PosScreen& screen) {
        for (const tk::Widget& c : of_class(screen, "TCombobox")) {
            if (option(c, "-textvariable") == screen.payment_method_var.name()) return c;
        }
        ADD_FAILURE() << "no payment method combobox";
        return tk::Widget();
    }
    static void check_out(app::ui::PosScreen& screen) { click(button(screen, "Checkout")); }

    static app::db::Rows rows(const std::string& sql, const app::db::Params& params = {}) {
        auto lock = app::db::unit_of_work();
        return app::db::get_connection().execute(sql, params);
    }
    // One statement of the test's own, committed at once.
    static void write(const std::string& sql, const app::db::Params& params = {}) {
        auto lock = app::db::unit_of_work();
        app::db::get_connection().execute(sql, params);
        app::db::get_connection().commit();
    }
    static std::int64_t count(const std::string& table) {
        return rows("SELECT COUNT(*) AS n FROM " + table).front()["n"].as_int();
    }

    // Reads the PDF saved at `saved` back with poppler: one page titled with the invoice
    // number, drawn exactly as the receipt of `expected`. The file is moved away on the way.
    void expect_pdf_of(const std::filesystem::path& saved, const app::printing::ReceiptPayload& expected) {
        auto info = pdftest::run("pdfinfo " + pdftest::quoted(saved));
        ASSERT_EQ(info.status, 0) << info.text;
        EXPECT_TRUE(std::regex_search(info.text, std::regex(R"(Pages:\s+1\n)"))) << info.text;
        EXPECT_TRUE(std::regex_search(info.text, std::regex("Title:\\s+" + expected.invoice_no + "\n")))
            << info.text;
        EXPECT_EQ(info.text.find("Error"), std::string::npos) << info.text;

        const std::filesystem::path got_file = dir_.path() / "got.pdf";
        std::filesystem::rename(saved, got_file);
        app::printing::PrintResult want_file = app::printing::_export_receipt_pdf(expected);
        ASSERT_TRUE(want_file.ok) << want_file.error.value_or("");
        std::filesystem::create_directories(dir_.path() / "got");
        std::filesystem::create_directories(dir_.path() / "want");
        pdftest::Page got = pdftest::render(got_file, dir_.path() / "got", 100);
        pdftest::Page want = pdftest::render(want_file.saved_path.value(), dir_.path() / "want", 100);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_TRUE(got.grey == want.grey) << "the saved page differs from the receipt expected";
    }

    testsupport::ScopedEnv zone_{"TZ", receipts::ZONE};
    std::vector<std::string> opened_;  // PDF files handed to the viewer

private:
    std::function<void(const std::string&)> saved_opener_;
};

// A fixture with a private cupsd of its own for every test; each test is skipped, with
// the reason, where none can run.
template <class Base>
class WithCups : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        try {
            cups_ = std::make_unique<CupsServer>();
        } catch (const CupsUnavailable& e) {
            GTEST_SKIP() << e.what();
        }
    }
    void TearDown() override {
        cups_.reset();
        Base::TearDown();
    }
    CupsServer& cups() { return *cups_; }

private:
    std::unique_ptr<CupsServer> cups_;
};

// The checkout tests that print through a private cupsd.
using CheckoutOnCupsTest = WithCups<CheckoutTest>;

// The raw ESC/POS receipt of a sale, byte for byte, for texts and names in ASCII: the
// shop name large and bold, invoice, local date, customer, one name line and one amount
// line per item, the totals, then either the change (bold) or the due amount.
inline std::string expected_raw_receipt(const app::printing::ReceiptPayload& p) {
    using namespace receipts;
    auto kv = [](const std::string& left, const std::string& right) {
        return left + blanks(42 - static_cast<int>(left.size()) - static_cast<int>(right.size())) + right + "\n";
    };
    auto tk_amount = [](const app::db::Value& v) { return "Tk " + app::utils::grouped2(v.as_number()); };
    std::string out = SIZE_2X2 + BOLD_ON + CENTER + CP437 + p.shop_name + "\n" + SIZE_1X1 + BOLD_OFF + CENTER +
                      RULE + LEFT + "Invoice: " + p.invoice_no + "\n" +
                      "Date: " + app::utils::format_local(p.sold_at) + "\n";
    if (p.customer_name) out += "Customer: " + *p.customer_name + "\n";
    out += RULE;
    for (const app::printing::ReceiptItem& item : p.items) {
        out += item.name.as_text() + "\n";
        out += kv(app::utils::number_text(item.qty) + " x " + tk_amount(item.unit_price), tk_amount(item.total));
    }
    out += RULE + kv("Subtotal", tk_amount(p.subtotal));
    if (p.discount.as_number() != 0) out += kv("Discount", "-" + tk_amount(p.discount));
    out += BOLD_ON + kv("Total", tk_amount(p.total)) + BOLD_OFF;
    out += kv("Paid (" + p.payment_method + ")", tk_amount(p.paid_amount));
    double change = p.paid_amount.as_number() - p.total.as_number();
    if (change > 0) out += BOLD_ON + kv("Change", "Tk " + app::utils::grouped2(change)) + BOLD_OFF;
    else if (p.due_amount.as_number() > 0) out += kv("Due", tk_amount(p.due_amount));
    return out + RULE + CLOSING;
}

}  // namespace testsupport
