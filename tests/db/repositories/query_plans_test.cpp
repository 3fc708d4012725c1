// The look-ups a counter makes at every scan and the lists the sync and the history read
// go through an index, so they stay fast as the shop's tables grow. The sync's listings use
// partial indexes that hold only the rows still to be pushed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/db/repositories/categories.h"
#include "app/db/repositories/common.h"
#include "app/db/repositories/customers.h"
#include "app/db/repositories/products.h"
#include "app/db/repositories/sales.h"
#include "app/db/repositories/stock.h"
#include "tests/db/repositories/fixture.h"
#include "tests/db/repositories/statement_log.h"

namespace repos = app::db::repositories;

namespace {

// Adds plan_of, which turns a repository call into the plan SQLite uses for its query.
class QueryPlanTest : public testsupport::RepositoryTest {
protected:
    // SQLite's plan for the one SELECT that `call` runs, one line per step.
    std::string plan_of(const std::function<void()>& call) {
        std::string select;
        {
            // The log lives only inside this block, so the EXPLAIN run below is not recorded in
            // it.
            testsupport::StatementLog log;
            call();
            // Takes the first SELECT the call logged; later SELECTs, if any, are not examined.
            select = log.first_starting("SELECT");
        }
        // An empty text means the call ran no SELECT, and the plan below would then be
        // meaningless.
        EXPECT_FALSE(select.empty());
        std::string plan;
        // Each EXPLAIN QUERY PLAN row carries one step in its detail column; the steps are joined
        // one per line.
        for (const auto& row : rows("EXPLAIN QUERY PLAN " + select)) plan += row["detail"].as_text() + "\n";
        return plan;
    }
};

TEST_F(QueryPlanTest, LookUpsAndSyncListsUseAnIndex) {
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"find_by_barcode", [] { repos::products::find_by_barcode("890100"); },
         "SEARCH products USING INDEX idx_products_barcode (barcode=? AND is_active=?)"},
        {"product get_by_id", [] { repos::products::get_by_id("x"); },
         "SEARCH products USING INDEX sqlite_autoindex_products_1 (id=?)"},
        {"today_summary", [] { repos::sales::today_summary(); },
         "SEARCH sales USING INDEX idx_sales_sold_at_invoice (sold_at>? AND sold_at<?)"},
        {"list_recent_sales", [] { repos::sales::list_recent_sales(200); },
         "SCAN sales USING INDEX idx_sales_sold_at_invoice"},
        {"list_recent_sales searching", [] { repos::sales::list_recent_sales(200, "0500"); },
         "SCAN sales USING INDEX idx_sales_sold_at_invoice"},
        {"sales list_unsynced", [] { repos::sales::list_unsynced(); },
         "SEARCH sales USING INDEX idx_sales_unsynced (synced=?)"},
        {"get_sale_items", [] { repos::sales::get_sale_items("x"); },
         "SEARCH si USING INDEX idx_sale_items_sale_id (sale_id=?)"},
        {"stock list_unsynced", [] { repos::stock::list_unsynced(); },
         "SEARCH stock_movements USING INDEX idx_stock_movements_unsynced (synced=?)"},
        {"products list_dirty", [] { repos::products::list_dirty(); },
         "SEARCH products USING INDEX idx_products_dirty_only (dirty=?)"},
        {"customers list_dirty", [] { repos::customers::list_dirty(); },
         "SEARCH customers USING INDEX idx_customers_dirty_only (dirty=?)"},
        {"categories list_dirty", [] { repos::categories::list_dirty(); },
         "SEARCH categories USING INDEX idx_categories_dirty_only (dirty=?)"},
    };
    for (const auto& c : cases) {
        std::string plan = plan_of(c.call);
        // Each expected text is a substring of the plan, so extra steps around it still pass.
        EXPECT_NE(plan.find(c.expected), std::string::npos) << c.name << ":\n" << plan;
        // A TEMP B-TREE step means SQLite sorts or groups into a temporary tree. Its absence shows
        // the order comes straight from the index.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << c.name << ":\n" << plan;
    }
}

// A plan names the index whatever rows it holds: each listing's index is checked for the
// condition that keeps it down to the rows still to be pushed.
TEST_F(QueryPlanTest, TheSyncListingsIndexesHoldOnlyTheRowsStillToBePushed) {
    const struct {
        const char* index;
        const char* table;
        const char* condition;
    } cases[] = {
        {"idx_sales_unsynced", "sales", "synced = 0"},
        {"idx_stock_movements_unsynced", "stock_movements", "synced = 0"},
        {"idx_products_dirty_only", "products", "dirty = 1"},
        {"idx_customers_dirty_only", "customers", "dirty = 1"},
        {"idx_categories_dirty_only", "categories", "dirty = 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // The index's own row in sqlite_master gives its table and the CREATE INDEX text.
        app::db::Rows found = rows("SELECT tbl_name, sql FROM sqlite_master WHERE type = 'index' AND name = ?", {c.index});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]["tbl_name"].as_text(), c.table);
        const std::string sql = found[0]["sql"].as_text();
        // rfind takes the last " WHERE ", which in a CREATE INDEX is the partial-index condition;
        // adding 7 skips past that seven-character text.
        const std::size_t where = sql.rfind(" WHERE ");
        ASSERT_NE(where, std::string::npos) << sql;
        EXPECT_EQ(sql.substr(where + 7), c.condition) << sql;
    }
}

TEST_F(QueryPlanTest, LaterPagesOfTheSyncListsGoOnThroughTheirIndex) {
    product("for the movements");
    const std::string tea = product("Tea");
    // Two sales of one line each give two unsynced sales and two OUT movements, so a page size of
    // 1 leaves a second page to query.
    for (int i = 0; i < 2; ++i) repos::sales::create_sale({{tea, "Tea", 1, 5}});
    for (const auto& [table, time_column] : {std::pair{"sales", "sold_at"}, {"stock_movements", "created_at"}}) {
        std::string next_page;
        {
            testsupport::StatementLog log;
            // With a page size of 1, the page after the first is read with a query that continues
            // from the last row by rowid.
            repos::list_unsynced_in_pages(table, time_column, 1);
            // The next-page query is picked out by its prefix; the first page's SELECT does not
            // carry the rowid condition.
            next_page = log.first_starting(std::string("SELECT * FROM ") + table + " WHERE synced = 0 AND rowid");
        }
        ASSERT_FALSE(next_page.empty()) << table;
        std::string plan;
        for (const auto& row : rows("EXPLAIN QUERY PLAN " + next_page)) plan += row["detail"].as_text() + "\n";
        const std::string index = std::string(table) == "sales" ? "idx_sales_unsynced" : "idx_stock_movements_unsynced";
        // The later page must still search the partial index on synced and seek by the time
        // column, not rescan the table.
        EXPECT_NE(plan.find("SEARCH " + std::string(table) + " USING INDEX " + index + " (synced=? AND " +
                            time_column + ">?)"),
                  std::string::npos)
            << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
}

TEST_F(QueryPlanTest, TheSalesSearchTestsInvoiceNumbersOnTheIndexBeforeReadingASale) {
    std::string select;
    {
        testsupport::StatementLog log;
        repos::sales::list_recent_sales(200, "0500");
        select = log.first_starting("SELECT");
    }
    // The invoice number that LIKE tests is read from the index cursor, whose table row
    // is sought only after a match (DeferredSeek): a search that few sales match never
    // reads the rows of the others.
    app::db::Rows program = rows("EXPLAIN " + select);
    std::optional<std::int64_t> index_cursor;
    std::optional<std::int64_t> tested_cursor;
    for (std::size_t i = 0; i < program.size(); ++i) {
        const app::db::Row& op = program[i];
        // The p1 of DeferredSeek is the index cursor whose table row is sought only on demand.
        if (op["opcode"].as_text() == "DeferredSeek") index_cursor = op["p1"].as_int();
        // A like function call preceded directly by a Column read means that Column's cursor, p1,
        // supplies the value LIKE tests.
        if (op["opcode"].as_text() == "Function" && op["p4"].as_text().rfind("like", 0) == 0 && i > 0 &&
            program[i - 1]["opcode"].as_text() == "Column")
            tested_cursor = program[i - 1]["p1"].as_int();
    }
    ASSERT_TRUE(index_cursor.has_value());
    ASSERT_TRUE(tested_cursor.has_value());
    // Equal cursors show the invoice number is read from the index, before the sale's own row is
    // sought.
    EXPECT_EQ(*tested_cursor, *index_cursor);
}

}  // namespace
