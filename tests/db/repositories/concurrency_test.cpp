// The UI thread and the sync thread share one connection. While one of them has a
// transaction open, the other's statements wait, and neither's commit or rollback ends
// or undoes the other's work. Real threads on a real database file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/db/repositories/products.h"
#include "app/db/repositories/sales.h"
#include "app/db/repositories/stock.h"
#include "tests/db/repositories/fixture.h"

namespace repos = app::db::repositories;
using app::db::Value;

namespace {

// Each test runs once with the UI thread committing and once with it rolling back, chosen by the
// bool parameter.
class ConcurrencyTest : public testsupport::RepositoryTest, public ::testing::WithParamInterface<bool> {
protected:
    bool ui_commits() const { return GetParam(); }

    // Opens a transaction on the UI (test) thread with ui_write, starts sync_work on a
    // second thread, checks that it waits, then ends the transaction as the parameter says.
    void sync_during_open_transaction(const std::function<void(app::db::Connection&)>& ui_write,
                                      const std::function<void()>& sync_work) {
        // done and error are written by the sync thread and read after join, so a failure inside
        // sync_work fails the test instead of being lost on the other thread.
        std::atomic<bool> done{false};
        std::exception_ptr error;
        std::thread sync;
        {
            // The unit of work opens the transaction that ui_write's statements run inside. The
            // scope closes only after commit or rollback, so the sync thread stays blocked until
            // then.
            auto lock = app::db::unit_of_work();
            ui_write(conn());
            ASSERT_TRUE(conn().in_transaction());
            // The lambda captures by reference. Joining below, before these locals go out of
            // scope, keeps the references valid.
            sync = std::thread([&] {
                try {
                    sync_work();
                } catch (...) {
                    error = std::current_exception();
                }
                done = true;
            });
            // The 200 ms pause gives the sync thread time to run if it were not blocked. done
            // still being false afterwards is the evidence that it waited.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(done) << "the sync thread ran inside the UI thread's transaction";
            EXPECT_TRUE(conn().in_transaction());
            if (ui_commits()) {
                conn().commit();
            } else {
                conn().rollback();
            }
        }
        // Joining after the scope closes lets the sync thread finish once the UI transaction has
        // ended either way.
        sync.join();
        if (error) std::rethrow_exception(error);
        EXPECT_FALSE(conn().in_transaction());
    }
};

TEST_P(ConcurrencyTest, PushListingAndMarkingWaitForTheOpenSale) {
    std::string tea = product("Tea");
    std::string earlier = repos::sales::create_sale({{tea, "Tea", 1, 5}});
    std::vector<std::string> seen;

    sync_during_open_transaction(
        [&](app::db::Connection& c) {
            // The sale being stored on the UI thread, not yet committed.
            c.execute(
                "INSERT INTO sales (id, invoice_no, customer_id, subtotal, discount, tax, total, paid_amount, "
                "due_amount, payment_method, status, sold_at, synced) VALUES ('open', 'INV-000002', NULL, 5.0, 0.0, "
                "0.0, 5.0, 5.0, 0.0, 'cash', 'COMPLETED', '2999-01-01T00:00:00+00:00', 0)");
            // This mirrors a sale's stock decrement, marking the product dirty inside the same
            // open transaction.
            c.execute("UPDATE products SET stock_qty = stock_qty - 1, dirty = 1 WHERE id = ?", {tea});
        },
        [&] {
            // mark_synced receives exactly the ids the sync thread saw. It must therefore neither
            // flag the uncommitted sale nor commit it on the UI thread's behalf.
            for (const auto& row : repos::sales::list_unsynced()) seen.push_back(row["id"].as_text());
            repos::sales::mark_synced(seen);
        });

    // The sync's commit stands whatever the UI thread did, and did not commit the
    // UI thread's work before it chose.
    EXPECT_EQ((*repos::sales::get_sale(earlier))["synced"], Value(1));
    if (ui_commits()) {
        EXPECT_EQ(seen, (std::vector<std::string>{earlier, "open"}));
        EXPECT_EQ((*repos::sales::get_sale("open"))["synced"], Value(1));
        // The expected quantities imply Tea starts at 10. The earlier sale takes it to 9, and the
        // committed open sale takes it to 8, while a rollback leaves 9.
        EXPECT_EQ((*repos::products::get_by_id(tea))["stock_qty"], Value(8.0));
    } else {
        EXPECT_EQ(seen, (std::vector<std::string>{earlier}));
        EXPECT_FALSE(repos::sales::get_sale("open"));
        EXPECT_EQ((*repos::products::get_by_id(tea))["stock_qty"], Value(9.0));
    }
}

TEST_P(ConcurrencyTest, PulledRowWaitsForTheOpenLocalChange) {
    std::string tea = product("Tea");
    // The row is marked clean first, so the only thing that can make the upsert skip it is the UI
    // thread's uncommitted dirty update.
    repos::products::mark_synced(std::vector<std::string>{tea});
    nlohmann::json server = {{"id", tea},
                             {"name", "Server tea"},
                             {"unit", "pcs"},
                             {"costPrice", 1},
                             {"sellPrice", 2},
                             {"stockQty", 100},
                             {"lowStockThreshold", 1},
                             {"isActive", true},
                             {"updatedAt", "2024-01-01T00:00:00Z"}};

    // With a commit the row is dirty when the upsert runs, so the server row is skipped. With a
    // rollback the dirty flag is undone, so the server row is applied and stored clean.
    sync_during_open_transaction(
        [&](app::db::Connection& c) {
            c.execute("UPDATE products SET name = 'Local tea', dirty = 1 WHERE id = ?", {tea});
        },
        [&] { repos::products::upsert_from_server(server); });

    auto row = *repos::products::get_by_id(tea);
    if (ui_commits()) {
        EXPECT_EQ(row["name"], Value("Local tea"));  // the local change wins
        EXPECT_EQ(row["dirty"], Value(1));
    } else {
        EXPECT_EQ(row["name"], Value("Server tea"));
        EXPECT_EQ(row["dirty"], Value(0));
    }
}

// The name generator turns the parameter into the suffixes WithCommit and WithRollback.
INSTANTIATE_TEST_SUITE_P(UiEnds, ConcurrencyTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithCommit" : "WithRollback"; });

class CounterAndPushTest : public testsupport::RepositoryTest {};

// Thirty sales of three items each run on one thread while another thread keeps pushing. The end
// state must account for every sale, movement and stock change with nothing left dirty or
// unsynced.
TEST_F(CounterAndPushTest, SalesAndPushesRunningTogetherLoseNothing) {
    const int SALES = 30;
    std::vector<std::string> items = {product("A", "1", 100.0), product("B", "2", 100.0), product("C", "3", 100.0)};
    std::atomic<bool> ui_done{false};
    std::exception_ptr ui_error, sync_error;

    std::thread ui([&] {
        try {
            for (int i = 0; i < SALES; ++i)
                repos::sales::create_sale({{items[0], "A", 1, 10}, {items[1], "B", 2, 20}, {items[2], "C", 0.5, 30}});
        } catch (...) {
            ui_error = std::current_exception();
        }
        ui_done = true;
    });
    // Ids are gathered before any marking, so each round marks only rows it actually listed.
    auto push_round = [] {
        std::vector<std::string> sale_ids, movement_ids;
        for (const auto& r : repos::sales::list_unsynced()) sale_ids.push_back(r["id"].as_text());
        for (const auto& r : repos::stock::list_unsynced()) movement_ids.push_back(r["id"].as_text());
        auto dirty = repos::products::list_dirty();
        repos::sales::mark_synced(sale_ids);
        repos::stock::mark_synced(movement_ids);
        repos::products::mark_synced(dirty);
    };
    std::thread sync([&] {
        try {
            while (!ui_done) push_round();
            push_round();
        } catch (...) {
            sync_error = std::current_exception();
        }
    });
    ui.join();
    sync.join();
    if (ui_error) std::rethrow_exception(ui_error);
    if (sync_error) std::rethrow_exception(sync_error);

    EXPECT_FALSE(conn().in_transaction());
    EXPECT_EQ(count("sales"), SALES);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales WHERE synced = 1").as_int(), SALES);
    // Three items per sale gives 3 × 30 = 90 stock movements, all of them pushed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_movements WHERE synced = 1").as_int(), 3 * SALES);
    // Every sale whole: three items each, and the stock lowered by every one of them.
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM (SELECT sale_id FROM sale_items GROUP BY sale_id HAVING COUNT(*) = 3)").as_int(),
        SALES);
    // The quantities 1, 2 and 0.5 per sale give 100 − 30 = 70, 100 − 60 = 40 and 100 − 15 = 85.
    EXPECT_EQ((*repos::products::get_by_id(items[0]))["stock_qty"], Value(100.0 - SALES));
    EXPECT_EQ((*repos::products::get_by_id(items[1]))["stock_qty"], Value(100.0 - 2 * SALES));
    EXPECT_EQ((*repos::products::get_by_id(items[2]))["stock_qty"], Value(100.0 - 0.5 * SALES));
    EXPECT_TRUE(repos::products::list_dirty().empty());
    // The counter must reach 31 after 30 sales, so no invoice number was skipped or reused under
    // contention.
    EXPECT_EQ(scalar("SELECT next_number FROM invoice_counter").as_int(), SALES + 1);
}

}  // namespace
