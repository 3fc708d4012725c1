// The sale detail dialog over a real database: what it shows of a stored sale (odd
// ones too), how it scrolls, and its reprint on the recording spooler, on a private
// cupsd's raw queue and as a PDF read back with poppler.
#include "app/ui/sale_detail_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/db/database.h"
#include "app/db/repositories/sales.h"
#include "app/printing/printers.h"
#include "app/ui/styles.h"
#include "tests/support/recording_spooler.h"
#include "tests/ui/history_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace tk = app::ui::tk;
namespace sales = app::db::repositories::sales;
namespace pr = app::printing;
using app::db::Value;
using app::ui::SaleDetailDialog;
using Strings = std::vector<std::string>;
using Summary = std::vector<std::pair<std::string, std::string>>;

// A sale stored by the program: two lines (one of a Bengali product) whose quantities are
// the reals 2.0 and 1.0, as earlier versions stored every quantity; a discount, change
// given.
class SaleDetailTest : public testsupport::HistoryTest {
protected:
    // The base fixture's SetUp runs first. Then the recording spooler is given two printers to
    // list: a receipt printer and a PDF printer. Each test can then point the configured printer
    // at either name.
    void SetUp() override {
        HistoryTest::SetUp();
        spooler_->printers = {"POS-80", "Microsoft Print to PDF"};
    }
    // Sells through the sales repository, not with raw inserts, so the stored sale is what the
    // program writes. Worked: 2×60 + 1×35.5 = 155.5, less the 5.5 discount is 150, and 200 paid
    // leaves 50 change. These are the figures the first test expects.
    std::string sell_two_lines() {
        std::string rice = add_product(BENGALI_NAME, "1001", 60.0);
        std::string soap = add_product("Soap", "1002", 35.5);
        // The quantities are passed as the doubles 2.0 and 1.0, so they are stored as reals, and
        // the dialog shows them with a decimal.
        return sales::create_sale({{rice, BENGALI_NAME, 2.0, 60.0}, {soap, "Soap", 1.0, 35.5}},
                                  {.discount = 5.5, .paid_amount = 200.0, .customer_id = std::nullopt});
    }
    // Looks up the dialog's button by its label inside the dialog's toplevel, which tests reach
    // through _window.
    static tk::Widget print_button(SaleDetailDialog& d) { return button(d._window, "Print Receipt"); }
    // Declared before installed_ because members are built in declaration order. The ScopedSpooler
    // below is constructed from this pointer, so the pointer must exist first.
    std::shared_ptr<testsupport::RecordingSpooler> spooler_ = std::make_shared<testsupport::RecordingSpooler>();
    // Keeps the recording spooler installed for the whole of each test, sharing ownership of it
    // with spooler_.
    testsupport::ScopedSpooler installed_{spooler_};
};

// ------------------------------------------------------------------ what it shows

TEST_F(SaleDetailTest, ShowsTheStoredSaleInAModalWindowOfItsOwn) {
    std::string sale = sell_two_lines();
    // Rewrites sold_at after the sale. The header's time conversion is then checked against a
    // fixed UTC time instead of the moment of the sale.
    write("UPDATE sales SET sold_at = '2026-03-05T18:30:00+00:00' WHERE id = ?", {sale});
    // A line as the server or an earlier version may store it: an integer quantity.
    store_item(sale, add_product("Tea", "1003", 40.0), 2, 40, 80);
    // The row is read after the rewrite, so the dialog gets the fixed time. The Tea line is read
    // from sale_items by the dialog itself.
    auto d = open_detail(sale_row(sale));
    ASSERT_TRUE(d);
    tk::Widget window = d->_window;
    // The window is a child of the fixture's opener, but it is transient for the root "." and
    // holds the grab. Other windows cannot be used while it is open.
    EXPECT_EQ(tk::call("winfo", "parent", window).str(), opener_.path());
    EXPECT_EQ(tk::call("wm", "title", window).str(), "Invoice INV-000001");
    // The width is fixed at 420, while the height only has a floor of 460, because the content
    // decides the height.
    EXPECT_EQ(tk::call("winfo", "width", window).to_int(), 420);
    EXPECT_GE(tk::call("winfo", "height", window).to_int(), 460);
    EXPECT_EQ(tk::call("wm", "minsize", window).strings(), (Strings{"360", "320"}));
    EXPECT_EQ(tk::call("wm", "transient", window).str(), ".");
    EXPECT_EQ(tk::call("grab", "current").str(), window.path());
    // The dialog keeps the row it was opened with. The history screen's double-click test relies
    // on this when it shows a row as last read.
    EXPECT_EQ(d->sale_row["id"], Value(sale));

    // Header: 18:30 UTC is 00:30 of the next day in Dhaka.
    std::vector<tk::Widget> labels = of_class(window, "TLabel");
    // At least two labels must exist before indexing: the invoice header and the date.
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(text_of(labels[0]), "Invoice: INV-000001");
    EXPECT_EQ(tk::call("font", "actual", option(labels[0], "-font"), "-weight").str(), "bold");
    EXPECT_EQ(tk::call("font", "actual", option(labels[0], "-font"), "-size").str(), "12");
    // Dhaka is six hours ahead of UTC, so 18:30 plus 6:00 crosses midnight and the date moves one
    // day forward.
    EXPECT_EQ(text_of(labels[1]), "Date: 2026-03-06 00:30");
    EXPECT_EQ(option(labels[1], "-style"), "Muted.TLabel");

    // Items: the stored quantity 2.0 keeps its decimal, 1.0 too; the integer 2 has none.
    tk::Widget tree = item_tree(window);
    EXPECT_EQ(tree.cget("-columns").strings(), (Strings{"name", "qty", "price", "total"}));
    Strings headings;
    for (const char* c : {"name", "qty", "price", "total"}) headings.push_back(tree.call("heading", c, "-text").str());
    EXPECT_EQ(headings, (Strings{"Product", "Qty", "Unit Price", "Total"}));
    // With "-show headings" the tree column is hidden, so only the four data columns appear. A
    // height of 8 rows is what the scrolling test counts on.
    EXPECT_EQ(option(tree, "-show"), "headings");
    EXPECT_EQ(option(tree, "-height"), "8");
    // Line totals as traced: 2×60 = 120 and 1×35.5 = 35.5. The Tea line's integer total 80 is
    // still formatted with two decimals.
    EXPECT_EQ(tree_rows(tree), (std::vector<Strings>{{BENGALI_NAME, "2.0", "৳60.00", "৳120.00"},
                                                     {"Soap", "1.0", "৳35.50", "৳35.50"},
                                                     {"Tea", "2", "৳40.00", "৳80.00"}}));

    // The summary: the discount as a positive amount, the total not emphasised, change.
    EXPECT_EQ(summary_rows(window), (Summary{{"Subtotal", "৳155.50"},
                                             {"Discount", "৳5.50"},
                                             {"Total", "৳150.00"},
                                             {"Paid", "৳200.00"},
                                             {"Change", "৳50.00"}}));
    // Labels from the third onward belong to the summary. None of them carries a style or font of
    // its own, so the total is not emphasised.
    for (std::size_t i = 2; i < labels.size(); ++i) {
        EXPECT_EQ(option(labels[i], "-style"), "");
        EXPECT_EQ(option(labels[i], "-font"), "");
    }

    // "Print Receipt" under the sums, shown whole at the opening size, as is everything.
    tk::Widget print = print_button(*d);
    EXPECT_EQ(option(print, "-style"), "");
    // A pady of "12 0" leaves 12 pixels above the button and none below. Fill x stretches it
    // across the dialog.
    EXPECT_EQ(placement(print, "-pady"), "12 0");
    EXPECT_EQ(placement(print, "-fill"), "x");
    // Compares bottom edges in screen coordinates. The button's bottom must not pass the window's
    // bottom, so the button is wholly visible at the opening size.
    EXPECT_LE(tk::call("winfo", "rooty", print).to_int() + tk::call("winfo", "height", print).to_int(),
              tk::call("winfo", "rooty", window).to_int() + tk::call("winfo", "height", window).to_int());
    // Opening the dialog alone raises no message box and starts no print job.
    EXPECT_TRUE(message_boxes().empty());
    EXPECT_TRUE(spooler_->job_calls().empty());
}

// Each case stores a sale whose subtotal equals its total, with no discount. Only the last two
// summary rows then vary.
TEST_F(SaleDetailTest, TheFifthRowIsTheChangeWhenThereIsAnyElseTheStoredDue) {
    struct Case {
        const char* what;
        Value total, paid, due;
        Summary last_two;
    };
    // Worked cases: 150 paid on 100 gives 50 change. 100.004 paid on 100 is an excess of 0.004,
    // under half a paisa, so no change shows and the stored due of 0 appears. With paid equal to
    // total, a stored due of 12.5 still shows as stored.
    const Case cases[] = {
        {"paid exactly", 150.25, 150.25, 0.0, {{"Paid", "৳150.25"}, {"Due", "৳0.00"}}},
        {"paid in excess", 100.0, 150.0, 0.0, {{"Paid", "৳150.00"}, {"Change", "৳50.00"}}},
        {"an excess below half a paisa", 100.0, 100.004, 0.0, {{"Paid", "৳100.00"}, {"Due", "৳0.00"}}},
        {"unpaid balance", 100.0, 60.0, 40.0, {{"Paid", "৳60.00"}, {"Due", "৳40.00"}}},
        {"the stored due, whatever was paid", 100.0, 100.0, 12.5, {{"Paid", "৳100.00"}, {"Due", "৳12.50"}}},
        {"integers", 3, 5, 0, {{"Paid", "৳5.00"}, {"Change", "৳2.00"}}},
    };
    // Gives each case its own invoice number: INV-1, INV-2 and so on.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string id = store({.invoice_no = "INV-" + std::to_string(++n),
                                .sold_at = "2026-03-05T10:00:00+00:00",
                                .total = c.total,
                                .paid_amount = c.paid,
                                .due_amount = c.due,
                                .subtotal = c.total,
                                .discount = 0.0});
        // Each case opens its own dialog from the freshly stored row.
        auto d = open_detail(sale_row(id));
        Summary rows = summary_rows(d->_window);
        ASSERT_EQ(rows.size(), 5u);
        EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"Discount", "৳0.00"}));
        EXPECT_EQ(Summary(rows.begin() + 3, rows.end()), c.last_two);
        // Destroying the window and running update between cases releases the grab, so only one
        // dialog is open at a time.
        d->_window.destroy();
        update();
    }
}

// Item names come from the products table as it is now. The renamed soap shows as "Soap Bar", and
// the line whose product was deleted is not listed at all.
TEST_F(SaleDetailTest, ItemsAreListedUnderTheProductsNamesOfNow) {
    std::string sale = sell_two_lines();
    std::string gone = add_product("Gone", "1003", 1.0);
    // A third line that points at a product about to be deleted.
    store_item(sale, gone, 1, 1.0, 1.0);
    write("UPDATE products SET name = 'Soap Bar' WHERE barcode = '1002'");
    // Foreign keys are off only around the delete, so the sale_items row keeps pointing at a
    // product that no longer exists.
    write("PRAGMA foreign_keys = OFF");
    write("DELETE FROM products WHERE id = ?", {gone});
    write("PRAGMA foreign_keys = ON");
    auto d = open_detail(sale_row(sale));
    EXPECT_EQ(tree_rows(item_tree(d->_window)), (std::vector<Strings>{{BENGALI_NAME, "2.0", "৳60.00", "৳120.00"},
                                                                      {"Soap Bar", "1.0", "৳35.50", "৳35.50"}}));
}


// Each text of many lines becomes a product name. Its expected cell is the one-line form from the
// support list.
TEST_F(SaleDetailTest, ItemNamesOfManyLinesShowOnOneLineInTheirRow) {
    const std::string sale = store({.invoice_no = "INV-000001", .sold_at = "2026-03-05T18:30:00+00:00"});
    std::vector<Strings> shown;
    int code = 0;
    for (const testsupport::ManyLines& c : testsupport::texts_of_many_lines()) {
        // The pre-incremented code gives every product its own barcode: "1", "2" and so on.
        store_item(sale, add_product(c.text, std::to_string(++code), 5.0), 2, 5.0, 10.0);
        shown.push_back({c.one_line, "2", "৳5.00", "৳10.00"});
    }
    auto d = open_detail(sale_row(sale));
    ASSERT_TRUE(d);
    std::vector<Strings> rows = tree_rows(item_tree(d->_window));
    // Both lists are sorted before comparing, because this test checks only what each row holds,
    // not the row order.
    std::sort(rows.begin(), rows.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(rows, shown);
}
TEST_F(SaleDetailTest, MoreThanEightItemsScrollInTheTreeAndASmallWindowScrollsTheWhole) {
    std::string sale = store({.invoice_no = "INV-000001", .sold_at = "2026-03-05T10:00:00+00:00"});
    // Twelve items, four more than the tree's height of 8 rows.
    for (int i = 0; i < 12; ++i) {
        store_item(sale, add_product("Item " + std::to_string(i), std::to_string(2000 + i), 1.0), 1, 1.0, 1.0);
    }
    auto d = open_detail(sale_row(sale));
    tk::Widget tree = item_tree(d->_window);
    ASSERT_EQ(tree_items(tree).size(), 12u);
    // Eight of twelve rows show; the scrollbar beside the tree drives it and follows it.
    tk::Widget bar(option(tree, "-yscrollcommand").substr(0, option(tree, "-yscrollcommand").find(' ')));
    EXPECT_EQ(tk::call("winfo", "class", bar).str(), "TScrollbar");
    EXPECT_TRUE(tk::call("winfo", "ismapped", bar).to_bool());
    // The scrollbar's get returns the first and last visible fractions. With eight of twelve rows
    // shown, these are 0 and 8/12.
    EXPECT_EQ(bar.call("get").items().at(0).to_double(), 0.0);
    EXPECT_NEAR(bar.call("get").items().at(1).to_double(), 8.0 / 12.0, 1e-6);
    // Runs the scrollbar's -command (its first two words) with "moveto 1", which scrolls the tree
    // to its end. The first visible fraction becomes (12−8)/12 = 4/12, which shows the bar follows
    // the tree.
    tk::eval({bar.cget("-command").items().at(0), bar.cget("-command").items().at(1), "moveto", "1"});
    update();
    EXPECT_NEAR(bar.call("get").items().at(0).to_double(), 4.0 / 12.0, 1e-6);

    // Made smaller than its content, the whole content scrolls with the wheel.
    tk::Widget canvas = of_class(d->_window, "Canvas").at(0);
    // At the opening size, the outer canvas shows its whole content: yview runs from 0.0 to 1.0.
    EXPECT_EQ(canvas.call("yview").strings(), (Strings{"0.0", "1.0"}));
    // Shrinks the window to its minimum size of 360x320. The content is now taller than the view,
    // and yview's end drops below 1.0.
    tk::call("wm", "geometry", d->_window, "360x320");
    update();
    EXPECT_LT(canvas.call("yview").items().at(1).to_double(), 1.0);
    tk::Widget label = of_class(d->_window, "TLabel").at(0);
    // An <Enter> on the canvas comes first, then the X11 wheel-down button 5 on a label inside it.
    // The canvas scrolls down, so its first visible fraction rises above 0.
    tk::call("event", "generate", canvas, "<Enter>");
    tk::call("event", "generate", label, "<Button-5>");
    update();
    EXPECT_GT(canvas.call("yview").items().at(0).to_double(), 0.0);
}

TEST_F(SaleDetailTest, OddStoredFiguresShowWhatTheyCan) {
    // Loosens the sales tables first, so that the texts, nulls and integer invoice number below
    // can be stored.
    loosen_sales_tables();
    std::string tea = add_product("Tea", "1001", 40.0);
    // Traced: the total "100" reads as a number and shows as ৳100.00. The due "abc" and discount
    // "five" show as stored. Null paid and subtotal show empty. The non-ISO time shows as stored,
    // and the integer invoice 42 shows as "42".
    std::string id = store({.invoice_no = 42,
                            .sold_at = "13/03/2026",
                            .total = "100",
                            .paid_amount = nullptr,
                            .due_amount = "abc",
                            .subtotal = nullptr,
                            .discount = "five"});
    // A line with a text quantity, a null price and a text total shows each cell as stored, or
    // empty for the null.
    store_item(id, tea, "two", nullptr, "৳5");
    store_item(id, tea, 3, 40, 120.0);
    auto d = open_detail(sale_row(id));
    EXPECT_EQ(tk::call("wm", "title", d->_window).str(), "Invoice 42");
    EXPECT_EQ(label_texts(d->_window).at(0), "Invoice: 42");
    EXPECT_EQ(label_texts(d->_window).at(1), "Date: 13/03/2026");
    EXPECT_EQ(tree_rows(item_tree(d->_window)),
              (std::vector<Strings>{{"Tea", "two", "", "৳5"}, {"Tea", "3", "৳40.00", "৳120.00"}}));
    // Without a paid amount there is no change to work out: the stored due shows.
    EXPECT_EQ(summary_rows(d->_window), (Summary{{"Subtotal", ""},
                                                 {"Discount", "five"},
                                                 {"Total", "৳100.00"},
                                                 {"Paid", ""},
                                                 {"Due", "abc"}}));

    // Its receipt cannot be made: the reprint says so and the dialog stays.
    pr::set_configured_printer(std::string("POS-80"));
    click(print_button(*d));
    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].icon, "error");
    EXPECT_EQ(message_boxes()[0].title, "Print failed");
    EXPECT_EQ(message_boxes()[0].message.rfind("Print failed: ", 0), 0u) << message_boxes()[0].message;
    // With the PDF printer the reprint fails too, and no PDF named after invoice 42 is written.
    pr::set_configured_printer(std::string("Microsoft Print to PDF"));
    click(print_button(*d));
    ASSERT_EQ(message_boxes().size(), 2u);
    EXPECT_EQ(message_boxes()[1].title, "Print failed");
    EXPECT_NE(message_boxes()[1].message, "");
    EXPECT_FALSE(fs::exists(data_dir() / "receipts" / "42.pdf"));
    EXPECT_TRUE(d->_window.exists());
    // Every handle the spooler opened during the two failed attempts has been closed.
    EXPECT_EQ(spooler_->open_handles(), 0);
}

TEST_F(SaleDetailTest, StoredTextsOfAnyLengthAreCutAtTheDialogsEdgeAndKeptWhole) {
    // For each long text, the window stays 420 wide and on screen with the button wholly visible.
    // Each label and cell still holds the full text.
    loosen_sales_tables();
    for (const std::string& text : testsupport::long_texts()) {
        SCOPED_TRACE(text.substr(0, 24));
        clear_message_boxes();
        std::string product = add_product(text, std::nullopt, 40.0);
        std::string id = store({.invoice_no = text, .sold_at = text, .total = text, .due_amount = text});
        store_item(id, product, 1, 40.0, 40.0);
        auto d = open_detail(sale_row(id));
        ASSERT_TRUE(d);
        // The dialog's toplevel must fit within the screen even with the long texts.
        EXPECT_TRUE(within_screen(d->_window));
        EXPECT_EQ(tk::call("winfo", "width", d->_window).to_int(), 420);
        EXPECT_TRUE(shown_whole(print_button(*d)));
        // EXPECT_TRUE over a comparison reports a failure without printing both long values,
        // unlike EXPECT_EQ.
        EXPECT_TRUE(label_texts(d->_window).at(0) == "Invoice: " + text);
        EXPECT_TRUE(label_texts(d->_window).at(1) == "Date: " + text);
        EXPECT_TRUE(summary_rows(d->_window).at(2) == (std::pair<std::string, std::string>{"Total", text}));
        EXPECT_TRUE(summary_rows(d->_window).at(4) == (std::pair<std::string, std::string>{"Due", text}));
        EXPECT_TRUE(tree_rows(item_tree(d->_window)).at(0).at(0) == text);

        // A printer name as long, which the error quotes.
        pr::set_configured_printer(text);
        click(print_button(*d));
        ASSERT_EQ(message_boxes().size(), 1u);
        const std::string& told = message_boxes()[0].message;
        EXPECT_EQ(message_boxes()[0].title, "Print failed");
        // The message keeps the fixed prefix and the name's first 30 characters. It is under a
        // quarter of the text's length, holds an ellipsis and ends with the fixed tail, so the
        // quoted name is shortened.
        EXPECT_EQ(told.rfind("Print failed: Device not found (Unable to start a print job for the printer " +
                                 text.substr(0, 30),
                             0),
                  0u)
            << told.substr(0, 200);
        EXPECT_LT(told.size(), text.size() / 4);
        EXPECT_NE(told.find("\u2026"), std::string::npos);
        EXPECT_TRUE(told.ends_with(":\nIncorrect printer name)")) << told.substr(told.size() - 100);
        // Only the message is shortened. The printer setting and the stored invoice number keep
        // the full text.
        EXPECT_TRUE(pr::get_configured_printer() == text);
        EXPECT_TRUE(sale_row(id)["invoice_no"] == Value(text));
        // Closed and updated before the next text, so the next dialog can take the grab.
        d->_window.destroy();
        update();
    }
}

TEST_F(SaleDetailTest, StoredTextsOfManyLinesShowOnOneLine) {
    loosen_sales_tables();
    // The height each label asks for, in order.
    auto label_heights = [](const tk::Widget& window) {
        std::vector<long long> out;
        for (const tk::Widget& label : of_class(window, "TLabel"))
            out.push_back(tk::call("winfo", "reqheight", label).to_int());
        return out;
    };
    // Stores a sale with the text in four columns and opens its dialog.
    auto open_with = [&](const std::string& text) {
        return open_detail(sale_row(store({.invoice_no = text, .sold_at = text, .total = text, .due_amount = text})));
    };
    auto d = open_with("One line");
    ASSERT_TRUE(d);
    // Heights for one-line texts, used as the baseline for every multi-line case.
    const std::vector<long long> one_line = label_heights(d->_window);
    d->_window.destroy();
    for (const testsupport::ManyLines& c : testsupport::texts_of_many_lines()) {
        SCOPED_TRACE(c.one_line.substr(0, 24));
        d = open_with(c.text);
        ASSERT_TRUE(d);
        EXPECT_EQ(label_texts(d->_window).at(0), "Invoice: " + c.one_line);
        EXPECT_EQ(label_texts(d->_window).at(1), "Date: " + c.one_line);
        EXPECT_EQ(summary_rows(d->_window).at(2), (std::pair<std::string, std::string>{"Total", c.one_line}));
        EXPECT_EQ(summary_rows(d->_window).at(4), (std::pair<std::string, std::string>{"Due", c.one_line}));
        // Equal heights show the line breaks were not drawn: each label stays one line tall.
        EXPECT_EQ(label_heights(d->_window), one_line);
        EXPECT_TRUE(shown_whole(print_button(*d)));
        d->_window.destroy();
        update();
    }
}

TEST_F(SaleDetailTest, WhenTheItemsCannotBeReadTheUserIsToldAndNoWindowStays) {
    // The row is read before sale_items is dropped, so the row is valid and only the items query
    // fails.
    std::string sale = sell_two_lines();
    app::db::Row row = sale_row(sale);
    write("DROP TABLE sale_items");
    // A packed frame is used as the opener, and update maps it before the dialog is opened on it.
    tk::Widget opener = tk::Frame(root());
    opener.pack();
    update();
    // open tells the user first and then rethrows the DatabaseError. Afterwards no toplevel is
    // left and no grab is held.
    EXPECT_THROW(SaleDetailDialog::open(opener, row), app::DatabaseError);
    update();
    EXPECT_TRUE(toplevels().empty());
    EXPECT_EQ(tk::call("grab", "current").str(), "");
    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].icon, "error");
    EXPECT_EQ(message_boxes()[0].title, "Sale details");
    // The message is a fixed prefix followed by the database's own error text.
    EXPECT_EQ(message_boxes()[0].message, "This sale could not be shown: no such table: sale_items");
}

// ------------------------------------------------------------------ reprint

TEST_F(SaleDetailTest, WithoutAConfiguredPrinterTheReprintOnlyWarns) {
    // No printer is configured here. Two clicks give two warnings and no print, even though the
    // spooler lists a PDF printer.
    auto d = open_detail(sale_row(sell_two_lines()));
    for (int i = 0; i < 2; ++i) click(print_button(*d));
    ASSERT_EQ(message_boxes().size(), 2u);
    for (const auto& box : message_boxes()) {
        EXPECT_EQ(box.icon, "warning");
        EXPECT_EQ(box.title, "No printer");
        EXPECT_EQ(box.message, "No printer selected \u2014 choose one in Printer Settings.");
        // The warning box is given no parent.
        EXPECT_EQ(box.parent, "");
    }
    EXPECT_TRUE(spooler_->job_calls().empty()) << "a PDF printer in the list is not taken by itself";
    // Not even the receipts folder is created when no printer is set.
    EXPECT_FALSE(fs::exists(data_dir() / "receipts"));
    EXPECT_TRUE(d->_window.exists());
}

// Three clicks give three outcomes, in this order: success on POS-80, a printing error for a name
// not in the spooler's list, and a database error once app_config is gone.
TEST_F(SaleDetailTest, ReprintOutcomesAreToldAndTheSaleStaysAsItWas) {
    std::string sale = sell_two_lines();
    auto d = open_detail(sale_row(sale));
    const app::db::Row before = sale_row(sale);
    // The invoice counter is read before any reprint, to show afterwards that a reprint takes no
    // invoice number.
    const auto counter = rows("SELECT next_number FROM invoice_counter").front()["next_number"];

    pr::set_configured_printer(std::string("POS-80"));
    click(print_button(*d));
    pr::set_configured_printer(std::string("Old Thermal"));  // taken away from the PC
    click(print_button(*d));
    // After this drop, the third message is the bare database error, without the "Print failed: "
    // prefix.
    write("DROP TABLE app_config");  // raised, not reported by printing
    click(print_button(*d));

    ASSERT_EQ(message_boxes().size(), 3u);
    EXPECT_EQ(message_boxes()[0].icon, "info");
    EXPECT_EQ(message_boxes()[0].title, "Print");
    EXPECT_EQ(message_boxes()[0].message, "Receipt sent to the printer.");
    EXPECT_EQ(message_boxes()[1].icon, "error");
    EXPECT_EQ(message_boxes()[1].title, "Print failed");
    EXPECT_EQ(message_boxes()[1].message,
              "Print failed: Device not found (Unable to start a print job for the printer Old Thermal:\n"
              "Incorrect printer name)");
    EXPECT_EQ(message_boxes()[2].title, "Print failed");
    EXPECT_EQ(message_boxes()[2].message, "no such table: app_config");
    // Only the first click finished a document on the spooler.
    EXPECT_EQ(spooler_->ended_documents, 1);
    EXPECT_EQ(spooler_->open_handles(), 0);
    EXPECT_TRUE(d->_window.exists());

    // Nothing of the sale changed: no sync flag, no invoice number taken.
    EXPECT_EQ(sale_row(sale).values(), before.values());
    EXPECT_EQ(rows("SELECT next_number FROM invoice_counter").front()["next_number"], counter);
}

// A fixture without the recording spooler, so a test can make the spooler library missing.
class SaleDetailWithoutPrinting : public testsupport::HistoryTest {};

TEST_F(SaleDetailWithoutPrinting, HasNoPrintButtonAndNoNote) {
    std::string sale = store({.invoice_no = "INV-000001", .sold_at = "2026-03-05T10:00:00+00:00"});
    // Made after the sale is stored and before the dialog opens, so the dialog is built without
    // the spooler library.
    testsupport::ScopedMissingSpoolerLibrary missing;
    auto d = open_detail(sale_row(sale));
    EXPECT_TRUE(of_class(d->_window, "TButton").empty());
    // 12 labels: the invoice header and the date, plus a name and a value for each of the five
    // summary rows. There is no extra note.
    EXPECT_EQ(label_texts(d->_window).size(), 12u);
}

// ------------------------------------------------------------------ reprint on a real spooler

class SaleDetailOnCups : public testsupport::HistoryOnCupsTest {
protected:
    // The program's own sale of two lines, with a customer, at "Corner Shop".
    std::string sell() {
        // The shop name is set before the sale, so the receipt's first name is "Corner Shop".
        app::db::set_config("shop_name", "Corner Shop");
        std::string rahim = add_customer("Rahim");
        std::string rice = add_product("Rice 1kg", "1001", 120.5);
        std::string soap = add_product("Soap", "1002", 35.0);
        // Worked totals: 2×120.5 = 241, plus 35 is 276, less the 10 discount is 266. 200 paid
        // leaves 66 due, matching receipt() below.
        return sales::create_sale({{rice, "Rice 1kg", 2, 120.5}, {soap, "Soap", 1, 35.0}},
                                  {.discount = 10.0, .paid_amount = 200.0, .customer_id = rahim});
    }
    // The receipt of that sale under this shop name.
    pr::ReceiptPayload receipt(const std::string& sale, const std::string& shop_name) {
        // The expected receipt is built by hand. Only sold_at comes from the stored row, because
        // the sale's time is when it was made.
        return {.shop_name = shop_name,
                .invoice_no = "INV-000001",
                .sold_at = sale_row(sale)["sold_at"].as_text(),
                .items = {{"Rice 1kg", 2, 120.5, 241.0}, {"Soap", 1, 35.0, 35.0}},
                .subtotal = 276.0,
                .discount = 10.0,
                .total = 266.0,
                .paid_amount = 200.0,
                .due_amount = 66.0,
                .payment_method = "cash",
                .customer_name = "Rahim"};
    }
};

TEST_F(SaleDetailOnCups, AReprintAfterTheShopNameChangedPrintsTheNewName) {
    // A raw queue on the private cupsd, so the bytes sent can be captured and compared.
    cups().add_raw_queue("Counter_Thermal");
    pr::set_configured_printer(std::string("Counter_Thermal"));
    std::string sale = sell();
    auto d = open_detail(sale_row(sale));
    // The shop name changes after the dialog opened but before the click. The reprint reads the
    // name at print time.
    app::db::set_config("shop_name", "Corner Shop & Sons");
    click(button(d->_window, "Print Receipt"));

    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].message, "Receipt sent to the printer.");
    // The captured bytes equal the raw receipt expected under the new shop name.
    EXPECT_EQ(cups().wait_for_capture("Counter_Thermal"),
              testsupport::expected_raw_receipt(receipt(sale, "Corner Shop & Sons")));
    // Waits until the server is idle, so the count of one job is final.
    EXPECT_TRUE(cups().wait_until_idle());
    EXPECT_EQ(cups().job_count(), 1);

    // The queue goes: the next reprint says why, and the dialog stays for another try.
    cups().remove_queue("Counter_Thermal");
    click(button(d->_window, "Print Receipt"));
    ASSERT_EQ(message_boxes().size(), 2u);
    EXPECT_EQ(message_boxes()[1].title, "Print failed");
    EXPECT_EQ(message_boxes()[1].message.rfind("Print failed: ", 0), 0u) << message_boxes()[1].message;
    EXPECT_TRUE(d->_window.exists());
}

TEST_F(SaleDetailOnCups, AVirtualDocumentPrinterSavesTheSamePdfEachTime) {
    cups().add_raw_queue("Office_PDF");
    pr::set_configured_printer(std::string("Office_PDF"));
    std::string sale = sell();
    auto d = open_detail(sale_row(sale));
    // Two clicks on this printer save a PDF each time and contact no queue.
    click(button(d->_window, "Print Receipt"));
    click(button(d->_window, "Print Receipt"));

    // Both saves use one path named after the invoice. The second overwrites the first, so the
    // folder holds a single file.
    const fs::path saved = data_dir() / "receipts" / "INV-000001.pdf";
    ASSERT_EQ(message_boxes().size(), 2u);
    for (const auto& box : message_boxes()) {
        EXPECT_EQ(box.icon, "info");
        EXPECT_EQ(box.title, "Print");
        EXPECT_EQ(box.message, "PDF saved:\n" + saved.string());
    }
    // opened_ records each file the program asked to open: once per click.
    EXPECT_EQ(opened_, (Strings{saved.string(), saved.string()}));
    EXPECT_EQ(cups().job_count(), 0) << "the virtual printer itself is not contacted";
    Strings in_folder;
    // Lists the receipts folder to show no other file was written.
    for (const auto& entry : fs::directory_iterator(data_dir() / "receipts")) in_folder.push_back(entry.path());
    EXPECT_EQ(in_folder, Strings{saved.string()});

    // The page is the receipt of the stored sale, under the shop name of now.
    expect_pdf_of(saved, receipt(sale, "Corner Shop"));
}

}  // namespace
