#pragma once
// What the tests of the counter screen and its dialogs share: the themed main window, a
// few stored products and customers, finding widgets the way a cashier sees them (by
// their text, by the variable they show).
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/repositories/customers.h"
#include "app/db/repositories/products.h"
#include "app/ui/pos_screen.h"
#include "app/ui/styles.h"
#include "tests/support/tk_fixture.h"

namespace testsupport {

class CounterTest : public TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        app::ui::apply_theme(root());
        tk::call("wm", "geometry", root(), "1100x700");
    }

    // The counter screen filling the main window, built and shown.
    static std::unique_ptr<app::ui::PosScreen> open_screen() {
        auto screen = std::make_unique<app::ui::PosScreen>(root());
        screen->pack({{"-fill", "both"}, {"-expand", true}});
        update();
        return screen;
    }
    // A code typed into the barcode entry and sent with Return, as a scanner does.
    static void scan(app::ui::PosScreen& screen, const std::string& code) {
        type_text(screen._barcode_entry, code);
        press_key(screen._barcode_entry, "Return");
    }
    // The product ids of the cart's rows, top to bottom, as the screen maps them.
    static std::vector<std::string> cart_products(const app::ui::PosScreen& screen) {
        std::vector<std::string> out;
        for (const std::string& item : tree_items(screen.cart_tree)) {
            auto it = screen._row_ids.find(item);
            out.push_back(it == screen._row_ids.end() ? "<unmapped row " + item + ">" : it->second);
        }
        return out;
    }
    // The cart row of a product.
    static std::string cart_item(const app::ui::PosScreen& screen, const std::string& product_id) {
        const std::vector<std::string> products = cart_products(screen);
        const auto at = std::find(products.begin(), products.end(), product_id);
        if (at != products.end()) return tree_items(screen.cart_tree).at(static_cast<std::size_t>(at - products.begin()));
        ADD_FAILURE() << "no cart row of product " << product_id;
        return "";
    }
    static tk::Widget discount_entry(app::ui::PosScreen& screen) { return entry_on(screen, screen.discount_var); }
    static tk::Widget paid_entry(app::ui::PosScreen& screen) { return entry_on(screen, screen.paid_var); }

    static std::string add_product(const std::string& name, const std::optional<std::string>& barcode,
                                   double sell_price, double stock_qty = 10.0) {
        return app::db::repositories::products::create_product(name, barcode, "pcs", sell_price * 0.8, sell_price,
                                                              stock_qty, 5.0);
    }
    // A product as a pull stores it: its id, and its category's, exactly as the server sent
    // them.
    static void pull_product(const std::string& id, const std::string& name,
                             const std::optional<std::string>& barcode, int sell_price,
                             const std::optional<std::string>& category_id = std::nullopt) {
        app::db::repositories::products::upsert_from_server(
            {{"id", id}, {"categoryId", category_id ? nlohmann::json(*category_id) : nlohmann::json()},
             {"name", name}, {"barcode", barcode ? nlohmann::json(*barcode) : nlohmann::json()}, {"unit", "pcs"},
             {"costPrice", sell_price}, {"sellPrice", sell_price}, {"stockQty", 100}, {"lowStockThreshold", 1},
             {"isActive", true}, {"updatedAt", "2026-12-01T09:00:00+00:00"}});
    }
    // A name holding each character Tcl treats specially; run as a script, it would make
    // the file marker.
    static std::string tcl_special_name(const std::filesystem::path& marker) {
        return "[exec touch " + marker.string() + "] {$x \\ ]";
    }
    static constexpr const char* BENGALI_NAME = "চাল মিনিকেট ১ কেজি";

    static std::string add_customer(const std::string& name) {
        return app::db::repositories::customers::create_customer(name);
    }

    // Every widget inside w, depth first, in creation order.
    static std::vector<tk::Widget> descendants(const tk::Widget& w) {
        std::vector<tk::Widget> out;
        for (const tk::Widget& child : w.children()) {
            out.push_back(child);
            for (const tk::Widget& below : descendants(child)) out.push_back(below);
        }
        return out;
    }
    static std::vector<tk::Widget> of_class(const tk::Widget& w, const std::string& cls) {
        std::vector<tk::Widget> out;
        for (const tk::Widget& d : descendants(w)) {
            if (tk::call("winfo", "class", d).str() == cls) out.push_back(d);
        }
        return out;
    }
    // The one button inside w that shows text.
    static tk::Widget button(const tk::Widget& w, const std::string& text) {
        std::vector<tk::Widget> found;
        for (const tk::Widget& b : of_class(w, "TButton")) {
            if (option(b, "-text") == text) found.push_back(b);
        }
        if (found.size() != 1) ADD_FAILURE() << found.size() << " buttons \"" << text << "\"";
        return found.empty() ? tk::Widget() : found.front();
    }
    // The one entry inside w that shows var.
    static tk::Widget entry_on(const tk::Widget& w, const tk::Var& var) {
        std::vector<tk::Widget> found;
        for (const tk::Widget& e : of_class(w, "TEntry")) {
            if (option(e, "-textvariable") == var.name()) found.push_back(e);
        }
        if (found.size() != 1) ADD_FAILURE() << found.size() << " entries on " << var.name();
        return found.empty() ? tk::Widget() : found.front();
    }
    // The grid slave of parent at row, column (the one made last when several share it).
    static tk::Widget cell(const tk::Widget& parent, int row, int column = 0) {
        std::vector<std::string> slaves = tk::call("grid", "slaves", parent, "-row", row, "-column", column).strings();
        if (slaves.empty()) ADD_FAILURE() << "nothing at " << row << "," << column << " of " << parent.path();
        return slaves.empty() ? tk::Widget() : tk::Widget(slaves.front());
    }
    // An option of w's placement by its geometry manager ("grid info", "pack info").
    static std::string placement(const tk::Widget& w, const std::string& name) {
        std::string manager = tk::call("winfo", "manager", w).str();
        std::vector<std::string> info = tk::call(manager, "info", w).strings();
        for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
            if (info[i] == name) return info[i + 1];
        }
        return "<none>";
    }
    // Selects all of an entry's text and presses Delete, as a cashier empties a field.
    static void empty_entry(const tk::Widget& entry) {
        focus(entry);
        entry.call("selection", "range", 0, "end");
        press_key(entry, "Delete");
    }
    // Replaces an entry's text as a cashier does most often: a triple click selects it
    // all, and the keys typed replace it (an empty text: Delete).
    static void type_over(const tk::Widget& entry, const std::string& text) {
        triple_click(entry);
        if (text.empty()) press_key(entry, "Delete");
        else type_text(entry, text);
    }
    // Clears an entry with BackSpace from its end, one press per character it held, then
    // types text.
    static void backspace_and_type(const tk::Widget& entry, const std::string& text) {
        focus(entry);
        entry.call("icursor", "end");
        const long long length = entry.call("index", "end").to_int();
        for (long long i = 0; i < length; ++i) press_key(entry, "BackSpace");
        type_text(entry, text);
    }
    // The top-level windows now open with this title.
    static std::vector<tk::Widget> windows_titled(const std::string& title) {
        std::vector<tk::Widget> out;
        for (const tk::Widget& w : toplevels()) {
            if (tk::call("wm", "title", w).str() == title) out.push_back(w);
        }
        return out;
    }
};

}  // namespace testsupport
