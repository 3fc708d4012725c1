/*
 * Builds the product form, fills it from the given row or with defaults, and on Save turns the
 * entries into a stored product. _build lays out seven labelled entries, two grid rows each, and
 * then the category combobox, whose positions map onto the categories read at build time.
 * _selected_category_id turns the pick back into an id and keeps a stored category that the list
 * lacks. _save checks the text, calls update_product or create_product by mode, runs on_saved and
 * destroys the window, which owns the dialog.
 */
#include "app/ui/product_form.h"

#include <array>
#include <utility>
#include <vector>

#include "app/db/repositories/categories.h"
#include "app/db/repositories/products.h"
#include "app/ui/scrollable.h"
#include "app/utils/currency.h"
#include "app/utils/utf8.h"

namespace app::ui {

namespace categories_repo = db::repositories::categories;
namespace products = db::repositories::products;

namespace {

const char* const NO_CATEGORY = "(No category)";

}  // namespace

std::weak_ptr<ProductFormDialog> ProductFormDialog::open(const tk::Widget& parent, OnSaved on_saved,
                                                         std::optional<db::Row> product) {
    // Key keeps construction behind open; the window then owns the dialog.
    auto dialog = std::make_shared<ProductFormDialog>(Key{}, parent, std::move(on_saved), std::move(product));
    dialog->_window.own(dialog);
    return dialog;
}

ProductFormDialog::ProductFormDialog(Key, const tk::Widget& parent, OnSaved on_saved_, std::optional<db::Row> product_)
    : _window(tk::dialog_window(parent, product_ ? "Edit Product" : "New Product", "360x480")),
      on_saved(std::move(on_saved_)),
      product(std::move(product_)) {
    _build();
}

void ProductFormDialog::_build() {
    tk::call("wm", "minsize", _window, 320, 320);
    auto form = scrollable_form(_window);

    if (product) {
        const db::Row& p = *product;
        name_var.set(utils::stored_text(p["name"]));
        barcode_var.set(utils::stored_text(p["barcode"]));
        unit_var.set(utils::stored_text(p["unit"]));
        cost_var.set(utils::stored_text(p["cost_price"]));
        sell_var.set(utils::stored_text(p["sell_price"]));
        stock_var.set(utils::stored_text(p["stock_qty"]));
        low_stock_var.set(utils::stored_text(p["low_stock_threshold"]));
    } else {
        unit_var.set("pcs");
        // A new product starts with zero cost, sell price, stock and threshold in place of empty
        // entries.
        for (const tk::Var* var : {&cost_var, &sell_var, &stock_var, &low_stock_var}) var->set("0");
    }

    int row = 0;
    // Each _field takes two rows: Name uses 0 and 1, Barcode 2 and 3, so after the seven fields
    // row is 14.
    row = _field(form, row, "Name *", name_var);
    row = _field(form, row, "Barcode", barcode_var);
    row = _field(form, row, "Unit (pcs/kg/liter)", unit_var);
    row = _field(form, row, "Cost Price", cost_var);
    row = _field(form, row, "Sell Price *", sell_var);
    // Disabled in edit mode; _save skips this entry there as well.
    row = _field(form, row, "Current Stock", stock_var, product.has_value());
    row = _field(form, row, "Low-stock Warning Threshold", low_stock_var);

    tk::Label(form, {{"-text", "Category"}}).grid({{"-row", row}, {"-column", 0}, {"-sticky", "w"}, {"-pady", {8, 2}}});
    categories = categories_repo::list_categories();
    std::vector<std::string> names{NO_CATEGORY};
    for (const db::Row& category : categories) names.push_back(utils::stored_text(category["name"]));
    category_combo = tk::Combobox(form, {{"-textvariable", category_var}, {"-values", tk::list(names)},
                                         {"-state", "readonly"}});
    category_combo.grid({{"-row", row + 1}, {"-column", 0}, {"-sticky", "ew"}});

    long long position = 0;
    std::optional<std::string> stored = product ? (*product)["category_id"].as_optional_text() : std::nullopt;
    // Only a missing category id is no category: "" is an id a server can send, and
    // showing it as none would have a save drop the product's category.
    if (stored) {
        for (std::size_t i = 0; i < categories.size(); ++i) {
            if (categories[i]["id"] == db::Value(*stored)) {
                position = static_cast<long long>(i) + 1;
                break;
            }
        }
        // Example: a stored id "c9" missing from the list leaves position 0, so the box shows "(No
        // category)" while _selected_category_id still returns "c9".
        if (position == 0) _unlisted_category_id = stored;
    }
    category_combo.call("current", position);
    // Any pick, "(No category)" included, is the user's choice over a category not listed.
    category_combo.bind("<<ComboboxSelected>>", [this] { _unlisted_category_id.reset(); });
    // The category label and box used rows 14 and 15; the stock note (edit mode only) and Save
    // follow from 16.
    row += 2;

    if (product) {
        tk::Label(form, {{"-text", "To change stock, use 'Adjust Stock' on the Inventory screen."},
                         {"-style", "Muted.TLabel"},
                         {"-wraplength", 320}})
            .grid({{"-row", row}, {"-column", 0}, {"-sticky", "w"}, {"-pady", {8, 0}}});
        ++row;
    }
    // Save lands on row 17 in edit mode and on row 16 for a new product.
    tk::Button(form, {{"-text", "Save"}, {"-style", "Brand.TButton"}, {"-command", [this] { _save(); }}})
        .grid({{"-row", row}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", {20, 0}}, {"-ipady", 4}});
}

int ProductFormDialog::_field(const tk::Widget& parent, int row, const std::string& label, const tk::Var& var,
                              bool disabled) {
    tk::Label(parent, {{"-text", label}}).grid({{"-row", row}, {"-column", 0}, {"-sticky", "w"}, {"-pady", {8, 2}}});
    auto entry = tk::Entry(parent, {{"-textvariable", var}});
    entry.grid({{"-row", row + 1}, {"-column", 0}, {"-sticky", "ew"}});
    if (disabled) entry.configure({{"-state", "disabled"}});
    return row + 2;
}

std::optional<std::string> ProductFormDialog::_selected_category_id() const {
    // A kept unlisted id wins over the box, which shows "(No category)" in the meantime.
    if (_unlisted_category_id) return _unlisted_category_id;
    long long position = category_combo.call("current").to_int();
    // 0 is "(No category)"; a negative position comes from a text that matches no value; the upper
    // bound keeps the index inside categories.
    if (position <= 0 || position > static_cast<long long>(categories.size())) return std::nullopt;
    return categories[static_cast<std::size_t>(position - 1)]["id"].as_text();
}

void ProductFormDialog::_save() {
    // Surrounding white space is dropped, so a name of only spaces counts as empty.
    std::string name = utils::strip_white_space(name_var.get());
    if (name.empty()) {
        tk::show_error("Invalid input", "Enter the product's name.");
        return;
    }
    // Empty counts as 0. The stock of a stored product is not saved, and its entry cannot
    // be corrected, so in edit mode its text is not read.
    std::array<const tk::Var*, 4> fields{&cost_var, &sell_var, &stock_var, &low_stock_var};
    std::array<double, 4> numbers{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // In edit mode the stock stays 0 here, and update_product never receives it.
        if (product && fields[i] == &stock_var) continue;
        std::string text = fields[i]->get();
        if (text.empty()) continue;
        std::optional<double> number = utils::parse_number(text);
        // The first unreadable entry stops the save before anything is stored, and the entries
        // stay as typed.
        if (!number) {
            tk::show_error("Invalid input", "Enter prices/quantities as numbers.");
            return;
        }
        numbers[i] = *number;
    }
    // The names follow the order of fields (cost, sell, stock, threshold); reordering one array
    // without the other would swap the values.
    const auto [cost, sell, stock_qty, threshold] = numbers;
    std::string barcode = utils::strip_white_space(barcode_var.get());
    // A blank barcode is stored as none rather than as an empty text.
    std::optional<std::string> barcode_or_none = barcode.empty() ? std::nullopt : std::optional<std::string>(barcode);
    std::optional<std::string> category_id = _selected_category_id();
    std::string unit = utils::strip_white_space(unit_var.get());
    // A blank unit falls back to the same "pcs" that a new form starts with.
    if (unit.empty()) unit = "pcs";

    if (product) {
        // stock_qty is left out, so the edit leaves the stored stock unchanged.
        products::update_product((*product)["id"].as_text(), {{"name", name},
                                                              {"barcode", barcode_or_none},
                                                              {"unit", unit},
                                                              {"cost_price", cost},
                                                              {"sell_price", sell},
                                                              {"low_stock_threshold", threshold},
                                                              {"category_id", category_id}});
    } else {
        // Only here is the typed stock stored, as the new product's opening quantity.
        products::create_product(name, barcode_or_none, unit, cost, sell, stock_qty, threshold, category_id);
    }
    // on_saved runs from a local copy; then the window, and with it this dialog, is destroyed.
    OnSaved saved = on_saved;
    saved();
    _window.destroy();
}

}  // namespace app::ui
