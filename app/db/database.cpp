#include "app/db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/config.h"
#include "app/errors.h"

namespace app::db {

namespace fs = std::filesystem;

fs::path _SCHEMA_PATH = config::executable_dir() / "app" / "db" / "schema.sql";

namespace {

std::recursive_mutex g_lock;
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
        rc = sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(db, rc);
}

Value column_value(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            return Value(static_cast<long long>(sqlite3_column_int64(stmt, i)));
        case SQLITE_FLOAT:
            return Value(sqlite3_column_double(stmt, i));
        case SQLITE_NULL:
            return Value();
        default: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            int n = sqlite3_column_bytes(stmt, i);
            return Value(std::string(p ? p : "", static_cast<std::size_t>(n)));
        }
    }
}

struct StmtCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// A new database file is readable by its owner only.
void create_private_file(const fs::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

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
}

Connection::~Connection() {
    if (db_) sqlite3_close_v2(db_);
}

Rows Connection::execute(const std::string& sql, const Params& params) {
    std::lock_guard guard(g_lock);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &raw, &tail);
    if (rc != SQLITE_OK) fail(db_, rc);
    std::unique_ptr<sqlite3_stmt, StmtCloser> stmt(raw);
    if (!stmt) return {};
    for (const char* t = tail; t && *t; ++t) {
        if (!std::isspace(static_cast<unsigned char>(*t)) && *t != ';')
            throw ValueError("You can only execute one statement at a time.");
    }
    int expected = sqlite3_bind_parameter_count(raw);
    if (expected != static_cast<int>(params.size())) {
        throw ValueError("Incorrect number of bindings supplied. The current statement uses " +
                         std::to_string(expected) + ", and there are " + std::to_string(params.size()) +
                         " supplied.");
    }
    for (std::size_t i = 0; i < params.size(); ++i) bind(db_, raw, static_cast<int>(i) + 1, params[i]);

    if (opens_transaction(sql.c_str()) && sqlite3_get_autocommit(db_)) {
        rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) fail(db_, rc);
    }

    Rows rows;
    std::shared_ptr<std::vector<std::string>> columns;
    int ncols = sqlite3_column_count(raw);
    for (;;) {
        rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail(db_, rc);
        if (!columns) {
            columns = std::make_shared<std::vector<std::string>>();
            for (int i = 0; i < ncols; ++i) {
                const char* name = sqlite3_column_name(raw, i);
                columns->emplace_back(name ? name : "");
            }
        }
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(ncols));
        for (int i = 0; i < ncols; ++i) values.push_back(column_value(raw, i));
        rows.emplace_back(columns, std::move(values));
    }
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
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc);
}

void Connection::rollback() {
    std::lock_guard guard(g_lock);
    if (sqlite3_get_autocommit(db_)) return;
    int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc);
}

bool Connection::in_transaction() const { return !sqlite3_get_autocommit(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

std::recursive_mutex& connection_lock() { return g_lock; }

std::unique_lock<std::recursive_mutex> unit_of_work() { return std::unique_lock<std::recursive_mutex>(g_lock); }

Connection& get_connection() {
    std::lock_guard guard(g_lock);
    if (g_connection) return *g_connection;
    fs::path file = config::get_db_path();
    g_connection = std::make_unique<Connection>(file);
    Connection& conn = *g_connection;
    conn.execute("PRAGMA foreign_keys = ON");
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
