#include "app/ui/sale_detail_dialog.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/db/database.h"
#include "app/db/repositories/sales.h"
#include "app/printing/printers.h"
#include "app/printing/receipt_requests.h"
#include "app/ui/scrollable.h"
#include "app/ui/styles.h"
#include "app/utils/currency.h"
#include "app/utils/ids.h"

namespace app::ui {

namespace sales = db::repositories::sales;

namespace {

constexpr int OPENING_WIDTH = 420;
constexpr int OPENING_HEIGHT = 460;
// Kept free of the dialog at the screen's edges (title bar, task bar).
constexpr int SCREEN_MARGIN = 80;

}  // namespace

std::weak_ptr<SaleDetailDialog> SaleDetailDialog::open(const tk::Widget& parent, const db::Row& sale_row) {
    auto dialog = std::make_shared<SaleDetailDialog>(Key{}, parent, sale_row);
    dialog->_window.own(dialog);
    return dialog;
}

SaleDetailDialog::SaleDetailDialog(Key, const tk::Widget& parent, const db::Row& sale_row_)
    : _window(tk::dialog_window(parent, "Invoice " + utils::stored_text(sale_row_["invoice_no"]),
                                   std::to_string(OPENING_WIDTH) + "x" + std::to_string(OPENING_HEIGHT))),
      sale_row(sale_row_) {
    try {
        _build(sale_row);
    } catch (const std::exception& e) {
        // A half-built window would hold the grab over an empty item list that looks like
        // a sale without items: it goes (with _window), and the user learns why.
        tk::show_error("Sale details", std::string("This sale could not be shown: ") + e.what());
        throw;
    }
}

void SaleDetailDialog::_build(const db::Row& sale) {
    tk::call("wm", "minsize", _window, 360, 320);
    ScrollableFrame scroll(_window);
    scroll.pack({{"-fill", "both"}, {"-expand", true}});

    // Every text here is stored data of any length (a time or an amount that is no
    // number shows as stored): each is cut at the dialog's edge.
    auto header = tk::Frame(scroll.content, {{"-padding", 16}});
    header.pack({{"-fill", "x"}});
    clipped_label(header, {{"-text", "Invoice: " + utils::stored_text(sale["invoice_no"])},
                           {"-font", tk::font(FONT_FAMILY, 12, "bold")}})
        .pack({{"-anchor", "w"}, {"-fill", "x"}});
    clipped_label(header, {{"-text", "Date: " + utils::format_local_or_text(utils::stored_text(sale["sold_at"]))},
                           {"-style", "Muted.TLabel"}})
        .pack({{"-anchor", "w"}, {"-fill", "x"}});

    auto tree_row = tk::Frame(scroll.content);
    tree_row.pack({{"-fill", "both"}, {"-expand", true}, {"-padx", 16}});
    auto tree = tk::Treeview(
        tree_row, {{"-columns", tk::list({"name", "qty", "price", "total"})}, {"-show", "headings"}, {"-height", 8}});
    setup_tree_columns(tree, {{"name", "Product", std::nullopt, "w"},
                              {"qty", "Qty", 60, "w"},
                              {"price", "Unit Price", 100, "w"},
                              {"total", "Total", 100, "w"}});
    auto scrollbar = tk::Scrollbar(tree_row, {{"-orient", "vertical"}, {"-command", tk::list({tree, "yview"})}});
    tree.configure({{"-yscrollcommand", tk::list({scrollbar, "set"})}});
    // The scrollbar is packed first: the four columns ask for more width than the dialog
    // has, and packed second it would be squeezed out of sight.
    scrollbar.pack({{"-side", "right"}, {"-fill", "y"}});
    tree.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
    for (const db::Row& item : sales::get_sale_items(utils::stored_text(sale["id"]))) {
        tree.call("insert", "", "end", "-values",
                  tk::row_values({utils::stored_text(item["product_name"]), utils::stored_text(item["qty"]),
                                  utils::format_stored_bdt(item["unit_price"]), utils::format_stored_bdt(item["total"])}));
    }

    auto summary = tk::Frame(scroll.content, {{"-padding", 16}});
    summary.pack({{"-fill", "x"}});
    // The change is never stored: it comes from the total and the amount paid, and only
    // where both are numbers.
    std::optional<double> total = utils::stored_amount(sale["total"]);
    std::optional<double> paid = utils::stored_amount(sale["paid_amount"]);
    const double change = total && paid ? sales::calculate_change(*total, *paid) : 0.0;
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Subtotal", utils::format_stored_bdt(sale["subtotal"])},
        {"Discount", utils::format_stored_bdt(sale["discount"])},
        {"Total", utils::format_stored_bdt(sale["total"])},
        {"Paid", utils::format_stored_bdt(sale["paid_amount"])},
        change > 0 ? std::pair<std::string, std::string>{"Change", utils::format_bdt(change)}
                   : std::pair<std::string, std::string>{"Due", utils::format_stored_bdt(sale["due_amount"])},
    };
    for (const auto& [label, amount] : rows) {
        auto row = tk::Frame(summary);
        row.pack({{"-fill", "x"}});
        tk::Label(row, {{"-text", label}}).pack({{"-side", "left"}});
        clipped_label(row, {{"-text", amount}, {"-anchor", "e"}})
            .pack({{"-side", "right"}, {"-fill", "x"}, {"-expand", true}, {"-padx", {12, 0}}});
    }

    if (printing::printing_available()) {
        tk::Button(summary, {{"-text", "Print Receipt"}, {"-command", [this] { _reprint(); }}})
            .pack({{"-fill", "x"}, {"-pady", {12, 0}}});
    }
    _fit_height(scroll.content);
}

void SaleDetailDialog::_fit_height(const tk::Widget& content) {
    // Eight item rows, the five sums and the button are taller than the opening height
    // with the fonts of most systems, which would hide the amount due and the button
    // below the fold. The dialog grows to its content, as far as the screen allows;
    // made smaller, the content scrolls.
    tk::update_idletasks();
    const long long needed = tk::call("winfo", "reqheight", content).to_int();
    const long long room = tk::call("winfo", "screenheight", _window).to_int() - SCREEN_MARGIN;
    const long long height = std::min(needed, room);
    if (height > OPENING_HEIGHT) tk::call("wm", "geometry", _window, std::to_string(OPENING_WIDTH) + "x" + std::to_string(height));
}

void SaleDetailDialog::_reprint() {
    // Errors raised on the way (a database error, a stored figure the PDF receipt cannot
    // draw) are told like a failed print: the user pressed the button and must learn that
    // nothing came out.
    try {
        if (!printing::get_configured_printer()) {
            tk::show_warning("No printer", "No printer selected \u2014 choose one in Printer Settings.");
            return;
        }
        const std::string shop_name = db::get_config("shop_name", "Quorvel POS").value_or("");
        printing::PrintResult result = printing::print_sale(sale_row, shop_name);
        if (result.ok && result.saved_path && !result.saved_path->empty()) {
            tk::show_info("Print", "PDF saved:\n" + *result.saved_path);
        } else if (result.ok) {
            tk::show_info("Print", "Receipt sent to the printer.");
        } else {
            tk::show_error("Print failed", result.error.value_or(""));
        }
    } catch (const tk::TclError&) {
        throw;  // the message box itself failed: nothing more can be shown
    } catch (const std::exception& e) {
        tk::show_error("Print failed", e.what());
    }
}

}  // namespace app::ui
