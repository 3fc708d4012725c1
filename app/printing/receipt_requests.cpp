/*
 * Turns a receipt into printed or saved output. print_receipt picks the target printer, sends a
 * virtual document printer to the PDF export and any other printer to the raw ESC/POS job, and
 * turns an exception from the raw job into a failed PrintResult. print_sale builds the
 * ReceiptPayload from a sales row, its item rows and its customer row. It then hands the payload
 * to print_receipt with no printer name, so the configured printer is used.
 */
#include "app/printing/receipt_requests.h"

#include <exception>

#include "app/db/repositories/customers.h"
#include "app/db/repositories/sales.h"
#include "app/printing/pdf_receipt.h"
#include "app/printing/printers.h"
#include "app/printing/raw_receipt.h"

namespace app::printing {

namespace customers = db::repositories::customers;
namespace sales = db::repositories::sales;

namespace {

// A stored text column as the receipt shows it; anything else as its plain text.
std::string text_of(const db::Value& v) { return v.is_text() ? v.as_text() : v.to_display(); }

}  // namespace

PrintResult print_receipt(const ReceiptPayload& receipt, const std::optional<std::string>& printer_name) {
    // Availability is tested first, so without the spooler library the printer setting is never
    // read from the database.
    if (!printing_available()) return {false, _printing_unavailable_text()};
    std::optional<std::string> target =
        printer_name && !printer_name->empty() ? printer_name : get_configured_printer();
    if (!target || target->empty()) return {false, "No printer selected. Choose one in Printer Settings."};
    // The PDF route is chosen before any spooler job is opened; its PrintResult, error included,
    // is returned unchanged.
    if (is_virtual_document_printer(*target)) return _export_receipt_pdf(receipt);
    try {
        _print_raw_receipt(*target, receipt);
    } catch (const std::exception& e) {
        return {false, std::string("Print failed: ") + e.what()};
    }
    return {true};
}

PrintResult print_sale(const db::Row& sale_row, const std::string& shop_name) {
    ReceiptPayload receipt{
        .shop_name = shop_name,
        .invoice_no = text_of(sale_row["invoice_no"]),
        .sold_at = text_of(sale_row["sold_at"]),
        .items = {},
        .subtotal = sale_row["subtotal"],
        .discount = sale_row["discount"],
        .total = sale_row["total"],
        .paid_amount = sale_row["paid_amount"],
        .due_amount = sale_row["due_amount"],
        .payment_method = text_of(sale_row["payment_method"]),
        .customer_name = std::nullopt,
    };
    // Items keep the order get_sale_items gives and their stored values, so quantities and totals
    // print as stored.
    for (const db::Row& item : sales::get_sale_items(text_of(sale_row["id"]))) {
        receipt.items.push_back({item["product_name"], item["qty"], item["unit_price"], item["total"]});
    }
    const db::Value& customer_id = sale_row["customer_id"];
    // A customer id with no matching customer leaves customer_name as none, and the receipt then
    // has no Customer line.
    if (customer_id.truthy()) {
        if (auto customer = customers::get_by_id(text_of(customer_id))) {
            receipt.customer_name = text_of((*customer)["name"]);
        }
    }
    return print_receipt(receipt);
}

}  // namespace app::printing
