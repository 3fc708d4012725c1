/*
 * Tests the stock repository against a real store. record_movement only appends to
 * stock_movements, while record_adjustment changes a product's stock and logs a movement in one
 * step, so a failure in either leaves both as they were. list_unsynced and mark_synced serve the
 * push, and list_for_product reads a product's history newest first.
 */
#include "app/db/repositories/stock.h"

#include <gtest/gtest.h>

#include "app/db/repositories/products.h"
#include "app/errors.h"
#include "app/utils/ids.h"
#include "tests/db/repositories/fixture.h"

namespace stock = app::db::repositories::stock;
namespace products = app::db::repositories::products;
using app::db::Value;

namespace {

class StockTest : public testsupport::RepositoryTest {};

// record_movement stores type, qty and reason as given and leaves reference null, while the
// product's stock_qty stays at 10.0.
TEST_F(StockTest, RecordedMovementIsStoredAsGivenAndLeavesTheStockAlone) {
    std::string p = product("Tea", std::nullopt, 10.0);
    std::string before = app::utils::now_iso();
    std::string first = stock::record_movement(p, "ADJUSTMENT", 5.0);
    std::string second = stock::record_movement(p, "IN", 2.5, "manual adjustment");
    EXPECT_NE(first, second);

    auto rows = stock::list_unsynced();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], Value(first));
    EXPECT_EQ(rows[0]["type"], Value("ADJUSTMENT"));
    EXPECT_EQ(rows[0]["qty"], Value(5.0));
    EXPECT_TRUE(rows[0]["reason"].is_null());
    EXPECT_TRUE(rows[0]["reference"].is_null());
    // created_at is ISO text, so the string comparison orders it against a time read before the
    // call.
    EXPECT_GE(rows[0]["created_at"].as_text(), before);
    EXPECT_EQ(rows[0]["synced"], Value(0));
    EXPECT_EQ(rows[1]["reason"], Value("manual adjustment"));
    EXPECT_EQ((*products::get_by_id(p))["stock_qty"], Value(10.0));

    stock::mark_synced({first});
    ASSERT_EQ(stock::list_unsynced().size(), 1u);
    EXPECT_EQ(stock::list_unsynced()[0]["id"], Value(second));

    // Only the schema can refuse a movement: here, a product that does not exist.
    EXPECT_THROW(stock::record_movement("no such product", "IN", 1.0), app::DatabaseError);
    // The refused insert leaves no transaction open.
    EXPECT_FALSE(conn().in_transaction());
}

// ids[4] was recorded last, so a limit of 2 gives ids[4] then ids[3]. Called with no limit it
// returns all five, and the other product's movement never appears.
TEST_F(StockTest, MovementsOfAProductAreNewestFirstUpToTheLimit) {
    std::string p = product("Tea");
    std::string other = product("Sugar");
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(stock::record_movement(p, "IN", i + 1.0));
    stock::record_movement(other, "IN", 1.0);

    auto two = stock::list_for_product(p, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0]["id"], Value(ids[4]));
    EXPECT_EQ(two[1]["id"], Value(ids[3]));
    EXPECT_EQ(stock::list_for_product(p).size(), 5u);
    EXPECT_TRUE(stock::list_for_product("nothing").empty());
}

// The movement logs the size of the change as a positive qty, and its type gives the direction: a
// rise is IN, a fall is ADJUSTMENT. So 1.0 - 3.0 stores stock -2.0 and logs ADJUSTMENT 3.0, and
// stock may go below zero.
TEST_F(StockTest, AManualAdjustmentChangesTheStockAndLogsItsSizeAndDirection) {
    struct Case {
        double stock;
        double delta;
        Value stored;
        const char* type;
        double qty;
    };
    for (const Case& c : {Case{1.0, -3.0, Value(-2.0), "ADJUSTMENT", 3.0}, Case{1.0, 2.5, Value(3.5), "IN", 2.5},
                          Case{0.0, -0.1, Value(-0.1), "ADJUSTMENT", 0.1}}) {
        SCOPED_TRACE(c.delta);
        std::string p = product("Tea", std::nullopt, c.stock);
        // The product starts synced, so dirty = 1 below comes from the adjustment.
        products::mark_synced(std::vector<std::string>{p});
        std::string before = app::utils::now_iso();
        std::string id = stock::record_adjustment(p, c.delta);

        auto row = *products::get_by_id(p);
        EXPECT_EQ(row["stock_qty"], c.stored);
        EXPECT_EQ(row["dirty"], Value(1));
        EXPECT_GE(row["updated_at"].as_text(), before);
        auto moves = stock::list_for_product(p);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0]["id"], Value(id));
        EXPECT_EQ(moves[0]["type"], Value(c.type));
        EXPECT_EQ(moves[0]["qty"], Value(c.qty));
        EXPECT_EQ(moves[0]["reason"], Value("manual adjustment"));
        EXPECT_TRUE(moves[0]["reference"].is_null());
        EXPECT_EQ(moves[0]["synced"], Value(0));
    }
}

// A trigger makes every movement insert abort, so the stock change that goes with it must roll
// back: stock, dirty and updated_at stay as before.
TEST_F(StockTest, AnAdjustmentWhoseMovementCannotBeStoredLeavesTheStockAsItWas) {
    std::string p = product("Tea", std::nullopt, 4.0);
    products::mark_synced(std::vector<std::string>{p});
    auto before = *products::get_by_id(p);
    {
        // As a TEMP trigger it exists only on this connection, and it is dropped before the second
        // check.
        auto lock = app::db::unit_of_work();
        conn().execute(
            "CREATE TEMP TRIGGER refuse_movements BEFORE INSERT ON stock_movements "
            "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
    }
    EXPECT_THROW(stock::record_adjustment(p, -3.0), app::DatabaseError);
    EXPECT_FALSE(conn().in_transaction());
    auto after = *products::get_by_id(p);
    EXPECT_EQ(after["stock_qty"], Value(4.0));
    EXPECT_EQ(after["dirty"], Value(0)) << "nothing is left for the push to send";
    EXPECT_EQ(after["updated_at"], before["updated_at"]);
    EXPECT_EQ(count("stock_movements"), 0);

    // A product that is not stored: no movement may name it, and nothing is written.
    {
        auto lock = app::db::unit_of_work();
        conn().execute("DROP TRIGGER refuse_movements");
    }
    // With the trigger gone, an unknown product is still refused with DatabaseError, and the
    // connection is left outside any transaction.
    EXPECT_THROW(stock::record_adjustment("no such product", 1.0), app::DatabaseError);
    EXPECT_EQ(count("stock_movements"), 0);
    EXPECT_FALSE(conn().in_transaction());
}

}  // namespace
