/*
 * Reads and writes the products table for the counter, the inventory and the sync. Reads go
 * through query and query_one. Every write first checks its prices and quantities with
 * require_finite, so a value that is infinite or not a number raises before any statement, and
 * then runs in write_unit. Local writes stamp updated_at and set dirty = 1; list_dirty collects
 * those rows for the push and either mark_synced clears them. _add_to_stock is the commit-less
 * stock change that stock::record_adjustment runs together with its movement.
 */
#include "app/db/repositories/products.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/db/repositories/common.h"
#include "app/errors.h"
#include "app/utils/ids.h"

namespace app::db::repositories::products {

namespace {

// The columns a caller may set by name: field names are joined into the statement, so
// nothing else may reach it.
constexpr std::array<std::string_view, 9> UPDATABLE_COLUMNS = {
    "category_id",         "name",      "barcode", "unit", "cost_price", "sell_price", "stock_qty",
    "low_stock_threshold", "is_active",
};

// The ValueError text of every write in this file except _add_to_stock, whose caller passes its
// own.
const char* const TOO_LARGE = "The product's prices or quantities are too large to be stored.";

}  // namespace

// Both optional conditions go through the joiner: the first one added gets WHERE and any later one
// gets AND.
db::Rows list_products(const std::string& search, bool only_active) {
    // A scan of the table and a sort of what matches: walking the name index instead would
    // cost a table look-up for every product, which is slower for every search a LIKE
    // with a leading wildcard can make.
    std::string sql = "SELECT * FROM products NOT INDEXED";
    // Example: only_active with search "tea" builds "... NOT INDEXED WHERE is_active = 1 AND (name
    // LIKE ? OR barcode LIKE ?) ORDER BY name".
    db::Params params;
    std::string joiner = " WHERE ";
    if (only_active) {
        sql += joiner + "is_active = 1";
        joiner = " AND ";
    }
    if (!search.empty()) {
        sql += joiner + "(name LIKE ? OR barcode LIKE ?)";
        std::string pattern = contains_pattern(search);
        // The pattern is bound twice because the condition has two placeholders, one for the name
        // and one for the barcode.
        params = {pattern, pattern};
    }
    sql += " ORDER BY name";
    return query(sql, params);
}

// If several active products share a barcode, LIMIT 1 returns one of them, and with no ORDER BY
// the statement does not say which.
std::optional<db::Row> find_by_barcode(const std::string& barcode) {
    return query_one("SELECT * FROM products WHERE barcode = ? AND is_active = 1 LIMIT 1", {barcode});
}

std::optional<db::Row> get_by_id(const std::string& product_id) {
    return query_one("SELECT * FROM products WHERE id = ?", {product_id});
}

std::string create_product(const std::string& name, const std::optional<std::string>& barcode, const std::string& unit,
                           double cost_price, double sell_price, double stock_qty, double low_stock_threshold,
                           const std::optional<std::string>& category_id) {
    // Checked before an id is made or a unit is opened, so a rejected product leaves no trace.
    require_finite({cost_price, sell_price, stock_qty, low_stock_threshold}, TOO_LARGE);
    std::string id = utils::new_id();
    write_unit([&](db::Connection& conn) {
        conn.execute(
            "INSERT INTO products (id, category_id, name, barcode, unit, cost_price, sell_price, stock_qty, "
            "low_stock_threshold, is_active, updated_at, dirty) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, 1)",
            {id, db::Value(category_id), name, db::Value(barcode), unit, cost_price, sell_price, stock_qty,
             low_stock_threshold, utils::now_iso()});
    });
    return id;
}

// An empty field list returns before any unit of work is opened, so nothing is stamped or flagged.
void update_product(const std::string& product_id, const std::vector<std::pair<std::string, db::Value>>& fields) {
    if (fields.empty()) return;
    std::string sql = "UPDATE products SET ";
    db::Params params;
    // Every name is checked against the allowed list and every value is checked for finiteness
    // before write_unit runs, so a bad third field raises with nothing written.
    for (const auto& [column, value] : fields) {
        if (std::find(UPDATABLE_COLUMNS.begin(), UPDATABLE_COLUMNS.end(), column) == UPDATABLE_COLUMNS.end())
            throw ValueError("not a product field that can be updated: '" + column + "'");
        require_finite(value, TOO_LARGE);
        // Example: {{"name", "Tea"}, {"sell_price", 2.5}} builds "UPDATE products SET name = ?,
        // sell_price = ?, updated_at = ?, dirty = 1 WHERE id = ?".
        sql += column + " = ?, ";
        params.push_back(value);
    }
    sql += "updated_at = ?, dirty = 1 WHERE id = ?";
    write_unit([&](db::Connection& conn) {
        // Appended after the field values so the parameters follow the placeholders in order: the
        // fields, then updated_at, then the id.
        params.push_back(utils::now_iso());
        params.push_back(product_id);
        conn.execute(sql, params);
    });
}

void adjust_stock(const std::string& product_id, double delta) {
    require_finite({delta}, TOO_LARGE);
    // Its own unit of work, which commits the change; sales and adjustments call _add_to_stock
    // inside theirs instead.
    write_unit([&](db::Connection& conn) { _add_to_stock(conn, product_id, delta, TOO_LARGE); });
}

void _add_to_stock(db::Connection& conn, const std::string& product_id, double delta, const std::string& too_large) {
    // Checks, through the caller's connection, that the stored stock plus delta stays finite
    // before the UPDATE runs.
    require_finite_increments(conn, {{"products", "stock_qty", product_id, delta}}, too_large);
    conn.execute("UPDATE products SET stock_qty = stock_qty + ?, updated_at = ?, dirty = 1 WHERE id = ?",
                 {delta, utils::now_iso(), product_id});
}

// Goes through update_product, so the row stays in the table and is stamped and flagged for the
// push.
void deactivate_product(const std::string& product_id) { update_product(product_id, {{"is_active", 0}}); }

void upsert_from_server(const nlohmann::json& row) {
    // Maps the pull answer's camelCase keys to the table's columns. updated_at takes the server's
    // stamp, not the local clock.
    apply_server_row("products", row, [](const ServerRow& server) {
        return ColumnValues{
            {"id", server.text("id")},
            {"category_id", server.optional_text("categoryId")},
            {"name", server.text("name")},
            {"barcode", server.optional_text("barcode")},
            {"unit", server.text("unit")},
            {"cost_price", server.number("costPrice")},
            {"sell_price", server.number("sellPrice")},
            {"stock_qty", server.number("stockQty")},
            {"low_stock_threshold", server.number("lowStockThreshold")},
            {"is_active", server.flag("isActive")},
            {"updated_at", server.text("updatedAt")},
        };
    });
}

db::Rows list_dirty() { return query("SELECT * FROM products WHERE dirty = 1"); }

void mark_synced(const std::vector<std::string>& product_ids) {
    update_by_ids("UPDATE products SET dirty = 0", product_ids);
}

// Unlike the id overload, this one keeps the flag on any row edited after list_dirty read it.
void mark_synced(const db::Rows& listed) { clear_dirty_if_unchanged("products", listed); }

db::Rows list_low_stock() {
    // A stock equal to its threshold already counts as low.
    return query("SELECT * FROM products WHERE is_active = 1 AND stock_qty <= low_stock_threshold ORDER BY name");
}

}  // namespace app::db::repositories::products
