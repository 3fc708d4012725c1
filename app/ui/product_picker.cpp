/*
 * Builds the product picker: a search entry above a table of matching products, and an Add button.
 * Each key release in the search reruns the product query and refills the table and _row_ids
 * together; the map turns table item ids back into product ids. Double-click or Add looks the
 * selected item up in the map, hands its product id to on_pick and destroys the window, which owns
 * the dialog.
 */
#include "app/ui/product_picker.h"

#include <utility>
#include <vector>

#include "app/db/repositories/products.h"
#include "app/ui/scrollable.h"
#include "app/ui/styles.h"
#include "app/utils/currency.h"
#include "app/utils/map_refill.h"

namespace app::ui {

namespace products = db::repositories::products;

std::weak_ptr<ProductPickerDialog> ProductPickerDialog::open(const tk::Widget& parent, OnPick on_pick) {
    auto dialog = std::make_shared<ProductPickerDialog>(Key{}, parent, std::move(on_pick));
    dialog->_window.own(dialog);
    return dialog;
}

ProductPickerDialog::ProductPickerDialog(Key, const tk::Widget& parent, OnPick on_pick_)
    : _window(tk::dialog_window(parent, "Find Product", "480x420")), on_pick(std::move(on_pick_)) {
    _build();
    // _build must come first: _refresh fills the tree that _build creates.
    _refresh();
}

void ProductPickerDialog::_build() {
    tk::call("wm", "minsize", _window, 360, 320);
    ScrollableFrame scroll(_window);
    scroll.pack({{"-fill", "both"}, {"-expand", true}});

    auto top = tk::Frame(scroll.content, {{"-padding", 12}});
    top.pack({{"-fill", "x"}});
    tk::Label(top, {{"-text", "Type a name or barcode"}}).pack({{"-anchor", "w"}});
    auto search = tk::Entry(top, {{"-textvariable", search_var}});
    search.pack({{"-fill", "x"}, {"-pady", {4, 0}}});
    // The focus starts in the search, so typing filters at once.
    search.focus();
    // Every release queries the database again; no delay gathers several keys into one query.
    search.bind("<KeyRelease>", [this] { _refresh(); });

    auto table = tk::Frame(scroll.content, {{"-padding", {12, 0, 12, 12}}});
    table.pack({{"-fill", "both"}, {"-expand", true}});
    // Eight rows rather than Tk's ten: with ten, "Add" falls below the dialog's opening
    // size and is reached only by scrolling.
    tree = tk::Treeview(table, {{"-columns", tk::list({"name", "price", "stock"})},
                                {"-show", "headings"},
                                {"-selectmode", "browse"},
                                {"-height", 8}});
    setup_tree_columns(tree, {{"name", "Name", std::nullopt, "w"}, {"price", "Price", 100, "w"},
                              {"stock", "Stock", 90, "w"}});
    auto scrollbar = tk::Scrollbar(table, {{"-orient", "vertical"}, {"-command", tk::list({tree, "yview"})}});
    tree.configure({{"-yscrollcommand", tk::list({scrollbar, "set"})}});
    tree.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
    scrollbar.pack({{"-side", "right"}, {"-fill", "y"}});
    tree.bind("<Double-1>", [this] { _pick_selected(); });

    auto buttons = tk::Frame(scroll.content, {{"-padding", {12, 0, 12, 12}}});
    buttons.pack({{"-fill", "x"}});
    tk::Button(buttons, {{"-text", "Add"}, {"-style", "Brand.TButton"}, {"-command", [this] { _pick_selected(); }}})
        .pack({{"-side", "right"}});

    _row_ids.clear();
}

void ProductPickerDialog::_refresh() {
    // The table and the id map are refilled side by side, each new item id keyed to its product's
    // id.
    tk::TableRefill table(tree);
    utils::MapRefill row_ids(_row_ids);
    const db::Rows rows = products::list_products(search_var.get());
    // Without rows there is no first row to read the column positions from.
    if (rows.empty()) return;
    // Every row of the result has its columns in the same places.
    const std::size_t name = rows[0].index_of("name"), price = rows[0].index_of("sell_price"),
                      stock = rows[0].index_of("stock_qty"), id = rows[0].index_of("id");
    utils::NumberText text;
    for (const db::Row& row : rows) {
        table.cell(row.value(name).as_text());
        // The price shows two decimals; the stock keeps its own number format.
        table.cell(utils::fixed2(row.value(price).as_number(), text));
        table.cell(utils::number_text(row.value(stock), text));
        // insert returns the new item's id, which is the key _pick_selected later looks up.
        row_ids.emplace(table.insert(), row.value(id).as_text());
    }
}

void ProductPickerDialog::_pick_selected() {
    std::vector<std::string> selected = tree.call("selection").strings();
    if (selected.empty()) return;
    // An item missing from the map is ignored, like an empty selection.
    auto it = _row_ids.find(selected.front());
    if (it == _row_ids.end()) return;
    // on_pick runs before the window, and with it this dialog, is destroyed.
    on_pick(it->second);
    _window.destroy();
}

}  // namespace app::ui
