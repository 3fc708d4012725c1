#pragma once
// The modal product form of the back office: "New Product" stores a new product with
// every value typed; "Edit Product" replaces every value of a stored product except its
// stock, which changes only through sales and stock adjustments.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/db/value.h"
#include "app/ui/tk/tk.h"

namespace app::ui {

class ProductFormDialog {
    struct Key {
        explicit Key() = default;
    };

public:
    using OnSaved = std::function<void()>;

    // Opens the form over parent, in edit mode when a product row is given, and returns
    // at once. It lives until it has saved (after on_saved ran) or the user closes it;
    // the pointer only looks at it. Errors reading the categories pass to the caller.
    static std::weak_ptr<ProductFormDialog> open(const tk::Widget& parent, OnSaved on_saved,
                                                 std::optional<db::Row> product = std::nullopt);
    ProductFormDialog(Key, const tk::Widget& parent, OnSaved on_saved, std::optional<db::Row> product);

    tk::OwnedWidget _window;
    OnSaved on_saved;
    std::optional<db::Row> product;
    tk::Var name_var;
    tk::Var barcode_var;
    tk::Var unit_var;
    tk::Var cost_var;
    tk::Var sell_var;
    tk::Var stock_var;
    tk::Var low_stock_var;
    // The categories offered, by name: entry i is position i + 1 of the combobox.
    db::Rows categories;
    tk::Var category_var;
    tk::Widget category_combo;

    void _build();
    // A label at row and its entry on var at row + 1; returns the next free row.
    int _field(const tk::Widget& parent, int row, const std::string& label, const tk::Var& var,
               bool disabled = false);
    // The chosen category's id by its position; none for "(No category)". A stored
    // category that is not among those offered is kept until the user picks another.
    std::optional<std::string> _selected_category_id() const;
    // Checks the name and the numbers (one message for the first fault, the form stays
    // as typed), stores the product, calls on_saved and closes.
    void _save();

private:
    // The edited product's category when it is not among those offered (not pulled yet),
    // until the user picks a category.
    std::optional<std::string> _unlisted_category_id;
};

}  // namespace app::ui
