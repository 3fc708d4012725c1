// The "Find Product" dialog over a real database: typed into, rows picked with the mouse.
#include "app/ui/product_picker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/db/repositories/products.h"
#include "tests/ui/counter_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace tk = app::ui::tk;
namespace products = app::db::repositories::products;
using app::ui::ProductPickerDialog;
using Strings = std::vector<std::string>;

// Fixture over CounterTest, which supplies add_product, the tree and entry helpers, and update.
// Each test opens the dialog through open_picker and checks the product ids its callback collects
// in picked. Setting fail_pick makes that callback throw, which tests a refused pick.
class ProductPickerTest : public testsupport::CounterTest {
protected:
    // Packs a fresh frame under the root as the dialog's parent, then opens the dialog with a
    // callback that records each picked id. It locks the returned handle so the test holds the
    // dialog. The trailing update() lets Tk settle geometry, grab and focus before anything is
    // asserted.
    std::shared_ptr<ProductPickerDialog> open_picker() {
        // Assigning replaces any earlier frame, so a second open_picker in the same test gives the
        // new dialog a new parent.
        opener = tk::Frame(root());
        opener.pack();
        auto picker = ProductPickerDialog::open(opener, [this](const std::string& id) {
                          // Throwing before push_back leaves picked unchanged when a pick is
                          // refused.
                          if (fail_pick) throw std::runtime_error("pick refused");
                          picked.push_back(id);
                      }).lock();
        update();
        return picker;
    }
    // The search entry is found as the entry bound to the dialog's search_var inside its window.
    static tk::Widget search_entry(ProductPickerDialog& p) { return entry_on(p._window, p.search_var); }
    // The first column of every row, in the order the tree shows them.
    static Strings names(ProductPickerDialog& p) {
        Strings out;
        for (const Strings& row : tree_rows(p.tree)) out.push_back(row.at(0));
        return out;
    }

    // Parent frame of the most recently opened dialog; the window-parent check compares against
    // its path.
    tk::Widget opener;
    // Product ids handed to the callback, in call order.
    Strings picked;
    bool fail_pick = false;
};

// Four products, one of them deactivated; only the three active ones may appear.
TEST_F(ProductPickerTest, OpensModalListingEveryActiveProductByName) {
    std::string tea = add_product("Tea", "300", 50.0, 12.0);
    // 2.675 has no exact double, and the stored value is just below it, so the price shows as 2.67
    // rather than 2.68.
    add_product("apple", "100", 2.675, 2.5);
    // No barcode and a negative stock still give a listed row.
    add_product("Bread", std::nullopt, 2.5, -1.5);
    products::deactivate_product(add_product("Old Stock", "400", 9.0));
    products::update_product(tea, {{"stock_qty", 3}});  // stored as the integer 3
    auto picker = open_picker();
    ASSERT_TRUE(picker);

    tk::Widget window = picker->_window;
    EXPECT_EQ(tk::call("winfo", "parent", window).str(), opener.path());
    EXPECT_EQ(tk::call("wm", "title", window).str(), "Find Product");
    EXPECT_EQ(tk::call("winfo", "width", window).to_int(), 480);
    EXPECT_EQ(tk::call("winfo", "height", window).to_int(), 420);
    EXPECT_EQ(tk::call("wm", "minsize", window).strings(), (Strings{"360", "320"}));
    // Transient for "." means the dialog belongs to the root window, not to the opener frame.
    EXPECT_EQ(tk::call("wm", "transient", window).str(), ".");
    // The grab makes the dialog modal: while it is open, input goes only to this window.
    EXPECT_EQ(tk::call("grab", "current").str(), window.path());
    EXPECT_EQ(focused(window), search_entry(*picker));
    EXPECT_EQ(text_of(search_entry(*picker)), "");

    EXPECT_EQ(option(picker->tree, "-selectmode"), "browse");
    EXPECT_EQ(option(picker->tree, "-show"), "headings");
    Strings headings;
    for (const std::string& column : picker->tree.cget("-columns").strings())
        headings.push_back(picker->tree.call("heading", column, "-text").str());
    EXPECT_EQ(headings, (Strings{"Name", "Price", "Stock"}));
    tk::Widget add = button(window, "Add");
    EXPECT_EQ(option(add, "-style"), "Brand.TButton");
    // "Add" shows at the opening size, without scrolling.
    EXPECT_LE(tk::call("winfo", "rooty", add).to_int() + tk::call("winfo", "height", add).to_int(),
              tk::call("winfo", "rooty", window).to_int() + 420);

    // Names sort without regard to ASCII case; prices with two decimals of the exact
    // value; stock as stored, integer or real.
    EXPECT_EQ(tree_rows(picker->tree), (std::vector<Strings>{{"apple", "2.67", "2.5"},
                                                            {"Bread", "2.50", "-1.5"},
                                                            {"Tea", "50.00", "3"}}));
    // _row_ids maps tree item ids to product ids, one entry per shown row.
    EXPECT_EQ(picker->_row_ids.size(), 3u);
    // Item 2 is Tea because rows sort apple, Bread, Tea.
    EXPECT_EQ(picker->_row_ids.at(tree_items(picker->tree).at(2)), tea);
}


// A name of many lines (from a pull, or a file written elsewhere) would be drawn line by
// line over the rows below it.
TEST_F(ProductPickerTest, NamesOfManyLinesShowOnOneLineInTheirRow) {
    // Keyed by product id because the tree orders rows by name, not by insertion.
    std::map<std::string, Strings> shown;  // by product id
    int code = 0;
    // ++code gives each product a distinct barcode "1", "2" and so on. The stock 4.0 is stored as
    // a real, so "4.0" is expected.
    for (const testsupport::ManyLines& c : testsupport::texts_of_many_lines())
        shown[add_product(c.text, std::to_string(++code), 2.5, 4.0)] = {c.one_line, "2.50", "4.0"};
    auto picker = open_picker();
    ASSERT_TRUE(picker);
    ASSERT_EQ(tree_items(picker->tree).size(), shown.size());
    for (const std::string& item : tree_items(picker->tree)) {
        const std::string& id = picker->_row_ids.at(item);
        // Only the first 24 characters label a failure, so a long name does not flood the output.
        SCOPED_TRACE(shown.at(id).at(0).substr(0, 24));
        EXPECT_EQ(tree_values(picker->tree, item), shown.at(id));
    }
}
TEST_F(ProductPickerTest, EveryKeyReleaseNarrowsTheListWithTheTextAsTyped) {
    add_product("Rice 1kg", "890100", 90.0);
    add_product("Rice Flour", "890200", 60.0);
    add_product("Ricepaper", "777", 120.0);
    add_product("Lentils", "555", 1.0);
    auto picker = open_picker();
    tk::Widget search = search_entry(*picker);

    // A lowercase "r" matches "Rice", so matching ignores case. "Lentils" has no r and drops out.
    type_text(search, "r");
    EXPECT_EQ(names(*picker), (Strings{"Rice 1kg", "Rice Flour", "Ricepaper"}));
    type_text(search, "ice");
    EXPECT_EQ(names(*picker), (Strings{"Rice 1kg", "Rice Flour", "Ricepaper"}));
    type_text(search, " ");  // a trailing blank is searched for as well
    EXPECT_EQ(names(*picker), (Strings{"Rice 1kg", "Rice Flour"}));
    type_text(search, "F");
    EXPECT_EQ(names(*picker), (Strings{"Rice Flour"}));

    // Emptying the entry brings back all four products.
    empty_entry(search);
    EXPECT_EQ(names(*picker).size(), 4u);
    // "8902" occurs only in the barcode 890200. The barcode 890100 holds "8901" instead.
    type_text(search, "8902");  // barcodes match too
    EXPECT_EQ(names(*picker), (Strings{"Rice Flour"}));
    EXPECT_TRUE(picked.empty());
}

TEST_F(ProductPickerTest, KeysInTheSearchEntryRefreshButNeverPickOrClose) {
    add_product("Rice", "1", 90.0);
    add_product("Salt", "2", 30.0);
    auto picker = open_picker();
    for (const char* key : {"Return", "Escape", "Down", "Shift_L"}) {
        SCOPED_TRACE(key);
        // Reselected on every pass because the previous key press cleared the selection.
        select_rows(picker->tree, {tree_items(picker->tree).at(1)});
        press_key(search_entry(*picker), key);
        // Any key refreshes the list, and the refresh drops the selection, so a later "Add" has
        // nothing to pick.
        EXPECT_TRUE(picker->tree.call("selection").strings().empty());
        EXPECT_EQ(names(*picker), (Strings{"Rice", "Salt"}));
        EXPECT_TRUE(picker->_window.exists());
    }
    EXPECT_TRUE(picked.empty());
}

TEST_F(ProductPickerTest, AddAndDoubleClickPickTheSelectedRowOnceAndClose) {
    std::string rice = add_product("Rice", "1", 90.0);
    // Stock 0.0 makes Salt out of stock; it can still be picked.
    std::string salt = add_product("Salt", "2", 30.0, 0.0);

    // "Add" with nothing selected does nothing.
    auto picker = open_picker();
    // With no row selected, "Add" neither calls the callback nor closes the dialog.
    click(button(picker->_window, "Add"));
    EXPECT_TRUE(picked.empty());
    EXPECT_TRUE(picker->_window.exists());

    // A double-click on a row picks that row, out of stock or not.
    double_click_row(picker->tree, tree_items(picker->tree).at(1));
    EXPECT_EQ(picked, Strings{salt});
    EXPECT_FALSE(picker->_window.exists());
    // Closing releases the grab, so no window stays modal.
    EXPECT_EQ(tk::call("grab", "current").str(), "");

    picked.clear();
    picker = open_picker();
    select_rows(picker->tree, {tree_items(picker->tree).at(0)});
    click(button(picker->_window, "Add"));
    EXPECT_EQ(picked, Strings{rice});
    EXPECT_FALSE(picker->_window.exists());
}

TEST_F(ProductPickerTest, ADoubleClickOffTheRowsPicksOnlyWhatIsSelected) {
    std::string rice = add_product("Rice", "1", 90.0);
    auto picker = open_picker();
    // Below the last row: nothing selected, nothing picked.
    auto double_click_at = [&](int x, int y) {
        // Two press/release pairs make a double-click. The loop stops early if the first pair
        // already destroyed the tree, so no event goes to a dead widget.
        for (int i = 0; i < 2 && picker->tree.exists(); ++i) {
            tk::call("event", "generate", picker->tree, "<ButtonPress-1>", "-x", x, "-y", y);
            if (!picker->tree.exists()) break;
            tk::call("event", "generate", picker->tree, "<ButtonRelease-1>", "-x", x, "-y", y);
        }
        update();
    };
    // y = 200 lies below the single row, on empty tree area.
    double_click_at(40, 200);
    EXPECT_TRUE(picked.empty());
    EXPECT_TRUE(picker->_window.exists());

    // On the heading, with a row selected: that row.
    select_rows(picker->tree, {tree_items(picker->tree).at(0)});
    // y = 8 falls in the heading band above the first row.
    double_click_at(40, 8);
    EXPECT_EQ(picked, Strings{rice});
    EXPECT_FALSE(picker->_window.exists());
}

TEST_F(ProductPickerTest, ARefusedPickLeavesTheWindowOpen) {
    add_product("Rice", "1", 90.0);
    auto picker = open_picker();
    fail_pick = true;
    select_rows(picker->tree, {tree_items(picker->tree).at(0)});
    // The callback's exception does not reach the test. It is reported on stderr, which is
    // captured here to check the message.
    testing::internal::CaptureStderr();
    click(button(picker->_window, "Add"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("pick refused"), std::string::npos);
    EXPECT_TRUE(picker->_window.exists());
}

TEST_F(ProductPickerTest, ClosingTheWindowPicksNothing) {
    add_product("Rice", "1", 90.0);
    // Only a weak_ptr is kept, so its expiry shows that nothing else holds the dialog once its
    // window is gone.
    std::weak_ptr<ProductPickerDialog> watched = open_picker();
    select_rows(watched.lock()->tree, {tree_items(watched.lock()->tree).at(0)});
    tk::call("destroy", watched.lock()->_window);  // what the close box does
    update();
    EXPECT_TRUE(picked.empty());
    EXPECT_TRUE(watched.expired());
}

// A name beyond the basic plane, stored as a sync pulls it: the same emoji pasted into the
// search finds it, and its row holds Tk's own form of the name.
TEST_F(ProductPickerTest, ANameBeyondTheBasicPlaneIsFoundAndShownInTksForm) {
    add_product("Tea \xF0\x9F\x8D\xB5", "1", 50.0);  // U+1F375
    add_product("Tea", "2", 40.0);
    auto picker = open_picker();
    // The search text is given in Tcl's escaped form, not as the stored UTF-8 bytes.
    paste(search_entry(*picker), tcl_text("\\uD83C\\uDF75"));
    EXPECT_EQ(names(*picker), (Strings{"Tea \xF0\x9F\x8D\xB5"}));
    ASSERT_EQ(tree_items(picker->tree).size(), 1u);
    const tk::Obj shown = picker->tree.call("item", tree_items(picker->tree).at(0), "-values").items().at(0);
    // Byte forms are compared because the tree holds the name in Tk's own encoding, which differs
    // from the stored UTF-8.
    EXPECT_EQ(tcl_bytes(shown), tcl_bytes(tcl_text("Tea \\uD83C\\uDF75")));
}

TEST_F(ProductPickerTest, NamesShowLiterally) {
    // The marker path must still be absent at the end, after the names are shown and searched.
    // This checks that no name is run as Tcl code.
    fs::path marker = dir_.path() / "ran";
    std::string tricky = tcl_special_name(marker);
    std::string bengali = BENGALI_NAME;
    add_product(tricky, "1", 10.0);
    add_product(bengali, "2", 68.0);
    // A lone brace checks that unbalanced Tcl list syntax is shown as it is.
    add_product("{", "3", 1.0);
    auto picker = open_picker();
    Strings shown = names(*picker);
    std::sort(shown.begin(), shown.end());
    Strings stored{tricky, bengali, "{"};
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(shown, stored);
    type_text(search_entry(*picker), "[");
    // Only the tricky name contains "[", so searching for it leaves that one row.
    EXPECT_EQ(names(*picker), Strings{tricky});
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
