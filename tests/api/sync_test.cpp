// Synchronisation runs against the stand-in web application over real HTTPS, on a real
// SQLite file: what is sent, what is marked, what is applied, and what a failure anywhere
// leaves behind.
#include "app/api/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/api/client.h"
#include "app/db/database.h"
#include "app/db/repositories/categories.h"
#include "app/db/repositories/customers.h"
#include "app/db/repositories/products.h"
#include "app/db/repositories/sales.h"
#include "app/db/repositories/stock.h"
#include "app/utils/ids.h"
#include "tests/api/fixture.h"
#include "tests/support/peak_memory.h"

namespace {

namespace sync_api = app::api::sync;
namespace repos = app::db::repositories;
using nlohmann::json;
using nlohmann::ordered_json;
using testsupport::CannedReply;
using testsupport::Fault;

// The text a run reports when no answer arrives. Cases here use it for a push or pull cut short,
// and for a push whose answer never comes. It is compared byte for byte, so any change to the
// client's wording must be made here too.
const std::string OFFLINE = "Offline \xE2\x80\x94 no internet connection.";
// The exact body of a push with nothing pending. All five kinds are present as empty arrays, in
// this key order and with ", " and ": " separators, so a byte comparison also pins the order and
// spacing of the serialiser.
const std::string EMPTY_PUSH =
    "{\"categories\": [], \"products\": [], \"customers\": [], \"sales\": [], \"stockMovements\": []}";

// Every test starts with one product, one customer, one credit sale and one manual movement
// waiting to be sent. tea, rahim and sale keep their ids so tests can look the rows up locally and
// on the server.
class SyncTest : public testsupport::ApiTest {
protected:
    void SetUp() override {
        // Must come first: the data directory and the server's token come from the base fixtures,
        // and the repository calls below write into that directory.
        ApiTest::SetUp();
        // What a counter has to send: a product, a customer, a credit sale of it (with its
        // movement) and a manual stock adjustment.
        tea = product("Tea", "8901", 20.0, 50.0);
        // No phone-less case here: Rahim is created with a phone, unlike the customers built by
        // hand further down.
        rahim = repos::customers::create_customer("Rahim", "01700000000");
        // Two at 50 is 100, and 60 is paid, so the sale carries a due of 40 (checked where the
        // server's copy is read). Selling also writes the sale's own OUT movement.
        sale = repos::sales::create_sale({{tea, "Tea", 2.0, 50.0}}, {.paid_amount = 60.0, .customer_id = rahim});
        repos::products::adjust_stock(tea, 5.0);
        // Logged separately from the stock change above. SetUp therefore leaves two movements, the
        // sale's and this one, which the later counts of 2, 4 and MOVEMENTS + 2 build on.
        repos::stock::record_movement(tea, "IN", 5.0, "manual adjustment");
    }

    // Counts rows still waiting to go. Categories, products and customers are flagged by dirty,
    // while sales and movements are flagged by synced = 0. Sale items are not counted, since they
    // travel inside their sale. Zero means everything listed was sent and marked.
    std::int64_t pending() {
        return scalar(
                   "SELECT (SELECT COUNT(*) FROM categories WHERE dirty = 1) + (SELECT COUNT(*) FROM products WHERE "
                   "dirty = 1) + (SELECT COUNT(*) FROM customers WHERE dirty = 1) + (SELECT COUNT(*) FROM sales WHERE "
                   "synced = 0) + (SELECT COUNT(*) FROM stock_movements WHERE synced = 0)")
            .as_int();
    }
    // nullopt when the key was never written. Tests use it to show that a failed run left
    // last_pull_at and last_sync_at as they were.
    static std::optional<std::string> config(const std::string& key) { return app::db::get_config(key); }
    // A failed run reports no counts at all: pushed is an empty object and pulled an empty ordered
    // object, whichever stage failed. error is compared exactly, nullopt included.
    static void expect_failed(const sync_api::SyncResult& result, const std::optional<std::string>& error) {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, error);
        EXPECT_EQ(result.pushed, json::object());
        EXPECT_EQ(result.pulled, ordered_json::object());
    }

    std::string tea, rahim, sale;
};

// The first run empties SetUp's backlog. Clearing the request log means only the second run's
// requests are looked at below.
TEST_F(SyncTest, RunWithNothingToSendStillPostsFiveEmptyArraysThenPulls) {
    sync_api::sync_now();  // sends what SetUp made
    server.clear_requests();

    auto result = sync_api::sync_now();
    ASSERT_TRUE(result.ok) << result.error.value_or("");
    auto push = server.requests_to("/api/sync/push");
    ASSERT_EQ(push.size(), 1u);
    EXPECT_EQ(push.front().body, EMPTY_PUSH);
    // An empty push still reports a zero for each of the five kinds.
    EXPECT_EQ(result.pushed,
              json({{"categories", 0}, {"products", 0}, {"customers", 0}, {"sales", 0}, {"stockMovements", 0}}));
    // pulled is ordered_json, so dump keeps insertion order. The string pins both the order and
    // that only these three kinds are pulled: sales and movements travel up only.
    EXPECT_EQ(result.pulled.dump(), "{\"categories\":0,\"products\":0,\"customers\":0}");
    EXPECT_EQ(result.error, std::nullopt);
    // The pull follows the push, so it is the last request of the run.
    EXPECT_EQ(server.requests().back().path, "/api/sync/pull");
}

TEST_F(SyncTest, FirstPullAsksSince1970AndLaterOnesSinceTheServersTime) {
    auto first = sync_api::sync_now();
    ASSERT_TRUE(first.ok) << first.error.value_or("");
    auto pulls = server.requests_to("/api/sync/pull");
    ASSERT_EQ(pulls.size(), 1u);
    // With no stamp stored, the pull asks from the epoch. ':' is form-encoded as %3A and '+' as
    // %2B.
    EXPECT_EQ(pulls.front().query(), "since=1970-01-01T00%3A00%3A00%2B00%3A00");
    std::optional<std::string> server_time = config("last_pull_at");
    ASSERT_TRUE(server_time);
    // The server's clock is set in 2031, so a stamp starting "2031" can only have come from its
    // answer and not from this machine.
    EXPECT_EQ(server_time->substr(0, 4), "2031");  // the server's clock, not the PC's
    ASSERT_TRUE(config("last_sync_at"));

    sync_api::sync_now();
    pulls = server.requests_to("/api/sync/pull");
    ASSERT_EQ(pulls.size(), 2u);
    // The second query is built from the stored stamp with the client's own encoder, so it must be
    // exactly "since=" plus that stamp, encoded.
    EXPECT_EQ(pulls.back().query(), app::api::client::form_encode({{"since", server_time}}));
}

// Rows are written straight with SQL so ids and times are fixed. The comparison then checks the
// wire form: camelCase keys, NULL as null, numbers in their stored type (120 stays 120, 3.0 stays
// 3.0), is_active 0 as false, and quotes escaped.
TEST_F(SyncTest, PushCarriesEveryRowInItsWireForm) {
    // Fixed ids and times, so the whole body can be compared; SetUp's rows are sent first.
    sync_api::sync_now();
    server.clear_requests();
    // The sale's customer is NULL and its status COMPLETED. The m-2 row stores qty as the integer
    // 1, which must reach the wire as 1, not 1.0.
    const std::vector<std::pair<std::string, app::db::Params>> rows = {
        {"INSERT INTO categories (id, name, updated_at, dirty) VALUES (?, ?, ?, 1)",
         {"c-1", "\xE0\xA6\xAA\xE0\xA6\xBE\xE0\xA6\xA8\xE0\xA7\x80\xE0\xA6\xAF\xE0\xA6\xBC", "2024-01-01T00:00:00+00:00"}},
        {"INSERT INTO products (id, category_id, name, barcode, unit, cost_price, sell_price, stock_qty, "
         "low_stock_threshold, is_active, updated_at, dirty) VALUES (?, ?, ?, NULL, 'pcs', 120, 135.5, 3.0, 1, 0, ?, 1)",
         {"p-1", "c-1", "\xE0\xA6\x9A\xE0\xA6\xBE \"Special\"", "2024-01-01T00:00:00+00:00"}},
        {"INSERT INTO customers (id, name, phone, due_balance, updated_at, dirty) VALUES (?, ?, NULL, 0, ?, 1)",
         {"u-1", "Rahim", "2024-01-01T00:00:00+00:00"}},
        {"INSERT INTO sales (id, invoice_no, customer_id, subtotal, discount, tax, total, paid_amount, due_amount, "
         "payment_method, status, sold_at, synced) VALUES (?, 'INV-000009', NULL, 271.0, 0, 0, 271.0, 300, 0.0, "
         "'bkash', 'COMPLETED', ?, 0)",
         {"s-1", "2024-01-02T03:04:05.000006+00:00"}},
        {"INSERT INTO sale_items (sale_id, product_id, qty, unit_price, total) VALUES ('s-1', 'p-1', 2.0, 135.5, 271.0)",
         {}},
        {"INSERT INTO stock_movements (id, product_id, type, qty, reason, reference, created_at, synced) VALUES "
         "('m-1', 'p-1', 'OUT', 2.0, 'sale', 'INV-000009', ?, 0)",
         {"2024-01-02T03:04:05.000006+00:00"}},
        {"INSERT INTO stock_movements (id, product_id, type, qty, reason, reference, created_at, synced) VALUES "
         "('m-2', 'p-1', 'ADJUSTMENT', 1, 'manual adjustment', NULL, ?, 0)",
         {"2024-01-03T00:00:00+00:00"}},
    };
    {
        // The seven rows are written under the lock unit_of_work takes and committed together
        // before the run reads them.
        auto lock = app::db::unit_of_work();
        for (const auto& [sql, params] : rows) conn().execute(sql, params);
        conn().commit();
    }
    // SetUp's rows went with the first run, so this push holds exactly the fixed rows.
    ASSERT_TRUE(sync_api::sync_now().ok);
    const std::string expected =
        "{\"categories\": [{\"id\": \"c-1\", \"name\": \"\\u09aa\\u09be\\u09a8\\u09c0\\u09af\\u09bc\"}], "
        "\"products\": [{\"id\": \"p-1\", \"categoryId\": \"c-1\", \"name\": \"\\u099a\\u09be \\\"Special\\\"\", "
        "\"barcode\": null, \"unit\": \"pcs\", \"costPrice\": 120, \"sellPrice\": 135.5, \"stockQty\": 3.0, "
        "\"lowStockThreshold\": 1, \"isActive\": false}], "
        "\"customers\": [{\"id\": \"u-1\", \"name\": \"Rahim\", \"phone\": null, \"dueBalance\": 0}], "
        "\"sales\": [{\"clientSaleId\": \"s-1\", \"invoiceNo\": \"INV-000009\", \"customerId\": null, "
        "\"subtotal\": 271.0, \"discount\": 0, \"tax\": 0, \"total\": 271.0, \"paidAmount\": 300, "
        "\"dueAmount\": 0.0, \"paymentMethod\": \"bkash\", \"status\": \"COMPLETED\", "
        "\"soldAt\": \"2024-01-02T03:04:05.000006+00:00\", "
        "\"items\": [{\"productId\": \"p-1\", \"qty\": 2.0, \"unitPrice\": 135.5, \"total\": 271.0}]}], "
        "\"stockMovements\": [{\"productId\": \"p-1\", \"type\": \"OUT\", \"qty\": 2.0, \"reason\": \"sale\", "
        "\"reference\": \"INV-000009\", \"createdAt\": \"2024-01-02T03:04:05.000006+00:00\"}, "
        "{\"productId\": \"p-1\", \"type\": \"ADJUSTMENT\", \"qty\": 1, \"reason\": \"manual adjustment\", "
        "\"reference\": null, \"createdAt\": \"2024-01-03T00:00:00+00:00\"}]}";
    auto push = server.requests_to("/api/sync/push");
    ASSERT_EQ(push.size(), 1u);
    EXPECT_EQ(push.front().body, expected);
}

TEST_F(SyncTest, SuccessfulRunMarksWhatItSentAndAppliesTheServersRows) {
    // Rows the server will hand back on the pull. The product has no barcode or categoryId and
    // carries an extraKey the client must pass over.
    server.put("categories", {{"id", "cat-srv"}, {"name", "Snacks"}});
    server.put("products", {{"id", "p-srv"},
                            {"name", "Chanachur"},
                            {"unit", "pack"},
                            {"costPrice", 30},
                            {"sellPrice", 35.5},
                            {"stockQty", 12},
                            {"lowStockThreshold", 2},
                            {"isActive", false},
                            {"extraKey", "ignored"}});
    server.put("customers", {{"id", "u-srv"}, {"name", "Karim"}, {"dueBalance", 150.25}});

    // The push goes first: it sends SetUp's rows and marks them, then the pull applies what put
    // seeded.
    auto result = sync_api::sync_now();
    ASSERT_TRUE(result.ok) << result.error.value_or("");
    EXPECT_EQ(pending(), 0);
    auto sales = server.sales();
    ASSERT_EQ(sales.size(), 1u);
    // The sale keeps its customer and its due of 100 - 60 = 40 on the server.
    EXPECT_EQ(sales.at(sale)["customerId"], rahim);
    EXPECT_EQ(sales.at(sale)["dueAmount"], 40.0);
    EXPECT_EQ(server.stock_movements().size(), 2u);
    // Movements never carry an id on the wire, so the server cannot tell a repeated one from a new
    // one.
    for (const json& movement : server.stock_movements()) EXPECT_FALSE(movement.contains("id"));
    EXPECT_EQ(result.pushed["sales"], 1);
    // The server answers with its own rows and the ones just pushed.
    EXPECT_EQ(result.pulled.dump(), "{\"categories\":1,\"products\":2,\"customers\":2}");

    auto pulled = repos::products::get_by_id("p-srv");
    ASSERT_TRUE(pulled);
    // isActive false is stored as 0. Absent barcode and categoryId are stored as NULL, and numbers
    // keep their value.
    EXPECT_EQ((*pulled)["is_active"], app::db::Value(0));
    EXPECT_TRUE((*pulled)["barcode"].is_null());
    EXPECT_TRUE((*pulled)["category_id"].is_null());
    EXPECT_EQ((*pulled)["sell_price"], app::db::Value(35.5));
    EXPECT_EQ((*pulled)["stock_qty"], app::db::Value(12));
    // Rows applied from the server are not flagged, so the next push does not send them back.
    EXPECT_EQ((*pulled)["dirty"], app::db::Value(0));
    auto karim = repos::customers::get_by_id("u-srv");
    ASSERT_TRUE(karim);
    EXPECT_TRUE((*karim)["phone"].is_null());
    // SetUp made no category, so the one listed is the pulled one.
    EXPECT_EQ(repos::categories::list_categories().size(), 1u);
}

TEST_F(SyncTest, ChangesMadeWhileThePushIsInFlightGoWithTheNextRun) {
    std::string late_sale;
    // The callback runs on the server while the push request is being handled. Both writes below
    // land after the client listed its rows but before it marks them.
    server.on_push([&](const json&) {
        // The counter goes on while the request is on the wire.
        repos::products::update_product(tea, {{"sell_price", 55.0}});
        // This sale was not in the push just sent, so marking must leave it unsynced.
        late_sale = repos::sales::create_sale({{tea, "Tea", 1.0, 55.0}});
    });
    auto result = sync_api::sync_now();
    ASSERT_TRUE(result.ok) << result.error.value_or("");
    // Removed so the second run's push does not ring up yet another sale.
    server.on_push(nullptr);

    // The pull echoed the pushed Tea at 50: the local change wins and stays flagged.
    auto local = repos::products::get_by_id(tea);
    EXPECT_EQ((*local)["sell_price"], app::db::Value(55.0));
    EXPECT_EQ((*local)["dirty"], app::db::Value(1));
    // The echoed Tea is counted as received even though the local, still-dirty row was kept over
    // it.
    EXPECT_EQ(result.pulled["products"], 1);
    EXPECT_EQ(scalar("SELECT synced FROM sales WHERE id = ?", {late_sale}), app::db::Value(0));
    EXPECT_EQ(scalar("SELECT synced FROM sales WHERE id = ?", {sale}), app::db::Value(1));

    ASSERT_TRUE(sync_api::sync_now().ok);
    EXPECT_EQ(pending(), 0);
    // The second run sends the late sale and the price change, so the server ends with both sales
    // and Tea at 55.
    EXPECT_EQ(server.sales().size(), 2u);
    for (const json& row : server.rows("products")) {
        if (row["id"] == tea) {
            EXPECT_EQ(row["sellPrice"], 55.0);
        }
    }
}

TEST_F(SyncTest, FailedPushMarksNothingAndPullsNothing) {
    // name labels the trace; fault is what the server does to the push; error is the exact text
    // expected, nullopt meaning no text of its own.
    struct Case {
        std::string name;
        Fault fault;
        std::optional<std::string> error;
    };
    const std::string not_the_server = "Sync failed: the answer to the upload did not come from the shop's web application.";
    const std::vector<Case> cases = {
        {"401 with an error text", Fault::unauthorized, "Invalid token"},
        {"500 without one", Fault::server_error, "HTTP 500"},
        {"captive portal's page", Fault::html_page, not_the_server},
        {"redirect to a login page", Fault::redirect_to_login, not_the_server},
        {"JSON that is not an object", Fault::json_list, not_the_server},
        {"answer cut short", Fault::cut_short, OFFLINE},
    };
    // Taken once: since a failed push marks nothing, every case must leave exactly this count.
    const std::int64_t before = pending();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the pull check below covers only this case's run.
        server.clear_requests();
        server.set_fault("/api/sync/push", c.fault);
        expect_failed(sync_api::sync_now(), c.error);
        EXPECT_EQ(pending(), before);
        EXPECT_TRUE(server.requests_to("/api/sync/pull").empty());
        // The data directory is fresh and no run has succeeded, so both stamps must still be
        // unset.
        EXPECT_FALSE(config("last_pull_at"));
        EXPECT_FALSE(config("last_sync_at"));
    }
    // 401 whose error text is null: no text of its own, the window says "Sync failed".
    server.set_fault("/api/sync/push", Fault::none);
    server.set_reply("/api/sync/push", {401, "application/json", "{\"error\": null}"});
    // A null error field counts as no text, so error is nullopt.
    expect_failed(sync_api::sync_now(), std::nullopt);
    EXPECT_EQ(pending(), before);
}

TEST_F(SyncTest, FailedPullAfterAnAcceptedPushKeepsTheRowsMarkedAndTheStampsUnchanged) {
    // Same shape as before, but every case here has an error text.
    struct Case {
        std::string name;
        Fault fault;
        std::string error;
    };
    const std::string not_the_server =
        "Sync failed: the answer to the download did not come from the shop's web application.";
    const std::vector<Case> cases = {
        {"unreachable", Fault::cut_short, OFFLINE},
        {"500", Fault::server_error, "HTTP 500"},
        {"captive portal's page", Fault::html_page, not_the_server},
        {"redirect to a login page", Fault::redirect_to_login, not_the_server},
        {"JSON that is not an object", Fault::json_list, not_the_server},
    };
    // Two distinct stamps, so each can be told from the other and from any stamp a run would
    // write.
    app::db::set_config("last_pull_at", "2031-01-01T00:00:00.000000+00:00");
    app::db::set_config("last_sync_at", "2030-12-31T23:00:00+00:00");
    // This product waits on the server; it only comes in on a run whose pull succeeds.
    server.put("products", {{"id", "p-srv"}, {"name", "Chanachur"}, {"unit", "pack"}, {"costPrice", 30},
                            {"sellPrice", 35}, {"stockQty", 12}, {"lowStockThreshold", 2}, {"isActive", true}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dirty product per case gives each run something to push, so the push really
        // happens before the pull fails.
        product("Made before " + c.name);
        server.set_fault("/api/sync/pull", c.fault);
        expect_failed(sync_api::sync_now(), c.error);
        // The push was answered, so its rows are marked even though the pull then failed.
        EXPECT_EQ(pending(), 0);  // the push was accepted: its rows stay sent
        EXPECT_FALSE(repos::products::get_by_id("p-srv"));
        EXPECT_EQ(config("last_pull_at"), "2031-01-01T00:00:00.000000+00:00");
        EXPECT_EQ(config("last_sync_at"), "2030-12-31T23:00:00+00:00");
    }
    // The next run asks again from the old stamp and catches up.
    server.set_fault("/api/sync/pull", Fault::none);
    server.clear_requests();
    // The fault is gone, so this run's pull gets through.
    ASSERT_TRUE(sync_api::sync_now().ok);
    // Requests were cleared just before, so front() is this run's pull. It asks from the untouched
    // stamp, encoded.
    EXPECT_EQ(server.requests_to("/api/sync/pull").front().query(),
              "since=2031-01-01T00%3A00%3A00.000000%2B00%3A00");
    EXPECT_TRUE(repos::products::get_by_id("p-srv"));
}

TEST_F(SyncTest, PullAnswerThatCannotBeAppliedEndsTheRunAtThatRow) {
    // Gives a stored last_pull_at that no failing case below may change.
    ASSERT_TRUE(sync_api::sync_now().ok);
    const std::string since = *config("last_pull_at");
    // A complete product row. isActive is 1, a number, and is accepted for the flag.
    const json good = {{"id", "p-good"}, {"name", "Good"},     {"unit", "pcs"},        {"costPrice", 1},
                       {"sellPrice", 2},  {"stockQty", 3},     {"lowStockThreshold", 1}, {"isActive", 1},
                       {"updatedAt", "2031-02-01T00:00:00+00:00"}};
    json no_flag = good;
    no_flag["id"] = "p-bad";
    no_flag.erase("isActive");
    json after = good;
    after["id"] = "p-after";
    struct Case {
        std::string name;
        json answer;
        std::string error;
    };
    // Case one applies its category and the good product, then stops at the product missing
    // isActive, so the one after never comes in and "later" is never stored. The other cases name
    // the offending key and, for a non-object row, its JSON type.
    const std::vector<Case> cases = {
        {"a product without isActive",
         {{"categories", {{{"id", "c-ok"}, {"name", "Ok"}, {"updatedAt", "t"}}}},
          {"products", {good, no_flag, after}},
          {"serverTime", "later"}},
         "Sync failed: the server sent a product that cannot be stored ('isActive')."},
        {"products that is null", {{"products", nullptr}}, "Sync failed: the server's \"products\" is not a list."},
        {"a customer that is not an object", {{"customers", {42}}},
         "Sync failed: the server sent a customer that cannot be stored (a server row must be an object, not number)."},
        {"a serverTime that is a list", {{"serverTime", {"2031"}}},
         "Sync failed: the server's \"serverTime\" is not a time stamp."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole answer is canned as given, so a malformed answer reaches the client unchanged.
        server.set_reply("/api/sync/pull", {200, "application/json", c.answer.dump()});
        expect_failed(sync_api::sync_now(), c.error);
        EXPECT_EQ(config("last_pull_at"), since);
    }
    // Rows before the failing one stay applied; the rest never came in.
    EXPECT_TRUE(repos::products::get_by_id("p-good"));
    EXPECT_FALSE(repos::products::get_by_id("p-bad"));
    EXPECT_FALSE(repos::products::get_by_id("p-after"));
    // The only category comes from case one. It was stored even though that case's products
    // failed, so categories are applied before products.
    EXPECT_EQ(repos::categories::list_categories().size(), 1u);
}

// A name cut by UTF-16 units on the server arrives with an escaped half pair: the pull
// stores it with U+FFFD in its place and goes on, where it used to fail on every run.
TEST_F(SyncTest, PulledNameHoldingAnEscapedHalfEmojiIsStoredAndThePullGoesOn) {
    // Every field a product needs apart from id and name, shared by both rows so only the names
    // differ.
    const std::string fields =
        R"("unit": "pcs", "costPrice": 1, "sellPrice": 2, "stockQty": 3, "lowStockThreshold": 1, "isActive": 1, )"
        R"("updatedAt": "2031-02-01T00:00:00+00:00")";
    server.set_reply("/api/sync/pull",
                     {200, "application/json",
                      R"({"products": [{"id": "p-good", "name": "Biscuit", )" + fields +
                          R"(}, {"id": "p-cut", "name": "Chocolate \ud83c", )" + fields +
                          R"(}], "serverTime": "2031-02-01T00:00:00+00:00"})"});
    const auto result = sync_api::sync_now();
    ASSERT_TRUE(result.ok) << result.error.value_or("");
    // Both products count, the cut one included.
    EXPECT_EQ(result.pulled.dump(), "{\"categories\":0,\"products\":2,\"customers\":0}");
    EXPECT_EQ(file_bytes("products", "name", "p-good"), "Biscuit");
    // file_bytes reads the stored bytes. The lone half is replaced by the three bytes of U+FFFD,
    // and the text before it is kept.
    EXPECT_EQ(file_bytes("products", "name", "p-cut"), "Chocolate \xEF\xBF\xBD");
    // The run completed, so the answer's serverTime is stored as the new stamp.
    EXPECT_EQ(config("last_pull_at"), "2031-02-01T00:00:00+00:00");
}

TEST_F(SyncTest, ServerTimeIsStoredAsReceivedElseThePcsTime) {
    // answer is the whole pull reply; stored is the exact stamp expected.
    struct Case {
        json answer;
        std::optional<std::string> stored;  // none: the PC's time of the run
    };
    const std::vector<Case> cases = {
        {{{"serverTime", "2031-05-05T05:05:05Z"}}, "2031-05-05T05:05:05Z"},
        {{{"serverTime", 1700000000}}, "1700000000"},
        {json::object(), std::nullopt},
        {{{"serverTime", ""}}, std::nullopt},
        {{{"serverTime", nullptr}}, std::nullopt},
        {{{"serverTime", false}}, std::nullopt},
        {{{"serverTime", 0}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        server.set_reply("/api/sync/pull", {200, "application/json", c.answer.dump()});
        // Read before the run, so a fallback stamp must lie between this and a reading taken
        // after. The comparison is on text, which relies on now_iso stamps sorting in time order.
        const std::string before = app::utils::now_iso();
        auto result = sync_api::sync_now();
        ASSERT_TRUE(result.ok) << result.error.value_or("");
        // Each answer here carries no rows, so all three counts are 0.
        EXPECT_EQ(result.pulled.dump(), "{\"categories\":0,\"products\":0,\"customers\":0}");
        std::string stored = *config("last_pull_at");
        if (c.stored) {
            EXPECT_EQ(stored, *c.stored);
        } else {
            EXPECT_GE(stored, before);
            EXPECT_LE(stored, app::utils::now_iso());
        }
    }
}

TEST_F(SyncTest, AcceptedPushAnswersGiveTheirCounts) {
    // reply is the push answer to can; pushed is what the result must report for it.
    struct Case {
        CannedReply reply;
        json pushed;
    };
    const std::vector<Case> cases = {
        {{200, "application/json", "{\"counts\": {\"sales\": 1}, \"other\": 2}"}, {{"sales", 1}}},
        {{200, "application/json", "{\"counts\": \"many\"}"}, "many"},
        {{200, "application/json", "{\"ok\": true}"}, json::object()},
        {{200, "application/json", ""}, json::object()},
        {{204, "", ""}, json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body);
        // A new dirty product per case, so each run has a row to send and mark.
        product("Pending");
        server.set_reply("/api/sync/push", c.reply);
        auto result = sync_api::sync_now();
        ASSERT_TRUE(result.ok) << result.error.value_or("");
        EXPECT_EQ(result.pushed, c.pushed);
        // Every reply here is accepted, so the row sent is marked whatever counts came back.
        EXPECT_EQ(pending(), 0);
    }
}

// ---------------------------------------------------------------- answers past the limits

// An answer of the web application's around `blanks` spaces, which JSON allows between
// tokens: the push answer's counts, or a pull answer with one product and a serverTime.
struct PaddedAnswer {
    // head and tail stay fixed; padding goes between them.
    std::string head, tail;

    // Builds a text of exactly size bytes, so size must be at least head.size() + tail.size(). For
    // example, size 100 with a 20-byte head and a 1-byte tail gives 79 spaces.
    std::string text(std::size_t size) const {
        std::string out;
        out.reserve(size);
        out += head;
        out.append(size - head.size() - tail.size(), ' ');
        return out + tail;
    }
    // The same layout as text(size), handed to testsupport::gzip as head, the count of spaces, and
    // tail.
    std::string gzipped(std::size_t size) const {
        return testsupport::gzip(head, size - head.size() - tail.size(), tail);
    }
};
// Padded, this still parses to counts {"sales": 1}.
const PaddedAnswer PUSH_ANSWER{"{\"counts\": {\"sales\": 1}", "}"};
// The padding sits after the products array and before ", serverTime", so the padded answer is
// still one valid object with one product and a stamp.
const PaddedAnswer PULL_ANSWER{"{\"products\": [{\"id\": \"p-srv\", \"name\": \"Chanachur\", \"unit\": \"pack\", "
                               "\"costPrice\": 30, \"sellPrice\": 35, \"stockQty\": 12, \"lowStockThreshold\": 2, "
                               "\"isActive\": true, \"updatedAt\": \"2031-03-03T00:00:00+00:00\"}]",
                               ", \"serverTime\": \"2031-09-09T00:00:00+00:00\"}"};
const std::string JSON_AS_GIVEN = "application/json; charset=utf-8";  // the server does not compress it
// Marks the body as gzip-encoded, so the client must unpack it before the size is known.
const std::vector<std::pair<std::string, std::string>> GZIPPED = {{"Content-Encoding", "gzip"}};

// A value nested 100,000 levels deep would take a recursion as deep to dump or copy; the
// run must end with its text and the process live on. Each case runs in a child process
// (a fresh copy of this test up to the run), so that a crash fails this test alone.
TEST_F(SyncTest, AnswerNestedTooDeepFailsTheRunAndTheProcessLivesOn) {
    // threadsafe makes the child re-run the test binary up to this point, so the child has its own
    // server and data directory from SetUp.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 100,000 opening brackets followed by as many closing ones: one array nested 100,000 levels.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    struct Case {
        std::string route;
        CannedReply reply;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"/api/sync/push", {422, "application/json", "{\"error\": " + deep + "}"},
         "Sync failed: the answer to the upload is nested more than 64 levels deep."},
        {"/api/sync/pull", {200, "application/json", PULL_ANSWER.head + ", \"extra\": " + deep + PULL_ANSWER.tail},
         "Sync failed: the answer to the download is nested more than 64 levels deep."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        server.set_reply(c.route, c.reply);
        // For a push failure nothing is marked, so the count stays as it was. For a pull failure
        // the push was accepted, so 0 is expected.
        const std::int64_t before = c.route == "/api/sync/push" ? pending() : 0;
        // Exits 0 when every expectation held.
        auto run_and_check = [&] {
            const sync_api::SyncResult result = sync_api::sync_now();
            // Printed so the child's error text appears in the death test's output when a case
            // fails.
            std::fprintf(stderr, "the run's error: %s\n", result.error.value_or("(none)").c_str());
            expect_failed(result, c.error);
            EXPECT_EQ(pending(), before);
            EXPECT_FALSE(repos::products::get_by_id("p-srv"));
            EXPECT_FALSE(config("last_pull_at"));
            // _Exit skips flushing, so buffered output is flushed here first or it would be lost.
            std::fflush(nullptr);
            // The child reports through its exit code: 1 if any expectation above failed, else 0.
            std::_Exit(testing::Test::HasFailure() ? 1 : 0);
        };
        // The matcher "" accepts any stderr; only the exit code decides.
        EXPECT_EXIT(run_and_check(), testing::ExitedWithCode(0), "");
        // Removed so the next case's other route answers normally.
        server.remove_reply(c.route);
    }
}

// A gzip body of a megabyte that unpacks to a gigabyte, or a plain body a byte past the
// limit: the run fails saying so, nothing is marked or applied, and the memory the process
// takes stays far below what the body unpacks to.
TEST_F(SyncTest, AnswerPastTheSizeLimitFailsTheRunWithNothingMarkedOrApplied) {
    const std::size_t limit = app::api::client::MAX_ANSWER_BYTES;
    // 2^30 bytes, a gigabyte, is what each gzip bomb unpacks to.
    const std::size_t bomb = std::size_t{1} << 30;
    struct Case {
        std::string name;
        std::string route;
        std::function<CannedReply()> reply;  // made when its turn comes
        bool bomb;
    };
    const std::vector<Case> cases = {
        {"upload's answer, a gzip bomb", "/api/sync/push",
         [&] { return CannedReply(200, JSON_AS_GIVEN, PUSH_ANSWER.gzipped(bomb), GZIPPED); }, true},
        {"download's answer, a gzip bomb", "/api/sync/pull",
         [&] { return CannedReply(200, JSON_AS_GIVEN, PULL_ANSWER.gzipped(bomb), GZIPPED); }, true},
        {"download's answer, plain, a byte over", "/api/sync/pull",
         [&] { return CannedReply(200, JSON_AS_GIVEN, PULL_ANSWER.text(limit + 1)); }, false},
    };
    // An old stamp that must survive every case. last_sync_at is never set, and must stay unset.
    app::db::set_config("last_pull_at", "2031-01-01T00:00:00.000000+00:00");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dirty row per case, so the push has something to send even when it is accepted.
        product("Made before the " + c.name);
        const bool upload = c.route == "/api/sync/push";
        const std::int64_t before = pending();
        server.clear_requests();
        server.set_reply(c.route, c.reply());
        testsupport::PeakMemory peak;
        // Both the bombs and the plain body one byte over the limit must get the same size text
        // for their route.
        expect_failed(sync_api::sync_now(), std::string("Sync failed: the answer to the ") +
                                                (upload ? "upload" : "download") + " is larger than 64 MB.");
        if (c.bomb) {
            // bomb / 4 is 268,435,456 bytes. Staying under it shows the body was not unpacked in
            // full before being refused.
            EXPECT_LT(peak.growth(), bomb / 4);
        }
        // An upload refusal marks nothing. A download refusal comes after an accepted push, so
        // everything is marked.
        EXPECT_EQ(pending(), upload ? before : 0);
        // The pull is only asked for when the push was accepted.
        EXPECT_EQ(server.requests_to("/api/sync/pull").size(), upload ? 0u : 1u);
        EXPECT_FALSE(repos::products::get_by_id("p-srv"));
        EXPECT_EQ(config("last_pull_at"), "2031-01-01T00:00:00.000000+00:00");
        EXPECT_FALSE(config("last_sync_at"));
        // Removed so the next case's other route is not refused as well.
        server.remove_reply(c.route);
    }
}

// The limit leaves the answers up to it alone: a push answer that unpacks to exactly the
// limit, and a plain pull answer of exactly the limit.
TEST_F(SyncTest, AnswerOfExactlyTheSizeLimitIsApplied) {
    const std::size_t limit = app::api::client::MAX_ANSWER_BYTES;
    // Unpacks to exactly the limit: accepted, with counts {"sales": 1}.
    server.set_reply("/api/sync/push", {200, JSON_AS_GIVEN, PUSH_ANSWER.gzipped(limit), GZIPPED});
    // Exactly the limit in plain bytes: applied in full, stamp included.
    server.set_reply("/api/sync/pull", {200, JSON_AS_GIVEN, PULL_ANSWER.text(limit)});
    auto result = sync_api::sync_now();
    ASSERT_TRUE(result.ok) << result.error.value_or("");
    EXPECT_EQ(result.pushed, json({{"sales", 1}}));
    EXPECT_EQ(pending(), 0);
    EXPECT_TRUE(repos::products::get_by_id("p-srv"));
    EXPECT_EQ(config("last_pull_at"), "2031-09-09T00:00:00+00:00");
}

TEST_F(SyncTest, StoredNumberThatIsNotFiniteStopsTheRunNamingItsRow) {
    // Sends SetUp's rows, so each case starts with only the row its corruption flags.
    ASSERT_TRUE(sync_api::sync_now().ok);
    struct Case {
        std::string corrupt;  // an older version's write
        std::string error;
    };
    // 9e999 overflows to infinity in SQLite. Each error names the kind, the row by name or invoice
    // number, and the column. A bad sale item is reported under its sale, and a movement under the
    // sale it references.
    const std::vector<Case> cases = {
        {"UPDATE products SET sell_price = 9e999, dirty = 1 WHERE name = 'Tea'",
         "Sync stopped: product \"Tea\" holds a number that is not finite (sell_price). Correct it, then sync again."},
        {"UPDATE customers SET due_balance = -9e999, dirty = 1",
         "Sync stopped: customer \"Rahim\" holds a number that is not finite (due_balance). Correct it, then sync "
         "again."},
        {"UPDATE sales SET total = 9e999, synced = 0",
         "Sync stopped: sale INV-000001 holds a number that is not finite (total). Correct it, then sync again."},
        {"UPDATE sale_items SET qty = 9e999; UPDATE sales SET synced = 0",
         "Sync stopped: sale INV-000001 holds a number that is not finite (qty). Correct it, then sync again."},
        {"UPDATE stock_movements SET qty = -9e999, synced = 0 WHERE reason = 'sale'",
         "Sync stopped: the stock movement of sale INV-000001 holds a number that is not finite (qty). Correct it, "
         "then sync again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corrupt);
        {
            auto lock = app::db::unit_of_work();
            conn().execute_script(c.corrupt);
        }
        const std::int64_t before = pending();
        server.clear_requests();
        // Every run until the value is mended, and nothing is sent or marked.
        for (int run = 0; run < 2; ++run) expect_failed(sync_api::sync_now(), c.error);
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(pending(), before);
        {
            auto lock = app::db::unit_of_work();
            // Resets every touched column to a finite value so the next case starts clean.
            conn().execute_script(
                "UPDATE products SET sell_price = 50.0; UPDATE customers SET due_balance = 40.0; UPDATE sales SET "
                "total = 100.0; UPDATE sale_items SET qty = 2.0; UPDATE stock_movements SET qty = 2.0;");
        }
        // Once mended, the pending row goes through, which also empties the backlog for the next
        // case.
        ASSERT_TRUE(sync_api::sync_now().ok);
    }
}

TEST_F(SyncTest, EveryListedRowIsMarkedHoweverMany) {
    {
        auto lock = app::db::unit_of_work();
        // Written directly under one lock and one commit, so only the run's listing and marking
        // are under test.
        for (int i = 0; i < 2500; ++i) {
            conn().execute(
                "INSERT INTO stock_movements (id, product_id, type, qty, reason, reference, created_at, synced) "
                "VALUES (?, ?, 'IN', 1, 'manual adjustment', NULL, ?, 0)",
                {app::utils::new_id(), tea, app::utils::now_iso()});
        }
        for (int i = 0; i < 1100; ++i) {
            conn().execute(
                "INSERT INTO sales (id, invoice_no, customer_id, subtotal, discount, tax, total, paid_amount, "
                "due_amount, payment_method, status, sold_at, synced) VALUES (?, ?, NULL, 1.0, 0.0, 0.0, 1.0, 1.0, "
                "0.0, 'cash', 'COMPLETED', ?, 0)",
                {app::utils::new_id(), "INV-" + std::to_string(900000 + i), app::utils::now_iso()});
        }
        conn().commit();
    }
    ASSERT_TRUE(sync_api::sync_now().ok);
    EXPECT_EQ(pending(), 0);
    // 2,500 added plus SetUp's 2 movements.
    EXPECT_EQ(server.stock_movements().size(), 2502u);
    // 1,100 added plus SetUp's one sale.
    EXPECT_EQ(server.sales().size(), 1101u);
}

// The counter keeps selling while a run lists a backlog of several pages, sends it and
// marks it: every row the server received is marked sent, no row it lacks is, and the
// next run sends the rest, each once.
TEST_F(SyncTest, SalesRungUpDuringARunAreNeitherLostNorMarkedUnsent) {
    {
        auto lock = app::db::unit_of_work();
        // 1,200 sales, each with two OUT movements referencing its invoice.
        for (int i = 0; i < 1200; ++i) {
            const std::string id = app::utils::new_id();
            const std::string invoice = "INV-" + std::to_string(900000 + i);
            const std::string at = app::utils::now_iso();
            conn().execute(
                "INSERT INTO sales (id, invoice_no, customer_id, subtotal, discount, tax, total, paid_amount, "
                "due_amount, payment_method, status, sold_at, synced) VALUES (?, ?, NULL, 2.0, 0.0, 0.0, 2.0, 2.0, "
                "0.0, 'cash', 'COMPLETED', ?, 0)",
                {id, invoice, at});
            for (int line = 0; line < 2; ++line) {
                conn().execute(
                    "INSERT INTO stock_movements (id, product_id, type, qty, reason, reference, created_at, synced) "
                    "VALUES (?, ?, 'OUT', 1, 'sale', ?, ?, 0)",
                    {app::utils::new_id(), tea, invoice, at});
            }
        }
        conn().commit();
    }
    std::atomic<bool> running{true};
    int rung_up = 0;
    // Rings up sales on its own thread for as long as the run lasts. The sales go through the
    // repository, so they take the same path as the counter's.
    std::thread counter([&] {
        while (running) {
            repos::sales::create_sale({{tea, "Tea", 1.0, 50.0}});
            ++rung_up;
        }
    });
    // The run lists, sends and marks while the thread keeps writing.
    const auto result = sync_api::sync_now();
    running = false;
    // After join, reading rung_up on this thread is ordered after every increment.
    counter.join();
    ASSERT_TRUE(result.ok) << result.error.value_or("");
    // Shows that at least one sale really was rung up during the run.
    EXPECT_GT(rung_up, 0);

    std::vector<std::string> on_server;
    for (const auto& [id, sale] : server.sales()) on_server.push_back(id);
    // The set of ids marked sent must equal the set the server holds: nothing marked that did not
    // arrive, nothing arrived that stays unmarked.
    EXPECT_EQ(sorted(texts(rows("SELECT id FROM sales WHERE synced = 1"), "id")), sorted(on_server));
    // Movements have no id on the server, so they are matched by count instead.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_movements WHERE synced = 1").as_int(),
              static_cast<std::int64_t>(server.stock_movements().size()));
    // The 1,200 added plus SetUp's sale all went with this run.
    EXPECT_GE(server.sales().size(), 1201u);

    // Sends the sales rung up during the first run, with their movements.
    ASSERT_TRUE(sync_api::sync_now().ok);
    EXPECT_EQ(pending(), 0);
    // Equal totals after the second run mean each row reached the server once.
    EXPECT_EQ(static_cast<std::int64_t>(server.sales().size()), count("sales"));
    EXPECT_EQ(static_cast<std::int64_t>(server.stock_movements().size()), count("stock_movements"));
}

TEST_F(SyncTest, StoreFailureEndsTheRunWithAResultNotAnException) {
    {
        auto lock = app::db::unit_of_work();
        // The trigger aborts any update of sales.synced, so marking fails at the sales.
        conn().execute_script(
            "CREATE TRIGGER refuse BEFORE UPDATE OF synced ON sales BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    }
    sync_api::SyncResult result;
    // A store error comes back inside the result; the message is SQLite's abort text after "Sync
    // failed: ".
    ASSERT_NO_THROW(result = sync_api::sync_now());
    expect_failed(result, "Sync failed: disk says no");
    // The kinds marked before the failure stay marked; the sale and movements go again.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM products WHERE dirty = 1"), app::db::Value(0));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales WHERE synced = 0"), app::db::Value(1));
    // Both movements stay unsent as well, so movements are marked after sales.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_movements WHERE synced = 0"), app::db::Value(2));
    // The run ends at the failed mark and never pulls.
    EXPECT_TRUE(server.requests_to("/api/sync/pull").empty());
}

// A push still being sent is no silence. A backlog of some 6 MB goes to a server that takes
// it at 512 KB a second, a few kilobytes at a time: some 12 s of sending, longer than the
// client's wait for data, with bytes moving all along. (One of the two slow cases.)
TEST_F(SyncTest, SlowButSteadyUploadOfABacklogGoesThrough) {
    // 34,000 movements, plus SetUp's two, make the backlog.
    constexpr int MOVEMENTS = 34'000;
    constexpr double READ_RATE = 512 * 1024;
    {
        auto lock = app::db::unit_of_work();
        for (int i = 0; i < MOVEMENTS; ++i) {
            conn().execute(
                "INSERT INTO stock_movements (id, product_id, type, qty, reason, reference, created_at, synced) "
                "VALUES (?, ?, 'IN', 1, 'manual adjustment', NULL, ?, 0)",
                {app::utils::new_id(), tea, app::utils::now_iso()});
        }
        conn().commit();
    }
    // The server reads the push body at this many bytes a second.
    server.set_read_rate("/api/sync/push", static_cast<std::size_t>(READ_RATE));
    auto result = sync_api::sync_now();
    ASSERT_TRUE(result.ok) << result.error.value_or("");
    const std::size_t sent = server.requests_to("/api/sync/push").front().body.size();
    const double sending_seconds = static_cast<double>(sent) / READ_RATE;
    // The sending time is worked out from the body's real size and must exceed the client's wait
    // by over a second, so a passing run shows steady progress is not taken for silence.
    EXPECT_GT(sending_seconds, app::api::client::REQUEST_TIMEOUT_SECONDS + 1);
    EXPECT_EQ(pending(), 0);
    // Every movement arrived and was marked despite the slow read.
    EXPECT_EQ(server.stock_movements().size(), MOVEMENTS + 2u);
}

// The other slow case (about 10 s): the server stores the push and its answer never comes.
TEST_F(SyncTest, AnswerLostAfterTheServerStoredThePushSendsTheSalesAgainOnce) {
    // The server stores the pushed rows and then never answers.
    server.set_fault("/api/sync/push", Fault::store_then_hang);
    const auto started = std::chrono::steady_clock::now();
    expect_failed(sync_api::sync_now(), OFFLINE);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The client gives up after its wait for an answer; the bounds allow for scheduling delay.
    EXPECT_GE(waited, 9.5);
    EXPECT_LT(waited, 13.0);
    EXPECT_EQ(server.sales().size(), 1u);
    // No answer arrived, so the sale stays unsent even though the server has it.
    EXPECT_EQ(scalar("SELECT synced FROM sales WHERE id = ?", {sale}), app::db::Value(0));

    server.set_fault("/api/sync/push", Fault::none);
    ASSERT_TRUE(sync_api::sync_now().ok);
    // The sale goes again with the same clientSaleId, and the server still holds one.
    EXPECT_EQ(server.sales().size(), 1u);
    EXPECT_EQ(pending(), 0);
    // Movements carry no id, so the server receives them again: it is told so.
    EXPECT_EQ(server.stock_movements().size(), 4u);
}

}  // namespace
