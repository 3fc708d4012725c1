// The road of one sale through the whole main window, once for each way its receipt can
// go: the cashier scans three products (one of them twice), chooses a customer and a
// payment method, pays part, and checks out; the database then holds the sale, its
// items, the lowered stock, the stock movements and the customer's raised due.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "app/printing/printers.h"
#include "app/ui/app_window.h"
#include "tests/printing/pdf_test_util.h"
#include "tests/ui/checkout_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace tk = app::ui::tk;
namespace pr = app::printing;
using app::db::Value;

// The invoice number the sale is expected to receive; it appears in the message, the sales row,
// every stock movement's reference and the PDF file name and title.
const char* const INVOICE = "INV-000001";
// Total is 2 × 45.5 + 95 + 20 = 91 + 95 + 20 = 206, and paying 100 leaves 206 − 100 = 106 due.
const char* const SHOWN = "Invoice: INV-000001\nTotal: ৳206.00\nPaid: ৳100.00\nDue: ৳106.00";

// The same road runs over each fixture: the fixture supplies the database helpers, the widget
// driving calls and, for the printer tests, the spooler.
template <class Fixture>
class SaleRoad : public Fixture {
protected:
    using Fixture::rows;

    // Stores the shop's products and customer, opens the main window and walks the road;
    // returns the completion message.
    std::string sell() {
        // This name must come back as the receipt's shop name in expected_receipt.
        app::db::set_config("shop_name", "Corner Shop");
        // Stocks of 20, 10 and 5 become 18, 9 and 4 after the sale takes 2, 1 and 1.
        tea_ = this->add_product("Tea", "1001", 45.5, 20);
        sugar_ = this->add_product("Sugar", "1002", 95, 10);
        biscuit_ = this->add_product("Biscuit", "1003", 20, 5);
        karim_ = this->add_customer("Karim");
        // The customer starts owing 25, so after the sale's 106 due the balance must be 131.
        this->write("UPDATE customers SET due_balance = 25.0 WHERE id = ?", {karim_});

        app::ui::AppWindow window;
        this->update();
        app::ui::PosScreen& pos = *window.pos_screen;
        // The scans below are typed into whichever widget has focus, so the barcode entry must
        // hold it first.
        this->focus(pos._barcode_entry);
        // Tea is scanned twice but must end as one cart line of quantity 2, which gives three sale
        // items, not four.
        for (const char* code : {"1001", "1002", "1001", "1003"}) this->scan(pos, code);
        // Index 1 must be Karim, as expect_stored checks the sale's customer_id against karim_.
        this->choose(pos.customer_combo, 1);
        // Index 1 must be the method that is stored as "bkash".
        this->choose(this->payment_combo(pos), 1);
        this->type_over(this->paid_entry(pos), "100");
        this->check_out(pos);

        // After checkout, focus goes back to the barcode entry and the cart is emptied, ready for
        // the next sale.
        EXPECT_EQ(this->focused(), pos._barcode_entry);
        EXPECT_TRUE(this->tree_items(pos.cart_tree).empty());
        const auto& boxes = this->message_boxes();
        // A throw stands in for ASSERT_EQ, because gtest's ASSERT macros can only be used in
        // functions returning void.
        if (boxes.size() != 1) throw std::runtime_error("not one message box");
        EXPECT_EQ(boxes[0].title, "Sale Complete");
        return boxes[0].message;
    }

    // What the database must hold after the sale, whichever way the receipt went.
    void expect_stored() {
        app::db::Rows sales = rows("SELECT * FROM sales");
        ASSERT_EQ(sales.size(), 1u);
        const app::db::Row& sale = sales[0];
        // The id is kept as text and used below to pick this sale's items.
        const std::string sale_id = sale["id"].as_text();
        EXPECT_EQ(sale["invoice_no"], Value(INVOICE));
        EXPECT_EQ(sale["customer_id"], Value(karim_));
        EXPECT_EQ(sale["subtotal"], Value(206.0));
        EXPECT_EQ(sale["discount"], Value(0.0));
        EXPECT_EQ(sale["tax"], Value(0.0));
        EXPECT_EQ(sale["total"], Value(206.0));
        EXPECT_EQ(sale["paid_amount"], Value(100.0));
        EXPECT_EQ(sale["due_amount"], Value(106.0));
        EXPECT_EQ(sale["payment_method"], Value("bkash"));
        EXPECT_EQ(sale["status"], Value("DUE"));
        EXPECT_EQ(sale["synced"], Value(0));

        // Ordering by rowid gives insertion order, which must follow each product's first scan:
        // Tea, Sugar, Biscuit.
        app::db::Rows items =
            rows("SELECT product_id, qty, unit_price, total FROM sale_items WHERE sale_id = ? ORDER BY rowid", {sale_id});
        ASSERT_EQ(items.size(), 3u);
        const std::vector<std::vector<Value>> expected_items = {
            {tea_, 2, 45.5, 91.0}, {sugar_, 1, 95.0, 95.0}, {biscuit_, 1, 20.0, 20.0}};
        for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].values(), expected_items[i]) << i;

        // Ordering by name puts Biscuit, Sugar, Tea at indexes 0, 1 and 2, hence 4, 9 and 18.
        app::db::Rows stock = rows("SELECT id, stock_qty FROM products ORDER BY name");
        ASSERT_EQ(stock.size(), 3u);  // Biscuit, Sugar, Tea
        EXPECT_EQ(stock[0]["stock_qty"], Value(4.0));
        EXPECT_EQ(stock[1]["stock_qty"], Value(9.0));
        EXPECT_EQ(stock[2]["stock_qty"], Value(18.0));

        app::db::Rows moves = rows(
            "SELECT product_id, type, qty, reason, reference, created_at, synced FROM stock_movements ORDER BY rowid");
        ASSERT_EQ(moves.size(), 3u);
        const std::vector<std::pair<std::string, Value>> expected_moves = {{tea_, 2}, {sugar_, 1}, {biscuit_, 1}};
        for (std::size_t i = 0; i < moves.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(moves[i]["product_id"], Value(expected_moves[i].first));
            EXPECT_EQ(moves[i]["type"], Value("OUT"));
            EXPECT_EQ(moves[i]["qty"], expected_moves[i].second);
            EXPECT_EQ(moves[i]["reason"], Value("sale"));
            EXPECT_EQ(moves[i]["reference"], Value(INVOICE));
            // Each movement must carry exactly the sale's own timestamp.
            EXPECT_EQ(moves[i]["created_at"], sale["sold_at"]);
            EXPECT_EQ(moves[i]["synced"], Value(0));
        }

        // 25 owed before plus 106 due from this sale is 131.
        EXPECT_EQ(rows("SELECT due_balance FROM customers WHERE id = ?", {karim_}).front()["due_balance"],
                  Value(131.0));
    }

    // The receipt the sale must give.
    pr::ReceiptPayload expected_receipt() {
        // sold_at is read back from the stored sale, since it is only set at checkout.
        return {.shop_name = "Corner Shop",
                .invoice_no = INVOICE,
                .sold_at = rows("SELECT sold_at FROM sales").front()["sold_at"].as_text(),
                .items = {{"Tea", 2, 45.5, 91.0}, {"Sugar", 1, 95.0, 95.0}, {"Biscuit", 1, 20.0, 20.0}},
                .subtotal = 206.0,
                .discount = 0.0,
                .total = 206.0,
                .paid_amount = 100.0,
                .due_amount = 106.0,
                .payment_method = "bkash",
                .customer_name = "Karim"};
    }

    // Ids returned by the fixture, kept as strings and bound as query parameters.
    std::string tea_, sugar_, biscuit_, karim_;
};

using SaleWithoutPrinter = SaleRoad<testsupport::CheckoutTest>;
using SaleWithPrinter = SaleRoad<testsupport::CheckoutOnCupsTest>;

// With no printer configured, the sale must leave no receipts directory behind.
TEST_F(SaleWithoutPrinter, IsStoredAndNothingIsPrinted) {
    EXPECT_EQ(sell(), SHOWN);
    expect_stored();
    EXPECT_FALSE(fs::exists(data_dir() / "receipts"));
}

TEST_F(SaleWithPrinter, OnAThermalPrinterTheWholeReceiptComesOut) {
    cups().add_raw_queue("Counter_Thermal");
    pr::set_configured_printer(std::string("Counter_Thermal"));
    EXPECT_EQ(sell(), SHOWN);
    expect_stored();
    // The raw queue captures the bytes cupsd received, which must equal the raw encoding of the
    // expected receipt.
    EXPECT_EQ(cups().wait_for_capture("Counter_Thermal"), testsupport::expected_raw_receipt(expected_receipt()));
}

// This test differs from the thermal one only in the queue's name, yet the receipt must become a
// saved PDF instead of a spooled job.
TEST_F(SaleWithPrinter, OnAVirtualDocumentPrinterAPdfIsSavedAndOpened) {
    cups().add_raw_queue("Office_PDF");
    pr::set_configured_printer(std::string("Office_PDF"));
    const fs::path saved = data_dir() / "receipts" / (std::string(INVOICE) + ".pdf");
    EXPECT_EQ(sell(), std::string(SHOWN) + "\n\nPDF saved:\n" + saved.string());
    expect_stored();
    // The PDF must be opened exactly once.
    EXPECT_EQ(opened_, std::vector<std::string>{saved.string()});
    auto info = pdftest::run("pdfinfo " + pdftest::quoted(saved));
    ASSERT_EQ(info.status, 0) << info.text;
    // pdfinfo must report the invoice number as the document title.
    EXPECT_TRUE(std::regex_search(info.text, std::regex(R"(Title:\s+INV-000001\n)"))) << info.text;
    // No job may reach the spooler in the PDF case.
    EXPECT_EQ(cups().job_count(), 0);
}

}  // namespace
