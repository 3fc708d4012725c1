/*
 * Reads and writes the categories table, each call its own unit of work. A new category is stored
 * with dirty 1 so list_dirty hands it to the push. Pulled rows go through apply_server_row and
 * never overwrite a dirty local row. mark_synced then clears the flag: by id unconditionally, or
 * from listed rows only where updated_at is unchanged.
 */
#include "app/db/repositories/categories.h"

#include "app/db/repositories/common.h"
#include "app/utils/ids.h"

namespace app::db::repositories::categories {

db::Rows list_categories() { return query("SELECT * FROM categories ORDER BY name"); }

std::string create_category(const std::string& name) {
    // The id is made before the unit of work so it can still be returned after write_unit has
    // committed.
    std::string id = utils::new_id();
    write_unit([&](db::Connection& conn) {
        conn.execute("INSERT INTO categories (id, name, updated_at, dirty) VALUES (?, ?, ?, 1)",
                     {id, name, utils::now_iso()});
    });
    return id;
}

void upsert_from_server(const nlohmann::json& row) {
    apply_server_row("categories", row, [](const ServerRow& server) {
        return ColumnValues{
            {"id", server.text("id")},
            {"name", server.text("name")},
            {"updated_at", server.text("updatedAt")},
        };
    });
}

void mark_synced(const std::vector<std::string>& category_ids) {
    update_by_ids("UPDATE categories SET dirty = 0", category_ids);
}

void mark_synced(const db::Rows& listed) { clear_dirty_if_unchanged("categories", listed); }

db::Rows list_dirty() { return query("SELECT * FROM categories WHERE dirty = 1"); }

}  // namespace app::db::repositories::categories
