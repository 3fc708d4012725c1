#include "app/ui/inventory_screen.h"

#include <utility>
#include <vector>

#include "app/db/repositories/products.h"
#include "app/db/repositories/stock.h"
#include "app/errors.h"
#include "app/ui/number_prompt.h"
#include "app/ui/product_form.h"
#include "app/ui/styles.h"
#include "app/utils/currency.h"
#include "app/utils/map_refill.h"

namespace app::ui {

namespace products = db::repositories::products;
namespace stock = db::repositories::stock;

namespace {

// A stored figure that reads as no number (an old or hand-edited file) shows as stored and
// is never taken for low stock.
bool is_low(const db::Value& qty, const db::Value& threshold) {
    std::optional<double> have = utils::stored_amount(qty);
    std::optional<double> low = utils::stored_amount(threshold);
    return have && low && *have <= *low;
}

}  // namespace

InventoryScreen::InventoryScreen(const tk::Widget& parent) : tk::OwnedWidget(tk::Frame(parent, {{"-padding", 12}})) {
    _row_ids.clear();
    _build();
    _refresh();
}

InventoryScreen::~InventoryScreen() {
    // The widgets (and any dialog opened over them) go before the variable they show.
    try {
        destroy();
    } catch (...) {
        // Tk has gone already: nothing left to take down.
    }
}

void InventoryScreen::_build() {
    auto top = tk::Frame(*this);
    top.pack({{"-fill", "x"}, {"-pady", {0, 8}}});
    tk::Label(top, {{"-text", "Search"}}).pack({{"-side", "left"}});
    auto search = tk::Entry(top, {{"-textvariable", search_var}, {"-width", 30}});
    search.pack({{"-side", "left"}, {"-padx", {6, 12}}});
    search.bind("<KeyRelease>", [this] { _refresh(); });
    tk::Button(top, {{"-text", "New Product"}, {"-style", "Brand.TButton"}, {"-command", [this] { _add_product(); }}})
        .pack({{"-side", "left"}});
    tk::Button(top, {{"-text", "Adjust Stock"}, {"-command", [this] { _adjust_stock(); }}})
        .pack({{"-side", "left"}, {"-padx", 6}});
    tk::Button(top, {{"-text", "Edit"}, {"-command", [this] { _edit_selected(); }}}).pack({{"-side", "left"}});
    tk::Button(top, {{"-text", "Deactivate"}, {"-command", [this] { _deactivate_selected(); }}})
        .pack({{"-side", "left"}, {"-padx", 6}});

    tree = tk::Treeview(*this, {{"-columns", tk::list({"name", "barcode", "unit", "cost", "price", "stock"})},
                                {"-show", "headings"}});
    setup_tree_columns(tree, {{"name", "Name", 220, "w"},
                              {"barcode", "Barcode", 140, "w"},
                              {"unit", "Unit", 80, "w"},
                              {"cost", "Cost Price", 100, "w"},
                              {"price", "Sell Price", 100, "w"},
                              {"stock", "Stock", 90, "w"}});
    tree.call("tag", "configure", "low_stock", "-foreground", RED_600);
    tree.pack({{"-fill", "both"}, {"-expand", true}});
}

void InventoryScreen::_refresh() {
    tk::TableRefill table(tree);
    utils::MapRefill row_ids(_row_ids);
    const db::Rows rows = products::list_products(search_var.get());
    if (rows.empty()) return;
    // Every row of the result has its columns in the same places.
    const db::Row& first = rows[0];
    const std::size_t name = first.index_of("name"), barcode = first.index_of("barcode"),
                      unit = first.index_of("unit"), cost = first.index_of("cost_price"),
                      price = first.index_of("sell_price"), stock = first.index_of("stock_qty"),
                      threshold = first.index_of("low_stock_threshold"), id = first.index_of("id");
    const tk::Obj low_stock = tk::list({"low_stock"});
    utils::NumberText text;
    for (const db::Row& row : rows) {
        table.cell(utils::stored_text(row.value(name), text));
        table.cell(utils::stored_text(row.value(barcode), text));
        table.cell(utils::stored_text(row.value(unit), text));
        table.cell(utils::format_stored_bdt(row.value(cost), text));
        table.cell(utils::format_stored_bdt(row.value(price), text));
        table.cell(utils::stored_text(row.value(stock), text));
        const bool low = is_low(row.value(stock), row.value(threshold));
        row_ids.emplace(low ? table.insert(low_stock) : table.insert(), row.value(id).as_text());
    }
}

std::optional<db::Row> InventoryScreen::_selected_product() {
    // The selection comes in the tree's order: its first item is the topmost row.
    std::vector<std::string> selected = tree.call("selection").strings();
    if (selected.empty()) return std::nullopt;
    auto it = _row_ids.find(selected.front());
    if (it == _row_ids.end()) return std::nullopt;
    return products::get_by_id(it->second);
}

std::optional<db::Row> InventoryScreen::_product_or_warn() {
    std::optional<db::Row> product = _selected_product();
    if (!product) tk::show_info("Select a product", "Select a product first.");
    return product;
}

void InventoryScreen::_add_product() {
    ProductFormDialog::open(*this, [this] { _refresh(); });
}

void InventoryScreen::_adjust_stock() {
    std::optional<db::Row> product = _product_or_warn();
    if (!product) return;
    std::string product_id = (*product)["id"].as_text();
    std::string prompt = "How much should '" + utils::stored_text((*product)["name"]) +
                         "'s stock change by?\n(Use a negative number to reduce it, e.g. -5)";
    NumberPromptDialog::open(*this, "Adjust Stock", prompt, [this, product_id](double delta) {
        if (delta == 0) return;
        // A change the store refuses (a stock that would no longer be a finite number) is
        // the owner's to see; other errors go to the event loop's handler.
        try {
            stock::record_adjustment(product_id, delta);
        } catch (const ValueError& e) {
            tk::show_error("Stock not changed", e.what());
            return;
        }
        _refresh();
    });
}

void InventoryScreen::_edit_selected() {
    std::optional<db::Row> product = _product_or_warn();
    if (!product) return;
    ProductFormDialog::open(*this, [this] { _refresh(); }, std::move(*product));
}

void InventoryScreen::_deactivate_selected() {
    std::optional<db::Row> product = _product_or_warn();
    if (!product) return;
    if (!tk::ask_yes_no("Confirm", "Deactivate '" + utils::stored_text((*product)["name"]) + "'?")) return;
    // A screen closed while the question waited takes its action with it.
    if (!exists()) return;
    products::deactivate_product((*product)["id"].as_text());
    _refresh();
}

}  // namespace app::ui
