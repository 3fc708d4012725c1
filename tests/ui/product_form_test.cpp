// The product form in both modes over a real database, filled in and saved as the owner
// does: typed fields, a category picked from the list, the Save button.
#include "app/ui/product_form.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/db/repositories/categories.h"
#include "app/db/repositories/products.h"
#include "tests/ui/back_office_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace tk = app::ui::tk;
namespace categories = app::db::repositories::categories;
namespace products = app::db::repositories::products;
using app::db::Value;
using app::ui::ProductFormDialog;
using Strings = std::vector<std::string>;

// Follows the order of the entries in the form. form_entry picks an entry by this position.
enum Field { NAME, BARCODE, UNIT, COST, SELL, STOCK, THRESHOLD };

class ProductFormTest : public testsupport::BackOfficeTest {
protected:
    // Opens the form over a frame of the main window, as the inventory screen does.
    std::shared_ptr<ProductFormDialog> open_form(std::optional<app::db::Row> product = std::nullopt) {
        // The form's parent is this frame (checked in the first test), while its transient master
        // is still the root.
        opener = tk::Frame(root());
        opener.pack();
        // The callback counts successful saves, so saved stays 0 whenever a save is refused or
        // fails.
        auto dialog = ProductFormDialog::open(opener, [this] { ++saved; }, std::move(product)).lock();
        update();
        return dialog;
    }
    std::shared_ptr<ProductFormDialog> open_edit(const std::string& id) { return open_form(product_row(id)); }
    static tk::Widget entry(ProductFormDialog& d, Field f) { return form_entry(d._window, f); }
    static void save(ProductFormDialog& d) { click(button(d._window, "Save")); }
    // What the grid of the form holds, row by row: class and text (an entry's state).
    static Strings grid(const tk::Widget& window) {
        tk::Widget form = form_frame(window);
        Strings out;
        int rows = tk::call("grid", "size", form).items().at(1).to_int();
        for (int row = 0; row < rows; ++row) {
            tk::Widget w = cell(form, row);
            std::string cls = tk::call("winfo", "class", w).str();
            if (cls == "TEntry") {
                out.push_back(cls + (w.call("instate", "disabled").to_bool() ? " disabled" : ""));
            } else if (cls == "TCombobox") {
                out.push_back(cls + " " + option(w, "-state") + ":" + tk::list(w.cget("-values").strings()).str());
            } else {
                out.push_back(cls + ":" + text_of(w));
            }
        }
        return out;
    }
    // The only product stored.
    static app::db::Row only_product() {
        app::db::Rows all = products::list_products("", false);
        // Throws unless exactly one product exists, so a test never reads the wrong row.
        if (all.size() != 1) throw std::runtime_error(std::to_string(all.size()) + " products stored");
        return all.front();
    }

    // Kept as a member so tests can compare its path with the form's parent.
    tk::Widget opener;
    int saved = 0;
};

TEST_F(ProductFormTest, NewProductOpensModalWithItsDefaultsAndSaveAfterTheCategory) {
    categories::create_category("Rice");
    categories::create_category("Oil");
    auto form = open_form();
    ASSERT_TRUE(form);
    tk::Widget window = form->_window;
    EXPECT_EQ(tk::call("winfo", "parent", window).str(), opener.path());
    EXPECT_EQ(tk::call("wm", "title", window).str(), "New Product");
    EXPECT_EQ(tk::call("winfo", "width", window).to_int(), 360);
    EXPECT_EQ(tk::call("winfo", "height", window).to_int(), 480);
    EXPECT_EQ(tk::call("wm", "minsize", window).strings(), (Strings{"320", "320"}));
    EXPECT_EQ(tk::call("wm", "resizable", window).strings(), (Strings{"1", "1"}));
    EXPECT_EQ(tk::call("wm", "transient", window).str(), ".");
    EXPECT_EQ(tk::call("grab", "current").str(), window.path());

    // In new mode the grid has 17 rows and no stock note. Categories follow "(No category)" in
    // name order, so Oil comes before Rice even though Rice was created first.
    EXPECT_EQ(grid(window),
              (Strings{"TLabel:Name *", "TEntry", "TLabel:Barcode", "TEntry", "TLabel:Unit (pcs/kg/liter)", "TEntry",
                       "TLabel:Cost Price", "TEntry", "TLabel:Sell Price *", "TEntry", "TLabel:Current Stock", "TEntry",
                       "TLabel:Low-stock Warning Threshold", "TEntry", "TLabel:Category",
                       "TCombobox readonly:{(No category)} Oil Rice", "TButton:Save"}));
    // Defaults in Field order: an empty name and barcode, a unit of pcs, and "0" in each numeric
    // entry.
    EXPECT_EQ(form_texts(window), (Strings{"", "", "pcs", "0", "0", "0", "0"}));
    EXPECT_EQ(text_of(form->category_combo), "(No category)");
    tk::Widget form_grid = form_frame(window);
    // A weight of 1 on column 0 lets the entries stretch with the window.
    EXPECT_EQ(tk::call("grid", "columnconfigure", form_grid, 0, "-weight").str(), "1");
    EXPECT_EQ(placement(cell(form_grid, 0), "-pady"), "8 2");
    EXPECT_EQ(placement(cell(form_grid, 1), "-sticky"), "ew");
    // Row 14 is the category caption and row 15 the combobox, laid out like the other caption and
    // entry pairs.
    EXPECT_EQ(placement(cell(form_grid, 14), "-pady"), "8 2");
    EXPECT_EQ(placement(cell(form_grid, 15), "-sticky"), "ew");
    tk::Widget save_button = button(window, "Save");
    EXPECT_EQ(option(save_button, "-style"), "Brand.TButton");
    EXPECT_EQ(placement(save_button, "-pady"), "20 0");
    EXPECT_EQ(placement(save_button, "-ipady"), "4");
    EXPECT_EQ(placement(save_button, "-sticky"), "ew");
    EXPECT_EQ(of_class(window, "TButton").size(), 1u);
}

TEST_F(ProductFormTest, EditProductShowsTheStoredValuesAsTheyAreAndTheStockCannotBeTyped) {
    std::string rice = categories::create_category("Rice");
    std::string oil = categories::create_category("Oil");
    // The second argument is the stock, shown as "2.5" below. The name's surrounding spaces are
    // stored unchanged.
    std::string id = stored("  Miniket  ", 2.5, 1e-05, std::nullopt, 10.0, 0);
    write("UPDATE products SET sell_price = 12, unit = 'kg', category_id = ? WHERE id = ?", {rice, id});
    auto form = open_edit(id);
    tk::Widget window = form->_window;
    EXPECT_EQ(tk::call("wm", "title", window).str(), "Edit Product");
    // Stored values are shown without reformatting: the name keeps its spaces, 10.0 appears as
    // "10.0", 12 as "12" and 1e-05 as "1e-05".
    EXPECT_EQ(form_texts(window), (Strings{"  Miniket  ", "", "kg", "10.0", "12", "2.5", "1e-05"}));
    EXPECT_EQ(text_of(form->category_combo), "Rice");
    // Maps the combo position back to the category's id.
    EXPECT_EQ(form->_selected_category_id(), rice);

    Strings rows = grid(window);
    // Edit mode has 18 rows: the stock note sits at row 16, before Save.
    ASSERT_EQ(rows.size(), 18u);
    EXPECT_EQ(rows[11], "TEntry disabled");
    EXPECT_EQ(rows[16], "TLabel:To change stock, use 'Adjust Stock' on the Inventory screen.");
    EXPECT_EQ(rows[17], "TButton:Save");
    tk::Widget note = cell(form_frame(window), 16);
    EXPECT_EQ(option(note, "-style"), "Muted.TLabel");
    EXPECT_EQ(option(note, "-wraplength"), "320");
    EXPECT_EQ(placement(note, "-pady"), "8 0");

    // Typed keys do not reach the disabled stock entry.
    type_text(entry(*form, STOCK), "9");
    EXPECT_EQ(text_of(entry(*form, STOCK)), "2.5");
    (void)oil;
}

TEST_F(ProductFormTest, OnlyANameTypedStoresTheDefaults) {
    auto form = open_form();
    type_text(entry(*form, NAME), "  Tea  ");
    // The name is trimmed before it is stored, and the empty barcode is stored as NULL.
    save(*form);
    EXPECT_EQ(saved, 1);
    EXPECT_TRUE(toplevels().empty());
    EXPECT_EQ(tk::call("grab", "current").str(), "");

    app::db::Row p = only_product();
    EXPECT_EQ(p["name"], Value("Tea"));
    EXPECT_TRUE(p["barcode"].is_null());
    EXPECT_EQ(p["unit"], Value("pcs"));
    for (const char* column : {"cost_price", "sell_price", "stock_qty", "low_stock_threshold"}) {
        EXPECT_EQ(p[column], Value(0.0)) << column;
    }
    EXPECT_TRUE(p["category_id"].is_null());
    EXPECT_EQ(p["is_active"], Value(1));
    // dirty is 1 because every save marks the row for sync.
    EXPECT_EQ(p["dirty"], Value(1));
    EXPECT_EQ(count("stock_movements"), 0) << "the opening stock records no movement";
    EXPECT_TRUE(message_boxes().empty());
}

// Each text is trimmed before it is parsed. " 1e3 " reads as 1000.0, a negative price is accepted,
// ".5" reads as 0.5, and an empty threshold reads as 0.0.
TEST_F(ProductFormTest, TypedNumbersAndTextsAreStoredAsRead) {
    auto form = open_form();
    type_text(entry(*form, NAME), "Rice");
    type_over(entry(*form, BARCODE), " 890 ");
    type_over(entry(*form, UNIT), " bundle ");
    type_over(entry(*form, COST), " 1e3 ");
    type_over(entry(*form, SELL), "-7.5");
    type_over(entry(*form, STOCK), ".5");
    type_over(entry(*form, THRESHOLD), "");
    save(*form);
    EXPECT_EQ(saved, 1);
    app::db::Row p = only_product();
    EXPECT_EQ(p["barcode"], Value("890"));
    EXPECT_EQ(p["unit"], Value("bundle"));
    EXPECT_EQ(p["cost_price"], Value(1000.0));
    EXPECT_EQ(p["sell_price"], Value(-7.5));
    EXPECT_EQ(p["stock_qty"], Value(0.5));
    EXPECT_EQ(p["low_stock_threshold"], Value(0.0));
}

TEST_F(ProductFormTest, AMissingNameOrAnUnreadableNumberIsRefusedWithOneMessageAndNothingStored) {
    struct Case {
        const char* name;
        Field field;
        const char* text;
        const char* message;
    };
    const char* NAME_MSG = "Enter the product's name.";
    const char* NUMBERS_MSG = "Enter prices/quantities as numbers.";
    // A comma is neither a decimal point nor a thousands separator, and 1e999 is outside the range
    // of a double. A currency sign, spaces alone in the sell price, and "inf" are all refused. A
    // name that is empty or only spaces fails first, whatever the numbers hold.
    const std::vector<Case> cases = {
        {"", COST, "abc", NAME_MSG},  // the name is tested first
        {"   ", SELL, "1", NAME_MSG},
        {"Tea", COST, "1,5", NUMBERS_MSG},
        {"Tea", SELL, "1,000", NUMBERS_MSG},
        {"Tea", SELL, "1_000", NUMBERS_MSG},
        {"Tea", STOCK, "1e999", NUMBERS_MSG},
        {"Tea", THRESHOLD, "-1e999", NUMBERS_MSG},
        {"Tea", COST, "৳5", NUMBERS_MSG},
        {"Tea", SELL, "   ", NUMBERS_MSG},
        {"Tea", THRESHOLD, "inf", NUMBERS_MSG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.text);
        clear_message_boxes();
        auto form = open_form();
        type_text(entry(*form, NAME), c.name);
        type_over(entry(*form, c.field), c.text);
        // Uses COST when the case's field is already SELL, so the extra wrong number always lands
        // in another entry. This makes two errors, yet only one box is expected.
        type_over(entry(*form, SELL == c.field ? COST : SELL), "x");  // a second wrong number: still one box
        save(*form);
        ASSERT_EQ(message_boxes().size(), 1u);
        EXPECT_EQ(message_boxes()[0].icon, "error");
        EXPECT_EQ(message_boxes()[0].title, "Invalid input");
        EXPECT_EQ(message_boxes()[0].message, c.message);
        EXPECT_TRUE(message_boxes()[0].parent.empty());
        EXPECT_EQ(saved, 0);
        EXPECT_EQ(count("products"), 0);
        ASSERT_TRUE(form->_window.exists()) << "the form stays open";
        // A refused save keeps the text exactly as typed.
        EXPECT_EQ(text_of(entry(*form, c.field)), c.text);
        form->_window.destroy();
        update();
    }
}

TEST_F(ProductFormTest, SavingAnEditKeepsTheStockAsStoredThenAndNumbersAsTheyWere) {
    // Stock 5. Cost 10.0 is later shown as "10.0", and sell is set to 12 below.
    std::string id = stored("Tea", 5, 2, std::nullopt, 10.0, 0);
    write("UPDATE products SET sell_price = 12 WHERE id = ?", {id});
    // Clears dirty and records updated_at, so the save must set dirty again and produce a later
    // stamp.
    products::mark_synced(std::vector<std::string>{id});
    std::string stamp = product_row(id)["updated_at"].as_text();
    auto form = open_edit(id);
    // A sale or an adjustment changes the stock while the form is open.
    app::db::repositories::stock::record_adjustment(id, 3);
    save(*form);
    EXPECT_EQ(saved, 1);

    app::db::Row p = product_row(id);
    EXPECT_EQ(p["stock_qty"], Value(8.0));
    EXPECT_EQ(p["cost_price"], Value(10.0)) << "10.0 shown as 10.0 stores 10.0";
    EXPECT_EQ(p["sell_price"], Value(12.0));
    EXPECT_TRUE(p["barcode"].is_null());
    EXPECT_EQ(p["dirty"], Value(1));
    // The stamps are compared as text, which relies on a format that sorts lexically in time
    // order.
    EXPECT_GT(p["updated_at"].as_text(), stamp);

    // A stock that is no number at all (written into the file by hand) does not stop a save.
    write("UPDATE products SET stock_qty = 'lots' WHERE id = ?", {id});
    form = open_edit(id);
    EXPECT_EQ(text_of(entry(*form, STOCK)), "lots");
    type_over(entry(*form, NAME), "Green Tea");
    save(*form);
    EXPECT_EQ(saved, 2);
    EXPECT_TRUE(message_boxes().empty());
    EXPECT_EQ(product_row(id)["name"], Value("Green Tea"));
    EXPECT_EQ(product_row(id)["stock_qty"], Value("lots"));
}

TEST_F(ProductFormTest, CategoriesAreToldApartByPosition) {
    auto form = open_form();
    EXPECT_EQ(form->category_combo.cget("-values").strings(), (Strings{"(No category)"}));
    form->_window.destroy();
    update();

    std::string first = categories::create_category("Drinks");
    // Two categories with the same name can only be told apart by their position in the list.
    std::string second = categories::create_category("Drinks");
    std::string rice = categories::create_category("Rice");
    form = open_form();
    ASSERT_EQ(form->categories.size(), 3u);
    Strings ids{form->categories[0]["id"].as_text(), form->categories[1]["id"].as_text()};
    // Both ids are sorted before comparing, because the order between the two same-named rows is
    // not fixed.
    std::sort(ids.begin(), ids.end());
    Strings made{first, second};
    std::sort(made.begin(), made.end());
    EXPECT_EQ(ids, made);
    EXPECT_EQ(form->category_combo.cget("-values").strings(), (Strings{"(No category)", "Drinks", "Drinks", "Rice"}));
    type_text(entry(*form, NAME), "Cola");
    // Combo position 2 is categories[1], since position 0 is "(No category)".
    choose(form->category_combo, 2);
    std::string picked = form->categories[1]["id"].as_text();
    save(*form);
    EXPECT_EQ(only_product()["category_id"], Value(picked));

    // Edit mode finds the stored one among the two of the same name.
    form = open_edit(only_product()["id"].as_text());
    // Edit mode selects the stored category by its id, which lands on position 2 and not on the
    // other "Drinks".
    EXPECT_EQ(form->category_combo.call("current").to_int(), 2);
    choose(form->category_combo, 3);
    save(*form);
    EXPECT_EQ(only_product()["category_id"], Value(rice));
}

TEST_F(ProductFormTest, ACategoryNotPulledYetIsKeptUntilTheOwnerPicksAnother) {
    categories::create_category("Rice");
    std::string id = stored("Tea", 5, 2);
    // An id that matches no local category.
    products::update_product(id, {{"category_id", "from-the-server"}});
    struct Case {
        int pick;  // -1: no pick
        Value stored;
    };
    // With no pick, the unknown id is kept on save even though the box shows "(No category)".
    // Picking position 0 stores NULL.
    for (const Case& c : {Case{-1, Value("from-the-server")}, Case{0, Value()}}) {
        SCOPED_TRACE(c.pick);
        // Resets the id on each pass, because the previous case may have cleared it.
        products::update_product(id, {{"category_id", "from-the-server"}});
        auto form = open_edit(id);
        EXPECT_EQ(text_of(form->category_combo), "(No category)");
        if (c.pick >= 0) choose(form->category_combo, c.pick);
        type_over(entry(*form, SELL), "60");
        save(*form);
        EXPECT_EQ(product_row(id)["category_id"], c.stored);
        EXPECT_EQ(product_row(id)["sell_price"], Value(60.0));
    }
    products::update_product(id, {{"category_id", "from-the-server"}});
    auto form = open_edit(id);
    choose(form->category_combo, 1);
    save(*form);
    // Rice is the only local category, so it is categories[0] at combo position 1.
    EXPECT_EQ(product_row(id)["category_id"], Value(form->categories[0]["id"]));
}

// A pull stores a category's id as the server sent it, "" too. The form shows that
// category like any other, and a save keeps it.
TEST_F(ProductFormTest, TheCategoryWhoseIdIsEmptyIsShownAndKeptThroughEdits) {
    const std::string at = "2026-12-01T09:00:00+00:00";
    // An id of "" is treated as a real id. Only NULL means "no category".
    categories::upsert_from_server({{"id", ""}, {"name", "Dairy"}, {"updatedAt", at}});
    categories::create_category("Bakery");
    pull_product("p-milk", "Milk", std::nullopt, 95, "");
    const std::string apple = stored("Apple", 5, 1);
    auto screen = open_inventory();
    // The Edit Product window of the row named name, opened as the owner does.
    auto edit = [&](const std::string& name) {
        click_row(screen->tree, item_named(*screen, name));
        click(button(*screen, "Edit"));
        return window_titled("Edit Product");
    };
    // The category box is the form's only combobox.
    auto category_of = [](const tk::Widget& form) { return of_class(form, "TCombobox").at(0); };

    tk::Widget form = edit("Milk");
    EXPECT_EQ(text_of(category_of(form)), "Dairy");
    click(button(form, "Save"));
    // The save keeps the empty id and does not turn it into NULL.
    EXPECT_EQ(product_row("p-milk")["category_id"], Value(""));

    form = edit("Apple");
    ASSERT_EQ(category_of(form).cget("-values").strings(), (Strings{"(No category)", "Bakery", "Dairy"}));
    // Position 2 is Dairy, after "(No category)" and Bakery.
    choose(category_of(form), 2);
    click(button(form, "Save"));
    EXPECT_EQ(product_row(apple)["category_id"], Value(""));
    form = edit("Apple");
    // Reopening finds the category whose id is "" and shows it by name.
    EXPECT_EQ(text_of(category_of(form)), "Dairy");
    click(button(form, "Save"));
    EXPECT_EQ(product_row(apple)["category_id"], Value(""));
    EXPECT_TRUE(toplevels().empty());
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(ProductFormTest, NamesAreStoredAndListedLiterally) {
    // This path is built into one of the names. The check at the end that it does not exist shows
    // that neither the form nor the list ever ran the name as Tcl.
    const fs::path marker = dir_.path() / "ran";
    const std::string names[] = {tcl_special_name(marker), BENGALI_NAME};
    for (const std::string& name : names) {
        auto form = open_form();
        type_text(entry(*form, NAME), name);
        type_over(entry(*form, UNIT), "কেজি");
        save(*form);
    }
    auto screen = open_inventory();
    Strings listed = listed_names(*screen);
    std::sort(listed.begin(), listed.end());
    Strings want(std::begin(names), std::end(names));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed, want);
    // Column 2 of each row in the inventory tree is the unit.
    for (const auto& row : tree_rows(screen->tree)) EXPECT_EQ(row.at(2), "কেজি");
    EXPECT_FALSE(fs::exists(marker));
}

// Emoji pasted into the form (Tk holds each as a surrogate pair) are stored as standard
// UTF-8; a stored one (as a sync pulls it) is listed as Tk's own form of it; and the form
// opened on either and saved without a change stores the same bytes again.
TEST_F(ProductFormTest, TextBeyondTheBasicPlaneIsStoredAsStandardUtf8AndSurvivesAnEdit) {
    const std::string RICE = "Rice \xF0\x9F\x8C\xBE";  // U+1F33E, stored before
    std::string rice = stored(RICE, 5, 1, "\xF0\x9F\x8C\xBE-7");
    auto screen = open_inventory();
    click(button(*screen, "New Product"));
    tk::Widget form = window_titled("New Product");
    type_text(form_entry(form, NAME), "Tea ");
    // tcl_text builds Tk's surrogate-pair form of the character. The stored bytes are expected as
    // four-byte UTF-8.
    paste(form_entry(form, NAME), tcl_text("\\uD83C\\uDF75"));  // U+1F375
    type_text(form_entry(form, BARCODE), "42");
    paste(form_entry(form, BARCODE), tcl_text("\\uD83D\\uDE00"));  // U+1F600
    click(button(form, "Save"));
    ASSERT_TRUE(toplevels().empty());

    const std::string TEA = "Tea \xF0\x9F\x8D\xB5";
    std::string tea;
    // Exactly two products exist, so the tea id is whichever one is not rice.
    for (const app::db::Row& p : products::list_products("", false)) {
        if (p["id"].as_text() != rice) tea = p["id"].as_text();
    }
    EXPECT_EQ(file_bytes("products", "name", tea), TEA);
    EXPECT_EQ(file_bytes("products", "barcode", tea), "42\xF0\x9F\x98\x80");

    struct Listed {
        std::string id, name, barcode;
        const char* tcl_name;
    };
    for (const Listed& p : {Listed{rice, RICE, "\xF0\x9F\x8C\xBE-7", "Rice \\uD83C\\uDF3E"},
                            Listed{tea, TEA, "42\xF0\x9F\x98\x80", "Tea \\uD83C\\uDF75"}}) {
        SCOPED_TRACE(p.tcl_name);
        const std::string item = item_named(*screen, p.name);
        ASSERT_FALSE(item.empty());
        // The tree shows each name in Tk's surrogate-pair form, whether it was pasted or pulled in
        // as stored UTF-8.
        EXPECT_EQ(tcl_bytes(screen->tree.call("item", item, "-values").items().at(0)), tcl_bytes(tcl_text(p.tcl_name)));

        select_rows(screen->tree, {item});
        click(button(*screen, "Edit"));
        form = window_titled("Edit Product");
        EXPECT_EQ(tcl_bytes(form_entry(form, NAME).call("get")), tcl_bytes(tcl_text(p.tcl_name)));
        // Saving without a change must write back the same UTF-8 bytes for both the name and the
        // barcode.
        click(button(form, "Save"));
        ASSERT_TRUE(toplevels().empty());
        EXPECT_EQ(file_bytes("products", "name", p.id), p.name);
        EXPECT_EQ(file_bytes("products", "barcode", p.id), p.barcode);
    }
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(ProductFormTest, ReturnDoesNothingAndClosingTheWindowStoresNothing) {
    auto form = open_form();
    type_text(entry(*form, NAME), "Tea");
    // Neither Return nor keypad Enter triggers a save.
    press_key(entry(*form, NAME), "Return");
    press_key(entry(*form, COST), "KP_Enter");
    ASSERT_TRUE(form->_window.exists());
    EXPECT_EQ(count("products"), 0);

    // Destroying the window stores nothing, never calls the callback, and releases the grab.
    form->_window.destroy();  // the window's close box
    update();
    EXPECT_EQ(count("products"), 0);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(tk::call("grab", "current").str(), "");
}

TEST_F(ProductFormTest, AStoreThatFailsLeavesTheFormOpenWithItsInput) {
    // A temporary trigger that aborts every insert into products with the message 'disk full'.
    write("CREATE TEMP TRIGGER refuse_products BEFORE INSERT ON products "
          "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    auto form = open_form();
    type_text(entry(*form, NAME), "Tea");
    // The failure is reported on stderr rather than in a message box, and the form stays open with
    // its input.
    testing::internal::CaptureStderr();
    save(*form);
    std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("disk full"), std::string::npos) << reported;
    EXPECT_TRUE(message_boxes().empty());
    EXPECT_EQ(saved, 0);
    ASSERT_TRUE(form->_window.exists());
    EXPECT_EQ(text_of(entry(*form, NAME)), "Tea");
    EXPECT_EQ(count("products"), 0);
}

}  // namespace
