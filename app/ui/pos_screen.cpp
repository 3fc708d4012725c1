#include "app/ui/pos_screen.h"

#include <algorithm>
#include <utility>

#include "app/db/repositories/customers.h"
#include "app/db/database.h"
#include "app/db/repositories/products.h"
#include "app/errors.h"
#include "app/printing/printers.h"
#include "app/printing/receipt_requests.h"
#include "app/ui/customer_form.h"
#include "app/ui/product_picker.h"
#include "app/ui/styles.h"
#include "app/utils/currency.h"
#include "app/utils/utf8.h"

namespace app::ui {

namespace customers = db::repositories::customers;
namespace products = db::repositories::products;
namespace sales = db::repositories::sales;

namespace {

const char* const NO_CUSTOMER = "(No customer)";

}  // namespace

// ---------------------------------------------------------------- Cart

Cart::CartLine* Cart::find(const std::string& product_id) {
    auto it = std::find_if(lines_.begin(), lines_.end(),
                           [&](const CartLine& line) { return line.product_id == product_id; });
    return it == lines_.end() ? nullptr : &*it;
}

bool Cart::contains(const std::string& product_id) const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const CartLine& line) { return line.product_id == product_id; });
}

void Cart::append(CartLine line) { lines_.push_back(std::move(line)); }

void Cart::erase(const std::string& product_id) {
    std::erase_if(lines_, [&](const CartLine& line) { return line.product_id == product_id; });
}

// ---------------------------------------------------------------- PosScreen

PosScreen::PosScreen(const tk::Widget& parent) : tk::OwnedWidget(tk::Frame(parent, {{"-padding", 12}})) {
    _build();
    _refresh_cart();
}

PosScreen::~PosScreen() {
    // The widgets go before the variables they show and the traces that call back here.
    try {
        destroy();
    } catch (...) {
        // Tk has gone already: nothing left to take down.
    }
}

void PosScreen::_build() {
    columnconfigure(0, {{"-weight", 3}});
    columnconfigure(1, {{"-weight", 2}});
    rowconfigure(0, {{"-weight", 1}});

    auto left = tk::Frame(*this);
    left.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}, {"-padx", {0, 12}}});
    left.columnconfigure(0, {{"-weight", 1}});
    left.rowconfigure(2, {{"-weight", 1}});

    auto scan_row = tk::Frame(left);
    scan_row.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", {0, 8}}});
    scan_row.columnconfigure(0, {{"-weight", 1}});
    tk::Label(scan_row, {{"-text", "Scan Barcode"}, {"-style", "Muted.TLabel"}})
        .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
    barcode_var.set("");
    auto barcode_entry = tk::Entry(scan_row, {{"-textvariable", barcode_var}, {"-font", tk::font(FONT_FAMILY, 14)}});
    barcode_entry.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}, {"-ipady", 4}});
    barcode_entry.bind("<Return>", [this] { _on_scan(); });
    barcode_entry.focus();
    _barcode_entry = barcode_entry;
    tk::Button(scan_row, {{"-text", "Find Product"}, {"-command", [this] { _open_product_picker(); }}})
        .grid({{"-row", 1}, {"-column", 1}, {"-padx", {8, 0}}});

    // A long code (a QR code's text scanned by mistake) is cut at the pane's edge instead
    // of widening the pane until the bill and the Checkout button leave the window.
    scan_status = clipped_label(left, {{"-text", ""}, {"-foreground", RED_600}});
    scan_status.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}});

    cart_tree = tk::Treeview(left, {{"-columns", tk::list({"name", "qty", "price", "total"})}, {"-show", "headings"}});
    setup_tree_columns(cart_tree, {{"name", "Product", std::nullopt, "w"},
                                   {"qty", "Qty", 80, "w"},
                                   {"price", "Unit Price", 110, "w"},
                                   {"total", "Total", 110, "w"}});
    cart_tree.grid({{"-row", 2}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "nsew"}, {"-pady", 8}});

    auto cart_buttons = tk::Frame(left);
    cart_buttons.grid({{"-row", 3}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "ew"}});
    tk::Button(cart_buttons, {{"-text", "+ Qty"}, {"-command", [this] { _adjust_selected_qty(1); }}})
        .pack({{"-side", "left"}});
    tk::Button(cart_buttons, {{"-text", "- Qty"}, {"-command", [this] { _adjust_selected_qty(-1); }}})
        .pack({{"-side", "left"}, {"-padx", 6}});
    tk::Button(cart_buttons, {{"-text", "Remove"}, {"-command", [this] { _remove_selected(); }}})
        .pack({{"-side", "left"}});
    tk::Button(cart_buttons, {{"-text", "Clear Cart"}, {"-command", [this] { _clear_cart(); }}})
        .pack({{"-side", "right"}});

    auto right = tk::Frame(*this, {{"-style", "Sidebar.TFrame"}, {"-padding", 16}});
    right.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "nsew"}});
    right.columnconfigure(0, {{"-weight", 1}});

    tk::Label(right, {{"-text", "Bill Summary"},
                      {"-font", tk::font(FONT_FAMILY, 13, "bold")},
                      {"-background", SLATE_50}})
        .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}, {"-pady", {0, 12}}});
    subtotal_label = _summary_row(right, 1, "Subtotal");
    discount_var.set("0");
    _entry_row(right, 2, "Discount", discount_var);
    total_label = _summary_row(right, 3, "Total", true);

    auto customer_row = tk::Frame(right, {{"-style", "Sidebar.TFrame"}});
    customer_row.grid({{"-row", 4}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", {12, 2}}});
    customer_row.columnconfigure(0, {{"-weight", 1}});
    tk::Label(customer_row, {{"-text", "Customer (optional)"}, {"-background", SLATE_50}})
        .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
    tk::Button(customer_row, {{"-text", "+ New"}, {"-width", 8}, {"-command", [this] { _open_customer_form(); }}})
        .grid({{"-row", 0}, {"-column", 1}});

    customer_var.set("");
    customer_combo = tk::Combobox(right, {{"-textvariable", customer_var}, {"-state", "readonly"}});
    customer_combo.grid({{"-row", 5}, {"-column", 0}, {"-sticky", "ew"}});
    _customer_ids.clear();
    _reload_customers();

    tk::Label(right, {{"-text", "Amount Paid"}, {"-background", SLATE_50}})
        .grid({{"-row", 6}, {"-column", 0}, {"-sticky", "w"}, {"-pady", {12, 2}}});
    paid_var.set("0");
    _paid_entry = tk::Entry(right, {{"-textvariable", paid_var}});
    _paid_entry.grid({{"-row", 7}, {"-column", 0}, {"-sticky", "ew"}});
    change_label = _summary_row(right, 8, "Change");

    tk::Label(right, {{"-text", "Payment Method"}, {"-background", SLATE_50}})
        .grid({{"-row", 9}, {"-column", 0}, {"-sticky", "w"}, {"-pady", {12, 2}}});
    payment_method_var.set("cash");
    tk::Combobox(right, {{"-textvariable", payment_method_var},
                         {"-values", tk::list({"cash", "bkash", "nagad", "card"})},
                         {"-state", "readonly"}})
        .grid({{"-row", 10}, {"-column", 0}, {"-sticky", "ew"}});

    tk::Button(right, {{"-text", "Checkout"}, {"-style", "Brand.TButton"}, {"-command", [this] { _checkout(); }}})
        .grid({{"-row", 11}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", {20, 0}}, {"-ipady", 6}});

    discount_var.on_write([this] { _refresh_cart(); });
    paid_var.on_write([this] { _on_paid_written(); });
}

tk::Widget PosScreen::_summary_row(const tk::Widget& parent, int row, const std::string& label, bool bold) {
    tk::Label(parent, {{"-text", label}, {"-background", SLATE_50}})
        .grid({{"-row", row}, {"-column", 0}, {"-sticky", "w"}, {"-pady", 2}});
    auto value = tk::Label(parent, {{"-text", "৳0.00"},
                                    {"-background", SLATE_50},
                                    {"-font", bold ? tk::font(FONT_FAMILY, 14, "bold")
                                                   : tk::font(FONT_FAMILY, 10, "normal")}});
    value.grid({{"-row", row}, {"-column", 0}, {"-sticky", "e"}});
    return value;
}

void PosScreen::_entry_row(const tk::Widget& parent, int row, const std::string& label, const tk::Var& var) {
    auto wrapper = tk::Frame(parent, {{"-style", "Sidebar.TFrame"}});
    wrapper.grid({{"-row", row}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", 2}});
    wrapper.columnconfigure(0, {{"-weight", 1}});
    tk::Label(wrapper, {{"-text", label}, {"-background", SLATE_50}})
        .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
    tk::Entry(wrapper, {{"-textvariable", var}, {"-width", 10}, {"-justify", "right"}})
        .grid({{"-row", 0}, {"-column", 1}, {"-sticky", "e"}});
}

void PosScreen::_on_scan() {
    std::string code = utils::strip_white_space(barcode_var.get());
    barcode_var.set("");
    if (code.empty()) return;
    std::optional<db::Row> product = products::find_by_barcode(code);
    if (!product) {
        set_clipped_text(scan_status, "No product found for barcode '" + code + "'.");
        return;
    }
    set_clipped_text(scan_status, "");
    _add_product((*product)["id"].as_text());
}

void PosScreen::_open_product_picker() {
    ProductPickerDialog::open(*this, [this](const std::string& product_id) { _add_product(product_id); });
}

void PosScreen::_add_product(const std::string& product_id) {
    std::optional<db::Row> product = products::get_by_id(product_id);
    if (!product) return;
    if (sales::CartLine* line = cart.find(product_id)) {
        line->qty = utils::add_numbers(line->qty, 1);
    } else {
        // The price goes into the line as stored, an integer staying an integer; a row
        // whose price is no number (an old or hand-edited database) adds nothing.
        const db::Value& price = (*product)["sell_price"];
        if (!price.is_number()) throw TypeError("the sell price of product " + product_id + " is not a number");
        cart.append({product_id, (*product)["name"].as_text(), 1, price});
    }
    _refresh_cart();
    _barcode_entry.focus();
}

std::optional<std::string> PosScreen::_selected_product_id() const {
    std::vector<std::string> selected = cart_tree.call("selection").strings();
    if (selected.empty()) return std::nullopt;
    auto it = _row_ids.find(selected.front());
    if (it == _row_ids.end()) return std::nullopt;
    return it->second;
}

void PosScreen::_adjust_selected_qty(int delta) {
    std::optional<std::string> product_id = _selected_product_id();
    if (!product_id) return;
    sales::CartLine* line = cart.find(*product_id);
    if (!line) return;
    db::Value qty = utils::add_numbers(line->qty, delta);
    if (qty.as_number() <= 0) cart.erase(*product_id);
    else line->qty = qty;
    _refresh_cart();
}

void PosScreen::_remove_selected() {
    std::optional<std::string> product_id = _selected_product_id();
    if (!product_id || !cart.contains(*product_id)) return;
    cart.erase(*product_id);
    _refresh_cart();
}

void PosScreen::_clear_cart() {
    cart.clear();
    _refresh_cart();
}

void PosScreen::_open_customer_form() {
    CustomerFormDialog::open(*this, [this](const std::string& customer_id) { _on_customer_created(customer_id); });
}

void PosScreen::_on_customer_created(const std::string& customer_id) {
    _reload_customers(customer_id);
}

void PosScreen::_reload_customers(const std::optional<std::string>& select_customer_id) {
    db::Rows rows = customers::list_customers();
    std::vector<std::optional<std::string>> ids{std::nullopt};
    std::vector<std::string> names{NO_CUSTOMER};
    for (const db::Row& row : rows) {
        ids.emplace_back(row["id"].as_text());
        names.push_back(row["name"].as_text());
    }
    _customer_ids = std::move(ids);
    customer_combo.configure({{"-values", tk::list(names)}});
    std::size_t index = 0;
    // "" is a customer's id like any other (a server can send it): only none chooses
    // nobody, so a sync's reload keeps a credit sale's customer.
    if (select_customer_id) {
        auto found = std::find(_customer_ids.begin(), _customer_ids.end(), select_customer_id);
        if (found != _customer_ids.end()) index = static_cast<std::size_t>(found - _customer_ids.begin());
    }
    customer_combo.call("current", static_cast<long long>(index));
}

std::optional<std::string> PosScreen::_selected_customer_id() const {
    long long index = customer_combo.call("current").to_int();
    if (index <= 0 || index >= static_cast<long long>(_customer_ids.size())) return std::nullopt;
    return _customer_ids[static_cast<std::size_t>(index)];
}

double PosScreen::_discount() const { return utils::amount_or_zero(discount_var.get()); }

// A discount never takes a subtotal of zero or more below zero: a discount beyond it is
// stored as the subtotal, so the sale is recorded at ৳0.00 and no change is owed for money
// never paid. Below a negative subtotal (a deposit returned, a product the server prices
// below 0) that cap would invent a discount, so the typed one goes as it is and the sale
// is recorded below zero, as the bill shows it.
double PosScreen::_recorded_discount(double subtotal) const {
    const double discount = _discount();
    return subtotal >= 0 && discount > subtotal ? subtotal : discount;
}

double PosScreen::_paid() const { return utils::amount_or_zero(paid_var.get()); }

void PosScreen::_refresh_cart() { _refresh_bill(true); }

void PosScreen::_refresh_bill(bool fill_paid_now) {
    cart_tree.call("delete", cart_tree.call("children", ""));
    _row_ids.clear();
    // The tree names its rows itself: a product id is whatever text the server sent, and
    // one Tk refuses as an item id ("", the name of the root) would stop the refresh there.
    for (const sales::CartLine& line : cart) {
        const tk::Obj values = tk::row_values({line.name, utils::number_text(line.qty),
                                               utils::format_bdt(line.unit_price), utils::format_bdt(line.total())});
        _row_ids.emplace(cart_tree.call("insert", "", "end", "-values", values).str(), line.product_id);
    }
    // Worked out as checkout records the sale, so the total shown and the paid amount filled
    // in from it are the ones stored: a discount taken from the unrounded sum of the lines
    // can round to another cent than one taken from the stored subtotal.
    const db::Value subtotal = sales::sale_subtotal(cart.lines());
    const double total = sales::sale_total(subtotal, _recorded_discount(subtotal.as_number()), 0.0);
    subtotal_label.configure({{"-text", utils::format_bdt(subtotal)}});
    total_label.configure({{"-text", utils::format_bdt(total)}});

    // Writing the paid text from here runs this refresh once more through the paid trace,
    // unless this refresh is itself that trace (Tcl runs no trace of a variable inside one
    // of its own). The nested run finds the text filled in and writes nothing, so both
    // ways end alike and neither loops.
    // Checkout takes no amount paid below zero: below a zero total the shop pays, and the
    // change shows what it hands back.
    std::string paid_text = paid_var.get();
    if (paid_text.empty() || paid_text == "0") {
        if (fill_paid_now) _write_paid(utils::fixed2(std::max(0.0, total)));
        else _fill_paid_when_idle();
    }

    double change = sales::calculate_change(total, _paid());
    change_label.configure(
        {{"-text", utils::format_bdt(change)}, {"-foreground", change > 0 ? BRAND_GREEN : SLATE_900}});
}

void PosScreen::_on_paid_written() {
    if (_program_writes_paid) _refresh_cart();
    else _refresh_bill(false);
}

void PosScreen::_write_paid(const std::string& text) {
    const bool outer = _program_writes_paid;
    _program_writes_paid = true;
    try {
        paid_var.set(text);
    } catch (...) {
        _program_writes_paid = outer;
        throw;
    }
    _program_writes_paid = outer;
}

void PosScreen::_fill_paid_when_idle() {
    if (_paid_fill_pending) return;
    _paid_fill_pending = true;
    tk::after_idle(
        [this] {
            _paid_fill_pending = false;
            const std::string text = paid_var.get();
            if (!text.empty() && text != "0") return;
            _refresh_cart();
            _paid_entry.call("selection", "range", 0, "end");
            _paid_entry.call("icursor", "end");
        },
        *this);
}

void PosScreen::_checkout() {
    if (cart.empty()) {
        tk::show_warning("Cart is empty", "Add at least one product before checking out.");
        return;
    }
    // Unlike the bill, checkout refuses a paid text it cannot read rather than take it as 0.
    const std::string paid_text = paid_var.get();
    double paid = 0.0;
    if (!paid_text.empty()) {
        std::optional<double> parsed = utils::parse_amount(paid_text);
        if (!parsed) {
            tk::show_error("Invalid input", "Enter the amount paid as a number.");
            return;
        }
        paid = *parsed;
    }
    // A negative payment would be stored as a due larger than the sale and charged to the
    // customer's balance.
    if (paid < 0) {
        tk::show_error("Invalid input", "The amount paid cannot be negative.");
        return;
    }

    sales::SaleOptions options;
    options.discount = _recorded_discount(sales::sale_subtotal(cart.lines()).as_number());
    options.paid_amount = paid;
    options.payment_method = payment_method_var.get();
    options.customer_id = _selected_customer_id();
    sales::CreatedSale created;
    try {
        created = sales::create_sale_with_invoice(cart.lines(), options);
    } catch (const std::exception& e) {
        tk::show_error("Sale failed", e.what());
        return;
    }

    // The sale is committed from here on: whatever fails below, the cashier is told that it
    // was recorded, and the screen is reset so that the same cart cannot be sold twice.
    _report_sale(created);
    // Closed while the report's box waited, the screen has nothing left to reset.
    if (!exists()) return;
    _reset_after_sale();
}

void PosScreen::_report_sale(const sales::CreatedSale& created) {
    std::string message = "Invoice: " + created.invoice_no;
    std::optional<db::Row> sale;
    try {
        sale = sales::get_sale(created.id);
        if (!sale) throw KeyError("sale " + created.id + " is not in the database");
        const double total = (*sale)["total"].as_number();
        const double paid_amount = (*sale)["paid_amount"].as_number();
        const double due_amount = (*sale)["due_amount"].as_number();
        const double change = sales::calculate_change(total, paid_amount);
        std::string lines = "\nTotal: " + utils::format_bdt(total) + "\nPaid: " + utils::format_bdt(paid_amount);
        if (change > 0) lines += "\nGive change: " + utils::format_bdt(change);
        else if (due_amount > 0) lines += "\nDue: " + utils::format_bdt(due_amount);
        message += lines;
    } catch (const std::exception& e) {
        _show_sale_recorded(message, std::string("it could not be shown or printed: ") + e.what());
        return;
    }

    try {
        if (std::optional<std::string> printer = printing::get_configured_printer()) {
            const std::string shop_name = db::get_config("shop_name", "Quorvel POS").value_or("");
            printing::PrintResult result = printing::print_sale(*sale, shop_name);
            if (!result.ok) message += "\n\n⚠ " + result.error.value_or("");
            else if (result.saved_path) message += "\n\nPDF saved:\n" + *result.saved_path;
        }
    } catch (const std::exception& e) {
        _show_sale_recorded(message, std::string("its receipt could not be printed: ") + e.what());
        return;
    }
    try {
        tk::show_info("Sale Complete", message);
    } catch (const std::exception&) {
        // The box could not be shown; the sale stands and the screen is reset all the same.
    }
}

void PosScreen::_show_sale_recorded(const std::string& lines, const std::string& what_failed) {
    try {
        tk::show_warning("Sale recorded", lines + "\n\n⚠ The sale was recorded, but " + what_failed);
    } catch (const std::exception&) {
        // As for the completion box: nothing more can be told, and the reset still follows.
    }
}

void PosScreen::_reset_after_sale() {
    cart.clear();
    discount_var.set("0");
    _write_paid("0");
    _refresh_cart();
    try {
        _reload_customers();
    } catch (const std::exception&) {
        // The list stays as it was; the next sale must still not go to this customer.
        customer_combo.call("current", 0);
    }
    _barcode_entry.focus();
}

}  // namespace app::ui
