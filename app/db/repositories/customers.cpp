/*
 * Reads and writes the customers table: search, creation, due-balance changes, pulled rows and the
 * dirty flag the push reads. Every local write sets dirty 1 and a fresh updated_at, which keeps a
 * pull from overwriting the row until mark_synced clears the flag.
 */
#include "app/db/repositories/customers.h"

#include "app/db/repositories/common.h"
#include "app/utils/ids.h"

namespace app::db::repositories::customers {

db::Rows list_customers(const std::string& search) {
    // An empty search lists every customer instead of filtering.
    if (search.empty()) return query("SELECT * FROM customers ORDER BY name");
    std::string pattern = contains_pattern(search);
    // The one pattern is bound twice, once for each placeholder, so a match on either name or
    // phone lists the customer.
    return query("SELECT * FROM customers WHERE name LIKE ? OR phone LIKE ? ORDER BY name", {pattern, pattern});
}

std::optional<db::Row> get_by_id(const std::string& customer_id) {
    return query_one("SELECT * FROM customers WHERE id = ?", {customer_id});
}

std::string create_customer(const std::string& name, const std::optional<std::string>& phone) {
    std::string id = utils::new_id();
    write_unit([&](db::Connection& conn) {
        conn.execute(
            "INSERT INTO customers (id, name, phone, due_balance, updated_at, dirty) VALUES (?, ?, ?, 0, ?, 1)",
            {id, name, db::Value(phone), utils::now_iso()});
    });
    return id;
}

void adjust_due_balance(const std::string& customer_id, double delta) {
    const char* const too_large = "The due amount is too large to be stored.";
    // An infinite or not-a-number delta raises ValueError here, before the lock is taken or
    // anything is written.
    require_finite({delta}, too_large);
    write_unit([&](db::Connection& conn) {
        // Sums the stored balance and delta in the same unit as the update. For example, 1e308
        // plus 1e308 would become infinity and raises instead. A missing customer or a null
        // balance passes, since the update then changes nothing or leaves null.
        require_finite_increments(conn, {{"customers", "due_balance", customer_id, delta}}, too_large);
        conn.execute("UPDATE customers SET due_balance = due_balance + ?, updated_at = ?, dirty = 1 WHERE id = ?",
                     {delta, utils::now_iso(), customer_id});
    });
}

void upsert_from_server(const nlohmann::json& row) {
    apply_server_row("customers", row, [](const ServerRow& server) {
        return ColumnValues{
            {"id", server.text("id")},
            {"name", server.text("name")},
            {"phone", server.optional_text("phone")},
            {"due_balance", server.number("dueBalance")},
            {"updated_at", server.text("updatedAt")},
        };
    });
}

db::Rows list_dirty() { return query("SELECT * FROM customers WHERE dirty = 1"); }

void mark_synced(const std::vector<std::string>& customer_ids) {
    update_by_ids("UPDATE customers SET dirty = 0", customer_ids);
}

void mark_synced(const db::Rows& listed) { clear_dirty_if_unchanged("customers", listed); }

}  // namespace app::db::repositories::customers
