#pragma once
// Recorded sales: the cart line, the change rule, invoice numbers, the sale transaction
// and the queries of checkout, the sales history and the sync.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/value.h"

namespace app::db::repositories::sales {

// One line of the sale being rung up. Quantity and unit price are numbers kept as
// integer or real, as they were made: the counter counts whole units (the integer 1,
// raised and lowered by 1) and copies the product's sell price as stored, so a sale of
// integer-priced, integer-stocked products stores integers and leaves the stock an
// integer.
struct CartLine {
    std::string product_id;
    std::string name;
    db::Value qty;
    db::Value unit_price;

    // qty x unit_price rounded to two decimals, derived at every call: an integer when
    // both are integers, else a real.
    db::Value total() const;
};

// The change owed back: paid - total rounded to two decimals, never below 0.0.
double calculate_change(double total, double paid);

// Takes the next invoice number ("INV-" and at least six digits) and commits the
// advanced counter at once.
std::string next_invoice_no();

struct SaleOptions {
    double discount = 0.0;
    double tax = 0.0;
    // None: the sale counts as paid in full.
    std::optional<double> paid_amount;
    std::string payment_method = "cash";
    // None: a sale to nobody. Any text, "" too, is a customer's id.
    std::optional<std::string> customer_id;
};

// The subtotal a sale of these lines is stored with: the line totals summed, rounded to
// two decimals; an integer when every line total is one.
db::Value sale_subtotal(const std::vector<CartLine>& lines);

// The total a sale is stored with: (subtotal - discount) + tax, rounded to two decimals.
// The bill shows its total through this too, so the total shown is the total recorded.
double sale_total(const db::Value& subtotal, double discount, double tax);

// A sale just stored: its id and the invoice number it took.
struct CreatedSale {
    std::string id;
    std::string invoice_no;
};

// Stores a whole sale: takes and commits the invoice number, then in one transaction the
// sale row, one item, one stock decrease and one "OUT" movement per line (in cart order)
// and any unpaid amount added to the customer's due balance. On any error the
// transaction is rolled back and the error raised; the invoice number stays consumed.
// Raises ValueError "Cannot create a sale with no line items" for an empty cart, and
// "The amounts of this sale are too large to be recorded." when a quantity, price or
// amount is (or adds up to) infinity or not a number; both before the invoice number.
// Returns the new sale's id and invoice number, both known without reading the sale back.
CreatedSale create_sale_with_invoice(const std::vector<CartLine>& lines, const SaleOptions& options = {});
// The same, returning the new sale's id only.
std::string create_sale(const std::vector<CartLine>& lines, const SaleOptions& options = {});

// The sale with this id, or none.
std::optional<db::Row> get_sale(const std::string& sale_id);
// At most `limit` sales, newest first; with a search text, those whose invoice number is
// LIKE "%search%" (wildcards act, ASCII case folds).
db::Rows list_recent_sales(std::int64_t limit = 50, const std::string& search = "");
// The sale's item rows, in cart order, each with the product's current name as
// `product_name`.
db::Rows get_sale_items(const std::string& sale_id);
// Every sale not yet sent when the listing began, oldest first, read a page per unit of
// work (list_unsynced_in_pages).
db::Rows list_unsynced();
// Flags the sales with these ids as sent; commits.
void mark_synced(const std::vector<std::string>& sale_ids);

// The sales of the current local day: how many, and their totals and due amounts
// summed as SQLite adds them (an integer when every summand is one).
struct TodaySummary {
    std::int64_t count;
    db::Value total;
    db::Value due;
};
TodaySummary today_summary();

}  // namespace app::db::repositories::sales
