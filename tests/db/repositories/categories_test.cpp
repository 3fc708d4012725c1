/*
 * Exercises the categories repository against the shared repository fixture: creating and listing
 * categories, and applying rows pulled from the server. Each test starts from the fixture's
 * database, and later steps in a test depend on rows written by earlier ones. StatementLog counts
 * the SQL statements run while it exists, which shows whether an upsert committed anything.
 */
#include "app/db/repositories/categories.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "tests/db/repositories/fixture.h"
#include "tests/db/repositories/statement_log.h"

namespace categories = app::db::repositories::categories;
using app::db::Value;
using nlohmann::json;

namespace {

class CategoriesTest : public testsupport::RepositoryTest {};

TEST_F(CategoriesTest, ListsEveryCategoryByName) {
    EXPECT_TRUE(categories::list_categories().empty());
    categories::create_category("snacks");
    // create_category returns the new row's id, and a locally created row starts dirty so it is
    // pushed later.
    std::string drinks = categories::create_category("Drinks");
    auto rows = categories::list_categories();
    ASSERT_EQ(rows.size(), 2u);
    // The row created second comes back first, so the listing is ordered by name rather than by
    // insertion.
    EXPECT_EQ(rows[0]["name"], Value("Drinks"));
    EXPECT_EQ(rows[0]["id"], Value(drinks));
    EXPECT_EQ(rows[0]["dirty"], Value(1));
    EXPECT_EQ(rows[1]["name"], Value("snacks"));
}

TEST_F(CategoriesTest, PulledRowIsAppliedUnlessTheLocalRowIsDirty) {
    // Unknown keys such as "extra" are ignored. A pulled row is stored clean, with updatedAt
    // copied into updated_at.
    categories::upsert_from_server(json{{"id", "c1"}, {"name", "Rice"}, {"updatedAt", "t1"}, {"extra", 1}});
    auto rows = categories::list_categories();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["updated_at"], Value("t1"));
    EXPECT_EQ(rows[0]["dirty"], Value(0));

    categories::upsert_from_server(json{{"id", "c1"}, {"name", "Rice & grains"}, {"updatedAt", "t2"}});
    EXPECT_EQ(categories::list_categories()[0]["name"], Value("Rice & grains"));
    EXPECT_EQ(categories::list_categories()[0]["dirty"], Value(0));

    std::string local = categories::create_category("Local");
    testsupport::StatementLog log;
    // The target row is dirty because it was created locally. The pulled row must be skipped
    // without committing anything, so the local name "Local" survives and the row stays in
    // list_dirty.
    categories::upsert_from_server(json{{"id", local}, {"name", "Server"}, {"updatedAt", "t3"}});
    EXPECT_EQ(log.count_starting("COMMIT"), 0);
    EXPECT_EQ(categories::list_dirty().at(0)["name"], Value("Local"));
}

TEST_F(CategoriesTest, PulledRowWithoutUpdatedAtWritesNothing) {
    // A missing updatedAt raises KeyError and a null name raises TypeError. Neither call leaves a
    // row behind or a transaction open.
    EXPECT_THROW(categories::upsert_from_server(json{{"id", "c1"}, {"name", "Rice"}}), app::KeyError);
    EXPECT_THROW(categories::upsert_from_server(json{{"id", "c1"}, {"name", nullptr}, {"updatedAt", "t"}}),
                 app::TypeError);
    EXPECT_TRUE(categories::list_categories().empty());
    EXPECT_FALSE(conn().in_transaction());
}

}  // namespace
