/*
 * Builds the ESC/POS receipt of one sale on an EscPosPrinter. It prints a centred double-size shop
 * name, the invoice header, a name line and a quantity-price line for each item, then the totals,
 * the payment line, and either change or due, and ends with a centred footer before the feed and
 * cut. Two-column lines come from _line, which pads between the columns by character count. Every
 * amount is formatted by _format_bdt_ascii.
 */
#include "app/printing/raw_receipt.h"

#include <algorithm>
#include <cmath>

#include "app/db/repositories/sales.h"
#include "app/printing/escpos.h"
#include "app/printing/printers.h"
#include "app/printing/spooler.h"
#include "app/utils/currency.h"
#include "app/utils/ids.h"

namespace app::printing {

namespace {

// Characters of a UTF-8 text, counted as the encoder sends them.
std::size_t char_count(std::string_view text) { return decode_utf8(text).size(); }

}  // namespace

std::string _line(std::string_view left, std::string_view right, int width) {
    // Worked example: width 42, "Subtotal" (8 characters) and "Tk 1,234.50" (11) give a gap of 23
    // blanks. Signed arithmetic lets the gap go negative when both columns together are too long,
    // and the max below then keeps a single blank.
    long long gap = static_cast<long long>(width) - static_cast<long long>(char_count(left)) -
                    static_cast<long long>(char_count(right));
    std::string out(left);
    out.append(static_cast<std::size_t>(std::max(1LL, gap)), ' ');
    out += right;
    out += '\n';
    return out;
}

std::string _format_bdt_ascii(const db::Value& amount) {
    double value = amount.as_number();
    // A NaN amount never reaches the grouping step; it prints as this fixed text instead.
    if (std::isnan(value)) return "Tk nan";
    return "Tk " + utils::grouped2(value);
}

void _print_raw_receipt(const std::string& printer_name, const ReceiptPayload& p) {
    auto spooler = load_spooler();
    // Checked before the printer object is made, so a PC without the spooler library gets the same
    // unavailable text as the other print paths.
    if (!spooler) throw OsError(_printing_unavailable_text());
    const std::string rule(RECEIPT_WIDTH, '-');

    EscPosPrinter printer(printer_name, spooler);
    printer.set({.align = Align::center, .bold = true, .width = 2, .height = 2});
    printer.textln(p.shop_name);
    // The size returns to 1x1 right after the shop name, so the rule and every later line use the
    // normal character width that RECEIPT_WIDTH counts.
    printer.set({.align = Align::center, .bold = false, .width = 1, .height = 1});
    printer.textln(rule);
    printer.set({.align = Align::left});
    printer.textln("Invoice: " + p.invoice_no);
    printer.textln("Date: " + utils::format_local(p.sold_at));
    if (p.customer_name && !p.customer_name->empty()) printer.textln("Customer: " + *p.customer_name);
    printer.textln(rule);

    for (const ReceiptItem& item : p.items) {
        printer.textln(item.name.to_display());
        printer.text(_line(utils::number_text(item.qty) + " x " + _format_bdt_ascii(item.unit_price),
                           _format_bdt_ascii(item.total)));
    }
    printer.textln(rule);

    printer.text(_line("Subtotal", _format_bdt_ascii(p.subtotal)));
    // A discount line appears only when the value is truthy, so a zero discount leaves no line.
    if (p.discount.truthy()) printer.text(_line("Discount", "-" + _format_bdt_ascii(p.discount)));
    printer.set({.bold = true});
    printer.text(_line("Total", _format_bdt_ascii(p.total)));
    printer.set({.bold = false});
    printer.text(_line("Paid (" + p.payment_method + ")", _format_bdt_ascii(p.paid_amount)));

    // Change and Due never both print: a non-zero change from calculate_change wins, and the due
    // amount shows only when the change is zero.
    double change = db::repositories::sales::calculate_change(p.total.as_number(), p.paid_amount.as_number());
    if (change != 0.0) {
        printer.set({.bold = true});
        printer.text(_line("Change", _format_bdt_ascii(change)));
        printer.set({.bold = false});
    } else if (p.due_amount.truthy()) {
        printer.text(_line("Due", _format_bdt_ascii(p.due_amount)));
    }
    printer.textln(rule);

    printer.set({.align = Align::center});
    printer.textln("Thank you! Visit again.");
    printer.textln(_FOOTER_BRAND);
    printer.ln(3);
    printer.cut();
    printer.close();
}

}  // namespace app::printing
