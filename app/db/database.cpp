#include "app/db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "app/config.h"
#include "app/errors.h"

namespace app::db {

namespace fs = std::filesystem;

fs::path _SCHEMA_PATH = config::executable_dir() / "app" / "db" / "schema.sql";

namespace {

ConnectionLock g_lock;
std::unique_ptr<Connection> g_connection;

[[noreturn]] void fail(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw DatabaseError(msg ? msg : sqlite3_errstr(rc), rc);
}

// A statement that changes data opens a transaction that lasts until commit or
// rollback, so a unit of work of several writes is stored whole or not at all.
bool opens_transaction(const char* sql) {
    while (*sql) {
        if (std::isspace(static_cast<unsigned char>(*sql))) {
            ++sql;
        } else if (sql[0] == '-' && sql[1] == '-') {
            while (*sql && *sql != '\n') ++sql;
        } else if (sql[0] == '/' && sql[1] == '*') {
            const char* end = std::strstr(sql + 2, "*/");
            sql = end ? end + 2 : sql + std::strlen(sql);
        } else {
            break;
        }
    }
    std::string word;
    while (*sql && std::isalpha(static_cast<unsigned char>(*sql)))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(*sql++)));
    return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE";
}

// Parameters are bound without a copy: they outlive the statement's use, and the
// bindings are cleared before execute returns.
void bind(sqlite3* db, sqlite3_stmt* stmt, int index, const Value& v) {
    int rc;
    if (v.is_null()) {
        rc = sqlite3_bind_null(stmt, index);
    } else if (v.is_int()) {
        rc = sqlite3_bind_int64(stmt, index, v.as_int());
    } else if (v.is_real()) {
        rc = sqlite3_bind_double(stmt, index, v.as_number());
    } else {
        const std::string& s = v.as_text();
        rc = sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) fail(db, rc);
}

void append_column(std::vector<Value>& values, sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            values.emplace_back(static_cast<long long>(sqlite3_column_int64(stmt, i)));
            break;
        case SQLITE_FLOAT:
            values.emplace_back(sqlite3_column_double(stmt, i));
            break;
        case SQLITE_NULL:
            values.emplace_back();
            break;
        default: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
            values.emplace_back(p ? std::string(p, n) : std::string());
        }
    }
}

// After every use, however it ends, a kept statement is reset (ending any read it holds)
// and its bindings cleared (they point into the caller's parameters).
struct ResetAfterUse {
    sqlite3_stmt* stmt;
    ~ResetAfterUse() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

// A new database file is readable and writable by its owner only, whatever the umask.
// SQLite gives the journal, the WAL and its shared-memory file the database's mode.
void create_private_file(const fs::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    ::close(fd);
}

// Enough for every fixed statement of the program many times over; statements built for
// a number of ids (marking rows as pushed) come and go at the cold end.
constexpr std::size_t KEPT_STATEMENTS = 128;

}  // namespace

class Connection::StatementCache {
public:
    struct Entry {
        sqlite3_stmt* stmt = nullptr;
        bool opens_transaction = false;
        // The result's column names, shared by every row the statement makes, and the
        // re-preparation count of SQLite they were read at (a schema change may re-prepare
        // a statement with other columns).
        std::shared_ptr<const std::vector<std::string>> columns;
        int columns_prepared_at = -1;
        // Rows of the last result: the room reserved for the next one.
        std::size_t last_rows = 0;

        const std::shared_ptr<const std::vector<std::string>>& column_names(int ncols) {
            int prepared = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
            if (!columns || prepared != columns_prepared_at || static_cast<int>(columns->size()) != ncols) {
                auto names = std::make_shared<std::vector<std::string>>();
                names->reserve(static_cast<std::size_t>(ncols));
                for (int i = 0; i < ncols; ++i) {
                    const char* name = sqlite3_column_name(stmt, i);
                    names->emplace_back(name ? name : "");
                }
                columns = std::move(names);
                columns_prepared_at = prepared;
            }
            return columns;
        }
    };

    explicit StatementCache(sqlite3* db) : db_(db) {}
    ~StatementCache() {
        for (auto& [sql, entry] : lru_) sqlite3_finalize(entry.stmt);
    }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The kept statement of sql, prepared on first use; none for a text without a statement.
    Entry* get(const std::string& sql) {
        if (auto it = index_.find(sql); it != index_.end()) {
            lru_.splice(lru_.begin(), lru_, it->second);
            return &it->second->second;
        }
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()) + 1, SQLITE_PREPARE_PERSISTENT,
                                    &stmt, &tail);
        if (rc != SQLITE_OK) fail(db_, rc);
        if (!stmt) return nullptr;
        for (const char* t = tail; t && *t; ++t) {
            if (!std::isspace(static_cast<unsigned char>(*t)) && *t != ';') {
                sqlite3_finalize(stmt);
                throw ValueError("You can only execute one statement at a time.");
            }
        }
        if (lru_.size() >= KEPT_STATEMENTS) {
            index_.erase(lru_.back().first);
            sqlite3_finalize(lru_.back().second.stmt);
            lru_.pop_back();
        }
        lru_.emplace_front(sql, Entry{});
        Entry& entry = lru_.front().second;
        entry.stmt = stmt;
        entry.opens_transaction = opens_transaction(sql.c_str());
        index_.emplace(lru_.front().first, lru_.begin());
        return &entry;
    }

private:
    using Lru = std::list<std::pair<const std::string, Entry>>;
    sqlite3* db_;
    Lru lru_;  // most recently used first
    std::unordered_map<std::string_view, Lru::iterator> index_;  // keys view the texts in lru_
};

Connection::Connection(const fs::path& file) {
    create_private_file(file);
    int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError(msg, rc);
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, 5000);
    statements_ = std::make_unique<StatementCache>(db_);
}

Connection::~Connection() {
    statements_.reset();  // every kept statement finalised before the close
    if (db_) sqlite3_close_v2(db_);
}

Rows Connection::execute(const std::string& sql, const Params& params) {
    std::lock_guard guard(g_lock);
    StatementCache::Entry* entry = statements_->get(sql);
    if (!entry) return {};
    sqlite3_stmt* stmt = entry->stmt;
    ResetAfterUse reset{stmt};
    int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != static_cast<int>(params.size())) {
        throw ValueError("Incorrect number of bindings supplied. The current statement uses " +
                         std::to_string(expected) + ", and there are " + std::to_string(params.size()) +
                         " supplied.");
    }
    for (std::size_t i = 0; i < params.size(); ++i) bind(db_, stmt, static_cast<int>(i) + 1, params[i]);

    if (entry->opens_transaction && sqlite3_get_autocommit(db_)) execute("BEGIN");

    // The columns are counted at the first row: stepping may prepare the statement again
    // after a schema change, and a `*` may then stand for other columns.
    int ncols = 0;
    std::shared_ptr<detail::RowBlock> block;
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail(db_, rc);
        if (!block) {
            ncols = sqlite3_column_count(stmt);
            block = std::make_shared<detail::RowBlock>();
            block->columns = entry->column_names(ncols);
            block->values.reserve(std::max<std::size_t>(entry->last_rows, 1) * static_cast<std::size_t>(ncols));
        }
        for (int i = 0; i < ncols; ++i) append_column(block->values, stmt, i);
    }
    if (!block) {
        entry->last_rows = 0;
        return {};
    }
    const std::size_t width = static_cast<std::size_t>(ncols);
    const std::size_t count = block->values.size() / width;
    entry->last_rows = count;
    // Room reserved for a larger result than this one is given back, so a small result
    // kept for long does not hold the memory of an earlier large one.
    if (block->values.capacity() > 2 * block->values.size()) block->values.shrink_to_fit();
    Rows rows;
    rows.reserve(count);
    const Value* first = block->values.data();
    std::shared_ptr<const detail::RowBlock> shared = std::move(block);
    for (std::size_t r = 0; r < count; ++r) rows.emplace_back(shared, first + r * width);
    return rows;
}

void Connection::execute_script(const std::string& sql) {
    std::lock_guard guard(g_lock);
    commit();
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw DatabaseError(msg, rc);
    }
}

void Connection::commit() {
    std::lock_guard guard(g_lock);
    if (sqlite3_get_autocommit(db_)) return;
    execute("COMMIT");
}

void Connection::rollback() {
    std::lock_guard guard(g_lock);
    if (sqlite3_get_autocommit(db_)) return;
    execute("ROLLBACK");
}

bool Connection::in_transaction() const { return !sqlite3_get_autocommit(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

namespace {

// WAL with a sync of the log at every commit. The mode is stored in the file; when another
// process holds the file so long that it cannot be switched, the connection goes on with
// the rollback journal, which is as durable, and the next start switches.
void use_write_ahead_log(Connection& conn) {
    try {
        conn.execute("PRAGMA journal_mode = WAL");
    } catch (const DatabaseError& e) {
        if (e.code != SQLITE_BUSY && e.code != SQLITE_LOCKED) throw;
    }
    conn.execute("PRAGMA synchronous = FULL");
}

}  // namespace

void ConnectionLock::lock() {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock guard(mutex_);
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return;
    }
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return depth_ == 0 && serving_ == ticket; });
    owner_ = me;
    depth_ = 1;
}

void ConnectionLock::unlock() {
    std::unique_lock guard(mutex_);
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
    ++serving_;
    const bool queued = serving_ != next_ticket_;
    guard.unlock();
    if (queued) turn_.notify_all();
}

ConnectionLock& connection_lock() { return g_lock; }

std::unique_lock<ConnectionLock> unit_of_work() { return std::unique_lock<ConnectionLock>(g_lock); }

Connection& get_connection() {
    std::lock_guard guard(g_lock);
    if (g_connection) return *g_connection;
    fs::path file = config::get_db_path();
    g_connection = std::make_unique<Connection>(file);
    Connection& conn = *g_connection;
    conn.execute("PRAGMA foreign_keys = ON");
    use_write_ahead_log(conn);
    init_db(conn);
    return conn;
}

void init_db(Connection& conn) {
    std::ifstream in(_SCHEMA_PATH, std::ios::binary);
    if (!in) throw FileNotFoundError("No such file or directory: '" + _SCHEMA_PATH.string() + "'");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw OsError("cannot read '" + _SCHEMA_PATH.string() + "'");
    std::string script = text.str();
    // The text is taken as it is, a byte-order mark included. SQLite's own tokenizer would
    // skip the mark as a blank; a script saved that way is refused at its first statement
    // instead, so a schema file mangled by an editor never half-applies unnoticed.
    if (script.rfind("\xEF\xBB\xBF", 0) == 0) {
        throw DatabaseError("unrecognized token: \"\xEF\xBB\xBF\"", SQLITE_ERROR);
    }
    conn.execute_script(script);
    conn.commit();
}

void close_connection() {
    std::lock_guard guard(g_lock);
    g_connection.reset();
}

std::optional<std::string> get_config(const std::string& key, const std::optional<std::string>& default_value) {
    auto lock = unit_of_work();
    Rows rows = get_connection().execute("SELECT value FROM app_config WHERE key = ?", {key});
    if (rows.empty()) return default_value;
    const Value& v = rows.front()["value"];
    if (v.is_null()) return std::nullopt;
    if (v.is_text()) return v.as_text();
    return v.to_display();
}

void set_config(const std::string& key, const std::optional<std::string>& value) {
    write_unit([&](Connection& conn) {
        conn.execute(
            "INSERT INTO app_config (key, value) VALUES (?, ?) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            {key, Value(value)});
    });
}

void delete_config(const std::string& key) {
    write_unit([&](Connection& conn) { conn.execute("DELETE FROM app_config WHERE key = ?", {key}); });
}

}  // namespace app::db
