/*
 * Gives each test a temporary folder and environment that are undone afterwards. TempDir creates
 * and removes a folder, and ScopedEnv saves and restores one variable. DataDirTest sets
 * QUORVEL_DATA_DIR inside its TempDir and closes the app's shared connection on both sides.
 * file_bytes reads a stored value from pos.db through its own read-only SQLite connection.
 */
#include "tests/support/data_dir.h"

#include <sqlite3.h>

#include <cstdlib>
#include <stdexcept>

#include "app/db/database.h"

namespace testsupport {

// mkdtemp creates a unique 0700 folder in place; path_ is set only after that succeeds.
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// Errors are ignored so the destructor cannot throw.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// had_ lets the destructor tell an empty value from a variable that was absent.
ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = old;
    }
    if (value) {
        setenv(name_.c_str(), value, 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

void DataDirTest::SetUp() {
    // The connection is closed before the variable changes, so it is not left open on the previous
    // test's file.
    app::db::close_connection();
    setenv("QUORVEL_DATA_DIR", data_dir().c_str(), 1);
}

void DataDirTest::TearDown() {
    app::db::close_connection();
    unsetenv("QUORVEL_DATA_DIR");
}

std::string DataDirTest::file_bytes(const std::string& table, const std::string& column,
                                    const std::string& id) const {
    sqlite3* db = nullptr;
    const std::string file = (data_dir() / "pos.db").string();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file);
    }
    sqlite3_stmt* stmt = nullptr;
    // table and column are pasted into the SQL text; only id is bound as a parameter.
    const std::string sql = "SELECT " + column + " FROM " + table + " WHERE id = ?";
    std::string bytes;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(stmt);
    }
    // Only a row with a TEXT value counts. No row, NULL, a number or a blob all throw, after the
    // statement and connection are released.
    const bool text = rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_TEXT;
    if (text) {
        bytes.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (!text) throw std::runtime_error("no text " + table + "." + column + " for " + id);
    return bytes;
}

}  // namespace testsupport
