/*
 * Exercises the products repository on a fresh database per test: listing and search, barcode
 * look-up, creating, updating and stock changes, the low-stock list, and rows pulled from the
 * server through upsert_from_server. Many tests call mark_synced first so that a dirty flag of 1
 * afterwards can only come from the call under test. A StatementLog captures the SQL run while it
 * lives, so a test can check the exact text of a statement, count COMMITs or INSERTs, or prove
 * that nothing ran. The pulled-row tests start from server_product and change or drop one key at a
 * time.
 */
#include "app/db/repositories/products.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/errors.h"
#include "tests/db/repositories/fixture.h"
#include "tests/db/repositories/statement_log.h"

namespace products = app::db::repositories::products;
using app::db::Rows;
using app::db::Value;
using nlohmann::json;

namespace {

// Adds nothing: the fixture supplies the fresh database and the helpers product, texts, sorted and
// count.
class ProductsTest : public testsupport::RepositoryTest {};

TEST_F(ProductsTest, ListsActiveProductsByNameUnlessAskedForAll) {
    product("banana");
    product("Apple");
    std::string cherry = product("cherry");
    // Deactivating keeps the row. get_by_id still finds it later with is_active 0, so the list
    // filters it out rather than the row being deleted.
    products::deactivate_product(cherry);

    EXPECT_EQ(texts(products::list_products()), (std::vector<std::string>{"Apple", "banana"}));
    // An empty search with only_active false lists every product, the deactivated one included, in
    // the same name order.
    EXPECT_EQ(texts(products::list_products("", false)), (std::vector<std::string>{"Apple", "banana", "cherry"}));
    EXPECT_TRUE(products::list_products("zzz").empty());
}

TEST_F(ProductsTest, SearchMatchesNameOrBarcodeWithLikeRules) {
    product("Rice 5kg", "890100");
    product("Chal_Dal");
    product("100% Juice", "ABC-1");
    product("চাল আতপ");
    product("Émile soap");
    // Shares the barcode prefix 8901 with "Rice 5kg", so the two "8901" cases below differ only in
    // the only_active switch.
    products::deactivate_product(product("Old rice", "890199"));

    struct Case {
        std::string search;
        std::vector<std::string> expected;
        // Defaults to true, so only cases that set it to false see deactivated products.
        bool only_active = true;
    };
    const std::vector<Case> cases = {
        {"rice", {"Rice 5kg"}},
        {"RICE", {"Rice 5kg"}},
        {"8901", {"Rice 5kg"}},                                                  // barcode, anywhere in it
        {"8901", {"Old rice", "Rice 5kg"}, false},  // a deactivated product only when all are asked for
        {"abc-1", {"100% Juice"}},                                               // ASCII case folds in the barcode too
        {"_", {"100% Juice", "Chal_Dal", "Rice 5kg", "Émile soap", "চাল আতপ"}},  // any one character
        {"%", {"100% Juice", "Chal_Dal", "Rice 5kg", "Émile soap", "চাল আতপ"}},
        {"l_d", {"Chal_Dal"}},
        {"0%J", {"100% Juice"}},  // "%" inside the text is a wildcard too
        {" rice", {}},            // blanks are part of the pattern
        {"5kg ", {}},
        {"চাল", {"চাল আতপ"}},
        {"Émile", {"Émile soap"}},
        {"émile", {}},  // no case folding beyond ASCII
    };
    // Both sides are sorted because this test checks which rows match, not their order.
    for (const auto& c : cases) {
        EXPECT_EQ(sorted(texts(products::list_products(c.search, c.only_active))), sorted(c.expected))
            << "search '" << c.search << "'";
    }
}

TEST_F(ProductsTest, BarcodeLookUpIsExactAndActiveOnly) {
    std::string rice = product("Rice", "890100");
    product("No code");

    ASSERT_TRUE(products::find_by_barcode("890100"));
    EXPECT_EQ((*products::find_by_barcode("890100"))["id"].as_text(), rice);
    // A prefix of a stored barcode does not match, so the look-up is an equality test, not a
    // search.
    EXPECT_FALSE(products::find_by_barcode("89010"));
    // An empty barcode finds nothing, even though "No code" was stored without a barcode.
    EXPECT_FALSE(products::find_by_barcode(""));

    products::deactivate_product(rice);
    // After deactivation the barcode no longer finds the row, while get_by_id below still returns
    // it.
    EXPECT_FALSE(products::find_by_barcode("890100"));
    auto row = products::get_by_id(rice);
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["is_active"], Value(0));
    EXPECT_FALSE(products::get_by_id("no such id"));
}

TEST_F(ProductsTest, CreateStoresTheGivenValuesFlaggedForThePush) {
    // The arguments are name, barcode, unit, cost price, sell price, stock quantity and low-stock
    // threshold, in the order the fixture's product helper also uses.
    std::string id = products::create_product("Oil", std::nullopt, "litre", 150.0, 180.5, 3.0, 1.0);
    auto row = *products::get_by_id(id);
    // Only the length of the generated id is checked, not its contents.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(row["barcode"].is_null());
    EXPECT_TRUE(row["category_id"].is_null());
    EXPECT_EQ(row["unit"], Value("litre"));
    EXPECT_EQ(row["sell_price"], Value(180.5));
    EXPECT_EQ(row["stock_qty"], Value(3.0));  // a real stays a real: shows as 3.0
    EXPECT_EQ(row["is_active"], Value(1));
    EXPECT_EQ(row["dirty"], Value(1));
    // Opening stock given at creation records no stock movement.
    EXPECT_EQ(count("stock_movements"), 0);
}

TEST_F(ProductsTest, UpdateSetsTheFieldsInOrderAndFlagsTheRow) {
    std::string id = product("Oil", "111");
    // Clears the dirty flag so that the 1 checked below comes from update_product.
    products::mark_synced(std::vector<std::string>{id});
    std::string before = (*products::get_by_id(id))["updated_at"].as_text();

    testsupport::StatementLog log;
    // Fields are given out of column order and include a null. The statement must keep the given
    // order, write nullptr as NULL and add updated_at last.
    products::update_product(id, {{"sell_price", 99.5}, {"name", "Soybean oil"}, {"barcode", nullptr}});
    std::string update = log.first_starting("UPDATE");
    // rfind with position 0 tests for a prefix. The logged text carries the values as literals,
    // and the timestamp after updated_at varies, so only the part before it is compared.
    EXPECT_EQ(
        update.rfind("UPDATE products SET sell_price = 99.5, name = 'Soybean oil', barcode = NULL, updated_at = '", 0),
        0u)
        << update;
    // Exactly one COMMIT shows the update runs in its own transaction.
    EXPECT_EQ(log.count_starting("COMMIT"), 1);

    auto row = *products::get_by_id(id);
    EXPECT_EQ(row["name"], Value("Soybean oil"));
    EXPECT_EQ(row["sell_price"], Value(99.5));
    EXPECT_TRUE(row["barcode"].is_null());
    EXPECT_EQ(row["dirty"], Value(1));
    // Timestamps are compared as text, so the newer one must sort after the older.
    EXPECT_GT(row["updated_at"].as_text(), before);
}

TEST_F(ProductsTest, UpdateWithoutFieldsTouchesNothing) {
    std::string id = product("Oil");
    products::mark_synced(std::vector<std::string>{id});
    auto before = *products::get_by_id(id);

    testsupport::StatementLog log;
    products::update_product(id, {});
    // An empty field map runs no statement at all, not even a transaction, so updated_at and dirty
    // keep their synced values.
    EXPECT_TRUE(log.statements().empty());
    auto after = *products::get_by_id(id);
    EXPECT_EQ(after["updated_at"], before["updated_at"]);
    EXPECT_EQ(after["dirty"], Value(0));
}

TEST_F(ProductsTest, UpdateRefusesNamesThatAreNotUpdatableColumnsBeforeAnySql) {
    std::string id = product("Oil");
    auto before = *products::get_by_id(id);
    // Covers columns that exist but are not updatable, an unknown name, an empty name, a
    // wrong-case name and texts shaped like SQL.
    for (std::string field : {"id", "updated_at", "dirty", "colour", "", "NAME", "name = 'x', dirty", "name --"}) {
        testsupport::StatementLog log;
        // Each bad field comes after a valid "name", so the whole map is checked and refused
        // before any of it is written.
        EXPECT_THROW(products::update_product(id, {{"name", "ok"}, {field, 1}}), app::ValueError) << field;
        EXPECT_TRUE(log.statements().empty()) << field;
    }
    // After every refused attempt the row is unchanged, value for value.
    EXPECT_EQ(products::get_by_id(id)->values(), before.values());
}

TEST_F(ProductsTest, AdjustStockAddsInsideTheStatementWithoutFloor) {
    std::string id = product("Oil", std::nullopt, 2.0);
    products::mark_synced(std::vector<std::string>{id});
    // Starting from 2.0, minus 5.0 gives -3.0 with no floor at zero. Adding 0.5 then gives -2.5,
    // so the change is applied to the stored value rather than set from a value read earlier.
    products::adjust_stock(id, -5.0);
    auto row = *products::get_by_id(id);
    EXPECT_EQ(row["stock_qty"], Value(-3.0));
    EXPECT_EQ(row["dirty"], Value(1));
    products::adjust_stock(id, 0.5);
    EXPECT_EQ((*products::get_by_id(id))["stock_qty"], Value(-2.5));
    // Stock adjustments through this call record no movement rows.
    EXPECT_EQ(count("stock_movements"), 0);
    // An unknown id updates no row and throws nothing.
    products::adjust_stock("no such id", 1.0);  // changes nothing, raises nothing
}

TEST_F(ProductsTest, LowStockListsActiveProductsAtOrBelowTheirThreshold) {
    // threshold is 2 for every product of the fixture
    product("b at", std::nullopt, 2.0);
    // At stock 2.0 "b at" equals the threshold and is listed, "a below" at -1.0 is listed, "c
    // above" at 2.5 is not, and "d inactive" is excluded despite 0.0. The expected order follows
    // the names.
    product("a below", std::nullopt, -1.0);
    product("c above", std::nullopt, 2.5);
    products::deactivate_product(product("d inactive", std::nullopt, 0.0));
    EXPECT_EQ(texts(products::list_low_stock()), (std::vector<std::string>{"a below", "b at"}));
}

// Builds a server row with camelCase keys. costPrice and stockQty are JSON integers and the other
// amounts are reals, so the storage tests can tell the two apart.
json server_product(const std::string& id) {
    return json{{"id", id},
                {"categoryId", "cat-1"},
                {"name", "Server rice"},
                {"barcode", "777"},
                {"unit", "kg"},
                {"costPrice", 60},
                {"sellPrice", 72.5},
                {"stockQty", 5},
                {"lowStockThreshold", 1.5},
                {"isActive", true},
                {"updatedAt", "2024-05-01T10:00:00Z"}};
}

TEST_F(ProductsTest, PulledRowIsInsertedCleanWithValuesAsReceived) {
    products::upsert_from_server(server_product("srv-1"));
    auto row = *products::get_by_id("srv-1");
    EXPECT_EQ(row["category_id"], Value("cat-1"));
    EXPECT_EQ(row["cost_price"], Value(60));  // an integer stays an integer
    EXPECT_EQ(row["sell_price"], Value(72.5));
    EXPECT_EQ(row["stock_qty"], Value(5));
    EXPECT_EQ(row["low_stock_threshold"], Value(1.5));
    EXPECT_EQ(row["is_active"], Value(1));
    EXPECT_EQ(row["updated_at"], Value("2024-05-01T10:00:00Z"));
    // A pulled row is stored with dirty 0, since it already matches the server.
    EXPECT_EQ(row["dirty"], Value(0));

    // A missing barcode key and a null categoryId are both accepted and both stored as NULL.
    json bare = server_product("srv-2");
    bare.erase("barcode");
    bare["categoryId"] = nullptr;
    products::upsert_from_server(bare);
    auto second = *products::get_by_id("srv-2");
    EXPECT_TRUE(second["barcode"].is_null());
    EXPECT_TRUE(second["category_id"].is_null());
}

TEST_F(ProductsTest, PulledRowReplacesACleanRowButNeverADirtyOne) {
    std::string id = product("Local", "1", 10.0);
    products::mark_synced(std::vector<std::string>{id});
    json server = server_product(id);
    // Over a clean local row the server's values replace the local ones, and dirty stays 0.
    products::upsert_from_server(server);
    auto row = *products::get_by_id(id);
    EXPECT_EQ(row["name"], Value("Server rice"));
    EXPECT_EQ(row["stock_qty"], Value(5));
    EXPECT_EQ(row["dirty"], Value(0));

    products::adjust_stock(id, 1.0);  // a local change: dirty again
    auto dirty_row = *products::get_by_id(id);
    server["name"] = "Newer server name";
    testsupport::StatementLog log;
    // Over a dirty row the pull is skipped entirely: no INSERT and no COMMIT, and every column
    // keeps its local value.
    products::upsert_from_server(server);
    EXPECT_EQ(log.count_starting("INSERT"), 0);
    EXPECT_EQ(log.count_starting("COMMIT"), 0);
    EXPECT_EQ(products::get_by_id(id)->values(), dirty_row.values());
}

// A server row that cannot be stored fails the pull only where it would be applied: over a
// local change every server row is dropped, whatever it holds.
TEST_F(ProductsTest, PulledRowThatCannotBeStoredIsDroppedOverALocalChange) {
    // Never marked synced, so this row stays dirty from its creation.
    std::string id = product("Local", "1", 10.0);
    auto dirty_row = *products::get_by_id(id);
    std::string clean = product("Clean", "2", 10.0);
    products::mark_synced(std::vector<std::string>{clean});
    const std::vector<std::pair<std::string, json>> broken = {
        {"name", nullptr}, {"unit", 3}, {"sellPrice", "12"}, {"updatedAt", json::array()}};
    for (const auto& [key, value] : broken) {
        SCOPED_TRACE(key);
        json row = server_product(id);
        row[key] = value;
        testsupport::StatementLog log;
        // Over the dirty row the broken value raises nothing and writes nothing, because the row
        // is dropped before its values are checked.
        EXPECT_NO_THROW(products::upsert_from_server(row));
        EXPECT_EQ(log.count_starting("INSERT"), 0);
        EXPECT_EQ(products::get_by_id(id)->values(), dirty_row.values());

        row["id"] = clean;
        // The same broken row aimed at the clean id is checked and raises TypeError, leaving the
        // clean row's name intact.
        EXPECT_THROW(products::upsert_from_server(row), app::TypeError);
        EXPECT_EQ((*products::get_by_id(clean))["name"], Value("Clean"));
    }
    json missing = server_product(id);
    missing.erase("unit");
    // A missing required key is likewise ignored over the dirty row, but raises KeyError over the
    // clean one.
    EXPECT_NO_THROW(products::upsert_from_server(missing));
    missing["id"] = clean;
    EXPECT_THROW(products::upsert_from_server(missing), app::KeyError);
    // None of the failed pulls leaves a transaction open on the connection.
    EXPECT_FALSE(conn().in_transaction());
}

TEST_F(ProductsTest, ActiveFlagOfAPulledRowFollowsItsTruthValue) {
    // is_active follows the truth value of any JSON: null, zero, an empty string, an empty array
    // and an empty object give 0. Every other value gives 1, the string "0" included.
    const std::vector<std::pair<json, int>> cases = {
        {true, 1},
        {false, 0},
        {nullptr, 0},
        {0, 0},
        {2, 1},
        {-1, 1},
        {0.0, 0},
        {0.5, 1},
        {"", 0},
        {"no", 1},
        {"0", 1},
        {json::array(), 0},
        {json::array({0}), 1},
        {json::object(), 0},
        {json{{"a", 1}}, 1},
    };
    // A fresh id for each case, so every case inserts a new row instead of updating the last one.
    int n = 0;
    for (const auto& [value, expected] : cases) {
        json row = server_product("flag-" + std::to_string(n++));
        row["isActive"] = value;
        products::upsert_from_server(row);
        EXPECT_EQ((*products::get_by_id(row["id"].get<std::string>()))["is_active"], Value(expected)) << value.dump();
    }
}

TEST_F(ProductsTest, MalformedPulledRowRaisesBeforeAnyWrite) {
    std::string id = product("Local");
    products::mark_synced(std::vector<std::string>{id});
    auto before = *products::get_by_id(id);

    enum Kind { KEY, TYPE, VALUE };
    struct Case {
        std::string key;
        json value;  // a null json with `remove` set means: drop the key
        bool remove;
        Kind kind;
    };
    // Missing required keys raise KeyError. barcode and categoryId are not in that list because
    // they are optional. Wrong JSON types raise TypeError, including null for sellPrice or unit.
    // Non-finite numbers and 18446744073709551615, the largest 64-bit unsigned value and beyond a
    // signed 64-bit integer, raise ValueError.
    const std::vector<Case> cases = {
        {"unit", nullptr, true, KEY},
        {"id", nullptr, true, KEY},
        {"name", nullptr, true, KEY},
        {"costPrice", nullptr, true, KEY},
        {"sellPrice", nullptr, true, KEY},
        {"stockQty", nullptr, true, KEY},
        {"lowStockThreshold", nullptr, true, KEY},
        {"isActive", nullptr, true, KEY},
        {"updatedAt", nullptr, true, KEY},
        {"costPrice", "60.00", false, TYPE},
        {"sellPrice", nullptr, false, TYPE},
        {"stockQty", true, false, TYPE},
        {"lowStockThreshold", json::array({1}), false, TYPE},
        {"sellPrice", std::numeric_limits<double>::infinity(), false, VALUE},
        {"costPrice", std::numeric_limits<double>::quiet_NaN(), false, VALUE},
        {"stockQty", json::parse("18446744073709551615"), false, VALUE},
        {"name", 5, false, TYPE},
        {"unit", nullptr, false, TYPE},
        {"barcode", 890100, false, TYPE},
        {"categoryId", json::object(), false, TYPE},
        {"updatedAt", 1714557600, false, TYPE},
        {"id", 7, false, TYPE},
    };
    for (const auto& c : cases) {
        // Each case is tried over an existing clean row and over an id not yet stored, so
        // validation must run before the insert-or-replace decision.
        for (const std::string& target : {id, std::string("new-id")}) {
            json row = server_product(target);
            if (c.remove) {
                row.erase(c.key);
            } else {
                row[c.key] = c.value;
            }
            testsupport::StatementLog log;
            switch (c.kind) {
                case KEY:
                    EXPECT_THROW(products::upsert_from_server(row), app::KeyError) << c.key;
                    break;
                case TYPE:
                    EXPECT_THROW(products::upsert_from_server(row), app::TypeError) << c.key << " " << c.value;
                    break;
                case VALUE:
                    EXPECT_THROW(products::upsert_from_server(row), app::ValueError) << c.key << " " << c.value;
                    break;
            }
            EXPECT_EQ(log.count_starting("INSERT"), 0) << c.key;
        }
    }
    // A top-level value that is not a JSON object raises TypeError.
    for (const json& not_an_object : {json::array({server_product("x")}), json("x"), json(nullptr)})
        EXPECT_THROW(products::upsert_from_server(not_an_object), app::TypeError);
    // None of the attempts created "new-id" or changed the existing row, and no transaction
    // remains open.
    EXPECT_FALSE(products::get_by_id("new-id"));
    EXPECT_EQ(products::get_by_id(id)->values(), before.values());
    EXPECT_FALSE(conn().in_transaction());
}

}  // namespace
