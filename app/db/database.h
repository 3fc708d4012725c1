#pragma once
// The process's one SQLite connection, its schema and the key/value config store.
//
// Statements are kept prepared, one cache per connection keyed by their text, so a
// statement run again skips SQLite's parser and planner. A kept statement is reset and its
// bindings cleared after every use (so it holds no read lock), and finalised when the
// connection closes.
//
// The database is kept in WAL mode with synchronous FULL: every commit is on disk when it
// returns (one sync of the log), a crash at any point loses no committed transaction, and
// readers take no file locks.
//
// Transactions follow one rule everywhere: a statement that changes data opens a
// transaction when none is open, and it stays open through later statements until
// commit() or rollback(). Every unit of work (a query through its fetch, a write through
// its commit) holds connection_lock(), so the UI thread and the sync thread never run a
// statement inside each other's transaction. The lock is fair: a thread that waits for it
// gets it before a thread that lets it go and asks again, so however long a series of
// units the sync thread runs, a scan at the counter waits for one unit at most.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/db/value.h"

struct sqlite3;

namespace app::db {

using Params = std::vector<Value>;

class Connection {
public:
    explicit Connection(const std::filesystem::path& file);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement with bound parameters and returns every result row.
    Rows execute(const std::string& sql, const Params& params = {});
    // Runs a script of semicolon-separated statements; commits an open transaction first.
    void execute_script(const std::string& sql);
    void commit();
    void rollback();
    bool in_transaction() const;
    // Rows changed by the last data-changing statement.
    int changes() const;
    sqlite3* handle() const { return db_; }

private:
    class StatementCache;
    sqlite3* db_ = nullptr;
    std::unique_ptr<StatementCache> statements_;
};

// A re-entrant lock taken in the order it was asked for. The thread that holds it may take
// it again (it lets go after as many unlocks); any other thread queues, and the queue is
// served first come, first served. A plain mutex lets the thread that just let go take
// it back at once, before a woken waiter runs, so a thread running unit after unit could
// keep another out for the whole series.
class ConnectionLock {
public:
    ConnectionLock() = default;
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

    void lock();
    void unlock();

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::thread::id owner_;
    unsigned depth_ = 0;
    std::uint64_t next_ticket_ = 0;  // given to the next thread that asks
    std::uint64_t serving_ = 0;      // the ticket whose turn it is
};

// The lock of every unit of work on the connection.
ConnectionLock& connection_lock();
// Holds connection_lock() for the life of the returned guard.
std::unique_lock<ConnectionLock> unit_of_work();

// The connection, opened (data directory, file, foreign keys, schema) on the first call.
Connection& get_connection();
// Runs work() and commits. On any error the open transaction is rolled back and the
// error passed on unchanged; when the rollback itself fails, its error is the one raised.
// The caller holds unit_of_work() throughout.
template <class F>
auto commit_or_roll_back(Connection& conn, F&& work) -> decltype(work()) {
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            conn.commit();
        } else {
            auto result = work();
            conn.commit();
            return result;
        }
    } catch (...) {
        conn.rollback();
        throw;
    }
}

// One write as a unit of work: the lock, work(conn), the commit (or the rollback).
template <class F>
auto write_unit(F&& work) -> decltype(work(std::declval<Connection&>())) {
    auto lock = unit_of_work();
    Connection& conn = get_connection();
    return commit_or_roll_back(conn, [&] { return work(conn); });
}

// Runs the whole schema script on conn, then commits.
void init_db(Connection& conn);
// Closes the connection if one is open; the next get_connection opens a new one.
void close_connection();

// The schema script read by init_db: "app/db/schema.sql" beside the program.
// Tests point it elsewhere; the program never changes it.
extern std::filesystem::path _SCHEMA_PATH;

// The stored value of key (a stored null is none), or default_value when there is no row.
std::optional<std::string> get_config(const std::string& key,
                                      const std::optional<std::string>& default_value = std::nullopt);
// Inserts or replaces the value of key (none stores a null) and commits. A failed write
// is rolled back, so no later commit stores it.
void set_config(const std::string& key, const std::optional<std::string>& value);
// Removes the row of key, so its readers fall back to their defaults; commits, or rolls
// back on failure.
void delete_config(const std::string& key);

}  // namespace app::db
