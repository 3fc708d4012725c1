#pragma once
// The named groups a product may belong to. Categories are made on the server; the pull
// brings them in and the product form offers them.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/db/value.h"

namespace app::db::repositories::categories {

// Every category, ordered by name.
db::Rows list_categories();
// Inserts a category flagged for the push, commits and returns its new id.
std::string create_category(const std::string& name);
// Applies one category of the pull answer (keys id, name, updatedAt) unless the local
// row is dirty, and commits. Raises KeyError/TypeError before any write for a bad row.
void upsert_from_server(const nlohmann::json& row);
// Clears `dirty` on the categories with these ids, whatever changed since; commits.
void mark_synced(const std::vector<std::string>& category_ids);
// Clears `dirty` on categories as listed by list_dirty, except those changed since
// (their `updated_at` no longer matches): those stay flagged for the next push.
void mark_synced(const db::Rows& listed);
// Every category whose `dirty` is 1.
db::Rows list_dirty();

}  // namespace app::db::repositories::categories
