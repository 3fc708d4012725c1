#pragma once
// The counter screen of the "Sales" tab: a barcode entry that a scanner types into, the
// cart of the sale being rung up, and beside it the bill with discount, customer, amount
// paid, change and payment method.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/db/repositories/sales.h"
#include "app/ui/tk/tk.h"

namespace app::ui {

// The lines of the sale being rung up: at most one line per product id, in the order the
// products were first added.
class Cart {
public:
    using CartLine = db::repositories::sales::CartLine;

    // The line of this product, or nullptr.
    CartLine* find(const std::string& product_id);
    bool contains(const std::string& product_id) const;
    // Adds a line for a product that has none yet.
    void append(CartLine line);
    void erase(const std::string& product_id);
    void clear() { lines_.clear(); }

    bool empty() const { return lines_.empty(); }
    std::size_t size() const { return lines_.size(); }
    const std::vector<CartLine>& lines() const { return lines_; }
    std::vector<CartLine>::const_iterator begin() const { return lines_.begin(); }
    std::vector<CartLine>::const_iterator end() const { return lines_.end(); }

private:
    // A cart holds a few dozen lines: a walk over them is all a look-up needs.
    std::vector<CartLine> lines_;
};

class PosScreen : public tk::OwnedWidget {
public:
    // Builds the screen inside parent (the main window's tabs), reads the customers and
    // shows the empty bill. The caller places it.
    explicit PosScreen(const tk::Widget& parent);
    ~PosScreen();
    // Its widgets call back into this object: it stays where it was built.
    PosScreen(const PosScreen&) = delete;
    PosScreen& operator=(const PosScreen&) = delete;

    Cart cart;
    tk::Var barcode_var;
    tk::Widget _barcode_entry;
    tk::Widget scan_status;
    tk::Widget cart_tree;
    // Cart table item id -> the product id of its line; refilled with the table.
    std::unordered_map<std::string, std::string> _row_ids;
    tk::Widget subtotal_label;
    tk::Widget total_label;
    tk::Widget change_label;
    tk::Var discount_var;
    tk::Var paid_var;
    tk::Var customer_var;
    tk::Widget customer_combo;
    // Parallel to the combobox's values: none for "(No customer)" at 0, then the ids.
    std::vector<std::optional<std::string>> _customer_ids;
    tk::Var payment_method_var;

    void _build();
    // A caption at the left and a value label ("৳0.00") at the right of one sidebar row;
    // returns the value label.
    tk::Widget _summary_row(const tk::Widget& parent, int row, const std::string& label, bool bold = false);
    // A caption and a short right-aligned entry on var in one sidebar row.
    void _entry_row(const tk::Widget& parent, int row, const std::string& label, const tk::Var& var);
    // Return in the barcode entry: looks the code up and adds one unit of its product.
    void _on_scan();
    void _open_product_picker();
    // One more unit of the product: a new line or a higher quantity; then the focus goes
    // back to the barcode entry. An unknown id changes nothing.
    void _add_product(const std::string& product_id);
    // The first selected row's product id, or none.
    std::optional<std::string> _selected_product_id() const;
    void _adjust_selected_qty(int delta);
    void _remove_selected();
    void _clear_cart();
    void _open_customer_form();
    void _on_customer_created(const std::string& customer_id);
    // Refills the customer list and chooses the customer with this id, else
    // "(No customer)".
    void _reload_customers(const std::optional<std::string>& select_customer_id = std::nullopt);
    // The chosen customer's id by its position in the list; none for "(No customer)".
    std::optional<std::string> _selected_customer_id() const;
    // The discount and paid texts as numbers: empty or unreadable text counts as 0.
    double _discount() const;
    // The discount checkout records for a cart of this subtotal.
    double _recorded_discount(double subtotal) const;
    double _paid() const;
    // Rebuilds the cart table and recomputes subtotal, total and change; an empty or "0"
    // paid text takes the total. The cashier's own edits of the paid entry have it take
    // the total once their key event is over (see _refresh_bill).
    void _refresh_cart();
    // Records the cart as a sale, prints its receipt when a receipt printer is configured,
    // tells the cashier the outcome and clears the screen for the next sale. A cart that
    // cannot be recorded stays as it is; once recorded, the screen is always cleared.
    void _checkout();

private:
    // _refresh_cart, with the paid auto-fill either written now or, for an edit the
    // cashier is making in the paid entry, left to _fill_paid_when_idle.
    void _refresh_bill(bool fill_paid_now);
    // Typing over a selection first empties the entry and then inserts the key's text: a
    // fill written in between would stay in front of the typed digits ("500150.25"). So a
    // fill caused by the cashier waits until the key event is over, happens only if the
    // text is still empty or "0" then, and leaves the total selected, so that the next key
    // press replaces it.
    void _fill_paid_when_idle();
    // A write of the paid text by the program (the fill, the reset after a sale), which
    // refreshes the bill at once.
    void _write_paid(const std::string& text);
    // What the paid trace runs: an immediate refresh for the program's writes, the
    // deferred fill for the cashier's.
    void _on_paid_written();

    // The completion message of a stored sale, with the outcome of its receipt; an error
    // met on the way is shown with the invoice number, as a sale that was recorded.
    void _report_sale(const db::repositories::sales::CreatedSale& created);
    void _show_sale_recorded(const std::string& lines, const std::string& what_failed);
    // Empty cart, discount "0", paid "0.00", "(No customer)", focus to the barcode entry.
    void _reset_after_sale();

    tk::Widget _paid_entry;
    bool _program_writes_paid = false;
    bool _paid_fill_pending = false;
};

}  // namespace app::ui
