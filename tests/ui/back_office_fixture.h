#pragma once
// What the tests of the inventory screen, the product form and the printer settings share:
// the themed main window with the checkout tests' helpers (direct reads of the database,
// PDF viewers never started), products stored with the values a test cares about, and the
// dialogs found and filled in the way the owner sees them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/db/repositories/products.h"
#include "app/db/repositories/stock.h"
#include "app/ui/inventory_screen.h"
#include "tests/ui/checkout_fixture.h"

namespace testsupport {

class BackOfficeTest : public CheckoutTest {
protected:
    // The inventory screen filling the main window, built and shown.
    static std::unique_ptr<app::ui::InventoryScreen> open_inventory() {
        auto screen = std::make_unique<app::ui::InventoryScreen>(root());
        screen->pack({{"-fill", "both"}, {"-expand", true}});
        update();
        return screen;
    }
    static std::string stored(const std::string& name, double stock_qty, double threshold,
                              const std::optional<std::string>& barcode = std::nullopt, double cost = 40.0,
                              double sell = 50.0) {
        return app::db::repositories::products::create_product(name, barcode, "pcs", cost, sell, stock_qty,
                                                              threshold);
    }
    static app::db::Row product_row(const std::string& id) {
        return app::db::repositories::products::get_by_id(id).value();
    }
    // The tree item of the listed row whose name cell is name.
    static std::string item_named(const app::ui::InventoryScreen& screen, const std::string& name) {
        for (const std::string& item : tree_items(screen.tree)) {
            if (tree_values(screen.tree, item).at(0) == name) return item;
        }
        ADD_FAILURE() << "no row " << name;
        return "";
    }
    static std::vector<std::string> listed_names(const app::ui::InventoryScreen& screen) {
        std::vector<std::string> out;
        for (const auto& row : tree_rows(screen.tree)) out.push_back(row.at(0));
        return out;
    }
    static tk::Widget search_entry(const app::ui::InventoryScreen& screen) {
        return entry_on(screen, screen.search_var);
    }

    // The one window open with this title.
    static tk::Widget window_titled(const std::string& title) {
        std::vector<tk::Widget> found = windows_titled(title);
        if (found.size() != 1) ADD_FAILURE() << found.size() << " windows \"" << title << "\"";
        return found.empty() ? tk::Widget() : found.front();
    }
    // The padded frame a dialog builds its grid in (inside its scrollable container).
    static tk::Widget form_frame(const tk::Widget& window) {
        for (const tk::Widget& f : of_class(window, "TFrame")) {
            if (option(f, "-padding") == "16") return f;
        }
        ADD_FAILURE() << "no form frame in " << window.path();
        return tk::Widget();
    }
    // The entry of the product form's field at this position (0 name ... 6 threshold).
    static tk::Widget form_entry(const tk::Widget& window, int field) { return cell(form_frame(window), 2 * field + 1); }
    // The texts the product form's entries show, in field order.
    static std::vector<std::string> form_texts(const tk::Widget& window) {
        std::vector<std::string> out;
        for (int field = 0; field < 7; ++field) out.push_back(text_of(form_entry(window, field)));
        return out;
    }
    // Replaces an entry's whole text as the owner does: select it all, BackSpace, type.
    static void type_over(const tk::Widget& entry, const std::string& text) {
        focus(entry);
        entry.call("selection", "range", 0, "end");
        press_key(entry, "BackSpace");
        type_text(entry, text);
    }
    // The entry of the open "Adjust Stock" prompt.
    static tk::Widget prompt_entry() { return of_class(window_titled("Adjust Stock"), "TEntry").at(0); }
    // Adjust Stock clicked, the change typed into the prompt and sent with Return.
    static void adjust(app::ui::InventoryScreen& screen, const std::string& change) {
        click(button(screen, "Adjust Stock"));
        type_text(prompt_entry(), change);
        press_key(prompt_entry(), "Return");
    }
    static app::db::Rows movements(const std::string& product_id) {
        return app::db::repositories::stock::list_for_product(product_id);
    }
};

}  // namespace testsupport
