#pragma once
// The modal "Find Product" dialog of the counter: the active products narrowed by a
// search on every key release; a double-click or "Add" hands the chosen product's id to
// the opener.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "app/ui/tk/tk.h"

namespace app::ui {

class ProductPickerDialog {
    struct Key {
        explicit Key() = default;
    };

public:
    using OnPick = std::function<void(const std::string& product_id)>;

    // Opens the picker over parent, listing every active product, and returns at once.
    // It lives until a product is picked (after on_pick ran) or the user closes it; the
    // pointer only looks at it.
    static std::weak_ptr<ProductPickerDialog> open(const tk::Widget& parent, OnPick on_pick);
    ProductPickerDialog(Key, const tk::Widget& parent, OnPick on_pick);

    tk::OwnedWidget _window;
    OnPick on_pick;
    tk::Var search_var;
    tk::Widget tree;
    // Table item id -> product id.
    std::unordered_map<std::string, std::string> _row_ids;

    void _build();
    // Lists the active products whose name or barcode holds the search text as typed.
    void _refresh();
    // Hands the first selected row's product to on_pick and closes; without a selected
    // row nothing happens.
    void _pick_selected();
};

}  // namespace app::ui
