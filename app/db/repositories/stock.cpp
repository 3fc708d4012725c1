#include "app/db/repositories/stock.h"

#include "app/db/repositories/common.h"
#include "app/utils/ids.h"

namespace app::db::repositories::stock {

std::string record_movement(const std::string& product_id, const std::string& movement_type, double qty,
                            const std::optional<std::string>& reason, const std::optional<std::string>& reference) {
    require_finite({qty}, "The stock change is too large to be stored.");
    std::string id = utils::new_id();
    write_unit([&](db::Connection& conn) {
        conn.execute(
            "INSERT INTO stock_movements (id, product_id, type, qty, reason, reference, created_at, synced) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
            {id, product_id, movement_type, qty, db::Value(reason), db::Value(reference), utils::now_iso()});
    });
    return id;
}

db::Rows list_unsynced() { return query("SELECT * FROM stock_movements WHERE synced = 0 ORDER BY created_at"); }

void mark_synced(const std::vector<std::string>& movement_ids) {
    update_by_ids("UPDATE stock_movements SET synced = 1", movement_ids);
}

db::Rows list_for_product(const std::string& product_id, std::int64_t limit) {
    return query("SELECT * FROM stock_movements WHERE product_id = ? ORDER BY created_at DESC LIMIT ?",
                 {product_id, static_cast<long long>(limit)});
}

}  // namespace app::db::repositories::stock
