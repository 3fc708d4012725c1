// The main window, built in this process on a fresh data directory.
#include "app/ui/app_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/db/database.h"
#include "app/db/repositories/customers.h"
#include "app/db/repositories/products.h"
#include "app/ui/styles.h"
#include "tests/support/tk_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace tk = app::ui::tk;
using app::ui::AppWindow;
using testsupport::TkTest;

class AppWindowTest : public TkTest {
protected:
    // The header's widgets by grid column: 0 shop name, 1 status, 2 and 3 the buttons.
    static tk::Widget header_cell(const AppWindow& window, int column) {
        tk::Widget header(tk::call("grid", "slaves", window.container, "-row", 0, "-column", 0).str());
        return tk::Widget(tk::call("grid", "slaves", header, "-row", 0, "-column", column).str());
    }
    static tk::Widget notebook(const AppWindow& window) { return window.body.children().at(0); }
};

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
    fs::path marker = dir_.path() / "x";
    std::vector<Case> cases = {{std::nullopt, "Quorvel POS"},
                               {"", ""},
                               {"Rahim Store", "Rahim Store"},
                               {"[exec touch " + marker.string() + "] {$a\\", "[exec touch " + marker.string() + "] {$a\\"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        if (c.stored) {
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
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(AppWindowTest, AShopNameAndASyncStatusOfAnyLengthKeepTheWindowAndItsButtonsOnTheScreen) {
    namespace customers = app::db::repositories::customers;
    namespace products = app::db::repositories::products;
    for (const std::string& text : testsupport::long_texts()) {
        SCOPED_TRACE(text.substr(0, 24));
        app::db::set_config("shop_name", text);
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
        EXPECT_TRUE(text_of(status) == text);
        EXPECT_TRUE(within_screen(root()));
        EXPECT_TRUE(shown_whole(header_cell(window, 2)));
        EXPECT_TRUE(shown_whole(window.sync_button));
        EXPECT_LT(tk::call("winfo", "x", name).to_int() + tk::call("winfo", "width", name).to_int(),
                  tk::call("winfo", "x", status).to_int());

        // The product and the customer, as long, on every tab.
        tk::Widget tabs = notebook(window);
        for (const tk::Widget& screen :
             std::vector<tk::Widget>{*window.inventory_screen, *window.sales_history_screen, *window.pos_screen}) {
            tabs.call("select", screen);
            update();
            EXPECT_TRUE(within_screen(root()));
            EXPECT_TRUE(shown_whole(window.sync_button));
        }
        std::vector<std::string> listed;
        for (const auto& row : tree_rows(window.inventory_screen->tree)) listed.push_back(row.at(0));
        EXPECT_EQ(std::count(listed.begin(), listed.end(), text), 1);
        const std::vector<std::string> names = window.pos_screen->customer_combo.cget("-values").strings();
        EXPECT_EQ(std::count(names.begin(), names.end(), text), 1);
        EXPECT_TRUE(app::db::get_config("shop_name") == text);
        EXPECT_TRUE(products::get_by_id(product).value()["name"].as_text() == text);
    }
}

TEST_F(AppWindowTest, BuildingTheWindowCreatesTheDatabase) {
    ASSERT_FALSE(fs::exists(data_dir() / "pos.db"));
    AppWindow window;
    EXPECT_TRUE(fs::exists(data_dir() / "pos.db"));
}

TEST_F(AppWindowTest, HeaderHoldsStatusAndTheTwoButtons) {
    AppWindow window;
    update();
    tk::Widget header(tk::call("winfo", "parent", header_cell(window, 0)).str());
    EXPECT_EQ(option(header, "-style"), "Header.TFrame");
    EXPECT_EQ(header.cget("-padding").strings(), (std::vector<std::string>{"16", "10"}));

    tk::Widget status = header_cell(window, 1);
    EXPECT_EQ(option(status, "-textvariable"), window.sync_status_var.name());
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

    testing::internal::CaptureStderr();
    std::vector<tk::Widget> screens{*window.inventory_screen, *window.sales_history_screen, *window.pos_screen};
    for (const tk::Widget& screen : screens) {
        tabs.call("select", screen);
        update();
        EXPECT_EQ(tabs.call("select").str(), screen.path());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(AppWindowTest, ShowingTheSalesTabAgainReloadsCustomersAndFocusesTheBarcodeEntry) {
    namespace customers = app::db::repositories::customers;
    namespace products = app::db::repositories::products;
    customers::create_customer("Rahim");
    products::create_product("Soap", "111", "pcs", 30.0, 42.0, 10.0, 2.0);
    AppWindow window;
    update();
    app::ui::PosScreen& pos = *window.pos_screen;
    type_text(pos._barcode_entry, "111");
    press_key(pos._barcode_entry, "Return");
    choose(pos.customer_combo, 1);
    ASSERT_TRUE(pos._selected_customer_id().has_value());
    std::string added = customers::create_customer("Abul");

    tk::Widget tabs = notebook(window);
    tabs.call("select", *window.inventory_screen);
    update();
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
    std::size_t images_before = tk::call("image", "names").items().size();
    window._set_icons(app::config::ICON_PATH, {app::config::ICON_PNG_PATHS[0], dir_.path() / "missing.png"});
    EXPECT_FALSE(window._icon_images.has_value());
    EXPECT_EQ(tk::call("image", "names").items().size(), images_before);
}

}  // namespace
