#pragma once
// What the five repositories share: queries as units of work, the refusal of amounts
// that cannot be stored, marking rows as pushed in statements of bounded size, search
// patterns, and reading one row of the server's pull answer. Writes that are stored whole
// or not at all (write_unit, commit_or_roll_back) come from app/db/database.h.
#include <functional>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/db/database.h"

namespace app::db::repositories {

// Raises ValueError(message) when a number is infinite or not a number. SQLite would keep
// an infinity (and store not-a-number as null), and neither can travel in the sync's
// JSON: one such row would fail every later push. Writes call it before their first
// statement, so nothing is written.
void require_finite(std::initializer_list<Value> numbers, const std::string& message);
// The same for one value of any kind: only a real number can be non-finite.
void require_finite(const Value& value, const std::string& message);

// A number a write adds to where it is stored (`column` of the row of `table` with this
// id), and what it adds: a sale's quantity sold goes in taken away.
struct StoredIncrement {
    const char* table;
    const char* column;
    std::string id;
    double delta;
};
// Raises ValueError(message) when these increments, made in order (two on one stored
// number add up), would leave a stored number infinite: SQLite keeps the overflow of
// its own sum as an infinity, which then fails every later push. Only reads; the caller
// holds the unit of work from here through its writes, so the numbers read are the ones
// it changes.
void require_finite_increments(Connection& conn, const std::vector<StoredIncrement>& increments,
                               const std::string& message);

// One query as a unit of work: the lock from the statement through the fetch.
Rows query(const std::string& sql, const Params& params = {});
// The first row of a query, or none.
std::optional<Row> query_one(const std::string& sql, const Params& params = {});

// "%" + search + "%": the search text as passed, its "%" and "_" acting as wildcards.
std::string contains_pattern(const std::string& search);

// Rows of a listing read per unit of work: one page holds the store for a few
// milliseconds, however many rows wait to be sent.
inline constexpr std::size_t LISTING_PAGE_ROWS = 1000;

// Every row of `table` (sales or stock_movements) whose `synced` is 0, oldest
// `time_column` first and rows of the same time in the order they were stored: the rows
// unsent when the listing began, each once. It reads them in pages of page_rows, each page
// a unit of work of its own, and calls between_pages (if given) between two of them, when
// the lock is not held. A row stored after the first page is left for the next listing,
// as if the whole listing had been one query.
Rows list_unsynced_in_pages(const std::string& table, const std::string& time_column,
                            std::size_t page_rows = LISTING_PAGE_ROWS,
                            const std::function<void()>& between_pages = nullptr);

// Runs `update_head` + " WHERE id IN (...)" for every id, in statements that each stay
// well below SQLite's limit on bound parameters, all in one transaction and one commit.
// An empty list touches nothing.
void update_by_ids(const std::string& update_head, const std::vector<std::string>& ids);

// Clears `dirty` on the listed rows of `table` (rows read with their `id` and
// `updated_at`) only where `updated_at` still holds the listed value: a row changed on
// the PC after it was listed keeps its flag. Chunked and committed like update_by_ids.
void clear_dirty_if_unchanged(const std::string& table, const Rows& listed);

// One object of the pull answer, read key by key with the checks that keep the store
// readable by every screen: a missing required key raises KeyError, a value of the wrong
// kind TypeError (ValueError for a number beyond what the store can hold).
class ServerRow {
public:
    // Raises TypeError when row is not a JSON object.
    explicit ServerRow(const nlohmann::json& row);

    // A required text.
    Value text(const char* key) const;
    // A text, or null when the key is absent or null.
    Value optional_text(const char* key) const;
    // A required finite number, kept as an integer or a real as received.
    Value number(const char* key) const;
    // A required value stored as 1 when it is true, a non-zero number, a non-empty text
    // or a non-empty array or object, else 0.
    Value flag(const char* key) const;

private:
    const nlohmann::json& at(const char* key) const;
    const nlohmann::json& row_;
};

// Column names and values; the names are the repositories' own literals.
using ColumnValues = std::vector<std::pair<const char*, Value>>;

// Applies one server row to `table` as one unit of work: reads its `id`, and unless the
// local row with that id is dirty, inserts it or replaces every column read by
// read_columns (the id first) with `dirty` 0, and commits. A dirty local row is left as
// it is and nothing is written. read_columns raises before anything is written; what it
// raises for a row whose local row is dirty is dropped with the row.
void apply_server_row(const std::string& table, const nlohmann::json& row,
                      const std::function<ColumnValues(const ServerRow&)>& read_columns);

}  // namespace app::db::repositories
