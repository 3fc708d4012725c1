// The counter screen driven as a cashier drives it: codes typed into the barcode entry
// and sent with Return, rows selected, buttons clicked, amounts typed.
#include "app/ui/pos_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/db/database.h"
#include "app/db/repositories/customers.h"
#include "app/db/repositories/products.h"
#include "app/ui/styles.h"
#include "tests/ui/counter_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace tk = app::ui::tk;
namespace products = app::db::repositories::products;
using app::ui::PosScreen;
using Strings = std::vector<std::string>;

// Drives the counter screen through the fixture's helpers much as a cashier would: products and
// customers are stored first, then codes are scanned, rows selected, buttons clicked and amounts
// typed, and each test asserts on the widgets' texts, options and placement and on the screen's
// cart and customer state. The tests cover the layout and focus order, barcode lookup and its
// not-found message, the bill's discount, paid and change rules, the row-selection rules of the
// quantity buttons, customer choice by position, literal display of awkward names, and the product
// picker. The fixture's helpers are inherited from the counter test base; this class adds only two
// readers, one for the three bill figures and one for a combobox's value list.
class PosScreenTest : public testsupport::CounterTest {
protected:
    // Subtotal, total and change as shown.
    static Strings bill(PosScreen& screen) {
        // Returns the three label texts in a fixed order (subtotal, total, change), so each test
        // can compare the whole bill with a single three-element list.
        return {text_of(screen.subtotal_label), text_of(screen.total_label), text_of(screen.change_label)};
    }
    // Reads the Tk -values option as a list, which is how both comboboxes expose their choices.
    static std::vector<std::string> combo_values(const tk::Widget& combo) { return combo.cget("-values").strings(); }
};

// ------------------------------------------------------------------ layout

TEST_F(PosScreenTest, BuildsTheCounterLayoutWithItsTextsAndFocusOrder) {
    // The screen is built on the root but not packed yet, so these column widths are the
    // configured values; once mapped, the columns take a share of the spare width and these
    // numbers would no longer hold.
    PosScreen s(root());
    // Widths as set; once shown, the columns share out the table's spare width.
    EXPECT_EQ(s.cart_tree.call("column", "qty", "-width").str(), "80");
    EXPECT_EQ(s.cart_tree.call("column", "price", "-width").str(), "110");
    EXPECT_EQ(s.cart_tree.call("column", "total", "-width").str(), "110");
    // Packing and an update are needed before the grid and geometry queries below give their
    // laid-out values.
    s.pack({{"-fill", "both"}, {"-expand", true}});
    update();
    EXPECT_EQ(s.cget("-padding").strings(), Strings{"12"});
    // With weights 3 and 2 the cart side takes three fifths of any spare width and the sidebar two
    // fifths; row 0 alone grows vertically.
    EXPECT_EQ(tk::call("grid", "columnconfigure", s, 0, "-weight").str(), "3");
    EXPECT_EQ(tk::call("grid", "columnconfigure", s, 1, "-weight").str(), "2");
    EXPECT_EQ(tk::call("grid", "rowconfigure", s, 0, "-weight").str(), "1");

    tk::Widget left = cell(s, 0, 0);
    tk::Widget right = cell(s, 0, 1);
    EXPECT_EQ(placement(left, "-sticky"), "nesw");
    // "0 12" puts 12 pixels of padding only on the right of the cart side, between it and the
    // sidebar.
    EXPECT_EQ(placement(left, "-padx"), "0 12");
    EXPECT_EQ(option(right, "-style"), "Sidebar.TFrame");
    EXPECT_EQ(option(right, "-padding"), "16");
    // Row 2 of the cart side is the cart table (checked below), so only the table grows when the
    // window gets taller.
    EXPECT_EQ(tk::call("grid", "rowconfigure", left, 2, "-weight").str(), "1");

    // The scan row: caption, the barcode entry in the theme's family at 14, "Find Product".
    tk::Widget scan_row = cell(left, 0);
    EXPECT_EQ(placement(scan_row, "-pady"), "0 8");
    EXPECT_EQ(text_of(cell(scan_row, 0)), "Scan Barcode");
    EXPECT_EQ(option(cell(scan_row, 0), "-style"), "Muted.TLabel");
    EXPECT_EQ(cell(scan_row, 1), s._barcode_entry);
    EXPECT_EQ(option(s._barcode_entry, "-textvariable"), s.barcode_var.name());
    EXPECT_EQ(s._barcode_entry.cget("-font").strings(), (Strings{app::ui::FONT_FAMILY, "14"}));
    EXPECT_EQ(placement(s._barcode_entry, "-ipady"), "4");
    EXPECT_EQ(text_of(cell(scan_row, 1, 1)), "Find Product");
    EXPECT_EQ(placement(cell(scan_row, 1, 1), "-padx"), "8 0");

    EXPECT_EQ(cell(left, 1), s.scan_status);
    EXPECT_EQ(option(s.scan_status, "-foreground"), app::ui::RED_600);
    EXPECT_EQ(text_of(s.scan_status), "");

    EXPECT_EQ(cell(left, 2), s.cart_tree);
    EXPECT_EQ(option(s.cart_tree, "-show"), "headings");
    EXPECT_EQ(option(s.cart_tree, "-selectmode"), "extended");
    // The table spans both columns of the cart side, so it runs under both the entry and the
    // button.
    EXPECT_EQ(placement(s.cart_tree, "-columnspan"), "2");
    EXPECT_EQ(placement(s.cart_tree, "-pady"), "8");
    Strings headings;
    // Every column, numeric ones included, is left-anchored; the heading texts are gathered in
    // column order.
    for (const std::string& column : s.cart_tree.cget("-columns").strings()) {
        headings.push_back(s.cart_tree.call("heading", column, "-text").str());
        EXPECT_EQ(s.cart_tree.call("column", column, "-anchor").str(), "w");
    }
    EXPECT_EQ(headings, (Strings{"Product", "Qty", "Unit Price", "Total"}));

    Strings cart_buttons;
    // pack slaves lists the buttons in the order they were packed; "- Qty" alone has padx 6, which
    // opens a gap on each side of it, and "Clear Cart" is packed to the right edge.
    for (const std::string& path : tk::call("pack", "slaves", cell(left, 3)).strings()) {
        tk::Widget b(path);
        cart_buttons.push_back(text_of(b) + " " + placement(b, "-side") + " " + placement(b, "-padx"));
    }
    EXPECT_EQ(cart_buttons, (Strings{"+ Qty left 0", "- Qty left 6", "Remove left 0", "Clear Cart right 0"}));

    // The sidebar from the top: captions on the left, values on the right of one cell.
    EXPECT_EQ(text_of(cell(right, 0)), "Bill Summary");
    EXPECT_EQ(cell(right, 0).cget("-font").strings(), (Strings{app::ui::FONT_FAMILY, "13", "bold"}));
    // For a sidebar row that holds both a caption and a value, the last widget grid reports is the
    // caption, while cell at the same row yields the value label.
    auto caption_of = [&](int row) {
        return text_of(tk::Widget(tk::call("grid", "slaves", right, "-row", row).strings().back()));
    };
    EXPECT_EQ(caption_of(1), "Subtotal");
    EXPECT_EQ(cell(right, 1), s.subtotal_label);
    EXPECT_EQ(placement(s.subtotal_label, "-sticky"), "e");
    EXPECT_EQ(s.total_label.cget("-font").strings(), (Strings{app::ui::FONT_FAMILY, "14", "bold"}));
    EXPECT_EQ(s.subtotal_label.cget("-font").strings(), (Strings{app::ui::FONT_FAMILY, "10", "normal"}));
    // Rows 2 and 4 are nested frames: the discount caption sits beside its entry, and the customer
    // caption sits beside the "+ New" button.
    EXPECT_EQ(text_of(cell(cell(right, 2), 0)), "Discount");
    EXPECT_EQ(cell(cell(right, 2), 0, 1), discount_entry(s));
    EXPECT_EQ(option(discount_entry(s), "-justify"), "right");
    EXPECT_EQ(option(discount_entry(s), "-width"), "10");
    EXPECT_EQ(caption_of(3), "Total");
    EXPECT_EQ(cell(right, 3), s.total_label);
    EXPECT_EQ(text_of(cell(cell(right, 4), 0)), "Customer (optional)");
    EXPECT_EQ(text_of(cell(cell(right, 4), 0, 1)), "+ New");
    EXPECT_EQ(cell(right, 5), s.customer_combo);
    EXPECT_EQ(option(s.customer_combo, "-state"), "readonly");
    EXPECT_EQ(text_of(cell(right, 6)), "Amount Paid");
    EXPECT_EQ(cell(right, 7), paid_entry(s));
    EXPECT_EQ(caption_of(8), "Change");
    EXPECT_EQ(cell(right, 8), s.change_label);
    EXPECT_EQ(text_of(cell(right, 9)), "Payment Method");
    tk::Widget method = cell(right, 10);
    EXPECT_EQ(option(method, "-textvariable"), s.payment_method_var.name());
    // Exactly four payment methods in this order, readonly so nothing else can be typed, with
    // "cash" shown initially.
    EXPECT_EQ(combo_values(method), (Strings{"cash", "bkash", "nagad", "card"}));
    EXPECT_EQ(option(method, "-state"), "readonly");
    EXPECT_EQ(text_of(method), "cash");
    tk::Widget checkout = cell(right, 11);
    EXPECT_EQ(text_of(checkout), "Checkout");
    EXPECT_EQ(option(checkout, "-style"), "Brand.TButton");
    EXPECT_EQ(placement(checkout, "-pady"), "20 0");
    EXPECT_EQ(placement(checkout, "-ipady"), "6");

    // The barcode entry holds the focus; Tab walks the screen in the order it was built.
    EXPECT_EQ(focused(), s._barcode_entry);
    Strings order;
    tk::Widget at = s._barcode_entry;
    // Twelve tk_focusNext steps from the barcode entry, recording a button's text or else the
    // widget class; labels take no focus and never appear. The two TEntry steps are the discount
    // and paid fields, and the two TCombobox steps are the customer and payment-method boxes.
    for (int i = 0; i < 12; ++i) {
        at = tk::Widget(tk::call("tk_focusNext", at).str());
        std::string cls = tk::call("winfo", "class", at).str();
        order.push_back(cls == "TButton" ? text_of(at) : cls);
    }
    EXPECT_EQ(order, (Strings{"Find Product", "Treeview", "+ Qty", "- Qty", "Remove", "Clear Cart", "TEntry", "+ New",
                              "TCombobox", "TEntry", "TCombobox", "Checkout"}));
}

// ------------------------------------------------------------------ scanning

TEST_F(PosScreenTest, ScanningTheSameCodeTwiceGivesOneLineOfQuantityTwo) {
    // add_product returns the stored product's id, and cart_products compares against these ids.
    std::string milk = add_product("Fresh Milk 1L", "8901001", 95.0);
    std::string rice = add_product("Basmati Rice 5kg", "8901002", 720.5);
    auto screen = open_screen();
    scan(*screen, "8901001");
    scan(*screen, "  8901002 ");  // blanks around the code are not part of it
    // A new price does not reach a line that is already in the cart.
    products::update_product(milk, {{"sell_price", 99.0}, {"name", "Milk (renamed)"}});
    scan(*screen, "8901001");

    EXPECT_EQ(cart_products(*screen), (Strings{milk, rice}));
    EXPECT_EQ(tree_rows(screen->cart_tree),
              (std::vector<Strings>{{"Fresh Milk 1L", "2", "৳95.00", "৳190.00"},
                                    {"Basmati Rice 5kg", "1", "৳720.50", "৳720.50"}}));
    // Subtotal 2 × 95.00 + 720.50 = 910.50; with no discount the total is the same, and with paid
    // still 0.00 the change shows 0.00, never a negative amount.
    EXPECT_EQ(bill(*screen), (Strings{"৳910.50", "৳910.50", "৳0.00"}));
    EXPECT_EQ(screen->cart.size(), 2u);
    // The quantity must compare equal to the integer Value 2, not to a float.
    EXPECT_EQ(screen->cart.lines()[0].qty, app::db::Value(2));  // whole units: the integer 2
    // After each scan the entry is empty and keeps the focus, ready for the next code.
    EXPECT_EQ(text_of(screen->_barcode_entry), "");
    EXPECT_EQ(focused(), screen->_barcode_entry);
    EXPECT_TRUE(message_boxes().empty());
}


// A name of many lines (from a pull, or a file written elsewhere) would be drawn line by
// line over the cart's lines below it.
TEST_F(PosScreenTest, NamesOfManyLinesShowOnOneLineInTheCart) {
    std::vector<Strings> shown;
    // Codes are numbered from 701 upward, one product per sample text, each expected on a single
    // row under its one-line form.
    int code = 700;
    for (const testsupport::ManyLines& c : testsupport::texts_of_many_lines()) {
        add_product(c.text, std::to_string(++code), 12.5);
        shown.push_back({c.one_line, "1", "৳12.50", "৳12.50"});
    }
    auto screen = open_screen();
    for (int scanned = 701; scanned <= code; ++scanned) scan(*screen, std::to_string(scanned));
    EXPECT_EQ(tree_rows(screen->cart_tree), shown);
    // What is sold keeps the name as stored.
    EXPECT_EQ(screen->cart.lines().front().name, testsupport::texts_of_many_lines().front().text);
}
TEST_F(PosScreenTest, ACodeThatFindsNothingIsReportedUnderTheEntryAndChangesNothing) {
    std::string soap = add_product("Soap", "111", 42.0);
    std::string old = add_product("Old Tea", "222", 10.0);
    // A deactivated product is not found by its code: the " 222 " case below expects the not-found
    // message.
    products::deactivate_product(old);
    auto screen = open_screen();
    scan(*screen, "111");
    Strings before = cart_products(*screen);

    // A long text followed by 271 repeated letters, long enough to test whether the message can
    // push the sidebar out of the window.
    const std::string qr_text = "https://shop.example/receipt?" + std::string(271, 'q');  // scanned by mistake
    // Mapped, at its full width, and inside the window.
    auto fully_shown = [&](const tk::Widget& w) {
        auto n = [&](const char* what, const tk::Widget& of) { return tk::call("winfo", what, of).to_int(); };
        // A widget counts as fully shown when it is viewable, is at least as wide as it asked to
        // be, and its right edge lies within the root window's right edge.
        return n("viewable", w) == 1 && n("width", w) >= n("reqwidth", w) &&
               n("rootx", w) + n("width", w) <= n("rootx", root()) + n("width", root());
    };
    tk::Widget checkout = button(*screen, "Checkout");
    for (const auto& [typed, quoted] : std::vector<std::pair<std::string, std::string>>{
             {"999", "999"}, {qr_text, qr_text}, {" 222 ", "222"}, {"[set x] {", "[set x] {"}}) {
        scan(*screen, typed);
        EXPECT_EQ(text_of(screen->scan_status), "No product found for barcode '" + quoted + "'.");
        // However long the message, the bill and the Checkout button stay in the window.
        EXPECT_TRUE(fully_shown(screen->total_label));
        EXPECT_TRUE(fully_shown(checkout));
        EXPECT_EQ(text_of(screen->_barcode_entry), "");
        EXPECT_EQ(cart_products(*screen), before);
        // The total stays at the one soap, 42.00, after every failed lookup.
        EXPECT_EQ(text_of(screen->total_label), "৳42.00");
        EXPECT_EQ(focused(), screen->_barcode_entry);
    }
    EXPECT_EQ(option(screen->scan_status, "-foreground"), app::ui::RED_600);

    // A blank Return only clears the entry; the message stays until a scan finds something.
    scan(*screen, "   ");
    EXPECT_EQ(text_of(screen->_barcode_entry), "");
    EXPECT_EQ(text_of(screen->scan_status), "No product found for barcode '[set x] {'.");
    EXPECT_EQ(cart_products(*screen), before);
    scan(*screen, "111");
    EXPECT_EQ(text_of(screen->scan_status), "");
    // Column 1 is Qty; the successful scan both clears the message and raises the soap line to 2.
    EXPECT_EQ(tree_values(screen->cart_tree, cart_item(*screen, soap))[1], "2");
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(PosScreenTest, APastedCodeOfManyLinesIsReportedOnOneLine) {
    auto screen = open_screen();
    // The heights of the status label and the cart table are compared, so a message spread over
    // several lines would show up as a taller label and a shorter table.
    auto heights = [&] {
        return std::pair{tk::call("winfo", "height", screen->scan_status).to_int(),
                         tk::call("winfo", "height", screen->cart_tree).to_int()};
    };
    // The baseline heights come from an ordinary one-line not-found message.
    scan(*screen, "999");
    const auto one_line = heights();
    for (const testsupport::ManyLines& c : testsupport::texts_of_many_lines()) {
        SCOPED_TRACE(c.one_line.substr(0, 24));
        // The text is pasted rather than typed, so line breaks reach the entry, and Return then
        // sends it.
        paste(screen->_barcode_entry, c.text);
        press_key(screen->_barcode_entry, "Return");
        EXPECT_EQ(text_of(screen->scan_status), "No product found for barcode '" + c.one_line + "'.");
        EXPECT_EQ(heights(), one_line);
        EXPECT_EQ(text_of(screen->_barcode_entry), "");
    }
}

TEST_F(PosScreenTest, OnlyAReturnInTheBarcodeEntryLooksACodeUp) {
    add_product("Soap", "111", 42.0);
    auto screen = open_screen();
    type_text(screen->_barcode_entry, "111");
    // Return is sent to the customer box, to the discount entry (holding the same code), and to
    // the "Find Product" button; none of these may add to the cart.
    press_key(screen->customer_combo, "Return");
    type_over(discount_entry(*screen), "111");
    press_key(discount_entry(*screen), "Return");
    press_key(button(*screen, "Find Product"), "Return");
    EXPECT_TRUE(tree_items(screen->cart_tree).empty());
    EXPECT_EQ(text_of(screen->_barcode_entry), "111");
    // No toplevel either, so Return on the button did not open the picker.
    EXPECT_TRUE(toplevels().empty());
}

TEST_F(PosScreenTest, ProductsWithoutStockAreAddedLikeAnyOther) {
    // The fourth argument gives 0 for one product and -3 for the other; both are added normally
    // and no warning appears.
    std::string none = add_product("Empty Shelf", "1", 5.0, 0.0);
    std::string owed = add_product("Oversold", "2", 7.5, -3.0);
    auto screen = open_screen();
    scan(*screen, "1");
    scan(*screen, "2");
    EXPECT_EQ(cart_products(*screen), (Strings{none, owed}));
    // 5.00 + 7.50 = 12.50.
    EXPECT_EQ(text_of(screen->total_label), "৳12.50");
}

TEST_F(PosScreenTest, AddingAnUnknownProductIdChangesNothing) {
    auto screen = open_screen();
    // _add_product is called directly with an id that is not stored; the cart stays empty and the
    // focus is not moved back to the barcode entry.
    focus(paid_entry(*screen));
    screen->_add_product("no-such-id");
    update();
    EXPECT_TRUE(screen->cart.empty());
    EXPECT_EQ(focused(), paid_entry(*screen));
}

// ------------------------------------------------------------------ the bill

TEST_F(PosScreenTest, AnEmptyCartShowsZeroEverywhereAndPaidZeroPointZeroZero) {
    auto screen = open_screen();
    EXPECT_TRUE(tree_items(screen->cart_tree).empty());
    // An empty cart gives zero on all three bill lines, while the fields start as "0" for discount
    // and "0.00" for paid.
    EXPECT_EQ(bill(*screen), (Strings{"৳0.00", "৳0.00", "৳0.00"}));
    EXPECT_EQ(text_of(discount_entry(*screen)), "0");
    EXPECT_EQ(text_of(paid_entry(*screen)), "0.00");
    EXPECT_EQ(screen->paid_var.get(), "0.00");
    EXPECT_EQ(option(screen->change_label, "-foreground"), app::ui::SLATE_900);
    EXPECT_EQ(text_of(screen->customer_combo), "(No customer)");
    EXPECT_EQ(screen->payment_method_var.get(), "cash");
}

TEST_F(PosScreenTest, TheDiscountIsReadAsAPlainNumberOrCountsAsZero) {
    add_product("Pen", "7", 50.0);
    auto screen = open_screen();
    scan(*screen, "7");
    scan(*screen, "7");
    // Two pens make the subtotal 100.00, and each case gives the total expected for one typed
    // discount.
    struct Case {
        std::string typed;
        std::string total;
    } cases[] = {
        {"abc", "৳100.00"}, {"1,000", "৳100.00"}, {"৳5", "৳100.00"},  {"1 0", "৳100.00"}, {"inf", "৳100.00"},
        {"nan", "৳100.00"}, {"", "৳100.00"},      {" 7 ", "৳93.00"},   {"-5", "৳105.00"},  {"150", "৳0.00"},
        {"1_0", "৳90.00"},  {".5", "৳99.50"},     {"5.", "৳95.00"},    {"1e1", "৳90.00"},  {"1__0", "৳100.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        type_over(discount_entry(*screen), c.typed);
        // The typed text is never rewritten, even when it counts as zero.
        EXPECT_EQ(text_of(discount_entry(*screen)), c.typed);  // the entry keeps what was typed
        EXPECT_EQ(text_of(screen->subtotal_label), "৳100.00");
        EXPECT_EQ(text_of(screen->total_label), c.total);
    }
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(PosScreenTest, PaidTakesTheTotalWhenEmptiedOrMadeExactlyZero) {
    add_product("Cake", "5", 150.25);
    auto screen = open_screen();
    scan(*screen, "5");
    // While the cart grows the paid field keeps 0.00.
    tk::Widget paid = paid_entry(*screen);
    EXPECT_EQ(text_of(paid), "0.00");
    EXPECT_EQ(text_of(screen->change_label), "৳0.00");
    auto selected = [&] {
        // Returns the selected part of the paid entry, or an empty string when nothing is
        // selected.
        if (!paid.call("selection", "present").to_bool()) return std::string();
        std::string text = text_of(paid);
        long long first = paid.call("index", "sel.first").to_int();
        long long last = paid.call("index", "sel.last").to_int();
        return text.substr(first, last - first);
    };

    // Emptied, it shows the total, selected so that the next key replaces it.
    empty_entry(paid);
    EXPECT_EQ(text_of(paid), "150.25");
    EXPECT_EQ(screen->paid_var.get(), "150.25");
    EXPECT_EQ(selected(), "150.25");
    EXPECT_EQ(text_of(screen->change_label), "৳0.00");
    type_text(paid, "200");
    EXPECT_EQ(text_of(paid), "200");
    // 200 − 150.25 = 49.75, shown in green because something is given back.
    EXPECT_EQ(text_of(screen->change_label), "৳49.75");
    EXPECT_EQ(option(screen->change_label, "-foreground"), app::ui::BRAND_GREEN);

    // Backspacing "200" down to "2" leaves it alone; "0" alone takes the total.
    press_key(paid, "BackSpace");
    press_key(paid, "BackSpace");
    EXPECT_EQ(text_of(paid), "2");
    // Typing a lone "0" also counts as zero, and the field takes the total again, selected.
    type_over(paid, "0");
    EXPECT_EQ(text_of(paid), "150.25");
    EXPECT_EQ(selected(), "150.25");

    // Other zeros are the cashier's own text.
    type_over(paid, "10.00");
    press_key(paid, "Home");
    // Deleting the leading "1" of "10.00" leaves "0.00", and of "200" leaves "00"; neither is the
    // exact text "0", so both stay as they are.
    press_key(paid, "Delete");
    EXPECT_EQ(text_of(paid), "0.00");
    type_over(paid, "200");
    press_key(paid, "Home");
    press_key(paid, "Delete");
    EXPECT_EQ(text_of(paid), "00");
    // " 0" with its leading blank is kept like any other text, and "5" is kept too.
    for (std::string typed : {" 0", "5"}) {
        type_over(paid, typed);
        EXPECT_EQ(text_of(paid), typed);
    }
    // 5 is less than 150.25, so the change shows 0.00.
    EXPECT_EQ(text_of(screen->change_label), "৳0.00");
}

TEST_F(PosScreenTest, TheAmountPaidIsTypedOverTheTotalItTookWhateverTheWayItWasCleared) {
    add_product("Cake", "5", 150.25);
    auto screen = open_screen();
    scan(*screen, "5");
    tk::Widget paid = paid_entry(*screen);
    struct Case {
        const char* what;
        std::function<void()> type;
        const char* shown;
        const char* change;
    };
    // Each case clears the field its own way and types an amount; the change is the amount minus
    // 150.25.
    const Case cases[] = {
        {"typed over a selection", [&] { type_over(paid, "500"); }, "500", "৳349.75"},
        {"cleared with BackSpace, then typed", [&] { backspace_and_type(paid, "1000"); }, "1000", "৳849.75"},
        {"a fraction typed over", [&] { type_over(paid, "150.5"); }, "150.5", "৳0.25"},
        {"a zero typed first takes the total, the next key replaces it", [&] { type_over(paid, "0.5"); }, ".5",
         "৳0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.type();
        EXPECT_EQ(text_of(paid), c.shown);
        EXPECT_EQ(text_of(screen->change_label), c.change);
    }
}

TEST_F(PosScreenTest, ChangeIsGreenOnlyWhenSomethingIsGivenBack) {
    add_product("Cake", "5", 150.25);
    add_product("Bread", "6", 150.0);
    auto screen = open_screen();
    scan(*screen, "5");
    type_over(paid_entry(*screen), "200");
    EXPECT_EQ(text_of(screen->change_label), "৳49.75");
    EXPECT_EQ(option(screen->change_label, "-foreground"), app::ui::BRAND_GREEN);

    // The cart is cleared before bread is scanned, so the total is 150.00 alone.
    click(button(*screen, "Clear Cart"));
    scan(*screen, "6");
    type_over(paid_entry(*screen), "100");
    EXPECT_EQ(text_of(screen->total_label), "৳150.00");
    // Paying 100 against 150.00 is short, yet the change reads 0.00 in the plain colour, never a
    // negative figure.
    EXPECT_EQ(text_of(screen->change_label), "৳0.00");
    EXPECT_EQ(option(screen->change_label, "-foreground"), app::ui::SLATE_900);

    type_over(paid_entry(*screen), "150");
    // An exact payment gives back nothing, so the change stays in the plain colour.
    EXPECT_EQ(text_of(screen->change_label), "৳0.00");
    EXPECT_EQ(option(screen->change_label, "-foreground"), app::ui::SLATE_900);
}

TEST_F(PosScreenTest, ClearCartEmptiesTheCartAndKeepsDiscountAndPaid) {
    add_product("Cake", "5", 150.25);
    auto screen = open_screen();
    scan(*screen, "5");
    type_over(paid_entry(*screen), "200");
    click(button(*screen, "Clear Cart"));
    EXPECT_TRUE(screen->cart.empty());
    EXPECT_TRUE(tree_items(screen->cart_tree).empty());
    EXPECT_EQ(text_of(discount_entry(*screen)), "0");
    EXPECT_EQ(text_of(paid_entry(*screen)), "200");
    // With the cart empty but paid kept at 200, the change is 200 − 0 = 200.00, shown in green.
    EXPECT_EQ(bill(*screen), (Strings{"৳0.00", "৳0.00", "৳200.00"}));
    EXPECT_EQ(option(screen->change_label, "-foreground"), app::ui::BRAND_GREEN);
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(PosScreenTest, QuantityButtonsActOnTheRowSelectedSinceTheLastRefresh) {
    std::string pen = add_product("Pen", "1", 50.0);
    std::string ink = add_product("Ink", "2", 20.0);
    auto screen = open_screen();
    scan(*screen, "1");
    scan(*screen, "2");
    tk::Widget plus = button(*screen, "+ Qty");
    tk::Widget minus = button(*screen, "- Qty");
    tk::Widget remove = button(*screen, "Remove");

    // Nothing selected: nothing happens.
    for (const tk::Widget& b : {plus, minus, remove}) click(b);
    EXPECT_EQ(tree_rows(screen->cart_tree),
              (std::vector<Strings>{{"Pen", "1", "৳50.00", "৳50.00"}, {"Ink", "1", "৳20.00", "৳20.00"}}));

    select_rows(screen->cart_tree, {cart_item(*screen, pen)});
    click(plus);
    EXPECT_EQ(tree_values(screen->cart_tree, cart_item(*screen, pen)), (Strings{"Pen", "2", "৳50.00", "৳100.00"}));
    // Refreshing the table after the change drops the selection, so the next click has no row to
    // act on.
    EXPECT_TRUE(screen->cart_tree.call("selection").strings().empty());
    click(plus);  // the row is no longer selected
    EXPECT_EQ(tree_values(screen->cart_tree, cart_item(*screen, pen))[1], "2");
    // 2 × 50 + 20 = 120.00, showing the second "+ Qty" changed nothing.
    EXPECT_EQ(text_of(screen->subtotal_label), "৳120.00");

    // Two rows selected: the upper one in display order.
    select_rows(screen->cart_tree, {cart_item(*screen, ink), cart_item(*screen, pen)});
    click(minus);
    EXPECT_EQ(tree_values(screen->cart_tree, cart_item(*screen, pen))[1], "1");
    EXPECT_EQ(tree_values(screen->cart_tree, cart_item(*screen, ink))[1], "1");

    // "- Qty" at 1 takes the line out.
    select_rows(screen->cart_tree, {cart_item(*screen, pen)});
    // Pen is at 1, so "- Qty" takes its line out of the cart rather than leaving a zero quantity.
    click(minus);
    EXPECT_EQ(cart_products(*screen), Strings{ink});

    select_rows(screen->cart_tree, {cart_item(*screen, ink)});
    click(remove);
    EXPECT_TRUE(tree_items(screen->cart_tree).empty());
    EXPECT_TRUE(screen->cart.empty());
    EXPECT_EQ(bill(*screen), (Strings{"৳0.00", "৳0.00", "৳0.00"}));
}

TEST_F(PosScreenTest, TypingInTheBillDropsTheRowSelection) {
    std::string pen = add_product("Pen", "1", 50.0);
    auto screen = open_screen();
    scan(*screen, "1");
    select_rows(screen->cart_tree, {cart_item(*screen, pen)});
    // Typing the discount refreshes the bill and drops the selected pen row, so "+ Qty" afterwards
    // does nothing; the total is 50 − 5 = 45.00.
    type_over(discount_entry(*screen), "5");
    click(button(*screen, "+ Qty"));
    EXPECT_EQ(tree_values(screen->cart_tree, cart_item(*screen, pen))[1], "1");
    EXPECT_EQ(text_of(screen->total_label), "৳45.00");
}

// ------------------------------------------------------------------ customers

TEST_F(PosScreenTest, CustomersAreChosenByPositionNotByName) {
    auto screen = open_screen();
    EXPECT_EQ(combo_values(screen->customer_combo), Strings{"(No customer)"});
    // Index 0 is the "(No customer)" entry, and choosing it gives no id.
    EXPECT_EQ(screen->_selected_customer_id(), std::nullopt);

    std::string first = add_customer("Karim");
    std::string second = add_customer("Karim");
    std::string literal = add_customer("(No customer)");
    std::string abul = add_customer("Abul");
    // Customers added after the screen opens appear only after an explicit reload.
    screen->_reload_customers();
    update();
    Strings values = combo_values(screen->customer_combo);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0], "(No customer)");
    // _customer_ids runs parallel to the combobox values, entry for entry, so a choice is resolved
    // by its position and not by its text.
    EXPECT_EQ(screen->_customer_ids.size(), values.size());
    EXPECT_EQ(screen->_customer_ids[0], std::nullopt);

    for (std::size_t i = 0; i < values.size(); ++i) {
        choose(screen->customer_combo, static_cast<int>(i));
        EXPECT_EQ(text_of(screen->customer_combo), values[i]);
        EXPECT_EQ(screen->_selected_customer_id(), screen->_customer_ids[i]) << i;
    }
    // Both Karims, the literal "(No customer)" and Abul each give their own id.
    Strings ids;
    // Positions from 1 always hold an id, so the dereference is only done past index 0.
    for (std::size_t i = 1; i < values.size(); ++i) ids.push_back(*screen->_customer_ids[i]);
    std::sort(ids.begin(), ids.end());
    Strings stored{first, second, literal, abul};
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(ids, stored);
    choose(screen->customer_combo, 0);
    EXPECT_EQ(screen->_selected_customer_id(), std::nullopt);

    // A reload without an id, or with one not in the list, goes back to "(No customer)".
    choose(screen->customer_combo, 2);
    // A reload with no id resets the choice to "(No customer)" even though a customer was chosen
    // before it.
    screen->_reload_customers();
    EXPECT_EQ(text_of(screen->customer_combo), "(No customer)");
    EXPECT_EQ(screen->_selected_customer_id(), std::nullopt);
    // An id that is not in the list also falls back to no customer.
    screen->_reload_customers("missing");
    EXPECT_EQ(screen->_selected_customer_id(), std::nullopt);
    screen->_reload_customers(second);
    EXPECT_EQ(screen->_selected_customer_id(), second);
}

TEST_F(PosScreenTest, SavingANewCustomerSelectsItEvenBesideANamesake) {
    std::string existing = add_customer("Rahim");
    auto screen = open_screen();
    click(button(*screen, "+ New"));
    std::vector<tk::Widget> dialogs = windows_titled("New Customer");
    ASSERT_EQ(dialogs.size(), 1u);
    tk::Widget name = of_class(dialogs[0], "TEntry").at(0);
    // The name is typed with blanks around it; it is stored as plain "Rahim", so the list shows
    // two equal names.
    type_text(name, "  Rahim ");
    click(button(dialogs[0], "Save"));

    EXPECT_TRUE(windows_titled("New Customer").empty());
    EXPECT_EQ(combo_values(screen->customer_combo), (Strings{"(No customer)", "Rahim", "Rahim"}));
    std::optional<std::string> chosen = screen->_selected_customer_id();
    ASSERT_TRUE(chosen.has_value());
    // The newly saved customer is selected, not the earlier one that shares its name.
    EXPECT_NE(*chosen, existing);
    EXPECT_EQ(app::db::repositories::customers::get_by_id(*chosen).value()["name"].as_text(), "Rahim");
    EXPECT_TRUE(message_boxes().empty());
}

// ------------------------------------------------------------------ text as text

TEST_F(PosScreenTest, NamesShowLiterallyInTheCartAndTheCustomerList) {
    // The tricky name is built from this marker path; the test checks at its end that the path
    // still does not exist after the names are shown.
    fs::path marker = dir_.path() / "ran";
    std::string tricky = tcl_special_name(marker);
    std::string bengali = BENGALI_NAME;
    add_product(tricky, "1", 10.0);
    add_product(bengali, "2", 68.0);
    // A lone "{" product and a lone "}" customer are unbalanced braces that must still show as
    // themselves.
    add_product("{", "3", 1.0);
    add_customer(tricky);
    add_customer(bengali);
    add_customer("}");
    auto screen = open_screen();
    scan(*screen, "1");
    scan(*screen, "2");
    scan(*screen, "3");
    std::vector<Strings> rows = tree_rows(screen->cart_tree);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], tricky);
    EXPECT_EQ(rows[1][0], bengali);
    EXPECT_EQ(rows[2][0], "{");
    Strings customers = combo_values(screen->customer_combo);
    // Four entries: "(No customer)" plus the three added customers.
    EXPECT_EQ(customers.size(), 4u);
    EXPECT_NE(std::find(customers.begin(), customers.end(), tricky), customers.end());
    EXPECT_NE(std::find(customers.begin(), customers.end(), bengali), customers.end());
    EXPECT_NE(std::find(customers.begin(), customers.end(), "}"), customers.end());
    // Choosing each customer by position must show its name unchanged in the box.
    for (int i = 1; i < 4; ++i) {
        choose(screen->customer_combo, i);
        EXPECT_EQ(text_of(screen->customer_combo), customers[static_cast<std::size_t>(i)]);
    }
    EXPECT_FALSE(fs::exists(marker));
}

// ------------------------------------------------------------------ the product picker

TEST_F(PosScreenTest, APickFromTheProductListAddsOneUnitAndReturnsTheFocus) {
    std::string pen = add_product("Pen", "1", 50.0);
    add_product("Ink", "2", 20.0);
    auto screen = open_screen();
    // The last scan fails with 998, and that message must outlast the pick.
    scan(*screen, "999");
    scan(*screen, "1");
    scan(*screen, "998");
    click(button(*screen, "Find Product"));
    std::vector<tk::Widget> pickers = windows_titled("Find Product");
    ASSERT_EQ(pickers.size(), 1u);
    tk::Widget tree = of_class(pickers[0], "Treeview").at(0);
    // The picker lists products by name, so Ink is row 0 and Pen is row 1.
    std::string pen_row = tree_items(tree).at(1);  // Ink, Pen by name
    ASSERT_EQ(tree_values(tree, pen_row)[0], "Pen");
    // A double click on the row adds one unit, raising the pen already in the cart from 1 to 2.
    double_click_row(tree, pen_row);

    EXPECT_TRUE(windows_titled("Find Product").empty());
    EXPECT_EQ(tree_values(screen->cart_tree, cart_item(*screen, pen)), (Strings{"Pen", "2", "৳50.00", "৳100.00"}));
    EXPECT_EQ(focused(), screen->_barcode_entry);
    // A pick is no scan: the last not-found message stays.
    EXPECT_EQ(text_of(screen->scan_status), "No product found for barcode '998'.");
}

}  // namespace
