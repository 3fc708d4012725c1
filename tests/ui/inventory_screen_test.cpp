// The "Inventory" tab over a real database: the list, its search and low-stock marking,
// and the four actions, driven through the screen's own buttons, keys and dialogs.
#include "app/ui/inventory_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/db/repositories/products.h"
#include "app/db/repositories/stock.h"
#include "app/ui/styles.h"
#include "tests/ui/back_office_fixture.h"

namespace {

namespace tk = app::ui::tk;
namespace products = app::db::repositories::products;
namespace stock = app::db::repositories::stock;
using app::db::Value;
using Strings = std::vector<std::string>;

// Fixture for the Inventory tab. It adds only the check for the box every action shows when no
// stored product is selected.
class InventoryScreenTest : public testsupport::BackOfficeTest {
protected:
    // The one "Select a product first." box, and nothing else, since the last clear.
    void expect_select_first() {
        // An ASSERT here returns from this helper only, so the calling test goes on with its next
        // step.
        ASSERT_EQ(message_boxes().size(), 1u);
        EXPECT_EQ(message_boxes()[0].icon, "info");
        EXPECT_EQ(message_boxes()[0].title, "Select a product");
        EXPECT_EQ(message_boxes()[0].message, "Select a product first.");
        EXPECT_TRUE(message_boxes()[0].parent.empty());
        // Clearing the recorded boxes lets the next call see only the box from the next action.
        clear_message_boxes();
    }
};

TEST_F(InventoryScreenTest, SearchBarButtonsAndTableAreLaidOutInOrder) {
    auto screen = open_inventory();
    EXPECT_EQ(option(*screen, "-padding"), "12");
    // The search bar is the screen's first child, packed across the top with 8 below it.
    tk::Widget bar = screen->children().at(0);
    EXPECT_EQ(placement(bar, "-fill"), "x");
    EXPECT_EQ(placement(bar, "-pady"), "0 8");

    Strings texts, padx;
    for (const tk::Widget& w : bar.children()) {
        texts.push_back(tk::call("winfo", "class", w).str() + ":" +
                        (tk::call("winfo", "class", w).str() == "TEntry" ? option(w, "-width") : option(w, "-text")));
        padx.push_back(placement(w, "-padx"));
        EXPECT_EQ(placement(w, "-side"), "left");
    }
    EXPECT_EQ(texts, (Strings{"TLabel:Search", "TEntry:30", "TButton:New Product", "TButton:Adjust Stock",
                              "TButton:Edit", "TButton:Deactivate"}));
    // Horizontal padding per child in bar order. Only the entry ("6 12") and the buttons after the
    // first ("6") are spaced from their neighbours.
    EXPECT_EQ(padx, (Strings{"0", "6 12", "0", "6", "0", "6"}));
    EXPECT_EQ(option(button(*screen, "New Product"), "-style"), "Brand.TButton");
    for (const char* plain : {"Adjust Stock", "Edit", "Deactivate"}) EXPECT_EQ(option(button(*screen, plain), "-style"), "");
    // The search entry is the bar's second child.
    EXPECT_EQ(search_entry(*screen), bar.children().at(1));

    // Widths as set, before the shown table stretches its columns over the free width.
    app::ui::InventoryScreen unshown(root());
    Strings widths;
    // These widths come from a screen that is never packed, so its columns keep their configured
    // widths.
    for (const std::string& column : unshown.tree.cget("-columns").strings())
        widths.push_back(unshown.tree.call("column", column, "-width").str());
    EXPECT_EQ(widths, (Strings{"220", "140", "80", "100", "100", "90"}));

    tk::Widget tree = screen->tree;
    EXPECT_EQ(option(tree, "-show"), "headings");
    EXPECT_EQ(placement(tree, "-fill"), "both");
    EXPECT_EQ(placement(tree, "-expand"), "1");
    Strings headings;
    for (const std::string& column : tree.cget("-columns").strings()) {
        headings.push_back(column + "|" + tree.call("heading", column, "-text").str() + "|" +
                           tree.call("heading", column, "-anchor").str() + tree.call("column", column, "-anchor").str());
    }
    EXPECT_EQ(headings, (Strings{"name|Name|ww", "barcode|Barcode|ww", "unit|Unit|ww", "cost|Cost Price|ww",
                                 "price|Sell Price|ww", "stock|Stock|ww"}));
    // Rows carrying the low_stock tag are drawn in the theme's red.
    EXPECT_EQ(tree.call("tag", "configure", "low_stock", "-foreground").str(), app::ui::RED_600);
    // Every action goes through the buttons: the table binds nothing of its own.
    EXPECT_EQ(tk::call("bind", tree).str(), "");
}

TEST_F(InventoryScreenTest, RowsShowTheStoredValuesAndAtOrBelowTheThresholdIsRed) {
    struct Case {
        const char* name;
        Value stock;
        Value threshold;
        const char* shown;
        bool red;
    };
    const std::vector<Case> cases = {
        {"A equal", Value(5.0), Value(5.0), "5.0", true},
        {"B zero of zero", Value(0.0), Value(0.0), "0.0", true},
        {"C above", Value(5.5), Value(5.0), "5.5", false},
        {"D negative", Value(-2.0), Value(0.0), "-2.0", true},
        {"E negative above a lower threshold", Value(-2.0), Value(-3.0), "-2.0", false},
        {"F integer stock", Value(20), Value(5), "20", false},
        {"G integer equal", Value(3), Value(3.0), "3", true},
        {"H two and a half", Value(2.5), Value(1.0), "2.5", false},
    };
    Strings ids;
    for (const Case& c : cases) {
        // The stock and threshold given to stored are overwritten with the case's exact Value, so
        // integers stay integers in the file. Cost 1234.5 and price -5 are the same for every
        // case.
        ids.push_back(stored(c.name, 0, 0, std::nullopt, 1234.5, -5));
        write("UPDATE products SET stock_qty = ?, low_stock_threshold = ? WHERE id = ?",
              {c.stock, c.threshold, ids.back()});
    }
    stored("I with barcode", 1, 0, "8901", 10, 12);
    auto screen = open_inventory();

    std::vector<std::vector<std::string>> rows = tree_rows(screen->tree);
    // Names start with A to I, so the table's name order matches the order of the cases.
    ASSERT_EQ(rows.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Money shows with the taka sign, thousands grouping and two decimals, and a negative
        // price keeps its minus after the sign. Stock shows as stored.
        EXPECT_EQ(rows[i], (Strings{cases[i].name, "", "pcs", "৳1,234.50", "৳-5.00", cases[i].shown}));
        std::string item = tree_items(screen->tree)[i];
        EXPECT_EQ(tree_row_foreground(screen->tree, item), cases[i].red ? app::ui::RED_600 : "");
        // _row_ids maps each table item to the product id it was filled from.
        EXPECT_EQ(screen->_row_ids.at(item), ids[i]);
    }
    EXPECT_EQ(rows.back(), (Strings{"I with barcode", "8901", "pcs", "৳10.00", "৳12.00", "1.0"}));
    EXPECT_EQ(screen->_row_ids.size(), cases.size() + 1);

    // Figures that are no numbers (a hand-edited file) show as stored and stop nothing.
    write("UPDATE products SET stock_qty = 'lots', cost_price = 'n/a' WHERE id = ?", {ids[0]});
    screen->_refresh();
    // The text values appear as stored, without the currency format.
    EXPECT_EQ(tree_rows(screen->tree).at(0), (Strings{"A equal", "", "pcs", "n/a", "৳-5.00", "lots"}));
    // A stock of 'lots' is not marked red.
    EXPECT_EQ(tree_row_foreground(screen->tree, tree_items(screen->tree).at(0)), "");
    EXPECT_EQ(tree_items(screen->tree).size(), cases.size() + 1);
}


// A name, barcode or unit of many lines (from a pull, or a file written elsewhere) would
// be drawn line by line over the rows below it.
TEST_F(InventoryScreenTest, StoredTextsOfManyLinesShowOnOneLineInTheirRow) {
    // Expected rows are keyed by product id, because the table's order need not be the order of
    // creation.
    std::map<std::string, Strings> shown;  // by product id
    for (const testsupport::ManyLines& c : testsupport::texts_of_many_lines()) {
        // Each text is stored as the name, and with a "B " or "U " prefix as the barcode and the
        // unit, so all three columns are checked.
        const std::string id = products::create_product(c.text, "B " + c.text, "U " + c.text, 1.0, 2.0, 3.0, 0.0);
        shown[id] = {c.one_line, "B " + c.one_line, "U " + c.one_line, "৳1.00", "৳2.00", "3.0"};
    }
    auto screen = open_inventory();
    ASSERT_EQ(tree_items(screen->tree).size(), shown.size());
    for (const std::string& item : tree_items(screen->tree)) {
        const std::string& id = screen->_row_ids.at(item);
        SCOPED_TRACE(shown.at(id).at(0).substr(0, 24));
        EXPECT_EQ(tree_values(screen->tree, item), shown.at(id));
    }
    // Typed into the search, a word of the name still finds it.
    type_text(search_entry(*screen), "Store");
    // Only the names matching "Store" are listed.
    EXPECT_EQ(listed_names(*screen), (Strings{"Rahim Store", "Rahim Store Ltd"}));
}
TEST_F(InventoryScreenTest, EveryKeyReleaseFiltersByTheTextAsTypedAndDeletingItBringsAllBack) {
    stored("Rice", 10, 1, "111");
    stored("Red Lentils", 10, 1, "222");
    stored("Soap bar", 10, 1);
    stored("X", 10, 1);
    std::string gone = stored("Rice old", 10, 1);
    // The deactivated product never shows: not in the full list, and not when "ri" would match it.
    products::deactivate_product(gone);
    auto screen = open_inventory();
    EXPECT_EQ(listed_names(*screen), (Strings{"Red Lentils", "Rice", "Soap bar", "X"}));
    tk::Widget entry = search_entry(*screen);

    type_text(entry, "ri");  // letters fold, inactive products stay out
    EXPECT_EQ(listed_names(*screen), (Strings{"Rice"}));
    type_text(entry, "zz");
    EXPECT_TRUE(listed_names(*screen).empty());
    // Four BackSpaces remove "rizz". Each key release reloads, and the empty search lists every
    // active product again.
    for (int i = 0; i < 4; ++i) press_key(entry, "BackSpace");
    EXPECT_EQ(listed_names(*screen), (Strings{"Red Lentils", "Rice", "Soap bar", "X"}));

    type_text(entry, "22");  // the barcode matches too
    EXPECT_EQ(listed_names(*screen), (Strings{"Red Lentils"}));
    type_over(entry, " ");  // a blank is searched as typed, not trimmed
    // Only names with a space match.
    EXPECT_EQ(listed_names(*screen), (Strings{"Red Lentils", "Soap bar"}));
    type_over(entry, "_");  // one character of anything: every product with a name
    EXPECT_EQ(listed_names(*screen), (Strings{"Red Lentils", "Rice", "Soap bar", "X"}));
    // The % matches any run of characters, so "S%b" finds "Soap bar". The variable keeps the text
    // as typed.
    type_over(entry, "S%b");
    EXPECT_EQ(listed_names(*screen), (Strings{"Soap bar"}));
    EXPECT_EQ(screen->search_var.get(), "S%b");

    // Text that arrives without a key release (pasted with the mouse) reloads nothing yet.
    entry.call("delete", 0, "end");
    update();
    EXPECT_EQ(listed_names(*screen), (Strings{"Soap bar"}));
    // The next key release, even of Shift alone, reloads with the now empty search.
    press_key(entry, "Shift_L");
    EXPECT_EQ(listed_names(*screen).size(), 4u);
}

TEST_F(InventoryScreenTest, ActionsWithoutAStoredSelectedProductOnlyAskForOne) {
    auto screen = open_inventory();
    // With no rows there is nothing selected, so each action only shows the box.
    EXPECT_TRUE(tree_items(screen->tree).empty());
    for (const char* action : {"Edit", "Deactivate", "Adjust Stock"}) {
        SCOPED_TRACE(action);
        click(button(*screen, action));
        expect_select_first();
        EXPECT_TRUE(toplevels().empty());
    }

    // A row whose product has gone from the file since the list was filled.
    std::string id = stored("Tea", 3, 1);
    screen->_refresh();
    // The row stays in the table while its product is removed from the file behind the screen.
    write("DELETE FROM products WHERE id = ?", {id});
    // With that row selected, each action still only asks for a selection and opens no dialog.
    select_rows(screen->tree, tree_items(screen->tree));
    for (const char* action : {"Edit", "Deactivate", "Adjust Stock"}) {
        SCOPED_TRACE(action);
        click(button(*screen, action));
        expect_select_first();
        EXPECT_TRUE(toplevels().empty());
    }
}

TEST_F(InventoryScreenTest, DeactivationAsksFirstAndYesTakesTheRowOutKeepingTheSearch) {
    std::string tea = stored("Tea 'Gold'", 3, 1);
    std::string other = stored("Tea leaf", 3, 1);
    // Marked synced so dirty starts at 0, and the deactivation can be seen setting it.
    products::mark_synced(std::vector<std::string>{tea, other});
    auto screen = open_inventory();
    // The search "tea" is set before the action, so the test can check it survives the reload.
    type_text(search_entry(*screen), "tea");
    select_rows(screen->tree, {item_named(*screen, "Tea 'Gold'")});

    // Queued answers are given to the next boxes in turn.
    answer_message_boxes({"no"});
    click(button(*screen, "Deactivate"));
    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].icon, "question");
    EXPECT_EQ(message_boxes()[0].type, "yesno");
    EXPECT_EQ(message_boxes()[0].title, "Confirm");
    // The name is quoted as stored; its own quotes are kept unchanged.
    EXPECT_EQ(message_boxes()[0].message, "Deactivate 'Tea 'Gold''?");
    EXPECT_EQ(product_row(tea)["is_active"], Value(1));
    EXPECT_EQ(product_row(tea)["dirty"], Value(0));
    EXPECT_EQ(listed_names(*screen), (Strings{"Tea 'Gold'", "Tea leaf"}));
    // A "no" changes nothing: the row stays active, unflagged, listed and selected.
    EXPECT_EQ(screen->tree.call("selection").strings().size(), 1u);

    clear_message_boxes();
    answer_message_boxes({"yes"});
    click(button(*screen, "Deactivate"));
    EXPECT_EQ(product_row(tea)["is_active"], Value(0));
    EXPECT_EQ(product_row(tea)["dirty"], Value(1)) << "the push must tell the server";
    EXPECT_EQ(listed_names(*screen), (Strings{"Tea leaf"}));
    EXPECT_EQ(screen->search_var.get(), "tea");
    // The reload after "yes" drops the selection along with the row.
    EXPECT_TRUE(screen->tree.call("selection").strings().empty());
}

// The main window closed with its close button while the question waits: whatever the
// answer, nothing is deactivated and nothing more happens.
TEST_F(InventoryScreenTest, TheMainWindowClosedWhileTheQuestionWaitsDeactivatesNothing) {
    std::string tea = stored("Tea", 3, 1);
    products::mark_synced(std::vector<std::string>{tea});
    auto screen = open_inventory();
    select_rows(screen->tree, {item_named(*screen, "Tea")});
    // These steps end with Tk no longer alive, and they run through in_child_process.
    in_child_process([&] {
        answer_message_boxes({"yes"});
        // Runs while the confirm box is shown and closes the main window under it. The queued
        // "yes" is then the box's answer.
        while_message_box_open([] { close_by_window_manager(root()); });
        testing::internal::CaptureStderr();
        click(button(*screen, "Deactivate"));
        // Nothing may be printed once the window has gone, and the product must stay active and
        // unflagged.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(message_boxes().size(), 1u);
        EXPECT_EQ(message_boxes()[0].title, "Confirm");
        EXPECT_FALSE(tk::alive());
        EXPECT_EQ(product_row(tea)["is_active"], Value(1));
        EXPECT_EQ(product_row(tea)["dirty"], Value(0));
    });
}

TEST_F(InventoryScreenTest, ANameOfAnyLengthStaysWholeAndItsQuestionAndDialogsStayOnTheScreen) {
    const std::string prompt_end = "'s stock change by?\n(Use a negative number to reduce it, e.g. -5)";
    for (const std::string& name : testsupport::long_texts()) {
        SCOPED_TRACE(name.substr(0, 24));
        clear_message_boxes();
        // Each name gets its own product and a new screen, which is reset at the end of the pass.
        std::string id = stored(name, 10.0, 2.0);
        auto screen = open_inventory();
        EXPECT_TRUE(within_screen(root()));

        select_rows(screen->tree, {item_named(*screen, name)});
        answer_message_boxes({"no"});
        click(button(*screen, "Deactivate"));
        ASSERT_EQ(message_boxes().size(), 1u);
        const std::string& question = message_boxes()[0].message;
        // The question keeps the name's first 30 characters and its last 6, with an ellipsis
        // between them. The whole question is shorter than a quarter of the name, so the middle
        // was cut.
        EXPECT_EQ(question.rfind("Deactivate '" + name.substr(0, 30), 0), 0u) << question.substr(0, 100);
        EXPECT_TRUE(question.ends_with(name.substr(name.size() - 6) + "'?")) << question.substr(question.size() - 100);
        EXPECT_NE(question.find("\u2026"), std::string::npos);
        EXPECT_LT(question.size(), name.size() / 4);
        EXPECT_EQ(product_row(id)["is_active"], Value(1));

        // The stock prompt quotes the name, cut to keep its question and the window on the screen.
        click(button(*screen, "Adjust Stock"));
        tk::Widget prompt = window_titled("Adjust Stock");
        EXPECT_TRUE(within_screen(prompt));
        EXPECT_TRUE(shown_whole(button(prompt, "OK")));
        const std::string asked = text_of(of_class(prompt, "TLabel").at(0));
        EXPECT_EQ(asked.rfind("How much should '" + name.substr(0, 30), 0), 0u) << asked.substr(0, 100);
        EXPECT_TRUE(asked.ends_with(prompt_end)) << asked.substr(asked.size() - 100);
        EXPECT_NE(asked.find("\u2026"), std::string::npos);
        // The stock was 10, so adding 5 stores 15.0.
        type_text(prompt_entry(), "5");
        press_key(prompt_entry(), "Return");
        EXPECT_EQ(product_row(id)["stock_qty"], Value(15.0));

        // The form shows the name whole and stores it unchanged.
        select_rows(screen->tree, {item_named(*screen, name)});
        click(button(*screen, "Edit"));
        tk::Widget form = window_titled("Edit Product");
        EXPECT_TRUE(within_screen(form));
        // form_entry(form, 0) is the name field. The name is shown there whole, although the
        // question cut it.
        EXPECT_TRUE(text_of(form_entry(form, 0)) == name);
        invoke(button(form, "Save"));
        EXPECT_FALSE(form.exists());
        EXPECT_TRUE(product_row(id)["name"] == Value(name));
        // After the save the list still holds every product, so no row was lost or doubled.
        EXPECT_EQ(listed_names(*screen).size(), products::list_products("").size());
        EXPECT_EQ(tree_values(screen->tree, item_named(*screen, name)).at(5), "15.0");
        // The screen is dropped and the events run, so the next name's screen is the only one.
        screen.reset();
        update();
    }
}

TEST_F(InventoryScreenTest, AStockChangeIsStoredWithItsMovementAndTheListReloads) {
    std::string tea = stored("Tea", 1, 0);
    std::string salt = stored("Salt", 1, 0);
    products::mark_synced(std::vector<std::string>{tea, salt});
    auto screen = open_inventory();

    select_rows(screen->tree, {item_named(*screen, "Tea")});
    click(button(*screen, "Adjust Stock"));
    tk::Widget prompt = window_titled("Adjust Stock");
    // The prompt is transient for the main window, holds the grab and has its entry focused.
    EXPECT_EQ(tk::call("wm", "transient", prompt).str(), ".");
    EXPECT_EQ(tk::call("grab", "current").str(), prompt.path());
    EXPECT_EQ(focused(prompt), prompt_entry());
    EXPECT_EQ(text_of(of_class(prompt, "TLabel").at(0)),
              "How much should 'Tea's stock change by?\n(Use a negative number to reduce it, e.g. -5)");
    type_text(prompt_entry(), "-3");
    // 1 plus -3 stores -2.0.
    press_key(prompt_entry(), "Return");
    EXPECT_TRUE(toplevels().empty());

    EXPECT_EQ(product_row(tea)["stock_qty"], Value(-2.0));
    EXPECT_EQ(product_row(tea)["dirty"], Value(1));
    app::db::Rows moves = movements(tea);
    ASSERT_EQ(moves.size(), 1u);
    // A decrease is recorded as type ADJUSTMENT, with its size 3.0 as a positive qty and no
    // reference.
    EXPECT_EQ(moves[0]["type"], Value("ADJUSTMENT"));
    EXPECT_EQ(moves[0]["qty"], Value(3.0));
    EXPECT_EQ(moves[0]["reason"], Value("manual adjustment"));
    EXPECT_TRUE(moves[0]["reference"].is_null());
    EXPECT_EQ(tree_values(screen->tree, item_named(*screen, "Tea")).at(5), "-2.0");
    // At -2 the stock is below its threshold of 0, so the reloaded row is red.
    EXPECT_EQ(tree_row_foreground(screen->tree, item_named(*screen, "Tea")), app::ui::RED_600);
    EXPECT_TRUE(screen->tree.call("selection").strings().empty());

    // With both rows selected the topmost one (Salt) changes; OK clicked with the mouse.
    select_rows(screen->tree, tree_items(screen->tree));
    click(button(*screen, "Adjust Stock"));
    type_text(prompt_entry(), "2.5");
    // Salt goes from 1 to 3.5. An increase is recorded as type IN, with qty 2.5.
    click(button(window_titled("Adjust Stock"), "OK"));
    EXPECT_EQ(product_row(salt)["stock_qty"], Value(3.5));
    moves = movements(salt);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0]["type"], Value("IN"));
    EXPECT_EQ(moves[0]["qty"], Value(2.5));
    // Tea keeps its single movement, so only the topmost selected row changed.
    EXPECT_EQ(movements(tea).size(), 1u);
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(InventoryScreenTest, ZeroOrACancelledPromptStoresNothingAndKeepsTheSelection) {
    std::string tea = stored("Tea", 1, 0);
    products::mark_synced(std::vector<std::string>{tea});
    auto screen = open_inventory();
    std::string item = item_named(*screen, "Tea");

    // Each way opens the prompt with 5 typed and leaves without a change. Zero is retyped over the
    // 5 and sent with Return. The update at the end runs any destroy events.
    auto cancel_by = [&](const char* how) {
        select_rows(screen->tree, {item});
        click(button(*screen, "Adjust Stock"));
        type_text(prompt_entry(), "5");
        std::string way = how;
        if (way == "Escape") press_key(prompt_entry(), "Escape");
        if (way == "Cancel") click(button(window_titled("Adjust Stock"), "Cancel"));
        if (way == "close box") window_titled("Adjust Stock").destroy();
        if (way == "zero") {
            type_over(prompt_entry(), "0");
            press_key(prompt_entry(), "Return");
        }
        update();
    };
    for (const char* how : {"Escape", "Cancel", "close box", "zero"}) {
        SCOPED_TRACE(how);
        cancel_by(how);
        EXPECT_TRUE(toplevels().empty());
        EXPECT_EQ(product_row(tea)["stock_qty"], Value(1.0));
        EXPECT_EQ(product_row(tea)["dirty"], Value(0));
        EXPECT_TRUE(movements(tea).empty());
        // The selection is the same item, so the table was not reloaded.
        EXPECT_EQ(screen->tree.call("selection").strings(), (Strings{item})) << "the list was not reloaded";
    }
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(InventoryScreenTest, ThePromptRefusesTextThatIsNoNumberAndWaitsForAnother) {
    std::string tea = stored("Tea", 1, 0);
    auto screen = open_inventory();
    select_rows(screen->tree, {item_named(*screen, "Tea")});
    click(button(*screen, "Adjust Stock"));
    // Each text is refused: letters, a number too large for a double, a comma as the decimal mark,
    // an underscore between digits, an empty field and a currency sign.
    for (const char* text : {"abc", "1e999", "1,5", "1_000", "", "৳5"}) {
        SCOPED_TRACE(text);
        clear_message_boxes();
        type_over(prompt_entry(), text);
        press_key(prompt_entry(), "Return");
        ASSERT_EQ(message_boxes().size(), 1u);
        EXPECT_EQ(message_boxes()[0].icon, "warning");
        EXPECT_EQ(message_boxes()[0].title, "Not a number");
        EXPECT_EQ(message_boxes()[0].message, "Enter a number, for example -5 or 2.5.");
        ASSERT_EQ(windows_titled("Adjust Stock").size(), 1u) << "the prompt stays for another try";
        // The refused text stays in the entry.
        EXPECT_EQ(text_of(prompt_entry()), text);
    }
    // The refused text is selected: what is typed next replaces it.
    clear_message_boxes();
    // Blanks around the text are allowed and 1e1 is read as 10, so 1 becomes 11.0. KP_Enter
    // submits just as Return does.
    type_text(prompt_entry(), " 1e1 ");
    press_key(prompt_entry(), "KP_Enter");
    EXPECT_TRUE(toplevels().empty());
    EXPECT_EQ(product_row(tea)["stock_qty"], Value(11.0));
    EXPECT_EQ(movements(tea).size(), 1u);
    EXPECT_TRUE(message_boxes().empty());
}

// While the box about a refused number waits for its answer, the user closes the prompt
// with its close button, or the whole main window with its own: the prompt goes under
// the box, and once the box is answered nothing more happens and nothing is stored.
TEST_F(InventoryScreenTest, APromptClosedWhileItsNotANumberBoxIsOpenEndsQuietly) {
    std::string tea = stored("Tea", 1, 0);
    products::mark_synced(std::vector<std::string>{tea});
    auto screen = open_inventory();

    // Types "abc" and sends Return. While the "Not a number" box is open, either the prompt or the
    // main window is closed, and it is recorded whether the prompt was already gone under the box.
    auto refuse_and_close = [&](bool main_window) {
        select_rows(screen->tree, {item_named(*screen, "Tea")});
        click(button(*screen, "Adjust Stock"));
        tk::Widget prompt = window_titled("Adjust Stock");
        tk::Widget entry = prompt_entry();
        type_text(entry, "abc");
        bool closed_under_the_box = false;
        while_message_box_open([&] {
            close_by_window_manager(main_window ? root() : prompt);
            closed_under_the_box = !prompt.exists();
        });
        testing::internal::CaptureStderr();
        press_key(entry, "Return");
        // Nothing may be printed after the box is answered, and no stock change or movement may be
        // stored.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(closed_under_the_box);
        ASSERT_EQ(message_boxes().size(), 1u);
        EXPECT_EQ(message_boxes()[0].title, "Not a number");
        EXPECT_FALSE(prompt.exists());
        EXPECT_EQ(product_row(tea)["stock_qty"], Value(1.0));
        EXPECT_EQ(product_row(tea)["dirty"], Value(0));
        EXPECT_TRUE(movements(tea).empty());
    };

    refuse_and_close(false);
    EXPECT_TRUE(toplevels().empty());
    // No grab is left behind by the closed prompt.
    EXPECT_EQ(tk::call("grab", "current").str(), "");
    // The screen goes on as before: the next change is stored.
    clear_message_boxes();
    // 1 plus 2 gives 3.0, so the screen still works after the closed prompt.
    adjust(*screen, "2");
    EXPECT_EQ(product_row(tea)["stock_qty"], Value(3.0));
    EXPECT_TRUE(message_boxes().empty());

    // Resets the stock, the dirty flag and the movements before the main-window run.
    write("UPDATE products SET stock_qty = 1.0, dirty = 0 WHERE id = ?", {tea});
    write("DELETE FROM stock_movements");
    clear_message_boxes();
    // This run closes the main window, and it goes through in_child_process.
    in_child_process([&] { refuse_and_close(true); });
}

TEST_F(InventoryScreenTest, AMovementThatCannotBeStoredTakesTheStockChangeBackWithIt) {
    std::string tea = stored("Tea", 4, 0);
    products::mark_synced(std::vector<std::string>{tea});
    auto screen = open_inventory();
    std::string item = item_named(*screen, "Tea");
    // The temporary trigger aborts every insert into stock_movements with "disk full".
    write("CREATE TEMP TRIGGER refuse_movements BEFORE INSERT ON stock_movements "
          "BEGIN SELECT RAISE(ABORT, 'disk full'); END");

    select_rows(screen->tree, {item});
    testing::internal::CaptureStderr();
    // Stock 4 with -3 would be 1. The expected 4.0 and dirty 0 mean the stock change is not kept
    // without its movement. The error goes to stderr, not to a box.
    adjust(*screen, "-3");
    std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("disk full"), std::string::npos) << reported;
    EXPECT_TRUE(message_boxes().empty());
    EXPECT_TRUE(toplevels().empty());
    EXPECT_EQ(product_row(tea)["stock_qty"], Value(4.0));
    EXPECT_EQ(product_row(tea)["dirty"], Value(0));
    EXPECT_TRUE(movements(tea).empty());
    EXPECT_EQ(tree_values(screen->tree, item).at(5), "4.0");
    // The selection is the same item, so the table was not reloaded.
    EXPECT_EQ(screen->tree.call("selection").strings(), (Strings{item})) << "the failed action reloads nothing";
}

TEST_F(InventoryScreenTest, AStockThatWouldNoLongerBeAFiniteNumberIsRefusedWithABoxAndNothingStored) {
    std::string tea = stored("Tea", 1e308, 0);
    products::mark_synced(std::vector<std::string>{tea});
    auto screen = open_inventory();
    std::string item = item_named(*screen, "Tea");

    select_rows(screen->tree, {item});
    // 1e308 plus 1e308 is beyond a finite double, so the change is refused with an error box.
    adjust(*screen, "1e308");
    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].icon, "error");
    EXPECT_EQ(message_boxes()[0].title, "Stock not changed");
    EXPECT_EQ(message_boxes()[0].message, "The stock change is too large to be stored.");
    EXPECT_TRUE(toplevels().empty());
    EXPECT_EQ(product_row(tea)["stock_qty"], Value(1e308));
    EXPECT_EQ(product_row(tea)["dirty"], Value(0));
    EXPECT_TRUE(movements(tea).empty());
    EXPECT_EQ(screen->tree.call("selection").strings(), (Strings{item})) << "the failed action reloads nothing";

    // A change that keeps the stock finite still goes through.
    clear_message_boxes();
    // 1e308 plus -1e308 is 0.0, which is finite, so it is stored with its movement.
    adjust(*screen, "-1e308");
    EXPECT_TRUE(message_boxes().empty());
    EXPECT_EQ(product_row(tea)["stock_qty"], Value(0.0));
    EXPECT_EQ(movements(tea).size(), 1u);
}

TEST_F(InventoryScreenTest, NewAndEditOpenTheFormAndASaveReloadsTheListWithItsSearch) {
    std::string tea = stored("Tea", 3, 1, "111");
    products::mark_synced(std::vector<std::string>{tea});
    auto screen = open_inventory();
    // The search "t" stays set across both saves.
    type_text(search_entry(*screen), "t");

    click(button(*screen, "New Product"));
    tk::Widget form = window_titled("New Product");
    // The product form is made inside the inventory screen.
    EXPECT_EQ(tk::call("winfo", "parent", form).str(), screen->path());
    type_text(form_entry(form, 0), "Toast");
    click(button(form, "Save"));
    EXPECT_TRUE(toplevels().empty());
    // The new product appears because it matches the search "t".
    EXPECT_EQ(listed_names(*screen), (Strings{"Tea", "Toast"}));

    select_rows(screen->tree, {item_named(*screen, "Tea")});
    write("UPDATE products SET sell_price = 99.0 WHERE id = ?", {tea});  // the form reads the row afresh
    click(button(*screen, "Edit"));
    form = window_titled("Edit Product");
    // form_entry(form, 4) is the sell price field.
    EXPECT_EQ(text_of(form_entry(form, 4)), "99.0");
    type_over(form_entry(form, 0), "Tea leaf");
    click(button(form, "Save"));
    EXPECT_EQ(listed_names(*screen), (Strings{"Tea leaf", "Toast"}));
    EXPECT_EQ(screen->search_var.get(), "t");

    // The edit is flagged for the next push: it is among the products the push sends.
    Strings dirty;
    // Tea was marked synced before the edit, so the edit is what puts it among the dirty products;
    // Toast is new.
    for (const app::db::Row& row : products::list_dirty()) dirty.push_back(row["name"].as_text());
    std::sort(dirty.begin(), dirty.end());
    EXPECT_EQ(dirty, (Strings{"Tea leaf", "Toast"}));
}

}  // namespace
