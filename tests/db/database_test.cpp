#include "app/db/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/errors.h"
#include "tests/support/data_dir.h"

namespace fs = std::filesystem;
using namespace app::db;
using app::DatabaseError;
using namespace std::chrono_literals;

namespace {

class Database : public testsupport::DataDirTest {
protected:
    void TearDown() override {
        _SCHEMA_PATH = original_schema_;
        DataDirTest::TearDown();
    }
    std::int64_t count(const std::string& table) {
        return get_connection().execute("SELECT COUNT(*) AS n FROM " + table)[0]["n"].as_int();
    }
    fs::path write_file(const std::string& name, const std::string& text) {
        fs::path p = dir_.path() / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    fs::path original_schema_ = _SCHEMA_PATH;
};

TEST_F(Database, FirstStartCreatesFileTablesAndCounter) {
    EXPECT_FALSE(fs::exists(data_dir() / "pos.db"));
    EXPECT_EQ(get_config("shop_name", "Quorvel POS"), "Quorvel POS");
    EXPECT_TRUE(fs::exists(data_dir() / "pos.db"));
    Rows tables = get_connection().execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    std::vector<std::string> names;
    for (const Row& r : tables) names.push_back(r["name"].as_text());
    EXPECT_EQ(names, (std::vector<std::string>{"app_config", "categories", "customers", "invoice_counter", "products",
                                                "sale_items", "sales", "stock_movements"}));
    Rows counter = get_connection().execute("SELECT id, next_number FROM invoice_counter");
    ASSERT_EQ(counter.size(), 1u);
    EXPECT_EQ(counter[0]["id"].as_int(), 1);
    EXPECT_EQ(get_connection().execute("PRAGMA foreign_keys")[0].values()[0].as_int(), 1);
}

// The database and the files SQLite makes beside it (its WAL and shared-memory index)
// are the owner's alone, whatever the umask of the process that makes them.
TEST_F(Database, TheFileAndItsLogAreTheOwnersAlone) {
    for (mode_t mask : {0000, 0022, 0077}) {
        SCOPED_TRACE(mask);
        close_connection();
        fs::remove_all(data_dir());
        mode_t saved = ::umask(mask);
        set_config("shop_name", "Corner Shop");  // a commit: the log exists and has content
        ::umask(saved);
        for (const char* name : {"pos.db", "pos.db-wal", "pos.db-shm"}) {
            struct stat st {};
            ASSERT_EQ(::stat((data_dir() / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        }
    }
}

TEST_F(Database, EveryCommitIsSyncedToTheWriteAheadLog) {
    Connection& conn = get_connection();
    EXPECT_EQ(conn.execute("PRAGMA journal_mode")[0].value(0).as_text(), "wal");
    EXPECT_EQ(conn.execute("PRAGMA synchronous")[0].value(0).as_int(), 2) << "FULL";
    close_connection();  // the mode is the file's: a second start finds it
    EXPECT_EQ(get_connection().execute("PRAGMA journal_mode")[0].value(0).as_text(), "wal");
}

// A database made by an earlier version, with the indexes it had, opens, loses the
// indexes that are no longer kept, gains the new ones and keeps its rows.
TEST_F(Database, AnOlderDatabaseTradesItsIndexesAndKeepsItsRows) {
    auto indexes = [] {
        std::vector<std::string> names;
        for (const Row& r : get_connection().execute(
                 "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"))
            names.push_back(r["name"].as_text());
        return names;
    };
    Connection& conn = get_connection();
    const std::vector<std::string> current = indexes();
    conn.execute_script(
        "DROP INDEX idx_products_dirty_only; DROP INDEX idx_customers_dirty_only;"
        "DROP INDEX idx_categories_dirty_only; DROP INDEX idx_sales_unsynced;"
        "DROP INDEX idx_stock_movements_unsynced;"
        "CREATE INDEX idx_products_name ON products (name);"
        "CREATE INDEX idx_products_dirty ON products (dirty);"
        "CREATE INDEX idx_categories_dirty ON categories (dirty);"
        "CREATE INDEX idx_customers_dirty ON customers (dirty);"
        "CREATE INDEX idx_sales_synced ON sales (synced, sold_at);"
        "CREATE INDEX idx_stock_movements_product_id ON stock_movements (product_id, created_at);"
        "CREATE INDEX idx_stock_movements_created_at ON stock_movements (created_at);"
        "CREATE INDEX idx_stock_movements_synced ON stock_movements (synced, created_at);"
        "INSERT INTO products VALUES ('p1', NULL, 'Tea', '123', 'pcs', 1.0, 2.0, 3.0, 1.0, 1, 't', 1);");
    close_connection();

    EXPECT_EQ(indexes(), current);
    EXPECT_EQ(count("products"), 1);
    close_connection();
    EXPECT_EQ(indexes(), current) << "a second start changes nothing";
}

// A statement is prepared once per connection and kept: after each use it is reset (it
// holds no read open) and its bindings are cleared (they pointed into the caller's values).
TEST_F(Database, StatementsAreKeptResetAndCleared) {
    Connection& conn = get_connection();
    auto kept = [&] {
        std::vector<sqlite3_stmt*> out;
        for (sqlite3_stmt* s = sqlite3_next_stmt(conn.handle(), nullptr); s; s = sqlite3_next_stmt(conn.handle(), s))
            out.push_back(s);
        return out;
    };
    const std::string sql = "SELECT value FROM app_config WHERE key = ?";
    set_config("k", "v");
    conn.execute(sql, {"k"});
    const auto after_first = kept();
    EXPECT_EQ(conn.execute(sql, {"k"})[0]["value"].as_text(), "v");
    EXPECT_EQ(kept(), after_first) << "the second run prepared nothing new";
    for (sqlite3_stmt* s : kept()) {
        EXPECT_FALSE(sqlite3_stmt_busy(s)) << sqlite3_sql(s);
        char* expanded = sqlite3_expanded_sql(s);
        EXPECT_EQ(std::string(expanded).find("'k'"), std::string::npos) << expanded;
        sqlite3_free(expanded);
    }

    // A failing run leaves its statement reset and usable.
    const std::string insert = "INSERT INTO app_config (key, value) VALUES (?, ?)";
    EXPECT_THROW(conn.execute(insert, {"k", "again"}), DatabaseError);
    conn.rollback();
    EXPECT_THROW(conn.execute(insert, {"only one"}), app::ValueError);
    conn.execute(insert, {"k2", "v2"});
    conn.commit();
    EXPECT_EQ(get_config("k2"), "v2");
    for (sqlite3_stmt* s : kept()) EXPECT_FALSE(sqlite3_stmt_busy(s)) << sqlite3_sql(s);

    // More statements than are kept: the coldest are finalised, every result stays right.
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(conn.execute("SELECT ? + " + std::to_string(i) + " AS n", {1})[0]["n"].as_int(), i + 1);
    EXPECT_LE(kept().size(), 200u);
    EXPECT_THROW(conn.execute("SELECT 1; SELECT 2"), app::ValueError);
}

// A kept statement whose table changes shape is prepared again by SQLite: its rows then
// carry the new columns.
TEST_F(Database, AKeptStatementFollowsASchemaChange) {
    Connection& conn = get_connection();
    conn.execute_script("CREATE TABLE scratch (a); INSERT INTO scratch VALUES (1);");
    Rows before = conn.execute("SELECT * FROM scratch");
    conn.execute_script("ALTER TABLE scratch ADD COLUMN b; UPDATE scratch SET b = 'x';");
    Rows after = conn.execute("SELECT * FROM scratch");
    EXPECT_EQ(before[0].columns(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(after[0].columns(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(after[0]["b"].as_text(), "x");
}

TEST_F(Database, ScriptIsIdempotentOnAFilledDatabase) {
    Connection& conn = get_connection();
    conn.execute("INSERT INTO categories VALUES ('c1', 'Drinks', 't', 1)");
    conn.execute("INSERT INTO customers VALUES ('u1', 'Rahim', NULL, 5.5, 't', 1)");
    conn.execute("INSERT INTO products VALUES ('p1', 'c1', 'Tea', '123', 'pcs', 1.0, 2.0, 3.0, 1.0, 1, 't', 1)");
    conn.execute("INSERT INTO sales VALUES ('s1', 'INV-000041', 'u1', 2.0, 0.0, 0.0, 2.0, 2.0, 0.0, 'cash', "
                 "'COMPLETED', 't', 0)");
    conn.execute("INSERT INTO sale_items VALUES ('s1', 'p1', 1.0, 2.0, 2.0)");
    conn.execute("INSERT INTO stock_movements VALUES ('m1', 'p1', 'OUT', 1.0, 'sale', 'INV-000041', 't', 0)");
    conn.execute("UPDATE invoice_counter SET next_number = 42 WHERE id = 1");
    conn.commit();
    set_config("shop_name", "Corner Shop");

    close_connection();  // a second start on the same file
    for (const char* t : {"categories", "customers", "products", "sales", "sale_items", "stock_movements",
                          "invoice_counter", "app_config"}) {
        EXPECT_EQ(count(t), 1) << t;
    }
    EXPECT_EQ(get_connection().execute("SELECT next_number FROM invoice_counter")[0]["next_number"].as_int(), 42);
    EXPECT_EQ(get_config("shop_name"), "Corner Shop");
}

TEST_F(Database, AnEarlierFilesIndexOfSaleTimesIsReplaced) {
    Connection& conn = get_connection();
    conn.execute("DROP INDEX idx_sales_sold_at_invoice");
    conn.execute("CREATE INDEX idx_sales_sold_at ON sales (sold_at)");
    conn.commit();

    close_connection();  // the next start on that file
    std::vector<std::string> names;
    for (const Row& r : get_connection().execute(
             "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'sales' AND sql IS NOT NULL "
             "ORDER BY name"))
        names.push_back(r["name"].as_text());
    EXPECT_EQ(names, (std::vector<std::string>{"idx_sales_sold_at_invoice", "idx_sales_unsynced"}));
}

TEST_F(Database, OneConnectionAndTheScriptRunsOnce) {
    Connection& first = get_connection();
    _SCHEMA_PATH = write_file("broken.sql", "THIS IS NOT SQL;");
    EXPECT_EQ(&get_connection(), &first);
}

TEST_F(Database, SchemaWithByteOrderMarkFailsAtItsFirstStatement) {
    std::ifstream in(original_schema_, std::ios::binary);
    std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    _SCHEMA_PATH = write_file("bom.sql", "\xEF\xBB\xBF" + schema);
    EXPECT_THROW(get_connection(), DatabaseError);
    // The connection was kept: later calls return it without running the script again,
    // so the tables it would have made are missing.
    EXPECT_THROW(get_config("shop_name"), DatabaseError);
}

TEST_F(Database, MissingSchemaFails) {
    _SCHEMA_PATH = dir_.path() / "nowhere.sql";
    EXPECT_THROW(get_connection(), app::FileNotFoundError);
}

TEST_F(Database, UnopenableDataDirectoryIsRetriedOnTheNextCall) {
    fs::path blocker = dir_.path() / "blocker";
    std::ofstream(blocker) << "x";
    setenv("QUORVEL_DATA_DIR", (blocker / "data").c_str(), 1);
    EXPECT_THROW(get_connection(), app::OsError);
    setenv("QUORVEL_DATA_DIR", data_dir().c_str(), 1);
    EXPECT_NO_THROW(get_connection());
}

TEST_F(Database, ConfigStoreKeepsNoneEmptyAndDefaultApart) {
    EXPECT_EQ(get_config("never"), std::nullopt);
    EXPECT_EQ(get_config("never", "fallback"), "fallback");
    set_config("nulled", std::nullopt);
    EXPECT_EQ(get_config("nulled", "fallback"), std::nullopt);
    set_config("blank", "");
    EXPECT_EQ(get_config("blank", "fallback"), "");
    set_config("key", "one");
    set_config("key", "two");
    EXPECT_EQ(get_config("key"), "two");
    EXPECT_EQ(get_connection().execute("SELECT COUNT(*) AS n FROM app_config WHERE key = 'key'")[0]["n"].as_int(), 1);
    delete_config("key");
    EXPECT_EQ(get_config("key", "gone"), "gone");
}

// Another program on the same file (a backup tool, a second copy of the program) holds
// a lock while the config store writes.
class OtherProgram {
public:
    OtherProgram(const fs::path& file, const char* hold) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open the file");
        exec(hold);
    }
    ~OtherProgram() { sqlite3_close(db_); }
    void release() { exec("COMMIT"); }

private:
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db_));
    }
    sqlite3* db_ = nullptr;
};

TEST_F(Database, AConfigWriteThatFailsIsRolledBackAndNoLaterWriteStoresIt) {
    struct Case {
        const char* what;
        bool commit_refused;  // else another program's writer lock refuses the statement
        std::function<void()> write;
    };
    const Case cases[] = {
        {"set, statement refused", false, [] { set_config("printer", "new"); }},
        {"delete, statement refused", false, [] { delete_config("printer"); }},
        // Readers never block a commit in the write-ahead log, so a refused commit (a full
        // disk, an I/O error) is stood in for by a commit hook that vetoes it.
        {"set, commit refused", true, [] { set_config("printer", "new"); }},
        {"delete, commit refused", true, [] { delete_config("printer"); }},
    };
    Connection& conn = get_connection();
    // A lock held by another program is waited for up to 5 seconds; a short wait shows the same.
    sqlite3_busy_timeout(conn.handle(), 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_config("printer", "old");
        {
            std::optional<OtherProgram> other;
            if (c.commit_refused) {
                sqlite3_commit_hook(conn.handle(), [](void*) { return 1; }, nullptr);
            } else {
                other.emplace(data_dir() / "pos.db", "BEGIN IMMEDIATE");
            }
            EXPECT_THROW(c.write(), DatabaseError);
            EXPECT_FALSE(conn.in_transaction()) << "the failed write left its transaction open";
            sqlite3_commit_hook(conn.handle(), nullptr, nullptr);
            if (other) other->release();
        }

        set_config("unrelated", "later");
        EXPECT_EQ(get_config("printer"), "old") << "a later write committed the failed one";
        EXPECT_EQ(get_config("unrelated"), "later");
    }
    sqlite3_busy_timeout(conn.handle(), 5000);
}

TEST_F(Database, RowsKeepValuesExactlyAndOutliveTheirStatement) {
    Connection& conn = get_connection();
    Rows rows = conn.execute("SELECT 1 AS i, 1.0 AS r, '' AS t, NULL AS n, ? AS bound, ? AS text", {Value(3), Value("x")});
    conn.execute("CREATE TEMP TABLE scratch (a)");
    conn.execute("INSERT INTO scratch VALUES (2.0)");
    conn.rollback();
    const Row& row = rows.at(0);
    EXPECT_TRUE(row["i"].is_int());
    EXPECT_TRUE(row["r"].is_real());
    EXPECT_EQ(row["r"].to_display(), "1.0");
    EXPECT_TRUE(row["t"].is_text());
    EXPECT_FALSE(row["t"].truthy());
    EXPECT_TRUE(row["n"].is_null());
    EXPECT_EQ(row["bound"].as_int(), 3);
    EXPECT_EQ(row["text"].as_text(), "x");
    EXPECT_THROW(row["missing"], app::KeyError);
    EXPECT_EQ(row.value(row.index_of("text")).as_text(), "x");
    EXPECT_EQ(row.index_of("i"), 0u);
    EXPECT_THROW(row.index_of("missing"), app::KeyError);
}

// The rows of one result share one block of values; each row reads its own, and a later
// run of the same kept statement makes new rows without touching the old ones.
TEST_F(Database, RowsOfOneResultEachReadTheirOwnValues) {
    Connection& conn = get_connection();
    conn.execute_script("CREATE TABLE scratch (n, t)");
    for (int i = 0; i < 1000; ++i) conn.execute("INSERT INTO scratch VALUES (?, ?)", {i, "text number " + std::to_string(i)});
    conn.commit();
    const std::string sql = "SELECT n, t FROM scratch ORDER BY n";
    Rows first = conn.execute(sql);
    conn.execute("UPDATE scratch SET t = 'changed'");
    conn.commit();
    Rows second = conn.execute(sql);
    ASSERT_EQ(first.size(), 1000u);
    for (int i : {0, 1, 500, 999}) {
        EXPECT_EQ(first[i]["n"].as_int(), i);
        EXPECT_EQ(first[i]["t"].as_text(), "text number " + std::to_string(i));
        EXPECT_EQ(first[i].values(), (std::vector<Value>{i, "text number " + std::to_string(i)}));
        EXPECT_EQ(second[i]["t"].as_text(), "changed");
    }
    Row kept = first[7];
    first.clear();
    EXPECT_EQ(kept["t"].as_text(), "text number 7") << "a row kept alone outlives its result";
    std::vector<Value> copied = kept.values();
    EXPECT_EQ(copied.size(), 2u);
    EXPECT_EQ(kept.values().at(0).as_int(), 7);
    EXPECT_THROW(kept.values().at(2), std::out_of_range);
}

TEST_F(Database, AWriteOpensATransactionThatLastsUntilCommitOrRollback) {
    Connection& conn = get_connection();
    EXPECT_FALSE(conn.in_transaction());
    conn.execute("SELECT * FROM app_config");
    EXPECT_FALSE(conn.in_transaction()) << "reads open nothing";
    conn.execute("INSERT INTO app_config (key, value) VALUES ('a', '1')");
    EXPECT_TRUE(conn.in_transaction());
    conn.execute("SELECT * FROM app_config");
    conn.execute("UPDATE app_config SET value = '2' WHERE key = 'a'");
    EXPECT_TRUE(conn.in_transaction()) << "reads and further writes do not end it";
    conn.rollback();
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(get_config("a"), std::nullopt);
    conn.execute("INSERT INTO app_config (key, value) VALUES ('b', '1')");
    conn.execute_script("SELECT 1;");
    EXPECT_FALSE(conn.in_transaction()) << "a script commits first";
    conn.rollback();
    EXPECT_EQ(get_config("b"), "1");
}

TEST_F(Database, AnotherThreadsWriteWaitsForTheOpenTransactionAndStaysOutOfIt) {
    get_connection();
    std::atomic<bool> writer_done{false};
    std::thread writer;
    {
        auto lock = unit_of_work();
        get_connection().execute("INSERT INTO app_config (key, value) VALUES ('ui', 'pending')");
        writer = std::thread([&] {
            set_config("sync", "written");
            writer_done = true;
        });
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(writer_done) << "the write went ahead inside another thread's transaction";
        get_connection().rollback();
    }
    writer.join();
    EXPECT_TRUE(writer_done);
    EXPECT_EQ(get_config("ui"), std::nullopt) << "rolled back";
    EXPECT_EQ(get_config("sync"), "written") << "committed by its own unit of work";
    EXPECT_FALSE(get_connection().in_transaction());
}

TEST_F(Database, AFailedWriteDoesNotLeaveTheOtherThreadsCommitDangling) {
    get_connection();
    std::thread ui([&] {
        auto lock = unit_of_work();
        Connection& conn = get_connection();
        conn.execute("INSERT INTO app_config (key, value) VALUES ('ui', 'kept')");
        std::this_thread::sleep_for(100ms);
        conn.commit();
    });
    std::this_thread::sleep_for(20ms);
    set_config("sync", "1");
    ui.join();
    EXPECT_EQ(get_config("ui"), "kept");
    EXPECT_EQ(get_config("sync"), "1");
}

// The sync thread runs unit after unit of work. Each time it lets the store go, a scan
// waiting at the counter must get it before the sync thread takes it back: a plain mutex
// lets the thread that just unlocked win, and the scan then waits for the whole series.
TEST_F(Database, AThreadWaitingForTheStoreGetsItAfterOneUnitOfAnotherThreadsSeries) {
    get_connection();
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    // Units of 1 ms of work each, back to back, for 2 s at most.
    std::thread series([&] {
        const auto end = Clock::now() + 2s;
        while (!stop && Clock::now() < end) {
            auto lock = unit_of_work();
            started = true;
            const auto busy_until = Clock::now() + 1ms;
            while (Clock::now() < busy_until) {
            }
        }
    });
    while (!started) std::this_thread::yield();
    std::vector<double> waits_ms;
    for (int scan = 0; scan < 20; ++scan) {
        const auto asked = Clock::now();
        {
            auto lock = unit_of_work();
            waits_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            get_config("nothing");
        }
        std::this_thread::sleep_for(2ms);
    }
    stop = true;
    series.join();
    // About one unit each; the bound leaves room for a busy machine, not for the series.
    EXPECT_LT(*std::max_element(waits_ms.begin(), waits_ms.end()), 250.0);

    // The lock stays re-entrant for the thread that holds it.
    auto outer = unit_of_work();
    {
        auto inner = unit_of_work();
        set_config("inner", "1");
    }
    EXPECT_EQ(get_config("inner"), "1");
}

}  // namespace
