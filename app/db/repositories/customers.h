#pragma once
// The shop's customers and what each still owes.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/db/value.h"

namespace app::db::repositories::customers {

// Customers ordered by name; with a search text, those whose name or phone is LIKE
// "%search%" (wildcards act, ASCII case folds).
db::Rows list_customers(const std::string& search = "");
// The customer with this id, or none.
std::optional<db::Row> get_by_id(const std::string& customer_id);
// Inserts a customer owing 0, flagged for the push; commits and returns the new id.
std::string create_customer(const std::string& name, const std::optional<std::string>& phone = std::nullopt);
// Adds delta to the due balance (no lower bound), stamps and flags the row, commits.
// A delta that is infinite or not a number raises ValueError; nothing is written.
void adjust_due_balance(const std::string& customer_id, double delta);
// Applies one customer of the pull answer (id, name, phone, dueBalance, updatedAt)
// unless the local row is dirty, and commits. Raises before any write for a bad row.
void upsert_from_server(const nlohmann::json& row);
// Every customer whose `dirty` is 1.
db::Rows list_dirty();
// Clears `dirty` on the customers with these ids, whatever changed since; commits.
void mark_synced(const std::vector<std::string>& customer_ids);
// Clears `dirty` on customers as listed by list_dirty, except those changed since
// (their `updated_at` no longer matches): those stay flagged for the next push.
void mark_synced(const db::Rows& listed);

}  // namespace app::db::repositories::customers
