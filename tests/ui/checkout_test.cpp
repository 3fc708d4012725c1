// Checkout on the counter screen, driven as a cashier drives it (codes scanned, amounts
// typed, the Checkout button clicked), on a real database, with receipts going to the
// recording spooler, to a private cupsd's raw queue or to a PDF file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "app/db/repositories/customers.h"
#include "app/db/repositories/sales.h"
#include "app/printing/printers.h"
#include "app/ui/pos_screen.h"
#include "app/ui/styles.h"
#include "tests/support/recording_spooler.h"
#include "tests/ui/checkout_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace tk = app::ui::tk;
namespace sales = app::db::repositories::sales;
namespace customers = app::db::repositories::customers;
namespace products = app::db::repositories::products;
namespace pr = app::printing;
using app::db::Value;
using app::ui::PosScreen;
using Strings = std::vector<std::string>;

// Builds the invoice text the app is expected to give a sale, six digits zero-padded: 1 gives
// "INV-000001" and 42 gives "INV-000042". The tests count sales from 1 because each test starts
// with next_invoice_number() at 1, as the first checks below expect.
std::string invoice(int number) {
    char text[32];
    std::snprintf(text, sizeof text, "INV-%06d", number);
    return text;
}

// The fixture for these tests. It adds reads of the stored sale, the invoice counter and a
// customer's balance, and a check of the screen's state after a sale.
class Checkout : public testsupport::CheckoutTest {
protected:
    // Throws instead of returning an empty row when zero or several sales carry the number. gtest
    // then reports the test as failed, and no later check runs against a row that is not there.
    static app::db::Row sale_by_invoice(const std::string& invoice_no) {
        app::db::Rows found = rows("SELECT * FROM sales WHERE invoice_no = ?", {invoice_no});
        if (found.size() != 1) throw std::runtime_error("no single sale " + invoice_no);
        return found.front();
    }
    // Assumes the counter row with id 1 exists. A test reads it before and after a checkout to
    // tell whether the checkout used up an invoice number.
    static std::int64_t next_invoice_number() {
        return rows("SELECT next_number FROM invoice_counter WHERE id = 1").front()["next_number"].as_int();
    }
    // value() throws if no customer has this id, so a vanished customer fails the test instead of
    // reading as a zero due.
    static double due_of(const std::string& customer_id) {
        return customers::get_by_id(customer_id).value()["due_balance"].as_number();
    }
    // What the screen shows once a sale is done: no rows, a zero bill, discount "0", paid
    // "0.00", "(No customer)", the focus in the barcode entry.
    static void expect_reset(PosScreen& s) {
        // Both the drawn tree and the screen's cart model must be empty: a reset that clears only
        // one of them fails here.
        EXPECT_TRUE(tree_items(s.cart_tree).empty());
        EXPECT_TRUE(s.cart.empty());
        EXPECT_EQ(text_of(s.subtotal_label), "৳0.00");
        EXPECT_EQ(text_of(s.total_label), "৳0.00");
        EXPECT_EQ(text_of(s.change_label), "৳0.00");
        // The change label must be back to the default SLATE_900 colour as well as to zero text.
        EXPECT_EQ(option(s.change_label, "-foreground"), app::ui::SLATE_900);
        EXPECT_EQ(text_of(discount_entry(s)), "0");
        EXPECT_EQ(text_of(paid_entry(s)), "0.00");
        // Index 0 of the customer combobox is "(No customer)". That is why the tests choose index
        // 1 to pick the first real customer.
        EXPECT_EQ(text_of(s.customer_combo), "(No customer)");
        EXPECT_EQ(s._selected_customer_id(), std::nullopt);
        // The focus goes back to the barcode entry so the next scan lands in it without a click.
        EXPECT_EQ(focused(), s._barcode_entry);
    }
};

// ------------------------------------------------------------------ refused before storing

TEST_F(Checkout, AnEmptyCartIsOnlyWarnedAbout) {
    // A fresh screen with nothing scanned. Checkout must stop at the empty-cart warning.
    auto s = open_screen();
    check_out(*s);
    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].icon, "warning");
    EXPECT_EQ(message_boxes()[0].title, "Cart is empty");
    EXPECT_EQ(message_boxes()[0].message, "Add at least one product before checking out.");
    EXPECT_EQ(count("sales"), 0);
    // The counter still at 1 shows that the empty-cart check runs before any invoice number is
    // reserved.
    EXPECT_EQ(next_invoice_number(), 1) << "no invoice number taken";
}

// Each case types a paid text that must be refused: thousands separators, trailing letters and
// inner blanks are not numbers, and any amount below zero is refused, down to one cent.
TEST_F(Checkout, APaidTextThatIsNoNumberOrNegativeIsRefusedAndEverythingStays) {
    struct Case {
        const char* paid;
        const char* message;
    };
    const Case cases[] = {
        {"1,000", "Enter the amount paid as a number."},
        {"12abc", "Enter the amount paid as a number."},
        {"1 000", "Enter the amount paid as a number."},
        {"-5", "The amount paid cannot be negative."},
        {"-0.01", "The amount paid cannot be negative."},
    };
    // Every other field is set away from its default (customer, payment method, discount) so the
    // loop can show that a refused checkout keeps them all.
    std::string rahim = add_customer("Rahim");
    add_product("Tea", "1001", 150);
    auto s = open_screen();
    scan(*s, "1001");
    choose(s->customer_combo, 1);
    // Index 2 of the payment combobox is "nagad", as the check inside the loop confirms.
    choose(payment_combo(*s), 2);
    type_over(discount_entry(*s), "10");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paid);
        // Cleared for each case, so each case sees exactly one box.
        clear_message_boxes();
        type_over(paid_entry(*s), c.paid);
        check_out(*s);
        ASSERT_EQ(message_boxes().size(), 1u);
        EXPECT_EQ(message_boxes()[0].icon, "error");
        EXPECT_EQ(message_boxes()[0].title, "Invalid input");
        EXPECT_EQ(message_boxes()[0].message, c.message);

        // The cart columns are name, quantity, unit price and line total. The one Tea line must
        // survive every refusal.
        EXPECT_EQ(tree_rows(s->cart_tree), (std::vector<Strings>{{"Tea", "1", "৳150.00", "৳150.00"}}));
        EXPECT_EQ(text_of(discount_entry(*s)), "10");
        EXPECT_EQ(text_of(paid_entry(*s)), c.paid);
        EXPECT_EQ(s->_selected_customer_id(), rahim);
        EXPECT_EQ(s->payment_method_var.get(), "nagad");
    }
    EXPECT_EQ(count("sales"), 0);
    EXPECT_EQ(next_invoice_number(), 1);
    // No sale was stored, so Rahim's balance stays at zero.
    EXPECT_EQ(due_of(rahim), 0.0);
}

// Each case fills the whole screen, then makes the repository refuse the sale. invoices_taken is
// how many invoice numbers one refused create_sale uses up. Deleting the product costs one number
// per try. Infinite amounts cost none, so that check must come before a number is reserved.
TEST_F(Checkout, ASaleTheRepositoryRefusesKeepsTheWholeScreen) {
    struct Case {
        const char* what;
        double price;
        std::function<void(const std::string& product_id)> before_checkout;
        const char* message;  // nullptr: the repository's own text for this cart
        std::int64_t invoices_taken;
    };
    const Case cases[] = {
        // The product goes from the database while it sits in the cart.
        {"the product is gone", 40, [](const std::string& id) { write("DELETE FROM products WHERE id = ?", {id}); },
         nullptr, 1},
        // Two of a product mistakenly priced at the largest double: infinite amounts.
        {"amounts too large to store", 1e308, [](const std::string&) {},
         "The amounts of this sale are too large to be recorded.", 0},
    };
    std::string rahim = add_customer("Rahim");
    // Counts cases so each gets its own barcode, 1001 then 1002. Each case also opens its own
    // screen, so every cart starts empty.
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_message_boxes();
        const std::string code = "100" + std::to_string(++number);
        std::string product = add_product(c.what, code, c.price);
        const std::int64_t next_invoice = next_invoice_number();
        auto s = open_screen();
        scan(*s, code);
        // Scanned twice for quantity 2. At a price of 1e308 the line total, 2e308, is past the
        // largest double and becomes infinite.
        scan(*s, code);
        choose(s->customer_combo, 1);
        type_over(discount_entry(*s), "5");
        type_over(paid_entry(*s), "30");
        // Runs after the screen is filled, so the first case deletes the product while it still
        // sits in the cart.
        c.before_checkout(product);

        check_out(*s);
        ASSERT_EQ(message_boxes().size(), 1u);
        EXPECT_EQ(message_boxes()[0].icon, "error");
        EXPECT_EQ(message_boxes()[0].title, "Sale failed");
        // Repeats the sale straight through the repository with the screen's own cart lines, to
        // get the exception text the repository gives for this cart. That text is what the box
        // must show when the case sets no message of its own.
        std::string own_text;
        try {
            sales::create_sale(s->cart.lines());
        } catch (const std::exception& e) {
            own_text = e.what();
        }
        // Shows that the direct call also fails. Otherwise an empty own_text could match an empty
        // message.
        EXPECT_NE(own_text, "");
        EXPECT_EQ(message_boxes()[0].message, c.message ? c.message : own_text);

        EXPECT_EQ(cart_products(*s), Strings{product});
        EXPECT_EQ(text_of(discount_entry(*s)), "5");
        EXPECT_EQ(text_of(paid_entry(*s)), "30");
        EXPECT_EQ(s->_selected_customer_id(), rahim);
        EXPECT_EQ(count("sales"), 0);
        EXPECT_EQ(due_of(rahim), 0.0);
        // Each case makes two attempts, the checkout and the direct create_sale call. A case that
        // takes one number per attempt moves the counter by 2, and the infinite case by 0.
        EXPECT_EQ(next_invoice_number(), next_invoice + 2 * c.invoices_taken) << "the checkout and the try above";
    }
}

// The balance is written straight to the database as 1e308, with dirty cleared, so only the sale
// could mark it changed.
TEST_F(Checkout, ACreditSaleThatWouldMakeTheCustomersDueInfiniteTakesNothing) {
    std::string rahim = add_customer("Rahim");
    write("UPDATE customers SET due_balance = 1e308, dirty = 0 WHERE id = ?", {rahim});
    std::string tea = add_product("Tea", "1001", 40);
    auto s = open_screen();
    scan(*s, "1001");
    choose(s->customer_combo, 1);
    // A discount of -1e308 raises the total to about 1e308. With 1 paid, the unpaid rest added to
    // a balance of 1e308 passes the largest double, so the customer's due would become infinite.
    type_over(discount_entry(*s), "-1e308");
    type_over(paid_entry(*s), "1");

    check_out(*s);
    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].icon, "error");
    EXPECT_EQ(message_boxes()[0].title, "Sale failed");
    EXPECT_EQ(message_boxes()[0].message, "The amounts of this sale are too large to be recorded.");
    EXPECT_EQ(count("sales"), 0);
    // The refusal must leave no stock movement either, so nothing of the sale is written.
    EXPECT_EQ(count("stock_movements"), 0);
    EXPECT_EQ(next_invoice_number(), 1) << "an invoice number was taken";
    EXPECT_EQ(due_of(rahim), 1e308);
    // The Tea line stays in the cart, so the cashier can correct the bill and try again.
    EXPECT_EQ(cart_products(*s), Strings{tea});
}

// ------------------------------------------------------------------ the completion message

TEST_F(Checkout, TheCompletionMessageAndTheStoredSaleFollowTheBill) {
    // Each case rings one product, sets the discount and paid fields in one of several ways, and
    // checks the box text and the stored row together. Worked cases: "paid exactly" empties paid,
    // which then takes the total 150.25, so no change line appears. A discount of 150 on 100 is
    // stored as 100, leaving a total of 0. With a subtotal of -10, a discount of 5 is applied as
    // typed, giving -15 and change of 15.
    struct Case {
        const char* what;
        double price;
        int scans;
        const char* discount;  // nullptr: left at "0"
        const char* paid;      // nullptr: left at "0.00"; "": emptied, so it takes the total
        const char* shown;     // the message after its invoice line
        double stored_discount, stored_total, stored_paid, stored_due;
        const char* status;
        bool backspaced = false;  // paid: the old text cleared with BackSpace, not selected and typed over
    };
    const Case cases[] = {
        {"nothing paid, no customer", 150, 1, nullptr, nullptr,
         "Total: ৳150.00\nPaid: ৳0.00\nDue: ৳150.00", 0, 150, 0, 150, "DUE"},
        {"change", 150.25, 1, nullptr, "200",
         "Total: ৳150.25\nPaid: ৳200.00\nGive change: ৳49.75", 0, 150.25, 200, 0, "COMPLETED"},
        {"paid typed after BackSpace", 150.25, 1, nullptr, "1000",
         "Total: ৳150.25\nPaid: ৳1,000.00\nGive change: ৳849.75", 0, 150.25, 1000, 0, "COMPLETED", true},
        {"paid exactly", 150.25, 1, nullptr, "",
         "Total: ৳150.25\nPaid: ৳150.25", 0, 150.25, 150.25, 0, "COMPLETED"},
        {"unreadable discount", 60, 2, "abc", "120",
         "Total: ৳120.00\nPaid: ৳120.00", 0, 120, 120, 0, "COMPLETED"},
        {"discount above the subtotal, nothing paid", 100, 1, "150", nullptr,
         "Total: ৳0.00\nPaid: ৳0.00", 100, 0, 0, 0, "COMPLETED"},
        {"discount above the subtotal, paid", 100, 1, "150", "20",
         "Total: ৳0.00\nPaid: ৳20.00\nGive change: ৳20.00", 100, 0, 20, 0, "COMPLETED"},
        {"negative discount", 100, 1, "-5", "105",
         "Total: ৳105.00\nPaid: ৳105.00", -5, 105, 105, 0, "COMPLETED"},
        {"negative subtotal, no discount", -10, 1, nullptr, nullptr,
         "Total: ৳-10.00\nPaid: ৳0.00\nGive change: ৳10.00", 0, -10, 0, 0, "COMPLETED"},
        {"negative subtotal, a discount as typed", -10, 1, "5", nullptr,
         "Total: ৳-15.00\nPaid: ৳0.00\nGive change: ৳15.00", 5, -15, 0, 0, "COMPLETED"},
    };
    // This customer is never chosen. At the end their balance shows that a sale with no customer
    // charges its due to no one.
    std::string bystander = add_customer("Rahim");
    // One screen serves all cases, so each sale also proves that the reset after the previous sale
    // left the screen ready. Each case stores one sale, so its invoice number equals its position
    // in the list.
    auto s = open_screen();
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++number;
        clear_message_boxes();
        // Gives barcodes 201 up to 2010, one per case, so scanning never matches an earlier case's
        // product.
        std::string code = "20" + std::to_string(number);
        add_product(c.what, code, c.price);
        for (int i = 0; i < c.scans; ++i) scan(*s, code);
        if (c.discount) type_over(discount_entry(*s), c.discount);
        // Paid is set in one of three ways: selected and typed over, cleared with BackSpace and
        // typed, or emptied so that it takes the total.
        if (c.paid && *c.paid && !c.backspaced) type_over(paid_entry(*s), c.paid);
        if (c.paid && *c.paid && c.backspaced) backspace_and_type(paid_entry(*s), c.paid);
        if (c.paid && !*c.paid) empty_entry(paid_entry(*s));
        check_out(*s);

        ASSERT_EQ(message_boxes().size(), 1u);
        EXPECT_EQ(message_boxes()[0].icon, "info");
        EXPECT_EQ(message_boxes()[0].title, "Sale Complete");
        EXPECT_EQ(message_boxes()[0].message, "Invoice: " + invoice(number) + "\n" + c.shown);
        app::db::Row sale = sale_by_invoice(invoice(number));
        EXPECT_EQ(sale["discount"], Value(c.stored_discount));
        // Tax is always stored as 0.0 in these sales.
        EXPECT_EQ(sale["tax"], Value(0.0));
        EXPECT_EQ(sale["total"], Value(c.stored_total));
        EXPECT_EQ(sale["paid_amount"], Value(c.stored_paid));
        EXPECT_EQ(sale["due_amount"], Value(c.stored_due));
        EXPECT_EQ(sale["status"], Value(c.status));
        // No customer was picked, so the stored customer_id is SQL NULL and the payment method
        // stays the default "cash".
        EXPECT_EQ(sale["customer_id"], Value());
        EXPECT_EQ(sale["payment_method"], Value("cash"));
        // A due on a sale with no customer is stored in due_amount and status (the first case
        // gives 150 and "DUE") while no balance changes.
        expect_reset(*s);
    }
    EXPECT_EQ(due_of(bystander), 0.0) << "a due without a customer is charged to nobody";
}

// Lines of 0.1 and 0.2 sum to 0.30000000000000004 in binary. A discount of 0.005 taken from
// that sum rounds to 0.30; taken from the stored subtotal 0.30 it rounds to 0.29. The bill,
// the paid amount it fills in and the stored sale must all say the same.
TEST_F(Checkout, TheTotalShownAndFilledInIsTheTotalRecorded) {
    add_product("Toffee", "301", 0.1);
    add_product("Mint", "302", 0.2);
    auto s = open_screen();
    scan(*s, "301");
    scan(*s, "302");
    type_over(discount_entry(*s), "0.005");
    // Emptying the paid field makes the screen fill in the total, so the check below shows that
    // the fill-in uses the rounded total of 0.29.
    empty_entry(paid_entry(*s));
    // Processes pending Tk events so the labels and paid_var show the recomputed bill before they
    // are read.
    tk::update();

    EXPECT_EQ(option(s->subtotal_label, "-text"), "৳0.30");
    EXPECT_EQ(option(s->total_label, "-text"), "৳0.29");
    EXPECT_EQ(s->paid_var.get(), "0.29");
    EXPECT_EQ(option(s->change_label, "-text"), "৳0.00");
    check_out(*s);

    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].message, "Invoice: " + invoice(1) + "\nTotal: ৳0.29\nPaid: ৳0.29");
    app::db::Row sale = sale_by_invoice(invoice(1));
    // The stored subtotal is 0.3, the sum rounded to cents, not 0.30000000000000004. The discount
    // is then taken from that rounded value.
    EXPECT_EQ(sale["subtotal"], Value(0.3));
    EXPECT_EQ(sale["discount"], Value(0.005));
    EXPECT_EQ(sale["total"], Value(0.29));
    EXPECT_EQ(sale["paid_amount"], Value(0.29));
    EXPECT_EQ(sale["due_amount"], Value(0.0));
    EXPECT_EQ(sale["status"], Value("COMPLETED"));
}

// A cart whose lines add up to below zero (a bottle deposit returned, a product the server
// prices below 0) is recorded at its negative total, and the shop hands back the change.
// The bill must show that total and that change, not ৳0.00, and the paid amount it fills
// in must be one checkout takes. A discount still never takes a subtotal of zero or more
// below zero.
TEST_F(Checkout, TheBillShowsTheTotalAndChangeRecordedAlsoBelowZero) {
    // Each case scans one product per price and checks the bill before checkout and the stored
    // sale after it. Case one: -50 + 10 = -40, and paying 20 gives change of 20 - (-40) = 60. Case
    // three: -20.004 + 10 rounds to -10.00, and a discount of 5 gives -15.00. Case four: a
    // discount of 15 on 10 is stored as 10 and the total stays at 0.
    struct Case {
        const char* what;
        std::vector<double> prices;  // one product each, scanned once
        const char* discount;        // nullptr: left at "0"
        const char* paid;            // nullptr: left at "0.00"; "": emptied
        const char* total;           // what the bill and the box show
        const char* paid_shown;      // the paid field before checkout
        const char* change;          // the bill's change
        const char* after_paid;      // the box's line after "Paid", if any
        double stored_discount, stored_total, stored_paid;
    };
    // In the second case the emptied paid field fills in "0.00" rather than the negative total, so
    // the amount filled in is one that passes the paid check.
    const Case cases[] = {
        {"deposit returned, 20 paid", {-50, 10}, nullptr, "20", "৳-40.00", "20", "৳60.00",
         "\nGive change: ৳60.00", 0, -40, 20},
        {"deposit returned, paid emptied", {-50, 10}, nullptr, "", "৳-40.00", "0.00", "৳40.00",
         "\nGive change: ৳40.00", 0, -40, 0},
        {"a price of -20.004 and a discount of 5", {-20.004, 10}, "5", nullptr, "৳-15.00", "0.00", "৳15.00",
         "\nGive change: ৳15.00", 5, -15, 0},
        {"a discount above a positive subtotal", {10}, "15", nullptr, "৳0.00", "0.00", "৳0.00", "", 10, 0, 0},
    };
    auto s = open_screen();
    // Barcodes count up from 501 across all cases, so products of different cases never share a
    // code.
    int number = 0, code = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++number;
        clear_message_boxes();
        for (double price : c.prices) {
            const std::string barcode = std::to_string(++code);
            add_product(std::string(c.what) + " " + barcode, barcode, price);
            scan(*s, barcode);
        }
        if (c.discount) type_over(discount_entry(*s), c.discount);
        if (c.paid && *c.paid) type_over(paid_entry(*s), c.paid);
        if (c.paid && !*c.paid) empty_entry(paid_entry(*s));
        tk::update();

        // The label text is kept and reused as the box's Total line, so the bill and the box must
        // agree.
        const std::string total = option(s->total_label, "-text");
        EXPECT_EQ(total, c.total);
        EXPECT_EQ(s->paid_var.get(), c.paid_shown);
        EXPECT_EQ(option(s->change_label, "-text"), c.change);
        check_out(*s);

        ASSERT_EQ(message_boxes().size(), 1u);
        EXPECT_EQ(message_boxes()[0].title, "Sale Complete");
        EXPECT_EQ(message_boxes()[0].message, "Invoice: " + invoice(number) + "\nTotal: " + total + "\nPaid: " +
                                                  app::utils::format_bdt(std::stod(c.paid_shown)) + c.after_paid);
        app::db::Row sale = sale_by_invoice(invoice(number));
        EXPECT_EQ(sale["discount"], Value(c.stored_discount));
        EXPECT_EQ(sale["total"], Value(c.stored_total));
        EXPECT_EQ(sale["paid_amount"], Value(c.stored_paid));
        // Every case is either fully paid or below zero, so no due is ever stored.
        EXPECT_EQ(sale["due_amount"], Value(0.0));
        EXPECT_EQ(sale["status"], Value("COMPLETED"));
        expect_reset(*s);
    }
}

// A pull stores a product's id as the server sent it: "" (which Tk keeps for a tree's
// root), a blank, Tcl's own brackets. The cart must draw the line of such a product, let
// the cashier reach it with the row buttons, and sell what it shows.
TEST_F(Checkout, TheCartDrawsAndReachesTheLineOfAProductWhateverItsId) {
    // The fifth id asks Tcl to create this file through command substitution. The check at the end
    // shows the id was never evaluated as a script.
    const fs::path marker = dir_.path() / "ran";
    pull_product("p-a", "Apple", "1", 10);
    pull_product("p-c", "Cheese", "3", 40);
    auto s = open_screen();
    // Looked up once and reused for every sale, because the same screen stays open throughout.
    const tk::Widget plus = button(*s, "+ Qty"), minus = button(*s, "- Qty"), remove = button(*s, "Remove");
    // Checks the drawn rows together with the subtotal and total labels. With no discount, the two
    // labels always show the same amount.
    auto expect_cart = [&](const std::vector<Strings>& shown, const char* total) {
        EXPECT_EQ(tree_rows(s->cart_tree), shown);
        EXPECT_EQ(text_of(s->subtotal_label), total);
        EXPECT_EQ(text_of(s->total_label), total);
    };
    const Strings apple{"Apple", "1", "৳10.00", "৳10.00"}, cheese{"Cheese", "1", "৳40.00", "৳40.00"};
    const Strings bread{"Bread", "1", "৳20.00", "৳20.00"}, two_breads{"Bread", "2", "৳20.00", "৳40.00"};

    // One sale per id: scanned, reached with each row button, scanned again, paid, sold.
    auto sell = [&](const std::string& id, const std::string& code, const std::string& invoice_no) {
        // Bread is scanned between Apple and Cheese so its line sits in the middle of the cart,
        // where a wrong row lookup would reach a neighbour.
        scan(*s, "1");
        scan(*s, code);
        scan(*s, "3");
        expect_cart({apple, bread, cheese}, "৳70.00");
        EXPECT_EQ(cart_products(*s), (Strings{"p-a", id, "p-c"}));
        // Looks up Bread's tree item again before every click, since Remove and a new scan can
        // replace it. It then checks that the click selected exactly that row before the button
        // acts on it. A failed ASSERT here leaves only this lambda.
        auto click_bread = [&](const tk::Widget& button) {
            const std::string row = cart_item(*s, id);
            ASSERT_FALSE(row.empty());
            click_row(s->cart_tree, row);
            EXPECT_EQ(s->cart_tree.call("selection").strings(), Strings{row});
            click(button);
        };
        click_bread(plus);
        expect_cart({apple, two_breads, cheese}, "৳90.00");
        click_bread(minus);
        expect_cart({apple, bread, cheese}, "৳70.00");
        click_bread(remove);
        expect_cart({apple, cheese}, "৳50.00");
        // Scanned again after Remove, Bread comes back at the end of the cart, after Cheese.
        scan(*s, code);
        click_bread(plus);
        expect_cart({apple, cheese, two_breads}, "৳90.00");
        // Paying 100 on the 90 bill gives change of 10, shown before checkout.
        type_over(paid_entry(*s), "100");
        EXPECT_EQ(text_of(s->change_label), "৳10.00");
        check_out(*s);

        ASSERT_EQ(message_boxes().size(), 1u);
        EXPECT_EQ(message_boxes()[0].message,
                  "Invoice: " + invoice_no + "\nTotal: ৳90.00\nPaid: ৳100.00\nGive change: ৳10.00");
        app::db::Row sale = sale_by_invoice(invoice_no);
        EXPECT_EQ(sale["total"], Value(90.0));
        EXPECT_EQ(sale["paid_amount"], Value(100.0));
        EXPECT_EQ(sale["due_amount"], Value(0.0));
        // Sale items read in rowid order follow the cart's order, with Bread last at quantity 2.
        std::vector<Strings> sold;
        for (const app::db::Row& item :
             rows("SELECT product_id, qty FROM sale_items WHERE sale_id = ? ORDER BY rowid", {sale["id"]}))
            sold.push_back({item["product_id"].as_text(), app::utils::number_text(item["qty"])});
        EXPECT_EQ(sold, (std::vector<Strings>{{"p-a", "1"}, {"p-c", "1"}, {id, "2"}}));
        expect_reset(*s);
    };
    int number = 0;
    // The ids tried are an empty string, a blank, a lone brace, a bracketed command and a plain
    // id.
    for (const std::string& id : {std::string(), std::string(" "), std::string("{"),
                                  "[exec touch " + marker.string() + "]", std::string("p-b")}) {
        SCOPED_TRACE("product id '" + id + "'");
        ++number;
        clear_message_boxes();
        const std::string code = "2" + std::to_string(number);
        // Each id gets its own product code ("21" to "25") and its own sale, so the invoice number
        // tracks the loop count.
        pull_product(id, "Bread", code, 20);
        // Tcl errors raised in callbacks would show on stderr, so an empty capture means no
        // callback failed while drawing or selecting these rows.
        testing::internal::CaptureStderr();
        sell(id, code, invoice(number));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_FALSE(fs::exists(marker));
}

// Two lines of 45.5 and 95 make 140.5. The discount of 0.5 leaves 140, the total stored below.
TEST_F(Checkout, TheBoxIsShownOverTheFullCartAndTheScreenIsResetWhenItCloses) {
    std::string rahim = add_customer("Rahim");
    add_product("Tea", "1001", 45.5);
    add_product("Sugar", "1002", 95);
    auto s = open_screen();
    scan(*s, "1001");
    scan(*s, "1002");
    // The status line's not-found text must still be there after the reset.
    scan(*s, "9999");  // not found: the status line keeps its text through checkout
    choose(s->customer_combo, 1);
    // Index 3 of the payment combobox is "card", as the stored sale below confirms.
    choose(payment_combo(*s), 3);
    type_over(discount_entry(*s), "0.5");
    type_over(paid_entry(*s), "500");

    // What the cashier sees while the box is open.
    struct Seen {
        std::size_t rows;
        std::string customer;
        std::string title;
    };
    std::vector<Seen> seen;
    // Registers a C++ callback as a Tcl command. Whenever a message box is requested, it records
    // the box's -title argument and what the cart and the customer combobox show at that moment.
    std::string box = tk::command(*s, [&](const std::vector<tk::Obj>& args) {
        std::string title;
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i].str() == "-title") title = args[i + 1].str();
        }
        seen.push_back({tree_items(s->cart_tree).size(), text_of(s->customer_combo), title});
    });
    // Points ::tk_messageBox in the current interpreter at the recording command, so the state is
    // read while the box would be on screen, before checkout resets anything.
    tk::call("interp", "alias", "", "::tk_messageBox", "", box);

    check_out(*s);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Sale Complete");
    // The cart still shows its two lines while the box is up, so the reset happens only after the
    // box returns.
    EXPECT_EQ(seen[0].rows, 2u);
    EXPECT_EQ(seen[0].customer, "Rahim");

    expect_reset(*s);
    // The payment method chosen is kept after the reset, unlike the customer, which goes back to
    // "(No customer)".
    EXPECT_EQ(s->payment_method_var.get(), "card");
    EXPECT_EQ(text_of(s->scan_status), "No product found for barcode '9999'.");
    app::db::Row sale = sale_by_invoice(invoice(1));
    EXPECT_EQ(sale["customer_id"], Value(rahim));
    EXPECT_EQ(sale["payment_method"], Value("card"));
    EXPECT_EQ(sale["total"], Value(140.0));

    // The same cart cannot go through a second time.
    check_out(*s);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, "Cart is empty");
    EXPECT_EQ(count("sales"), 1);
}

// The main window closed with its close button while the completion box waits: the sale
// stands, once, and the screen that went with the window is left alone.
TEST_F(Checkout, TheMainWindowClosedWhileTheBoxIsOpenLeavesTheSaleStoredOnceAndEndsQuietly) {
    // The sale is stored before the box opens. The callback closes the main window while the box
    // waits, and afterwards Tk must be gone, nothing printed on stderr and exactly one sale
    // stored.
    add_product("Tea", "1001", 45.5);
    auto s = open_screen();
    scan(*s, "1001");
    in_child_process([&] {
        while_message_box_open([] { close_by_window_manager(root()); });
        testing::internal::CaptureStderr();
        check_out(*s);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(message_boxes().size(), 1u);
        EXPECT_EQ(message_boxes()[0].title, "Sale Complete");
        EXPECT_FALSE(tk::alive());
        EXPECT_EQ(count("sales"), 1);
        EXPECT_EQ(sale_by_invoice(invoice(1))["total"], Value(45.5));
    });
}

// ------------------------------------------------------------------ receipts

class CheckoutPrinting : public Checkout {
protected:
    // The recording spooler lists one printer, "POS-80". The shop name set here is the one every
    // expected receipt carries.
    void SetUp() override {
        Checkout::SetUp();
        spooler_->printers = {"POS-80"};
        app::db::set_config("shop_name", "Corner Shop");
    }
    // A sale of ৳50.00 to a customer who pays ৳20.00 of it; the screen after checkout.
    std::unique_ptr<PosScreen> sell_part_paid() {
        rahim_ = add_customer("Rahim");
        add_product("Tea", "1001", 50);
        auto s = open_screen();
        scan(*s, "1001");
        choose(s->customer_combo, 1);
        type_over(paid_entry(*s), "20");
        check_out(*s);
        return s;
    }
    static constexpr const char* PART_PAID_LINES = "Invoice: INV-000001\nTotal: ৳50.00\nPaid: ৳20.00\nDue: ৳30.00";

    // Declared before installed_ because members are built in declaration order, so the spooler
    // exists by the time ScopedSpooler receives it.
    std::shared_ptr<testsupport::RecordingSpooler> spooler_ = std::make_shared<testsupport::RecordingSpooler>();
    testsupport::ScopedSpooler installed_{spooler_};
    std::string rahim_;
};

// No printer is configured, so the sale completes with no job and no receipts folder, meaning no
// PDF is written either.
TEST_F(CheckoutPrinting, WithoutAConfiguredPrinterNothingIsPrinted) {
    add_product("Tea", "1001", 50);
    auto s = open_screen();
    scan(*s, "1001");
    check_out(*s);
    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].message, "Invoice: INV-000001\nTotal: ৳50.00\nPaid: ৳0.00\nDue: ৳50.00");
    EXPECT_TRUE(spooler_->job_calls().empty());
    EXPECT_FALSE(fs::exists(data_dir() / "receipts"));
}

TEST_F(CheckoutPrinting, TheReceiptPrintedIsTheSaleJustStoredEvenWhenTheClockWentBack) {
    pr::set_configured_printer(std::string("POS-80"));
    // A sale stored while the clock ran ahead: it stays the newest by time.
    std::string early = add_product("Early", "1000", 10);
    // This sale takes INV-000001 and then gets a sold_at far ahead of now. The receipt must
    // therefore be found by the new sale itself, not by the latest time.
    std::string ahead = sales::create_sale({{early, "Early", 1, 10}});
    write("UPDATE sales SET sold_at = '2099-12-31T23:59:00+00:00' WHERE id = ?", {ahead});

    add_product("Tea", "1001", 45.5);
    auto s = open_screen();
    scan(*s, "1001");
    scan(*s, "1001");
    type_over(paid_entry(*s), "100");
    check_out(*s);

    ASSERT_EQ(message_boxes().size(), 1u);
    // Two Teas at 45.5 make 91, and paying 100 gives change of 9.
    EXPECT_EQ(message_boxes()[0].message, "Invoice: INV-000002\nTotal: ৳91.00\nPaid: ৳100.00\nGive change: ৳9.00");
    app::db::Row sale = sale_by_invoice("INV-000002");
    EXPECT_EQ(spooler_->data, testsupport::expected_raw_receipt({.shop_name = "Corner Shop",
                                                                 .invoice_no = "INV-000002",
                                                                 .sold_at = sale["sold_at"].as_text(),
                                                                 .items = {{"Tea", 2, 45.5, 91.0}},
                                                                 .subtotal = 91.0,
                                                                 .discount = 0.0,
                                                                 .total = 91.0,
                                                                 .paid_amount = 100.0,
                                                                 .due_amount = 0.0,
                                                                 .payment_method = "cash"}));
    // Every handle the printing code opened on the spooler is closed again.
    EXPECT_EQ(spooler_->open_handles(), 0);
}

// Only "(No customer)" sells to nobody. A customer the server sent with the id "" owes
// what a credit sale leaves unpaid like any other, and the balance goes out with the next
// push; the receipt names no customer for that id, as before.
TEST_F(CheckoutPrinting, ACreditSaleToTheCustomerWhoseIdIsEmptyRaisesThatBalance) {
    pr::set_configured_printer(std::string("POS-80"));
    // Stores a customer whose id is the empty string, with a due of 100, the way a server pull
    // would. Index 1 then selects Karim.
    customers::upsert_from_server(
        {{"id", ""}, {"name", "Karim"}, {"dueBalance", 100}, {"updatedAt", "2026-12-01T09:00:00+00:00"}});
    add_product("Tea", "1001", 10);
    auto s = open_screen();
    scan(*s, "1001");
    choose(s->customer_combo, 1);
    ASSERT_EQ(text_of(s->customer_combo), "Karim");
    type_over(paid_entry(*s), "4");
    check_out(*s);

    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].message, "Invoice: INV-000001\nTotal: ৳10.00\nPaid: ৳4.00\nDue: ৳6.00");
    app::db::Row sale = sale_by_invoice("INV-000001");
    EXPECT_EQ(sale["customer_id"], Value(""));
    EXPECT_EQ(sale["paid_amount"], Value(4.0));
    EXPECT_EQ(sale["due_amount"], Value(6.0));
    EXPECT_EQ(sale["status"], Value("DUE"));
    app::db::Row karim = customers::get_by_id("").value();
    // 100 owed before, plus 10 - 4 = 6 unpaid, gives 106. dirty set to 1 and updated_at equal to
    // the sale's time mark the balance for the next push.
    EXPECT_EQ(karim["due_balance"], Value(106.0));
    EXPECT_EQ(karim["dirty"], Value(1));
    EXPECT_EQ(karim["updated_at"], sale["sold_at"]);
    // The expected payload has no customer_name, so the receipt prints no Customer line for this
    // id.
    EXPECT_EQ(spooler_->data, testsupport::expected_raw_receipt({.shop_name = "Corner Shop",
                                                                 .invoice_no = "INV-000001",
                                                                 .sold_at = sale["sold_at"].as_text(),
                                                                 .items = {{"Tea", 1, 10.0, 10.0}},
                                                                 .subtotal = 10.0,
                                                                 .discount = 0.0,
                                                                 .total = 10.0,
                                                                 .paid_amount = 4.0,
                                                                 .due_amount = 6.0,
                                                                 .payment_method = "cash"}));
}

// Products priced and stocked in whole numbers, as the server sends them: the counter
// counts whole units, so the sale, its items, its movements and the stock left keep
// integers, and the receipt and the product list show no decimals. A price stored as a
// real stays a real.
TEST_F(CheckoutPrinting, WholeQuantitiesAreSoldStoredAndShownAsWholeNumbers) {
    pr::set_configured_printer(std::string("POS-80"));
    std::string tea = add_product("Tea", "1001", 55);
    std::string sugar = add_product("Sugar", "1002", 95.0);
    // Tea's price and both stocks are stored as integers. Sugar keeps the real 95.0 it was created
    // with.
    products::update_product(tea, {{"sell_price", 55}, {"stock_qty", 40}});
    products::update_product(sugar, {{"stock_qty", 10}});  // its price stays the real 95.0
    auto s = open_screen();
    scan(*s, "1001");
    // A click on the Tea row, then "+ Qty".
    click_row(s->cart_tree, cart_item(*s, tea));
    click(button(*s, "+ Qty"));
    scan(*s, "1002");
    scan(*s, "1002");
    EXPECT_EQ(tree_rows(s->cart_tree),
              (std::vector<Strings>{{"Tea", "2", "৳55.00", "৳110.00"}, {"Sugar", "2", "৳95.00", "৳190.00"}}));
    type_over(paid_entry(*s), "300");
    check_out(*s);

    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].message, "Invoice: INV-000001\nTotal: ৳300.00\nPaid: ৳300.00");
    app::db::Rows items = rows("SELECT product_id, qty, unit_price, total FROM sale_items ORDER BY rowid");
    ASSERT_EQ(items.size(), 2u);
    // Tea's item keeps integers throughout (2, 55, 110), while Sugar's real price makes its unit
    // price and total reals.
    EXPECT_EQ(items[0].values(), (std::vector<Value>{tea, 2, 55, 110}));
    EXPECT_EQ(items[1].values(), (std::vector<Value>{sugar, 2, 95.0, 190.0}));
    app::db::Rows moves = rows("SELECT product_id, type, qty FROM stock_movements ORDER BY rowid");
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].values(), (std::vector<Value>{tea, "OUT", 2}));
    EXPECT_EQ(moves[1].values(), (std::vector<Value>{sugar, "OUT", 2}));
    // Stock left is 40 - 2 = 38 and 10 - 2 = 8, still integers.
    EXPECT_EQ(rows("SELECT stock_qty FROM products WHERE id = ?", {tea}).front()["stock_qty"], Value(38));
    EXPECT_EQ(rows("SELECT stock_qty FROM products WHERE id = ?", {sugar}).front()["stock_qty"], Value(8));
    app::db::Row sale = sale_by_invoice("INV-000001");
    EXPECT_EQ(sale["subtotal"], Value(300.0));  // one real line total makes the sum a real

    // The receipt prints the whole quantity as "2", with no decimals.
    EXPECT_NE(spooler_->data.find("Tea\n2 x Tk 55.00"), std::string::npos);
    EXPECT_EQ(spooler_->data, testsupport::expected_raw_receipt({.shop_name = "Corner Shop",
                                                                 .invoice_no = "INV-000001",
                                                                 .sold_at = sale["sold_at"].as_text(),
                                                                 .items = {{"Tea", 2, 55, 110}, {"Sugar", 2, 95.0, 190.0}},
                                                                 .subtotal = 300.0,
                                                                 .discount = 0.0,
                                                                 .total = 300.0,
                                                                 .paid_amount = 300.0,
                                                                 .due_amount = 0.0,
                                                                 .payment_method = "cash"}));

    // The counter's product list shows the stock left as the whole numbers it is.
    click(button(*s, "Find Product"));
    std::vector<tk::Widget> pickers = windows_titled("Find Product");
    ASSERT_EQ(pickers.size(), 1u);
    std::vector<tk::Widget> trees = of_class(pickers[0], "Treeview");
    ASSERT_EQ(trees.size(), 1u);
    // The picker lists by name, prices with two decimals, and stock as the whole numbers stored.
    EXPECT_EQ(tree_rows(trees[0]), (std::vector<Strings>{{"Sugar", "95.00", "8"}, {"Tea", "55.00", "38"}}));
    // Closed here so the picker does not outlive the test.
    pickers[0].destroy();
}

TEST_F(CheckoutPrinting, AMissingPrinterLeavesTheSaleRecordedAndSaysWhy) {
    // The spooler knows only "POS-80", so this name fails when a job is started.
    pr::set_configured_printer(std::string("Old Thermal"));
    auto s = sell_part_paid();
    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].icon, "info");
    EXPECT_EQ(message_boxes()[0].title, "Sale Complete");
    // The print error is appended to the usual bill lines, and the box stays an info box titled
    // "Sale Complete".
    EXPECT_EQ(message_boxes()[0].message,
              std::string(PART_PAID_LINES) +
                  "\n\n⚠ Print failed: Device not found (Unable to start a print job for the printer Old Thermal:\n"
                  "Incorrect printer name)");
    EXPECT_EQ(sale_by_invoice("INV-000001")["due_amount"], Value(30.0));
    EXPECT_EQ(due_of(rahim_), 30.0);
    // Nothing reached the spooler, and every handle opened was closed again.
    EXPECT_TRUE(spooler_->data.empty());
    EXPECT_EQ(spooler_->open_handles(), 0);
    expect_reset(*s);
}

TEST_F(CheckoutPrinting, NamesOfAnyLengthAreSoldWholeAndTheCompletionBoxStaysOnTheScreen) {
    // Counts the sales made so far, which gives both the next product code and the next invoice
    // number.
    int sold = 0;
    for (const std::string& text : testsupport::long_texts()) {
        SCOPED_TRACE(text.substr(0, 24));
        clear_message_boxes();
        const std::string code = "200" + std::to_string(sold + 1);
        std::string product = add_product(text, code, 50);
        auto s = open_screen();

        // A new customer, the name pasted into the form as so long a text is entered.
        click(button(*s, "+ New"));
        ASSERT_EQ(windows_titled("New Customer").size(), 1u);
        tk::Widget form = windows_titled("New Customer")[0];
        EXPECT_TRUE(within_screen(form));
        tk::Widget name_entry = of_class(form, "TEntry").at(0);
        tk::call("clipboard", "clear");
        // "--" ends clipboard append's options, so a text that begins with "-" is appended as
        // data.
        tk::call("clipboard", "append", "--", text);
        focus(name_entry);
        tk::call("event", "generate", name_entry, "<<Paste>>");
        press_key(name_entry, "Return");
        EXPECT_FALSE(form.exists());
        EXPECT_TRUE(text_of(s->customer_combo) == text);
        EXPECT_TRUE(within_screen(root()));
        click(s->customer_combo);
        // ttk::combobox::PopdownWindow gives the combobox's drop-down window. Its list must stay
        // on screen and be no wider than the combobox, then Escape on the listbox inside closes
        // it.
        const tk::Widget list(tk::call("ttk::combobox::PopdownWindow", s->customer_combo).str());
        EXPECT_TRUE(within_screen(list));
        EXPECT_LE(tk::call("winfo", "width", list).to_int(), tk::call("winfo", "width", s->customer_combo).to_int());
        press_key(tk::Widget(list.path() + ".f.l"), "Escape");

        // The product found by its name in the picker.
        click(button(*s, "Find Product"));
        ASSERT_EQ(windows_titled("Find Product").size(), 1u);
        tk::Widget picker = windows_titled("Find Product")[0];
        EXPECT_TRUE(within_screen(picker));
        // Typing the product code narrows the picker to this one product, and a double click adds
        // it to the cart.
        type_text(of_class(picker, "TEntry").at(0), code);
        tk::Widget found = of_class(picker, "Treeview").at(0);
        ASSERT_EQ(tree_items(found).size(), 1u);
        EXPECT_TRUE(tree_rows(found)[0][0] == text);
        double_click_row(found, tree_items(found)[0]);
        EXPECT_FALSE(picker.exists());
        EXPECT_TRUE(tree_rows(s->cart_tree).at(0).at(0) == text);

        // A printer whose name is as long: the completion box quotes the error, cut.
        pr::set_configured_printer(text);
        type_over(paid_entry(*s), "50");
        check_out(*s);
        ++sold;
        ASSERT_EQ(message_boxes().size(), 1u);
        EXPECT_EQ(message_boxes()[0].title, "Sale Complete");
        const std::string& told = message_boxes()[0].message;
        const std::string lines = "Invoice: " + invoice(sold) + "\nTotal: ৳50.00\nPaid: ৳50.00";
        // rfind from position 0 tests whether the message starts with the bill lines and the
        // error, quoting the first 30 characters of the printer name.
        EXPECT_EQ(told.rfind(lines + "\n\n⚠ Print failed: Device not found (Unable to start a print job for the "
                                     "printer " + text.substr(0, 30),
                             0),
                  0u)
            << told.substr(0, 200);
        EXPECT_TRUE(told.ends_with(":\nIncorrect printer name)")) << told.substr(told.size() - 100);
        // The cut name contains an ellipsis, and the whole message stays under a quarter of the
        // name's length.
        EXPECT_NE(told.find("\u2026"), std::string::npos);
        EXPECT_LT(told.size(), text.size() / 4);
        EXPECT_TRUE(within_screen(root()));
        EXPECT_TRUE(shown_whole(button(*s, "Checkout")));

        // Stored whole.
        app::db::Row sale = sale_by_invoice(invoice(sold));
        // Stored in full: the customer's name, the item's product name and the printer setting all
        // equal the whole text.
        EXPECT_TRUE(customers::get_by_id(sale["customer_id"].as_text()).value()["name"] == Value(text));
        EXPECT_TRUE(sales::get_sale_items(sale["id"].as_text()).at(0)["product_name"] == Value(text));
        EXPECT_TRUE(pr::get_configured_printer() == text);
    }
}

// ------------------------------------------------------------------ errors once the sale is stored

// A sale of ৳50.00, part paid by a customer, checked out while something after the
// commit fails: the cashier is told it was recorded, with its invoice number, and the
// cart is gone.
class CheckoutAfterCommit : public CheckoutPrinting {
protected:
    // The sale is committed and something after the commit fails. The cashier gets a "Sale
    // recorded" warning, the item and Rahim's 30 due stay, and the screen resets. A second
    // checkout then meets the empty-cart warning and stores nothing more.
    void sell_and_expect_recorded(const std::string& expected_message) {
        auto s = sell_part_paid();
        ASSERT_EQ(message_boxes().size(), 1u);
        EXPECT_EQ(message_boxes()[0].icon, "warning");
        EXPECT_EQ(message_boxes()[0].title, "Sale recorded");
        EXPECT_EQ(message_boxes()[0].message, expected_message);
        EXPECT_EQ(count("sale_items"), 1);
        EXPECT_EQ(due_of(rahim_), 30.0);
        expect_reset(*s);

        check_out(*s);
        ASSERT_EQ(message_boxes().size(), 2u);
        EXPECT_EQ(message_boxes()[1].title, "Cart is empty");
        EXPECT_EQ(count("sale_items"), 1);
    }
    // Rows still go into table, but every read of it fails: abs() of the smallest integer
    // overflows in each row read.
    static void make_reads_fail(const std::string& table, const Strings& columns) {
        // Builds the column list and the matching NEW values. Columns {"a", "b"} give "a, b" and
        // "NEW.a, NEW.b", so the trigger copies just those columns into the renamed table.
        std::string names, values;
        for (const std::string& c : columns) {
            names += (names.empty() ? "" : ", ") + c;
            values += (values.empty() ? "NEW." : ", NEW.") + c;
        }
        // The view takes the table's old name, so the app's inserts pass through the INSTEAD OF
        // trigger and its reads go through the view.
        write("ALTER TABLE " + table + " RENAME TO " + table + "_stored");
        write("CREATE VIEW " + table + " AS SELECT *, abs(-9223372036854775808) AS unreadable FROM " + table +
              "_stored");
        write("CREATE TRIGGER store_" + table + " INSTEAD OF INSERT ON " + table + " BEGIN INSERT INTO " + table +
              "_stored (" + names + ") VALUES (" + values + "); END");
    }
};

TEST_F(CheckoutAfterCommit, TheSaleCannotBeReadBack) {
    // With sales unreadable, the box has only the invoice line and the warning, since no bill can
    // be read back to show.
    make_reads_fail("sales", {"id", "invoice_no", "customer_id", "subtotal", "discount", "tax", "total", "paid_amount",
                              "due_amount", "payment_method", "status", "sold_at", "synced"});
    pr::set_configured_printer(std::string("POS-80"));
    sell_and_expect_recorded(
        "Invoice: INV-000001\n\n⚠ The sale was recorded, but it could not be shown or printed: integer overflow");
    // The raw table proves the sale itself was written.
    EXPECT_EQ(rows("SELECT invoice_no FROM sales_stored").front()["invoice_no"], Value("INV-000001"));
    EXPECT_TRUE(spooler_->job_calls().empty());
}

TEST_F(CheckoutAfterCommit, ThePrinterSettingCannotBeRead) {
    // The printer setting is read after the sale is read back, so the box still shows the bill
    // lines, followed by the printing error.
    write("DROP TABLE app_config");
    sell_and_expect_recorded(std::string(PART_PAID_LINES) +
                             "\n\n⚠ The sale was recorded, but its receipt could not be printed: "
                             "no such table: app_config");
}

TEST_F(CheckoutAfterCommit, PrintingRaisesWhileReadingTheItems) {
    // The sale reads back and its lines are shown, but building the receipt fails on reading its
    // items, so no job is started.
    make_reads_fail("sale_items", {"sale_id", "product_id", "qty", "unit_price", "total"});
    pr::set_configured_printer(std::string("POS-80"));
    sell_and_expect_recorded(std::string(PART_PAID_LINES) +
                             "\n\n⚠ The sale was recorded, but its receipt could not be printed: integer overflow");
    EXPECT_TRUE(spooler_->job_calls().empty());
}

TEST_F(CheckoutAfterCommit, TheCustomerListCannotBeReloadedAndTheNextSaleStillGoesToNobody) {
    std::string rahim = add_customer("Rahim");
    add_product("Tea", "1001", 50);
    auto s = open_screen();
    scan(*s, "1001");
    choose(s->customer_combo, 1);
    // Paid in full, so Rahim's row is not written and the sale commits normally.
    type_over(paid_entry(*s), "50");  // paid in full: the sale does not touch the customer
    // Customers become unreadable only after Rahim is chosen, so the combobox already holds him
    // and just the reload after checkout fails.
    make_reads_fail("customers", {"id", "name", "phone", "due_balance", "updated_at", "dirty"});
    check_out(*s);

    ASSERT_EQ(message_boxes().size(), 1u);
    // That failure does not turn the box into a warning. The reset still leaves no customer
    // selected, as expect_reset checks.
    EXPECT_EQ(message_boxes()[0].title, "Sale Complete") << message_boxes()[0].message;
    EXPECT_EQ(sale_by_invoice("INV-000001")["customer_id"], Value(rahim));
    expect_reset(*s);
}

// ------------------------------------------------------------------ the real spooler

class CheckoutOnCups : public testsupport::CheckoutOnCupsTest {
protected:
    // Two lines, a discount and change, for a named customer, at "Corner Shop".
    std::string ring_up_and_check_out() {
        // Two Rice at 120.5 make 241, plus Soap 35 gives 276. The discount of 10 leaves 266, and
        // paying 300 gives change of 34.
        app::db::set_config("shop_name", "Corner Shop");
        add_customer("Rahim");
        add_product("Rice 1kg", "1001", 120.5);
        add_product("Soap", "1002", 35);
        auto s = open_screen();
        scan(*s, "1001");
        scan(*s, "1002");
        scan(*s, "1001");
        choose(s->customer_combo, 1);
        type_over(discount_entry(*s), "10");
        type_over(paid_entry(*s), "300");
        check_out(*s);
        // Throws unless exactly one box appeared, so a caller never compares a message taken from
        // the wrong box.
        if (message_boxes().size() != 1) throw std::runtime_error("not one message box");
        return message_boxes()[0].message;
    }
    // The receipt that sale must give.
    pr::ReceiptPayload expected_receipt() {
        // sold_at comes from the only stored sale, so the expected date matches the time of the
        // checkout itself.
        return {.shop_name = "Corner Shop",
                .invoice_no = "INV-000001",
                .sold_at = rows("SELECT sold_at FROM sales").front()["sold_at"].as_text(),
                .items = {{"Rice 1kg", 2, 120.5, 241.0}, {"Soap", 1, 35.0, 35.0}},
                .subtotal = 276.0,
                .discount = 10.0,
                .total = 266.0,
                .paid_amount = 300.0,
                .due_amount = 0.0,
                .payment_method = "cash",
                .customer_name = "Rahim"};
    }
    static constexpr const char* LINES = "Invoice: INV-000001\nTotal: ৳266.00\nPaid: ৳300.00\nGive change: ৳34.00";
};

// A raw queue passes the bytes through unchanged, so the capture must equal the hand-built ESC/POS
// receipt, from one job.
TEST_F(CheckoutOnCups, AThermalPrinterGetsTheWholeReceiptOfTheStoredSale) {
    cups().add_raw_queue("Counter_Thermal");
    pr::set_configured_printer(std::string("Counter_Thermal"));
    EXPECT_EQ(ring_up_and_check_out(), LINES) << "a receipt that printed adds nothing";
    EXPECT_EQ(cups().wait_for_capture("Counter_Thermal"), testsupport::expected_raw_receipt(expected_receipt()));
    EXPECT_TRUE(cups().wait_until_idle());
    EXPECT_EQ(cups().job_count(), 1);
}

// For this queue the app saves a PDF under data_dir()/receipts, names its path in the box and
// hands it to the opener, which opened_ records, while cupsd receives no job.
TEST_F(CheckoutOnCups, AVirtualDocumentPrinterGetsAPdfOfTheStoredSale) {
    cups().add_raw_queue("Office_PDF");
    pr::set_configured_printer(std::string("Office_PDF"));
    const fs::path saved = data_dir() / "receipts" / "INV-000001.pdf";
    EXPECT_EQ(ring_up_and_check_out(), std::string(LINES) + "\n\nPDF saved:\n" + saved.string());
    EXPECT_EQ(opened_, Strings{saved.string()});
    EXPECT_EQ(cups().job_count(), 0) << "the virtual printer itself is not contacted";

    // Drawn from the stored sale: the same page as the receipt of the sale's known fields.
    expect_pdf_of(saved, expected_receipt());
}

}  // namespace
