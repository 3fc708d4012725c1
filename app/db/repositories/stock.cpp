/*
 * Writes and reads the stock_movements log. Each write checks its quantity with require_finite
 * before anything is stored and then runs in write_unit. insert_movement is the shared insert: a
 * new id, the current time and synced = 0. record_adjustment also changes the product's stock
 * through products::_add_to_stock in the same unit, so both are stored or neither is.
 */
#include "app/db/repositories/stock.h"

#include <cmath>

#include "app/db/repositories/common.h"
#include "app/db/repositories/products.h"
#include "app/utils/ids.h"

namespace app::db::repositories::stock {

namespace {

// The ValueError text for a non-finite quantity, and for a stock the change would make infinite.
const char* const STOCK_TOO_LARGE = "The stock change is too large to be stored.";

// Runs on the caller's connection without committing; the caller's unit decides.
std::string insert_movement(db::Connection& conn, const std::string& product_id, const std::string& movement_type,
                            double qty, const std::optional<std::string>& reason,
                            const std::optional<std::string>& reference) {
    std::string id = utils::new_id();
    conn.execute(
        "INSERT INTO stock_movements (id, product_id, type, qty, reason, reference, created_at, synced) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
        {id, product_id, movement_type, qty, db::Value(reason), db::Value(reference), utils::now_iso()});
    return id;
}

}  // namespace

std::string record_movement(const std::string& product_id, const std::string& movement_type, double qty,
                            const std::optional<std::string>& reason, const std::optional<std::string>& reference) {
    require_finite({qty}, STOCK_TOO_LARGE);
    return write_unit([&](db::Connection& conn) {
        return insert_movement(conn, product_id, movement_type, qty, reason, reference);
    });
}

std::string record_adjustment(const std::string& product_id, double delta) {
    require_finite({delta}, STOCK_TOO_LARGE);
    // Two commits would let an error between them keep a stock change that the server
    // never hears of: its movement is what the push sends.
    return write_unit([&](db::Connection& conn) {
        products::_add_to_stock(conn, product_id, delta, STOCK_TOO_LARGE);
        // Example: delta -3 gives "ADJUSTMENT" with qty 3, and delta 5 gives "IN" with qty 5. A
        // delta of 0 gives "IN" with qty 0.
        return insert_movement(conn, product_id, delta < 0 ? "ADJUSTMENT" : "IN", std::fabs(delta),
                               std::string("manual adjustment"), std::nullopt);
    });
}

db::Rows list_unsynced() { return list_unsynced_in_pages("stock_movements", "created_at"); }

void mark_synced(const std::vector<std::string>& movement_ids) {
    // Sets synced for the given ids only; a movement added since keeps 0.
    update_by_ids("UPDATE stock_movements SET synced = 1", movement_ids);
}

db::Rows list_for_product(const std::string& product_id, std::int64_t limit) {
    // The limit is cast to long long for binding.
    return query("SELECT * FROM stock_movements WHERE product_id = ? ORDER BY created_at DESC LIMIT ?",
                 {product_id, static_cast<long long>(limit)});
}

}  // namespace app::db::repositories::stock
