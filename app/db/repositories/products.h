#pragma once
// The product list: look-ups for the counter, the inventory's writes, and the rows the
// sync pushes and pulls. A sale lowers stock through the sales repository instead.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/db/value.h"

namespace app::db {
class Connection;
}

namespace app::db::repositories::products {

// Products ordered by name: active ones only unless only_active is false; with a search
// text, those whose name or barcode is LIKE "%search%" (wildcards act, ASCII case folds).
db::Rows list_products(const std::string& search = "", bool only_active = true);
// The active product with exactly this barcode, or none.
std::optional<db::Row> find_by_barcode(const std::string& barcode);
// The product with this id, active or not, or none.
std::optional<db::Row> get_by_id(const std::string& product_id);
// Every write here raises ValueError before its first statement when a price or quantity
// is infinite or not a number.
//
// Inserts an active product flagged for the push, commits and returns its new id.
// The opening stock is stored as given; no stock movement is recorded.
std::string create_product(const std::string& name, const std::optional<std::string>& barcode, const std::string& unit,
                           double cost_price, double sell_price, double stock_qty, double low_stock_threshold,
                           const std::optional<std::string>& category_id = std::nullopt);
// Sets the given columns in the given order, stamps `updated_at`, sets `dirty` and
// commits; with no fields it does nothing. Only columns of `products` other than `id`,
// `updated_at` and `dirty` are accepted: any other name raises ValueError before any SQL.
void update_product(const std::string& product_id, const std::vector<std::pair<std::string, db::Value>>& fields);
// Adds delta to the stored stock (no lower bound), stamps and flags the row, commits.
void adjust_stock(const std::string& product_id, double delta);
// The statement of adjust_stock inside the caller's unit of work, without a commit: for
// a change that must be stored together with other writes (its stock movement). Raises
// ValueError(too_large), writing nothing, when the stock would become infinite.
void _add_to_stock(db::Connection& conn, const std::string& product_id, double delta, const std::string& too_large);
// update_product with is_active = 0: hidden from lists and the barcode look-up.
void deactivate_product(const std::string& product_id);
// Applies one product of the pull answer unless the local row is dirty, and commits.
// Raises before any write for a row that is not an object, lacks a required key or
// holds a value of the wrong kind (prices and quantities must be finite numbers).
void upsert_from_server(const nlohmann::json& row);
// Every product whose `dirty` is 1.
db::Rows list_dirty();
// Clears `dirty` on the products with these ids, whatever changed since; commits.
void mark_synced(const std::vector<std::string>& product_ids);
// Clears `dirty` on products as listed by list_dirty, except those changed since
// (their `updated_at` no longer matches): those stay flagged for the next push.
void mark_synced(const db::Rows& listed);
// Active products whose stock is at or below their low-stock threshold, by name.
db::Rows list_low_stock();

}  // namespace app::db::repositories::products
