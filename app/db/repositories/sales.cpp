/*
 * Records sales and answers the checkout, history and sync queries about them.
 * create_sale_with_invoice derives the subtotal, total and due through sale_subtotal and
 * sale_total. It checks every amount and stored increment for finiteness, takes an invoice number
 * that next_invoice_no commits on its own, and then writes the sale, its items, the stock
 * decreases, the movements and any customer due in one commit_or_roll_back. The db::unit_of_work
 * lock it holds covers all of these steps. Sales carry a synced flag that list_unsynced reads and
 * mark_synced sets.
 */
#include "app/db/repositories/sales.h"

#include <sqlite3.h>

#include <cstdio>

#include "app/db/repositories/common.h"
#include "app/errors.h"
#include "app/utils/currency.h"
#include "app/utils/ids.h"

namespace app::db::repositories::sales {

namespace {

// The larger of 0.0 and value, 0.0 winning a tie so that no negative zero comes back.
double not_below_zero(double value) { return value > 0.0 ? value : 0.0; }

}  // namespace

// Recomputed at each call from qty and unit_price, so the check loop and the insert loop of a sale
// derive the same value.
db::Value CartLine::total() const { return utils::round2(utils::multiply_numbers(qty, unit_price)); }

// Example: total 12.5 and paid 20 give 7.5; paid 10 gives -2.5, which becomes 0.0.
double calculate_change(double total, double paid) { return not_below_zero(utils::round2(paid - total)); }

std::string next_invoice_no() {
    return write_unit([](db::Connection& conn) {
        // Read and raised by one statement: a second copy of the program on the same file
        // has a connection of its own, and a read before the write would let both copies
        // read the same number before either raised it.
        db::Rows rows = conn.execute(
            "UPDATE invoice_counter SET next_number = next_number + 1 WHERE id = 1 RETURNING next_number - 1 AS taken");
        // No row was updated because the row with id 1 does not exist.
        if (rows.empty()) throw DatabaseError("the invoice counter row is missing", SQLITE_ERROR);
        long long number = rows.front()["taken"].as_int();
        char text[32];
        // 42 becomes "INV-000042". Numbers of more than six digits print in full.
        std::snprintf(text, sizeof text, "INV-%06lld", number);
        return std::string(text);
    });
}

db::Value sale_subtotal(const std::vector<CartLine>& lines) {
    // Starts at the integer 0 so the sum stays an integer while every line total is one.
    db::Value sum = 0;
    for (const CartLine& line : lines) sum = utils::add_numbers(sum, line.total());
    return utils::round2(sum);
}

double sale_total(const db::Value& subtotal, double discount, double tax) {
    // Example: subtotal 100, discount 10 and tax 5 give 95.
    return utils::round2((subtotal.as_number() - discount) + tax);
}

CreatedSale create_sale_with_invoice(const std::vector<CartLine>& lines, const SaleOptions& options) {
    if (lines.empty()) throw ValueError("Cannot create a sale with no line items");
    const db::Value subtotal = sale_subtotal(lines);
    const double total = sale_total(subtotal, options.discount, options.tax);
    // With no paid amount, paid equals total, so due is 0 and the sale is COMPLETED.
    const double paid = options.paid_amount ? *options.paid_amount : total;
    // Overpayment clamps to 0 here; the change is calculate_change's job.
    const double due = not_below_zero(utils::round2(total - paid));
    // After round2 a due is a multiple of 0.01, so any due of 0.01 or more counts as DUE and a
    // rounding residue does not.
    const char* status = due > 0.009 ? "DUE" : "COMPLETED";
    const std::string too_large = "The amounts of this sale are too large to be recorded.";
    // These checks run before the lock and the invoice number, so a rejected sale consumes no
    // number.
    for (const CartLine& line : lines) require_finite({line.qty, line.unit_price, line.total()}, too_large);
    require_finite({subtotal, options.discount, options.tax, total, paid, due}, too_large);

    // Held from the invoice number through the commit or rollback, so no statement of
    // the sync thread falls between them.
    auto lock = db::unit_of_work();
    db::Connection& conn = db::get_connection();
    // Only none is no customer: "" is an id a server can send, and a due on that
    // customer's sale that reached no balance would never be collected.
    const bool owes = options.customer_id && due > 0;
    // Each line lowers its product's stock by its quantity and an owed due raises the balance. All
    // of these are checked to stay finite before the invoice number is taken.
    std::vector<StoredIncrement> increments;
    for (const CartLine& line : lines)
        increments.push_back({"products", "stock_qty", line.product_id, -line.qty.as_number()});
    if (owes) increments.push_back({"customers", "due_balance", *options.customer_id, due});
    require_finite_increments(conn, increments, too_large);

    const std::string sale_id = utils::new_id();
    // Committed by its own unit before the transaction below, so a later rollback leaves this
    // number used.
    const std::string invoice_no = next_invoice_no();
    // One timestamp shared by the sale row, the product stamps, the movements and the customer
    // stamp.
    const std::string sold_at = utils::now_iso();

    commit_or_roll_back(conn, [&] {
        // synced = 0 queues the sale for list_unsynced.
        conn.execute(
            "INSERT INTO sales\n"
            "(id, invoice_no, customer_id, subtotal, discount, tax, total,\n"
            "paid_amount, due_amount, payment_method, status, sold_at, synced)\n"
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
            {sale_id, invoice_no, db::Value(options.customer_id), subtotal, options.discount, options.tax, total, paid,
             due, options.payment_method, status, sold_at});
        for (const CartLine& line : lines) {
            conn.execute("INSERT INTO sale_items (sale_id, product_id, qty, unit_price, total) VALUES (?, ?, ?, ?, ?)",
                         {sale_id, line.product_id, line.qty, line.unit_price, line.total()});
            // No lower bound: the stock can fall below zero. line.qty is bound as its Value, so
            // integer stock stays integer.
            conn.execute("UPDATE products SET stock_qty = stock_qty - ?, updated_at = ?, dirty = 1 WHERE id = ?",
                         {line.qty, sold_at, line.product_id});
            // The movement's reference is the invoice number, which links it to this sale.
            conn.execute(
                "INSERT INTO stock_movements (id, product_id, type, qty, reason, reference, created_at, synced)\n"
                "VALUES (?, ?, 'OUT', ?, 'sale', ?, ?, 0)",
                {utils::new_id(), line.product_id, line.qty, invoice_no, sold_at});
        }
        if (owes) {
            conn.execute("UPDATE customers SET due_balance = due_balance + ?, updated_at = ?, dirty = 1 WHERE id = ?",
                         {due, sold_at, *options.customer_id});
        }
    });
    // Both values are already known, so nothing is read back after the commit.
    return {sale_id, invoice_no};
}

std::string create_sale(const std::vector<CartLine>& lines, const SaleOptions& options) {
    return create_sale_with_invoice(lines, options).id;
}

std::optional<db::Row> get_sale(const std::string& sale_id) {
    return query_one("SELECT * FROM sales WHERE id = ?", {sale_id});
}

db::Rows list_recent_sales(std::int64_t limit, const std::string& search) {
    if (search.empty())
        return query("SELECT * FROM sales ORDER BY sold_at DESC LIMIT ?", {static_cast<long long>(limit)});
    return query("SELECT * FROM sales WHERE invoice_no LIKE ? ORDER BY sold_at DESC LIMIT ?",
                 {contains_pattern(search), static_cast<long long>(limit)});
}

db::Rows get_sale_items(const std::string& sale_id) {
    // An inner join, so an item whose product row no longer exists is left out.
    return query(
        "SELECT si.*, p.name AS product_name\n"
        "FROM sale_items si JOIN products p ON p.id = si.product_id\n"
        "WHERE si.sale_id = ?",
        {sale_id});
}

db::Rows list_unsynced() { return list_unsynced_in_pages("sales", "sold_at"); }

void mark_synced(const std::vector<std::string>& sale_ids) { update_by_ids("UPDATE sales SET synced = 1", sale_ids); }

TodaySummary today_summary() {
    auto [start_utc, end_utc] = utils::local_day_bounds_utc();
    // An aggregate with no GROUP BY yields exactly one row even on a day with no sales, so
    // rows.front() exists. COALESCE turns the NULL sums of no rows into 0.
    db::Rows rows = query(
        "SELECT COUNT(*) AS count, COALESCE(SUM(total), 0) AS total, COALESCE(SUM(due_amount), 0) AS due\n"
        "FROM sales WHERE sold_at >= ? AND sold_at < ?",
        {start_utc, end_utc});
    const db::Row& row = rows.front();
    return TodaySummary{row["count"].as_int(), row["total"], row["due"]};
}

}  // namespace app::db::repositories::sales
