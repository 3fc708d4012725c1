#include "app/db/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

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

TEST_F(Database, TheFileIsTheOwnersAlone) {
    get_connection();
    struct stat st {};
    ASSERT_EQ(::stat((data_dir() / "pos.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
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
    EXPECT_EQ(names, (std::vector<std::string>{"idx_sales_sold_at_invoice", "idx_sales_synced"}));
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

}  // namespace
