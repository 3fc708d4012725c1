#pragma once
// The "Inventory" tab: the active products with a live search over name and barcode, red
// rows for low stock, and the owner's four actions: a new product, a stock change by a
// signed amount, editing and deactivating a product.
#include <optional>
#include <string>
#include <unordered_map>

#include "app/db/value.h"
#include "app/ui/tk/tk.h"

namespace app::ui {

class InventoryScreen : public tk::OwnedWidget {
public:
    // Builds the screen inside parent (the main window's tabs) and fills the list. The
    // caller places it.
    explicit InventoryScreen(const tk::Widget& parent);
    ~InventoryScreen();
    // Its widgets and dialogs call back into this object: it stays where it was built.
    InventoryScreen(const InventoryScreen&) = delete;
    InventoryScreen& operator=(const InventoryScreen&) = delete;

    // Table item id -> product id; refilled at every reload.
    std::unordered_map<std::string, std::string> _row_ids;
    // The search text exactly as typed: never trimmed or cleared here.
    tk::Var search_var;
    tk::Widget tree;

    void _build();
    // Lists the active products whose name or barcode holds the search text, by name;
    // nothing stays selected. Database errors pass to the caller.
    void _refresh();
    // The stored row of the topmost selected product, read afresh; none without a
    // selection or when the product is no longer stored.
    std::optional<db::Row> _selected_product();
    void _add_product();
    // Asks for a signed change; a number other than 0 changes the stock and logs its
    // movement in one unit of work, then the list reloads.
    void _adjust_stock();
    void _edit_selected();
    // Asks first; on Yes the product is deactivated (flagged for the push) and leaves the list.
    void _deactivate_selected();

private:
    // The selected product, or none after telling the user to select one.
    std::optional<db::Row> _product_or_warn();
};

}  // namespace app::ui
