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
    EXPECT_GE(rows[0]["created_at"].as_text(), before);
    EXPECT_EQ(rows[0]["synced"], Value(0));
    EXPECT_EQ(rows[1]["reason"], Value("manual adjustment"));
    EXPECT_EQ((*products::get_by_id(p))["stock_qty"], Value(10.0));

    stock::mark_synced({first});
    ASSERT_EQ(stock::list_unsynced().size(), 1u);
    EXPECT_EQ(stock::list_unsynced()[0]["id"], Value(second));

    // Only the schema can refuse a movement: here, a product that does not exist.
    EXPECT_THROW(stock::record_movement("no such product", "IN", 1.0), app::DatabaseError);
    EXPECT_FALSE(conn().in_transaction());
}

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

}  // namespace
