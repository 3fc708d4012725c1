#include "app/db/repositories/common.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <list>
#include <map>
#include <string_view>
#include <tuple>
#include <nlohmann/json.hpp>

#include "app/errors.h"

namespace app::db::repositories {

namespace {

// Well below the smallest limit on bound parameters SQLite has ever had (999).
constexpr std::size_t MAX_PARAMS_PER_STATEMENT = 480;

std::string placeholders(std::size_t count, const char* one) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ",";
        out += one;
    }
    return out;
}

// Runs statement_for(first, count) over the list in chunks of at most `per_chunk` items,
// in one transaction with one commit.
void in_chunks(std::size_t size, std::size_t per_chunk,
               const std::function<void(Connection&, std::size_t, std::size_t)>& statement_for) {
    if (size == 0) return;
    write_unit([&](Connection& conn) {
        for (std::size_t first = 0; first < size; first += per_chunk)
            statement_for(conn, first, std::min(per_chunk, size - first));
    });
}

}  // namespace

void require_finite(std::initializer_list<Value> numbers, const std::string& message) {
    for (const Value& number : numbers) require_finite(number, message);
}

void require_finite(const Value& value, const std::string& message) {
    if (value.is_real() && !std::isfinite(value.as_number())) throw ValueError(message);
}

void require_finite_increments(Connection& conn, const std::vector<StoredIncrement>& increments,
                               const std::string& message) {
    // What each stored number will be after the increments before, by table, column and id.
    std::map<std::tuple<std::string_view, std::string_view, std::string_view>, double> results;
    for (const StoredIncrement& increment : increments) {
        auto key = std::make_tuple(std::string_view(increment.table), std::string_view(increment.column),
                                   std::string_view(increment.id));
        auto it = results.find(key);
        if (it == results.end()) {
            // Both names are the repositories' own literals, never data.
            Rows rows = conn.execute(std::string("SELECT ") + increment.column + " FROM " + increment.table +
                                         " WHERE id = ?",
                                     {increment.id});
            // No row: the update changes nothing. No number (null): its sum stays null.
            if (rows.empty() || !rows.front()[increment.column].is_number()) continue;
            it = results.emplace(key, rows.front()[increment.column].as_number()).first;
        }
        it->second += increment.delta;
        if (!std::isfinite(it->second)) throw ValueError(message);
    }
}

Rows query(const std::string& sql, const Params& params) {
    auto lock = unit_of_work();
    return get_connection().execute(sql, params);
}

std::optional<Row> query_one(const std::string& sql, const Params& params) {
    Rows rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::string contains_pattern(const std::string& search) { return "%" + search + "%"; }

Rows list_unsynced_in_pages(const std::string& table, const std::string& time_column, std::size_t page_rows,
                            const std::function<void()>& between_pages) {
    // The order is the one the partial index of unsent rows keeps: its time column, then
    // the rowid. A page goes on from the row listed last, found by its id; rows stored
    // after the listing began have a rowid above the largest one seen then.
    const std::string order = " ORDER BY " + time_column + ", rowid LIMIT ?";
    const std::string first_page = "SELECT * FROM " + table + " WHERE synced = 0" + order;
    const std::string next_page = "SELECT * FROM " + table + " WHERE synced = 0 AND rowid <= ? AND (" + time_column +
                                  ", rowid) > (SELECT " + time_column + ", rowid FROM " + table + " WHERE id = ?)" +
                                  order;
    page_rows = std::max<std::size_t>(page_rows, 1);
    const Value limit(static_cast<long long>(page_rows));
    Rows listed;
    Value newest;
    {
        auto lock = unit_of_work();
        Connection& conn = get_connection();
        listed = conn.execute(first_page, {limit});
        if (listed.size() < page_rows) return listed;
        newest = conn.execute("SELECT max(rowid) FROM " + table).front().value(0);
    }
    for (;;) {
        if (between_pages) between_pages();
        Rows page = query(next_page, {newest, listed.back()["id"], limit});
        listed.insert(listed.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        if (page.size() < page_rows) return listed;
    }
}

void update_by_ids(const std::string& update_head, const std::vector<std::string>& ids) {
    in_chunks(ids.size(), MAX_PARAMS_PER_STATEMENT, [&](Connection& conn, std::size_t first, std::size_t count) {
        Params params(ids.begin() + static_cast<std::ptrdiff_t>(first),
                      ids.begin() + static_cast<std::ptrdiff_t>(first + count));
        conn.execute(update_head + " WHERE id IN (" + placeholders(count, "?") + ")", params);
    });
}

void clear_dirty_if_unchanged(const std::string& table, const Rows& listed) {
    // Each row binds its id twice: once for the key look-up, once in its (id, updated_at) pair.
    in_chunks(listed.size(), MAX_PARAMS_PER_STATEMENT / 3, [&](Connection& conn, std::size_t first, std::size_t count) {
        Params params;
        Params pairs;
        for (std::size_t i = first; i < first + count; ++i) {
            params.push_back(listed[i]["id"]);
            pairs.push_back(listed[i]["id"]);
            pairs.push_back(listed[i]["updated_at"]);
        }
        params.insert(params.end(), pairs.begin(), pairs.end());
        conn.execute("UPDATE " + table + " SET dirty = 0 WHERE id IN (" + placeholders(count, "?") +
                         ") AND (id, updated_at) IN (VALUES " + placeholders(count, "(?, ?)") + ")",
                     params);
    });
}

ServerRow::ServerRow(const nlohmann::json& row) : row_(row) {
    if (!row.is_object()) throw TypeError(std::string("a server row must be an object, not ") + row.type_name());
}

const nlohmann::json& ServerRow::at(const char* key) const {
    auto it = row_.find(key);
    if (it == row_.end()) throw KeyError(std::string("'") + key + "'");
    return *it;
}

Value ServerRow::text(const char* key) const {
    const nlohmann::json& v = at(key);
    if (!v.is_string())
        throw TypeError(std::string("server row key '") + key + "' must be a text, not " + v.type_name());
    return Value(v.get_ref<const std::string&>());
}

Value ServerRow::optional_text(const char* key) const {
    auto it = row_.find(key);
    if (it == row_.end() || it->is_null()) return Value();
    return text(key);
}

Value ServerRow::number(const char* key) const {
    const nlohmann::json& v = at(key);
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw ValueError(std::string("server row key '") + key + "' is too large");
        return Value(static_cast<long long>(u));
    }
    if (v.is_number_integer()) return Value(static_cast<long long>(v.get<std::int64_t>()));
    if (v.is_number_float()) {
        require_finite({v.get<double>()}, std::string("server row key '") + key + "' must be a finite number");
        return Value(v.get<double>());
    }
    throw TypeError(std::string("server row key '") + key + "' must be a number, not " + v.type_name());
}

Value ServerRow::flag(const char* key) const {
    const nlohmann::json& v = at(key);
    bool on = false;
    if (v.is_boolean()) {
        on = v.get<bool>();
    } else if (v.is_number_integer() || v.is_number_unsigned()) {
        on = v.get<std::int64_t>() != 0;
    } else if (v.is_number_float()) {
        on = v.get<double>() != 0.0;
    } else if (v.is_string()) {
        on = !v.get_ref<const std::string&>().empty();
    } else if (v.is_array() || v.is_object()) {
        on = !v.empty();
    }
    return Value(on ? 1 : 0);
}

namespace {

// The upsert of a server row into `table` for these columns, the id first. Every row of a
// pull asks for the same one, so each is built once; the connection's lock guards the list.
const std::string& upsert_statement(const std::string& table, const ColumnValues& columns) {
    struct Built {
        std::string table;
        std::vector<std::string> columns;
        std::string sql;
    };
    static std::list<Built> built;
    for (const Built& b : built) {
        if (b.table == table && std::equal(b.columns.begin(), b.columns.end(), columns.begin(), columns.end(),
                                           [](const std::string& a, const auto& c) { return a == c.first; }))
            return b.sql;
    }
    Built b{table, {}, {}};
    std::string names;
    std::string marks;
    std::string updates;
    for (const auto& [column, value] : columns) {
        b.columns.emplace_back(column);
        names += std::string(column) + ", ";
        marks += "?, ";
        if (std::string_view(column) != "id") updates += std::string(column) + " = excluded." + column + ", ";
    }
    b.sql = "INSERT INTO " + table + " (" + names + "dirty) VALUES (" + marks + "0) ON CONFLICT(id) DO UPDATE SET " +
            updates + "dirty = 0";
    built.push_back(std::move(b));
    return built.back().sql;
}

}  // namespace

void apply_server_row(const std::string& table, const nlohmann::json& row,
                      const std::function<ColumnValues(const ServerRow&)>& read_columns) {
    ServerRow server(row);
    Value id = server.text("id");
    const std::string is_dirty = "SELECT dirty FROM " + table + " WHERE id = ?";
    auto dirty = [](const Rows& local) { return !local.empty() && local.front()["dirty"].truthy(); };
    // The columns are read before the lock is taken. A row that cannot be stored fails
    // the pull only where it would have been applied: over a local change it is dropped,
    // as every server row there is.
    ColumnValues columns;
    try {
        columns = read_columns(server);
    } catch (const Error&) {
        if (dirty(query(is_dirty, {id}))) return;
        throw;
    }
    Params params;
    params.reserve(columns.size());
    for (auto& [column, value] : columns) params.push_back(std::move(value));

    auto lock = unit_of_work();
    Connection& conn = get_connection();
    const std::string& upsert = upsert_statement(table, columns);
    // The test of the local row and the write in one transaction, so they share one
    // snapshot of the file instead of taking one each. Immediate, so the write never has
    // to upgrade a read that another process's write has outdated.
    commit_or_roll_back(conn, [&] {
        conn.execute("BEGIN IMMEDIATE");
        if (dirty(conn.execute(is_dirty, {id}))) {
            conn.rollback();  // nothing written: the local change goes out with the next push
            return;
        }
        conn.execute(upsert, params);
    });
}

}  // namespace app::db::repositories
