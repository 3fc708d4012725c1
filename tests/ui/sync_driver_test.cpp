// The main window's sync driver: the real window, a real worker thread, real runs against
// the stand-in web application over HTTPS.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/api/client.h"
#include "app/api/sync.h"
#include "app/db/database.h"
#include "app/db/repositories/customers.h"
#include "app/db/repositories/products.h"
#include "app/ui/app_window.h"
#include "tests/support/sync_server.h"
#include "tests/ui/counter_fixture.h"

namespace {

namespace tk = app::ui::tk;
namespace customers = app::db::repositories::customers;
using namespace std::chrono_literals;
using app::ui::AppWindow;
using testsupport::Fault;

// The status label is compared byte for byte against this text in the unreachable-server case.
const std::string OFFLINE = "Offline \xE2\x80\x94 no internet connection.";

// Each test builds its own AppWindow, so every run goes against the fresh server this fixture
// holds.
class SyncDriverTest : public testsupport::CounterTest {
protected:
    // Configures the server before the test body runs, so every AppWindow built in a test is
    // created after this setup.
    void SetUp() override {
        CounterTest::SetUp();
        server.require_token("test-token");
        server.connect_program("test-token");
    }

    static tk::Widget status_label(const AppWindow& window) {
        // The status label is found by grid position, not by name: the window container's cell at
        // row 0, column 0 is the header, and the header's cell at row 0, column 1 is the label.
        tk::Widget header(tk::call("grid", "slaves", window.container, "-row", 0, "-column", 0).str());
        return tk::Widget(tk::call("grid", "slaves", header, "-row", 0, "-column", 1).str());
    }
    static std::string status(const AppWindow& window) { return text_of(status_label(window)); }
    static std::string button_state(const AppWindow& window) { return option(window.sync_button, "-state"); }

    // Runs the event loop until the window has handled the run's result.
    static void wait_for_run_end(AppWindow& window, std::chrono::milliseconds timeout = 20s) {
        // Polls every 5 ms, running the event loop each time so the worker's posted result can be
        // handled and clear the flag.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (window._sync_in_progress && std::chrono::steady_clock::now() < deadline) {
            update();
            std::this_thread::sleep_for(5ms);
        }
        // With the default 20 s timeout, a run that never reports back fails here instead of
        // hanging the test.
        ASSERT_FALSE(window._sync_in_progress) << "the run did not end";
    }
    // The longest a call of update() took while the server held the push request.
    double longest_update_while_in_flight() {
        // Returns 0 if no request is in flight on entry. With the push held 1500 ms, an update()
        // that waited on the network would measure about 1.5 s.
        double longest = 0;
        while (server.in_flight() > 0) {
            auto start = std::chrono::steady_clock::now();
            update();
            longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            std::this_thread::sleep_for(5ms);
        }
        return longest;
    }

    testsupport::SyncServer server;
};

TEST_F(SyncDriverTest, ButtonRunShowsSyncingAtOnceAndTheWindowKeepsAnswering) {
    app::db::repositories::products::create_product("Soap", "111", "pcs", 30.0, 42.0, 10.0, 2.0);
    // Holding the push for 1.5 s keeps the run in flight long enough to use the counter and try a
    // second start meanwhile.
    server.set_delay("/api/sync/push", 1500ms);
    AppWindow window;
    update();
    EXPECT_EQ(status(window), "");

    // The status and button state are checked right after the click, before any event-loop pass,
    // so they must be set synchronously by the click handler.
    click(window.sync_button);
    EXPECT_EQ(status(window), "Syncing...");
    EXPECT_EQ(button_state(window), "disabled");
    EXPECT_TRUE(window._sync_in_progress);

    // Waiting until the server holds the request proves the scan below happens mid-run, not before
    // the run starts.
    ASSERT_TRUE(server.wait_for_request("/api/sync/push", 5s));
    // The counter goes on while the request waits on the server: a scan lands in the cart.
    type_text(window.pos_screen->_barcode_entry, "111");
    press_key(window.pos_screen->_barcode_entry, "Return");
    EXPECT_EQ(tree_rows(window.pos_screen->cart_tree).size(), 1u);
    // A second start while one runs changes nothing.
    window._sync_now();
    click(window.sync_button);
    EXPECT_EQ(status(window), "Syncing...");
    // 0.25 s is far below the 1.5 s delay, so any blocking on the request inside the event loop
    // fails this check.
    EXPECT_LT(longest_update_while_in_flight(), 0.25);

    wait_for_run_end(window);
    EXPECT_EQ(status(window), "Last synced: just now");
    EXPECT_EQ(button_state(window), "normal");
    EXPECT_EQ(server.requests_to("/api/sync/push").size(), 1u);
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(SyncDriverTest, FailedButtonRunShowsWhatWentWrong) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string shown;
    };
    // Arrangements are never undone between cases, so each case runs on the window and server the
    // earlier cases left. The base-URL change is last because it affects every later run.
    const std::vector<Case> cases = {
        {"refused token", [&] { server.set_fault("/api/sync/push", Fault::unauthorized); }, "Invalid token"},
        {"error text null",
         [&] { server.set_reply("/api/sync/push", {422, "application/json", "{\"error\": null}"}); }, "Sync failed"},
        {"error text empty", [&] { server.set_reply("/api/sync/push", {422, "application/json", "{\"error\": \"\"}"}); },
         "Sync failed"},
        {"no server", [&] { app::db::set_config("api_base_url", "https://127.0.0.1:1"); }, OFFLINE},
    };
    AppWindow window;
    update();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        click(window.sync_button);
        wait_for_run_end(window);
        // A null or empty error text both fall back to the generic "Sync failed".
        EXPECT_EQ(status(window), c.shown);
        EXPECT_EQ(button_state(window), "normal");
    }
}

TEST_F(SyncDriverTest, AnErrorOfManyLinesShowsOnOneLineAndLeavesTheCounterInView) {
    AppWindow window;
    update();
    const tk::Widget header(tk::call("winfo", "parent", status_label(window)).str());
    const tk::Widget checkout = button(*window.pos_screen, "Checkout");
    auto heights = [&] {
        return std::pair{tk::call("winfo", "height", header).to_int(),
                         tk::call("winfo", "height", window.pos_screen->cart_tree).to_int()};
    };
    // The extra update() after the run ends lets geometry settle before the heights are read.
    auto sync_failing_with = [&](const std::string& error) {
        server.set_reply("/api/sync/push", {400, "application/json", nlohmann::json{{"error", error}}.dump()});
        click(window.sync_button);
        wait_for_run_end(window);
        update();
    };
    // A one-line error sets the baseline header and cart heights that every multi-line error must
    // match.
    sync_failing_with("Refused");
    ASSERT_EQ(status(window), "Refused");
    const auto one_line = heights();
    for (const testsupport::ManyLines& c : testsupport::texts_of_many_lines()) {
        // Only the first 24 bytes label the trace, which keeps long texts readable in failures.
        SCOPED_TRACE(c.one_line.substr(0, 24));
        sync_failing_with(c.text);
        EXPECT_EQ(status(window), c.one_line);
        EXPECT_EQ(heights(), one_line);
        EXPECT_TRUE(shown_whole(checkout));
        EXPECT_TRUE(shown_whole(window.sync_button));
    }
}

TEST_F(SyncDriverTest, TimerRunShowsOnlyItsSuccess) {
    AppWindow window;
    update();
    // A timer run is silent: the status stays empty, yet the button is still disabled for its
    // duration.
    window._auto_sync_tick();
    EXPECT_EQ(status(window), "");  // no "Syncing..." for a silent run
    EXPECT_EQ(button_state(window), "disabled");
    wait_for_run_end(window);
    EXPECT_EQ(status(window), "Last synced: just now");

    // A failed silent run leaves the last outcome shown.
    server.set_fault("/api/sync/push", Fault::unauthorized);
    // The unauthorized fault stays in place. The silent failure here and the button run below both
    // hit it, and only the button run shows "Invalid token".
    window._auto_sync_tick();
    wait_for_run_end(window);
    EXPECT_EQ(status(window), "Last synced: just now");
    EXPECT_EQ(button_state(window), "normal");

    // A successful one replaces an error shown by a button run.
    click(window.sync_button);
    wait_for_run_end(window);
    EXPECT_EQ(status(window), "Invalid token");
    // Clearing the fault lets the next timer run succeed and overwrite the error the button run
    // left.
    server.set_fault("/api/sync/push", Fault::none);
    window._auto_sync_tick();
    wait_for_run_end(window);
    EXPECT_EQ(status(window), "Last synced: just now");
}

TEST_F(SyncDriverTest, RunThatRaisesOrCannotStartStillEnds) {
    AppWindow window;
    update();
    // The capture below must stay empty: a throwing run ends as "Sync failed" with nothing written
    // to stderr.
    window._run_sync = []() -> app::api::sync::SyncResult { throw std::runtime_error("unexpected"); };
    testing::internal::CaptureStderr();
    click(window.sync_button);
    wait_for_run_end(window);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status(window), "Sync failed");
    EXPECT_EQ(button_state(window), "normal");

    // EAGAIN makes the worker fail to start at all, so no run begins and the server sees no
    // request.
    window._start_worker = [](std::function<void()>) {
        throw std::system_error(EAGAIN, std::generic_category(), "no more threads");
    };
    // The status is preset so a silent tick that fails to start can be seen leaving it unchanged.
    window.sync_status_var.set("Last synced: just now");
    // A changed timer id after the tick shows the tick re-armed the timer despite the failed
    // start.
    const auto armed_before = window._auto_sync_timer.id;
    window._auto_sync_tick();
    EXPECT_FALSE(window._sync_in_progress);
    EXPECT_EQ(button_state(window), "normal");
    EXPECT_EQ(status(window), "Last synced: just now");  // silent
    EXPECT_NE(window._auto_sync_timer.id, armed_before);  // the timer stays armed
    // The button path reports the failed start at once: right after the click no run is in
    // progress and the status is already "Sync failed".
    click(window.sync_button);
    EXPECT_FALSE(window._sync_in_progress);
    EXPECT_EQ(status(window), "Sync failed");
    EXPECT_TRUE(server.requests().empty());
}

// The customer chosen stays chosen whatever its id: "" is one a server can send.
TEST_F(SyncDriverTest, SuccessfulRunListsPulledCustomersAndKeepsTheChosenOne) {
    std::string rahim = customers::create_customer("Rahim");
    // This server customer has the id "", so the second loop pass checks that an empty id survives
    // as a real selection.
    server.put("customers", {{"id", ""}, {"name", "Abul"}, {"dueBalance", 0}});
    AppWindow window;
    update();
    app::ui::PosScreen& pos = *window.pos_screen;
    // Rahim, then Abul once the first run has pulled him.
    for (const auto& [name, id] : std::vector<std::pair<std::string, std::string>>{{"Rahim", rahim}, {"Abul", ""}}) {
        SCOPED_TRACE(name);
        // Each pass adds one more server customer, so its run pulls something new and the list
        // check below can see a change.
        server.put("customers", {{"id", "u-" + name}, {"name", "Karim " + name}, {"dueBalance", 0}});
        const std::vector<std::string> listed = pos.customer_combo.cget("-values").strings();
        const auto at = std::find(listed.begin(), listed.end(), name);
        ASSERT_NE(at, listed.end());
        // The combo is driven by index into its current values, found by name because pulls
        // reorder the list.
        choose(pos.customer_combo, static_cast<int>(at - listed.begin()));
        ASSERT_EQ(pos._selected_customer_id(), id);

        window._auto_sync_tick();
        wait_for_run_end(window);
        EXPECT_NE(pos.customer_combo.cget("-values").strings(), listed) << "nothing pulled";
        EXPECT_EQ(pos._selected_customer_id(), id);
        EXPECT_EQ(text_of(pos.customer_combo), name);

        click(window.sync_button);
        wait_for_run_end(window);
        EXPECT_EQ(pos._selected_customer_id(), id);
    }
    // Five entries: "(No customer)" first, then the names in sorted order, covering the local
    // Rahim and the three pulled customers.
    EXPECT_EQ(pos.customer_combo.cget("-values").strings(),
              (std::vector<std::string>{"(No customer)", "Abul", "Karim Abul", "Karim Rahim", "Rahim"}));
}

TEST_F(SyncDriverTest, SuccessfulRunListsPulledProductsInTheInventoryWithItsSearch) {
    server.put("products", {{"id", "p-srv"}, {"name", "Chanachur"}, {"unit", "pack"}, {"costPrice", 30},
                            {"sellPrice", 40}, {"stockQty", 12}, {"lowStockThreshold", 2}, {"isActive", true}});
    server.put("products", {{"id", "p-srv2"}, {"name", "Tea"}, {"unit", "pack"}, {"costPrice", 30},
                            {"sellPrice", 40}, {"stockQty", 12}, {"lowStockThreshold", 2}, {"isActive", true}});
    AppWindow window;
    update();
    app::ui::InventoryScreen& inventory = *window.inventory_screen;
    // Selects the inventory tab in its notebook, the widget's parent, so the search entry is shown
    // and can take focus.
    tk::Widget tabs(tk::call("winfo", "parent", inventory).str());
    tabs.call("select", inventory);
    update();
    const tk::Widget search = entry_on(inventory, inventory.search_var);
    focus(search);
    // "chana" must match "Chanachur" once it exists; "Tea" never matches, so exactly one row is
    // expected after the sync.
    type_text(search, "chana");
    update();
    // The filter is applied before any product is pulled; the sync must refresh the tree under the
    // search already typed.
    ASSERT_TRUE(tree_rows(inventory.tree).empty());

    click(window.sync_button);
    wait_for_run_end(window);
    ASSERT_EQ(status(window), "Last synced: just now");
    const auto rows = tree_rows(inventory.tree);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.at(0).at(0), "Chanachur");
}

TEST_F(SyncDriverTest, AutomaticRunsComeEveryTenMinutesFromTheBuild) {
    using Clock = std::chrono::steady_clock;
    const auto built = Clock::now();
    AppWindow window;
    auto until_due = [&](Clock::time_point from) {
        return std::chrono::duration<double>(window._auto_sync_due - from).count();
    };
    // The first automatic run is due 600 s after construction, with 2 s tolerance for the build
    // time.
    EXPECT_NEAR(until_due(built), 600.0, 2.0);
    // No run at start-up.
    for (int i = 0; i < 20; ++i) {
        // About 200 ms of event-loop passes with no request shows that building the window starts
        // no run.
        update();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(server.requests().empty());

    // A tick while a button run is active starts nothing, and the next one is still one
    // interval away.
    server.set_delay("/api/sync/push", 800ms);
    click(window.sync_button);
    ASSERT_TRUE(server.wait_for_request("/api/sync/push", 5s));
    const auto ticked = Clock::now();
    // The tick arrives mid-run: it reschedules the next run 600 s from now without starting one,
    // and only one push reaches the server in total.
    window._auto_sync_tick();
    EXPECT_NEAR(until_due(ticked), 600.0, 2.0);
    EXPECT_EQ(status(window), "Syncing...");
    wait_for_run_end(window);
    EXPECT_EQ(server.requests_to("/api/sync/push").size(), 1u);
}

}  // namespace
