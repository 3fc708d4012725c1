// The main window, built in this process on a fresh data directory.
#include "app/ui/app_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/config.h"
#include "app/db/database.h"
#include "app/db/repositories/customers.h"
#include "app/db/repositories/products.h"
#include "app/db/repositories/sales.h"
#include "app/ui/styles.h"
#include "tests/support/tk_fixture.h"
#include "tests/ui/counter_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace tk = app::ui::tk;
using app::ui::AppWindow;
using testsupport::TkTest;

// Runs on the shared Tk interpreter with a fresh data directory; the helpers find the header cells
// and the notebook by their place in the window's layout.
class AppWindowTest : public TkTest {
protected:
    // The header's widgets by grid column: 0 shop name, 1 status, 2 and 3 the buttons.
    static tk::Widget header_cell(const AppWindow& window, int column) {
        // The header frame is the container's grid slave at row 0, column 0; the asked cell is
        // that frame's slave in row 0 at the given column.
        tk::Widget header(tk::call("grid", "slaves", window.container, "-row", 0, "-column", 0).str());
        return tk::Widget(tk::call("grid", "slaves", header, "-row", 0, "-column", column).str());
    }
    // The notebook is the body's first child; at throws if the body has no children.
    static tk::Widget notebook(const AppWindow& window) { return window.body.children().at(0); }
};

// The window opens at 1100x700 with the program's name as its title, and a geometry request of
// 500x400 is clamped to the 900x600 minimum.
TEST_F(AppWindowTest, OpensAt1100x700AndCannotShrinkBelow900x600) {
    AppWindow window;
    update();
    EXPECT_EQ(tk::call("wm", "title", window).str(), "Quorvel POS");
    EXPECT_EQ(tk::call("winfo", "width", window).to_int(), 1100);
    EXPECT_EQ(tk::call("winfo", "height", window).to_int(), 700);
    EXPECT_EQ(tk::call("wm", "minsize", window).strings(), (std::vector<std::string>{"900", "600"}));
    tk::call("wm", "geometry", window, "500x400");
    update();
    EXPECT_EQ(tk::call("winfo", "width", window).to_int(), 900);
    EXPECT_EQ(tk::call("winfo", "height", window).to_int(), 600);
}

TEST_F(AppWindowTest, HeaderShowsTheStoredShopNameOnce) {
    struct Case {
        std::optional<std::string> stored;  // none: no row at all
        std::string shown;
    };
    // If the bracketed Tcl command in the last case were evaluated, it would create this file.
    fs::path marker = dir_.path() / "x";
    // No stored row falls back to the program's name, an empty stored name shows empty rather than
    // the fallback, and a name full of Tcl's special characters shows character for character.
    std::vector<Case> cases = {{std::nullopt, "Quorvel POS"},
                               {"", ""},
                               {"Rahim Store", "Rahim Store"},
                               {"[exec touch " + marker.string() + "] {$a\\", "[exec touch " + marker.string() + "] {$a\\"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        if (c.stored) {
            // The row is set or removed before each window is built, because the name is read when
            // the window is constructed.
            app::db::set_config("shop_name", *c.stored);
        } else {
            app::db::delete_config("shop_name");
        }
        AppWindow window;
        update();
        tk::Widget name = header_cell(window, 0);
        EXPECT_EQ(text_of(name), c.shown);
        EXPECT_EQ(option(name, "-style"), "Header.TLabel");
        EXPECT_EQ(tk::call("wm", "title", window).str(), "Quorvel POS");
        // Read once: a later change shows only in a new window.
        app::db::set_config("shop_name", "Changed Later");
        update();
        EXPECT_EQ(text_of(name), c.shown);
    }
    // The marker never appears, so no stored name was run as a Tcl command.
    EXPECT_FALSE(fs::exists(marker));
}

// Each very long text serves as shop name, product name, customer name and sync error at once. On
// every tab the window must ask for no more than the screen holds and keep both header buttons
// whole. Each text must be listed exactly once in the inventory and in the customer combobox, and
// the stored values must read back unchanged.
TEST_F(AppWindowTest, AShopNameAndASyncStatusOfAnyLengthKeepTheWindowAndItsButtonsOnTheScreen) {
    namespace customers = app::db::repositories::customers;
    namespace products = app::db::repositories::products;
    for (const std::string& text : testsupport::long_texts()) {
        SCOPED_TRACE(text.substr(0, 24));
        app::db::set_config("shop_name", text);
        // The product has no barcode; the returned id is used at the end to read the stored name
        // back.
        std::string product = products::create_product(text, std::nullopt, "pcs", 30.0, 42.0, 10.0, 2.0);
        customers::create_customer(text);
        AppWindow window;
        update();
        tk::Widget name = header_cell(window, 0);
        tk::Widget status = header_cell(window, 1);
        EXPECT_TRUE(text_of(name) == text);
        EXPECT_TRUE(within_screen(root()));
        EXPECT_TRUE(shown_whole(header_cell(window, 2)));
        EXPECT_TRUE(shown_whole(window.sync_button));

        // An error text of the server's, as long, in the status.
        window._handle_sync_result(app::api::sync::SyncResult{.ok = false, .error = text});
        update();
        // The failed result's error text is exactly what the status label shows.
        EXPECT_TRUE(text_of(status) == text);
        EXPECT_TRUE(within_screen(root()));
        EXPECT_TRUE(shown_whole(header_cell(window, 2)));
        EXPECT_TRUE(shown_whole(window.sync_button));
        // The name label's right edge lies left of the status label's left edge, so the long name
        // and the long status do not overlap.
        EXPECT_LT(tk::call("winfo", "x", name).to_int() + tk::call("winfo", "width", name).to_int(),
                  tk::call("winfo", "x", status).to_int());

        // The product and the customer, as long, on every tab.
        tk::Widget tabs = notebook(window);
        // Each screen is selected in turn, the Sales screen last, and each must still leave the
        // sync button whole.
        for (const tk::Widget& screen :
             std::vector<tk::Widget>{*window.inventory_screen, *window.sales_history_screen, *window.pos_screen}) {
            tabs.call("select", screen);
            update();
            EXPECT_TRUE(within_screen(root()));
            EXPECT_TRUE(shown_whole(window.sync_button));
        }
        std::vector<std::string> listed;
        // Column 0 of an inventory row is the product name; a count of 1 means the product is
        // neither missing nor listed twice.
        for (const auto& row : tree_rows(window.inventory_screen->tree)) listed.push_back(row.at(0));
        EXPECT_EQ(std::count(listed.begin(), listed.end(), text), 1);
        const std::vector<std::string> names = window.pos_screen->customer_combo.cget("-values").strings();
        EXPECT_EQ(std::count(names.begin(), names.end(), text), 1);
        EXPECT_TRUE(app::db::get_config("shop_name") == text);
        EXPECT_TRUE(products::get_by_id(product).value()["name"].as_text() == text);
    }
}

// A shop name of several lines shows on one line, with its breaks turned into spaces. The header
// and the cart keep the heights they had with a one-line name, and the total label stays in view.
TEST_F(AppWindowTest, AShopNameOfManyLinesShowsOnOneLineAndLeavesTheCounterInView) {
    // The header's height and the cart's with a name of one line.
    auto heights = [](const AppWindow& window) {
        // The header frame is the shop name label's parent.
        tk::Widget header(tk::call("winfo", "parent", header_cell(window, 0)).str());
        return std::pair{tk::call("winfo", "height", header).to_int(),
                         tk::call("winfo", "height", window.pos_screen->cart_tree).to_int()};
    };
    app::db::set_config("shop_name", "Rahim Store");
    // Held in an optional so each case can destroy the previous window and build a new one in its
    // place.
    std::optional<AppWindow> window(std::in_place);
    update();
    // Reference heights, measured with a plain one-line name.
    const auto one_line = heights(*window);
    for (const testsupport::ManyLines& c : testsupport::texts_of_many_lines()) {
        SCOPED_TRACE(c.one_line.substr(0, 24));
        app::db::set_config("shop_name", c.text);
        // The previous window goes first, then a new one is built, which reads the name just
        // stored.
        window.reset();
        window.emplace();
        update();
        EXPECT_EQ(text_of(header_cell(*window, 0)), c.one_line);
        // The header and cart heights are compared as a pair with the one-line reference.
        EXPECT_EQ(heights(*window), one_line);
        EXPECT_TRUE(shown_whole(window->sync_button));
        EXPECT_TRUE(shown_whole(window->pos_screen->total_label));
        EXPECT_TRUE(app::db::get_config("shop_name") == c.text);
    }
}

TEST_F(AppWindowTest, BuildingTheWindowCreatesTheDatabase) {
    // The fresh data directory holds no database until an AppWindow is constructed.
    ASSERT_FALSE(fs::exists(data_dir() / "pos.db"));
    AppWindow window;
    EXPECT_TRUE(fs::exists(data_dir() / "pos.db"));
}

// Checks the header frame's style and padding, the status label bound to sync_status_var, the two
// buttons in columns 2 and 3, and that no sync runs at the start.
TEST_F(AppWindowTest, HeaderHoldsStatusAndTheTwoButtons) {
    AppWindow window;
    update();
    tk::Widget header(tk::call("winfo", "parent", header_cell(window, 0)).str());
    EXPECT_EQ(option(header, "-style"), "Header.TFrame");
    EXPECT_EQ(header.cget("-padding").strings(), (std::vector<std::string>{"16", "10"}));

    tk::Widget status = header_cell(window, 1);
    EXPECT_EQ(text_of(status), "");
    // Setting the variable changes the label at once, with no update needed in between.
    window.sync_status_var.set("Syncing...");
    EXPECT_EQ(text_of(status), "Syncing...");
    window.sync_status_var.set("");
    EXPECT_EQ(text_of(status), "");
    EXPECT_EQ(option(status, "-style"), "Header.TLabel");
    EXPECT_EQ(status.cget("-font").strings(), (std::vector<std::string>{app::ui::FONT_FAMILY, "9"}));

    tk::Widget printer = header_cell(window, 2);
    EXPECT_EQ(text_of(printer), "Printer Settings");
    EXPECT_EQ(header_cell(window, 3), window.sync_button);
    EXPECT_EQ(text_of(window.sync_button), "Sync Now");
    EXPECT_FALSE(window._sync_in_progress);

    // The status label takes the free width and sits against the buttons.
    EXPECT_EQ(tk::call("grid", "columnconfigure", header, 1, "-weight").str(), "1");
    EXPECT_LT(tk::call("winfo", "x", status).to_int() + tk::call("winfo", "width", status).to_int(),
              tk::call("winfo", "x", printer).to_int());

    EXPECT_EQ(option(window.sync_button, "-state"), "normal");
}

// Three tabs in the order Sales, Inventory, Sales History, each tab being its screen's widget,
// with the Sales screen selected at the start.
TEST_F(AppWindowTest, NotebookHoldsTheThreeTabsWithSalesSelected) {
    AppWindow window;
    update();
    tk::Widget tabs = notebook(window);
    EXPECT_EQ(tk::call("winfo", "class", tabs).str(), "TNotebook");
    std::vector<std::string> texts;
    for (const std::string& tab : tabs.call("tabs").strings()) texts.push_back(tabs.call("tab", tab, "-text").str());
    EXPECT_EQ(texts, (std::vector<std::string>{"Sales", "Inventory", "Sales History"}));
    EXPECT_EQ(tabs.call("tabs").strings(), (std::vector<std::string>{window.pos_screen->path(),
                                                                     window.inventory_screen->path(),
                                                                     window.sales_history_screen->path()}));
    EXPECT_EQ(tabs.call("select").str(), window.pos_screen->path());

    // The body fills the window under the header.
    EXPECT_EQ(tk::call("winfo", "height", window.container).to_int(), 700);
    EXPECT_EQ(tk::call("winfo", "y", window.body).to_int() + tk::call("winfo", "height", window.body).to_int(), 700);

    // Stderr is captured while each tab is selected, so any error printed when a tab is shown
    // fails the test.
    testing::internal::CaptureStderr();
    std::vector<tk::Widget> screens{*window.inventory_screen, *window.sales_history_screen, *window.pos_screen};
    for (const tk::Widget& screen : screens) {
        tabs.call("select", screen);
        update();
        EXPECT_EQ(tabs.call("select").str(), screen.path());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Showing Sales again reloads the customers in name order after the placeholder, clears the chosen
// customer, and moves the focus to the barcode entry from wherever it was. The line already in the
// cart stays.
TEST_F(AppWindowTest, ShowingTheSalesTabAgainReloadsCustomersAndFocusesTheBarcodeEntry) {
    namespace customers = app::db::repositories::customers;
    namespace products = app::db::repositories::products;
    customers::create_customer("Rahim");
    products::create_product("Soap", "111", "pcs", 30.0, 42.0, 10.0, 2.0);
    AppWindow window;
    update();
    app::ui::PosScreen& pos = *window.pos_screen;
    // Scanning barcode 111 puts one line in the cart.
    type_text(pos._barcode_entry, "111");
    press_key(pos._barcode_entry, "Return");
    // At this point index 1 is Rahim, the only customer after the placeholder.
    choose(pos.customer_combo, 1);
    ASSERT_TRUE(pos._selected_customer_id().has_value());
    // Abul is added while the Sales tab still shows, so only a reload can bring it into the list.
    std::string added = customers::create_customer("Abul");

    tk::Widget tabs = notebook(window);
    tabs.call("select", *window.inventory_screen);
    update();
    // The focus is moved away first, so the check below shows that returning to the tab puts it on
    // the barcode entry.
    focus(window.sync_button);
    tabs.call("select", pos);
    update();
    EXPECT_EQ(pos.customer_combo.cget("-values").strings(),
              (std::vector<std::string>{"(No customer)", "Abul", "Rahim"}));
    EXPECT_EQ(text_of(pos.customer_combo), "(No customer)");
    EXPECT_EQ(pos._selected_customer_id(), std::nullopt);
    EXPECT_EQ(focused(), pos._barcode_entry);
    // The sale in progress stays.
    EXPECT_EQ(tree_rows(pos.cart_tree).size(), 1u);
}

// The search text set before leaving the tab is kept and applied when the list reloads on showing.
// Products created in the meantime appear if they match "so", so Soda is listed and Tea is not.
TEST_F(AppWindowTest, ShowingTheInventoryTabReloadsItsListWithTheSearchText) {
    namespace products = app::db::repositories::products;
    products::create_product("Soap", "111", "pcs", 30.0, 42.0, 10.0, 2.0);
    AppWindow window;
    update();
    tk::Widget tabs = notebook(window);
    tabs.call("select", *window.inventory_screen);
    update();
    window.inventory_screen->search_var.set("so");
    products::create_product("Soda", std::nullopt, "pcs", 20.0, 25.0, 10.0, 2.0);
    products::create_product("Tea", std::nullopt, "pcs", 20.0, 25.0, 10.0, 2.0);

    tabs.call("select", *window.pos_screen);
    update();
    tabs.call("select", *window.inventory_screen);
    update();
    std::vector<std::string> names;
    for (const auto& row : tree_rows(window.inventory_screen->tree)) names.push_back(row.at(0));
    EXPECT_EQ(names, (std::vector<std::string>{"Soap", "Soda"}));
}

// The printer settings dialog is a child of ".", transient for it, and holds the grab. Destroying
// it leaves no top-level window and no grab.
TEST_F(AppWindowTest, PrinterSettingsOpensItsModalDialogAndKeepsNoHoldOnIt) {
    AppWindow window;
    update();
    invoke(header_cell(window, 2));
    std::vector<tk::Widget> open = toplevels();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(tk::call("wm", "title", open[0]).str(), "Printer Settings");
    EXPECT_EQ(tk::call("winfo", "parent", open[0]).str(), ".");
    EXPECT_EQ(tk::call("wm", "transient", open[0]).str(), ".");
    EXPECT_EQ(tk::call("grab", "current").str(), open[0].path());

    open[0].destroy();  // the window's close box
    update();
    EXPECT_TRUE(toplevels().empty());
    EXPECT_EQ(tk::call("grab", "current").str(), "");
}

// The ICO file and the PNG set are applied separately: a missing ICO still leaves the four PNG
// images loaded. A single missing PNG leaves no PNG image at all.
TEST_F(AppWindowTest, IconKindsFailEachOnTheirOwn) {
    AppWindow window;
    ASSERT_TRUE(window._icon_images.has_value());  // the staged PNG icons all load
    EXPECT_EQ(window._icon_images->size(), 4u);

    // No ICO file: the PNG icons still apply.
    window._icon_images.reset();
    window._set_icons(dir_.path() / "missing.ico", app::config::ICON_PNG_PATHS);
    ASSERT_TRUE(window._icon_images.has_value());
    EXPECT_EQ(window._icon_images->size(), 4u);

    // One PNG file missing: no PNG icon at all, and no image left behind.
    window._icon_images.reset();
    // Images are counted before the call, so the check below can show that any images already made
    // for the failed set were deleted.
    std::size_t images_before = tk::call("image", "names").items().size();
    window._set_icons(app::config::ICON_PATH, {app::config::ICON_PNG_PATHS[0], dir_.path() / "missing.png"});
    EXPECT_FALSE(window._icon_images.has_value());
    EXPECT_EQ(tk::call("image", "names").items().size(), images_before);
}

// The main window with a modal dialog open over it, driven through the X server: keys go
// where the window system and Tk send them, with the pointer over the dialog or over the
// window behind it, as on a display without a window manager.
class AppWindowDialogTest : public testsupport::CounterTest {
protected:
    // After the counter setup, two products and two sales of Soap are added, so the sales history
    // holds two rows.
    void SetUp() override {
        CounterTest::SetUp();
        namespace sales = app::db::repositories::sales;
        const std::string soap = add_product("Soap", "111", 42.0);
        add_product("Tea", std::nullopt, 25.0);  // a second row for Down to move to
        for (int i = 0; i < 2; ++i) sales::create_sale({{soap, "Soap", 1LL, 42LL}});
    }
    static tk::Widget notebook(const AppWindow& window) { return window.body.children().at(0); }
    // The pointer over the main window's bottom right corner, where no dialog lies.
    static void x_pointer_behind() { x_pointer_over(root(), 0.95, 0.95); }
    // Returns the single open dialog. A count other than one adds a failure, and with no dialog
    // open an empty widget is returned so the test can go on.
    static tk::Widget the_dialog() {
        std::vector<tk::Widget> open = toplevels();
        if (open.size() != 1) ADD_FAILURE() << open.size() << " windows open";
        return open.empty() ? tk::Widget() : open.front();
    }
    // The widget that has Tk's focus in this application, or empty when none has it.
    static std::string focus_now() { return tk::call("focus").str(); }
    // What a key can change in a widget of the main window: an entry's text, a tree's selection.
    static std::string state_of(const tk::Widget& w) {
        // A key can change only the selection of a tree, and only the text of anything else.
        if (tk::call("winfo", "class", w).str() == "Treeview") return w.call("selection").str();
        return text_of(w);
    }
    // A click on the first row of a tree: selected, the tree's current row, and the tree focused.
    static void click_first_row(const tk::Widget& tree) {
        // The row is scrolled into view first. Its bbox gives x, y, width and height, and the
        // press and release go at its centre.
        tree.call("see", tree_items(tree).at(0));
        update();
        std::vector<tk::Obj> box = tree.call("bbox", tree_items(tree).at(0)).items();
        ASSERT_EQ(box.size(), 4u);
        long long x = box[0].to_int() + box[2].to_int() / 2, y = box[1].to_int() + box[3].to_int() / 2;
        tk::call("event", "generate", tree, "<ButtonPress-1>", "-x", x, "-y", y);
        tk::call("event", "generate", tree, "<ButtonRelease-1>", "-x", x, "-y", y);
        update();
    }
};

// For each dialog, keys typed with the pointer over the dialog and then over the main window all
// reach the dialog, and nothing behind it changes. Either its first entry gets "42", because Down
// leaves the entry text alone, or the dialog itself holds the focus. Once the dialog closes, the
// focus returns to the widget that had it, and keys act there again.
TEST_F(AppWindowDialogTest, EachDialogTakesTheKeysUntilItClosesThenGivesThemBack) {
    struct Case {
        std::string title;
        // Leaves the focus where the user has it and opens the dialog as the user does;
        // returns the widget that had the focus.
        std::function<tk::Widget(AppWindow&)> open;
        bool focuses_an_entry;  // else the window itself holds the focus
    };
    // A button of the counter screen (or the header) pressed while the barcode entry has the focus.
    auto at_counter = [](const char* text, bool in_header = false) {
        // Opens the dialog from a button on the Sales screen, or in the header when in_header is
        // set; the barcode entry is the focused widget on the Sales tab.
        return [=](AppWindow& w) {
            invoke(button(in_header ? tk::Widget(w.container) : tk::Widget(*w.pos_screen), text));
            return w.pos_screen->_barcode_entry;
        };
    };
    // A button of the inventory pressed after a click on its first product.
    auto in_inventory = [](const char* text) {
        // The click on the first product leaves the inventory tree focused with a selection before
        // the button is pressed.
        return [=](AppWindow& w) {
            notebook(w).call("select", *w.inventory_screen);
            click_first_row(w.inventory_screen->tree);
            invoke(button(*w.inventory_screen, text));
            return w.inventory_screen->tree;
        };
    };
    const std::vector<Case> cases = {
        {"New Customer", at_counter("+ New"), true},
        {"Find Product", at_counter("Find Product"), true},
        {"Printer Settings", at_counter("Printer Settings", true), false},
        {"New Product", in_inventory("New Product"), false},
        {"Adjust Stock", in_inventory("Adjust Stock"), true},
        {"Invoice INV-",
         [](AppWindow& w) {
             // The invoice dialog opens on a double click on the first sale; its title continues
             // past the "Invoice INV-" prefix.
             notebook(w).call("select", *w.sales_history_screen);
             update();
             double_click_row(w.sales_history_screen->tree, tree_items(w.sales_history_screen->tree).at(0));
             return w.sales_history_screen->tree;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        AppWindow window;
        update();
        // The pointer is parked off every window first, then placed over the main window where no
        // dialog will lie.
        x_focus_follows_pointer();
        x_pointer_behind();
        tk::Widget behind = c.open(window);
        update();
        tk::Widget dialog = the_dialog();
        // rfind at position 0 is a prefix test: the dialog's title must begin with the case's
        // title.
        ASSERT_EQ(tk::call("wm", "title", dialog).str().rfind(c.title, 0), 0u);
        const std::string before = state_of(behind);
        // The focus should sit on the dialog's first entry when it has one to focus, and otherwise
        // on the dialog's own top-level window.
        tk::Widget expected = c.focuses_an_entry ? of_class(dialog, "TEntry").at(0) : dialog;

        // Keys with the pointer over the dialog, then over the window behind it.
        x_pointer_over(dialog);
        x_type("4");
        x_keys({"Down"});
        x_pointer_behind();
        x_type("2");
        EXPECT_EQ(focus_now(), expected.path());
        if (c.focuses_an_entry) {
            EXPECT_EQ(text_of(expected), "42");
        }
        EXPECT_EQ(state_of(behind), before);
        EXPECT_EQ(tree_rows(window.pos_screen->cart_tree).size(), 0u);

        dialog.destroy();  // the window's close box
        update();
        EXPECT_EQ(focus_now(), behind.path());
        // Back on the barcode entry, a scan of 111 adds the Soap line. In a tree, Down moves the
        // selection away from where it was.
        if (behind == window.pos_screen->_barcode_entry) {
            x_type("111");
            x_keys({"Return"});
            EXPECT_EQ(tree_rows(window.pos_screen->cart_tree).size(), 1u);
        } else {
            x_keys({"Down"});
            EXPECT_NE(state_of(behind), before);
        }
    }
}

// Opening the picker from the keyboard and picking a product leaves the focus on the barcode
// entry, and a later scan of the same product adds to the same cart line. Closing the picker
// without a pick returns the focus to the Find Product button.
TEST_F(AppWindowDialogTest, APickerOpenedFromTheKeyboardLeavesTheFocusWhereThePickPutIt) {
    AppWindow window;
    update();
    app::ui::PosScreen& pos = *window.pos_screen;
    tk::Widget find = button(pos, "Find Product");
    x_focus_follows_pointer();
    x_pointer_behind();
    // On the Sales tab, with the pointer over the main window, the focus starts on the barcode
    // entry.
    ASSERT_EQ(focus_now(), pos._barcode_entry.path());

    // Tab to "Find Product", Space opens the picker; a pick puts the focus on the barcode
    // entry, and there it stays once the picker has gone.
    x_keys({"Tab", "space"});
    tk::Widget picker = the_dialog();
    x_type("Soap");
    tk::Widget table = of_class(picker, "Treeview").at(0);
    // Typing Soap into the picker narrows its table to the one matching product.
    ASSERT_EQ(tree_items(table).size(), 1u);
    double_click_row(table, tree_items(table).at(0));
    EXPECT_TRUE(toplevels().empty());
    EXPECT_EQ(focus_now(), pos._barcode_entry.path());
    x_type("111");
    x_keys({"Return"});
    ASSERT_EQ(tree_rows(pos.cart_tree).size(), 1u);
    // Column 1 shows 2: the pick and the scan went into one line.
    EXPECT_EQ(tree_rows(pos.cart_tree).at(0).at(1), "2");  // the pick, then the scan

    // Closed without a pick: back on the button it was opened from.
    x_keys({"Tab", "space"});
    the_dialog().destroy();  // the window's close box
    update();
    EXPECT_EQ(focus_now(), find.path());
}

// With a sale's dialog open and the pointer over either window, keys never reach the main window.
// The history selection does not move, the search box stays empty, the tabs stay on Sales History
// and no scan reaches the cart. The dialog stays open and keeps the grab.
TEST_F(AppWindowDialogTest, KeysWhileASaleIsShownChangeNothingBehindIt) {
    for (const bool pointer_on_dialog : {true, false}) {
        SCOPED_TRACE(pointer_on_dialog ? "pointer over the dialog" : "pointer over the main window");
        AppWindow window;
        update();
        app::ui::SalesHistoryScreen& history = *window.sales_history_screen;
        tk::Widget tabs = notebook(window);
        tabs.call("select", history);
        update();
        x_focus_follows_pointer();
        x_pointer_behind();
        const std::string first = tree_items(history.tree).at(0);
        double_click_row(history.tree, first);
        tk::Widget dialog = the_dialog();
        if (pointer_on_dialog) x_pointer_over(dialog);

        x_keys({"Down"});
        EXPECT_EQ(history.tree.call("selection").strings(), std::vector<std::string>{first});
        x_keys({"shift+Tab"});
        x_type("123");
        EXPECT_EQ(history.search_var.get(), "");
        EXPECT_EQ(tree_items(history.tree).size(), 2u);
        // On to the tabs, to "Sales", and a scanner's code with Return.
        x_keys({"shift+Tab", "shift+Tab", "Left", "Left"});
        x_type("111");
        x_keys({"Return"});
        // Had the keys reached the notebook, Left twice would have moved from Sales History to
        // Sales, and the typed code would have been scanned there.
        EXPECT_EQ(tabs.call("select").str(), history.path());
        EXPECT_EQ(window.pos_screen->barcode_var.get(), "");
        EXPECT_EQ(tree_rows(window.pos_screen->cart_tree).size(), 0u);
        EXPECT_TRUE(dialog.exists());
        EXPECT_EQ(tk::call("grab", "current").str(), dialog.path());
    }
}

}  // namespace
