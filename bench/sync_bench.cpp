// Whole sync runs started from the real main window, against the stand-in web application
// over HTTPS on 127.0.0.1, each timed from the start of the run to its result handled on
// the UI thread:
//   BM_sync_push_5000_sales  5,000 unsent sales of 5 lines each (and their 25,000 stock
//                            movements) pushed and marked sent;
//   BM_sync_pull_10000_products  10,000 products pulled into a store that has none, each
//                            applied and committed by itself;
//   BM_sync_pull_100000_products_memory  one pull of 100,000 products, for the memory it
//                            takes beside the client's limit on an answer: answer_mb is the
//                            pull answer's JSON as the stand-in server renders it (sent gzipped
//                            in chunks), limit_mb MAX_ANSWER_BYTES, answer_vs_limit their ratio;
//                            peak_growth_mb is how far the process's resident memory rose at its
//                            highest during the run (sync_now on its thread, before the window
//                            reloads its lists), growth_vs_answer that over the answer's size.
// The floor is a bare one-row commit (one prepared INSERT into the products table, autocommit,
// random ids as the server's rows have) measured on the same file just before and after
// each run. pull_per_row_vs_commit is the pull's cost per applied row over it, from the
// button to the result handled; run_per_row_vs_commit the same for the run alone, on its
// thread (medians of the runs). bare_commit_worst_ms is the floor's longest single commit:
// the disk's own spikes, a checkpoint of the write-ahead log included.
//
// Meanwhile the UI thread acts as a busy counter: every 2 ms it looks a barcode up (the
// store read of a scan) and runs the event loop. ui_store_wait_ms is the longest such read
// took, ui_loop_ms the longest pass of the event loop while the run went on, and
// ui_result_pass_ms the pass that handled the result (the inventory and customer lists
// reloaded after a successful run).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/api/client.h"
#include "app/api/sync.h"
#include "app/db/database.h"
#include "app/db/repositories/products.h"
#include "app/ui/app_window.h"
#include "app/ui/tk/tk.h"
#include "app/utils/ids.h"
#include "bench/shop_data.h"
#include "bench/tk_session.h"
#include "tests/support/peak_memory.h"
#include "tests/support/sync_server.h"

namespace db = app::db;
namespace tk = app::ui::tk;
using benchdata::Session;
using benchdata::Store;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int UNSENT_SALES = 5'000;
constexpr int LINES_PER_SALE = 5;
constexpr int SHOP_PRODUCTS = 1'000;
constexpr int PULLED_PRODUCTS = 10'000;
constexpr int MEMORY_PULLED_PRODUCTS = 100'000;
// Bare commits measured before and after each push; each pull is framed by as many as it
// makes, so that the floor's longest commit is taken over as many syncs of the disk.
constexpr int FLOOR_ROWS = 1'000;
constexpr int PULL_FLOOR_ROWS = PULLED_PRODUCTS / 2;
constexpr long long FLOOR_BARCODES = 7'700'000'000'000LL;

std::map<std::int64_t, Store> g_stores;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// SHOP_PRODUCTS products, all sent, and `sales` unsent sales of LINES_PER_SALE lines with
// their "OUT" movements, as checkout stores them.
void generate_unsent_sales(Store& store, std::int64_t sales) {
    std::mt19937 rng(3);
    auto lock = db::unit_of_work();
    db::Connection& conn = db::get_connection();
    benchdata::insert_products(conn, SHOP_PRODUCTS, rng, store);
    benchdata::BatchInsert sale_rows(conn,
                                     "INSERT INTO sales (id, invoice_no, customer_id, subtotal, discount, tax, total, "
                                     "paid_amount, due_amount, payment_method, status, sold_at, synced)",
                                     "(?, ?, NULL, ?, 0.0, 0.0, ?, ?, 0.0, 'cash', 'COMPLETED', ?, 0)", 32);
    benchdata::BatchInsert item_rows(conn, "INSERT INTO sale_items (sale_id, product_id, qty, unit_price, total)",
                                     "(?, ?, 2.0, ?, ?)", 32 * LINES_PER_SALE);
    benchdata::BatchInsert movement_rows(
        conn, "INSERT INTO stock_movements (id, product_id, type, qty, reason, reference, created_at, synced)",
        "(?, ?, 'OUT', 2.0, 'sale', ?, ?, 0)", 32 * LINES_PER_SALE);
    std::uniform_int_distribution<std::size_t> pick(0, store.product_ids.size() - 1);
    for (std::int64_t s = 0; s < sales; ++s) {
        const std::string id = app::utils::new_id();
        const std::string invoice = "INV-" + std::to_string(100000 + s);
        const std::string sold_at = app::utils::now_iso();
        double total = 0;
        for (int k = 0; k < LINES_PER_SALE; ++k) total += 2 * (10.5 + k);
        // A batch of sales is stored before the batch of their items, whose foreign key names them.
        sale_rows.add({id, invoice, total, total, total, sold_at});
        for (int k = 0; k < LINES_PER_SALE; ++k) {
            const std::string& product = store.product_ids[pick(rng)];
            const double price = 10.5 + k;
            item_rows.add({id, product, price, 2 * price});
            movement_rows.add({app::utils::new_id(), product, invoice, sold_at});
        }
    }
    sale_rows.flush();
    item_rows.flush();
    movement_rows.flush();
    conn.commit();
    db::close_connection();
}

void generate_empty(Store&, std::int64_t) { db::get_connection(); }

struct RunFigures {
    double wall_ms = 0;  // from the button to the result handled
    double run_ms = 0;   // sync_now on its thread
    std::size_t peak_growth = 0;  // bytes, when watched: the rise of resident memory during sync_now
    std::vector<double> store_waits_ms;
    double loop_ms = 0;         // the longest pass of the event loop while the run went on
    double result_pass_ms = 0;  // the pass that handled the result
};

// One run from the window's button, with the UI thread busy as a counter until the result
// has been handled. With watch_memory the peak of resident memory is watched during the run.
RunFigures run_from_window(app::ui::AppWindow& window, const std::string& barcode, bool watch_memory = false) {
    RunFigures f;
    std::atomic<double> run_ms{-1};
    window._run_sync = [&run_ms, &f, watch_memory] {
        std::optional<testsupport::PeakMemory> peak;
        if (watch_memory) peak.emplace();
        const auto started = Clock::now();
        app::api::sync::SyncResult result = app::api::sync::sync_now();
        run_ms = ms(Clock::now() - started);
        if (peak) f.peak_growth = peak->growth();
        return result;
    };
    const auto started = Clock::now();
    window._sync_now();
    while (window._sync_in_progress) {
        auto t = Clock::now();
        benchmark::DoNotOptimize(app::db::repositories::products::find_by_barcode(barcode));
        f.store_waits_ms.push_back(ms(Clock::now() - t));
        const bool run_done = run_ms >= 0;
        t = Clock::now();
        tk::update();
        const double pass = ms(Clock::now() - t);
        if (!window._sync_in_progress) {
            f.result_pass_ms = pass;
        } else if (!run_done) {
            f.loop_ms = std::max(f.loop_ms, pass);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    f.wall_ms = ms(Clock::now() - started);
    f.run_ms = run_ms;
    window._run_sync = app::api::sync::sync_now;
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void report(benchmark::State& state, const std::vector<RunFigures>& runs, app::ui::AppWindow& window) {
    std::vector<double> waits;
    double loop = 0;
    double result_pass = 0;
    for (const RunFigures& f : runs) {
        waits.insert(waits.end(), f.store_waits_ms.begin(), f.store_waits_ms.end());
        loop = std::max(loop, f.loop_ms);
        result_pass = std::max(result_pass, f.result_pass_ms);
    }
    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
        state.counters["ui_store_wait_ms"] = waits.back();
        state.counters["ui_store_wait_p99_ms"] = waits[waits.size() * 99 / 100];
    }
    state.counters["ui_loop_ms"] = loop;
    state.counters["ui_result_pass_ms"] = result_pass;
    const std::string shown = window.sync_status_var.get();
    if (shown != "Last synced: just now") state.SkipWithError(("the run failed: " + shown).c_str());
}

// A bare one-row commit: one INSERT into the products table, prepared once, each row its own
// transaction, with a random id as the server's rows (and the program's) have, so each
// commit touches as scattered a page of the id index as a pulled row does. Returns the
// mean; *worst gets the longest single commit seen so far (the disk's spikes).
double bare_commit_ms(double* worst, int rows = FLOOR_ROWS) {
    auto lock = db::unit_of_work();
    sqlite3* h = db::get_connection().handle();
    std::vector<std::string> ids;
    for (int i = 0; i < rows; ++i) ids.push_back(app::utils::new_id());
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(h,
                       "INSERT INTO products (id, category_id, name, barcode, unit, cost_price, sell_price, stock_qty, "
                       "low_stock_threshold, is_active, updated_at, dirty) VALUES (?, NULL, ?, ?, 'pcs', 40, 50.5, 12, "
                       "2, 1, '2031-01-01T00:00:00+00:00', 0)",
                       -1, &insert, nullptr);
    const auto started = Clock::now();
    for (int i = 0; i < rows; ++i) {
        const auto one = Clock::now();
        sqlite3_bind_text(insert, 1, ids[i].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, ("Floor item " + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, std::to_string(FLOOR_BARCODES + i).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        *worst = std::max(*worst, ms(Clock::now() - one));
    }
    const double per_row = ms(Clock::now() - started) / rows;
    sqlite3_finalize(insert);
    db::get_connection().execute("DELETE FROM products WHERE barcode >= ? AND barcode < ?",
                                 {std::to_string(FLOOR_BARCODES), std::to_string(FLOOR_BARCODES + rows)});
    db::get_connection().commit();
    return per_row;
}

void BM_sync_push_5000_sales(benchmark::State& state) {
    if (!benchdata::start_tk(state)) return;
    testsupport::SyncServer server;
    Session session(g_stores, UNSENT_SALES, generate_unsent_sales);
    server.connect_program();
    app::ui::AppWindow window;
    tk::update();
    std::vector<RunFigures> runs;
    double floor_worst_ms = 0;
    std::vector<double> floors;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto lock = db::unit_of_work();
            db::get_connection().execute_script("UPDATE sales SET synced = 0; UPDATE stock_movements SET synced = 0;");
        }
        floors.push_back(bare_commit_ms(&floor_worst_ms));
        state.ResumeTiming();
        runs.push_back(run_from_window(window, session.store().barcodes.front()));
        state.SetIterationTime(runs.back().wall_ms / 1000.0);
        state.PauseTiming();
        floors.back() = (floors.back() + bare_commit_ms(&floor_worst_ms)) / 2;
        state.ResumeTiming();
    }
    if (server.sales().size() != static_cast<std::size_t>(UNSENT_SALES)) state.SkipWithError("sales missing on the server");
    state.counters["sales"] = UNSENT_SALES;
    state.counters["lines"] = UNSENT_SALES * LINES_PER_SALE;
    std::vector<double> run_ms;
    for (const RunFigures& f : runs) run_ms.push_back(f.run_ms);
    state.counters["run_ms"] = median(run_ms);
    state.counters["bare_commit_us"] = median(floors) * 1000;
    state.counters["bare_commit_worst_ms"] = floor_worst_ms;
    report(state, runs, window);
}

// `count` products on the server, as a shop's web application holds them.
void put_server_products(testsupport::SyncServer& server, int count) {
    std::mt19937 rng(9);
    for (int i = 0; i < count; ++i) {
        server.put("products", {{"id", app::utils::new_id()},
                                {"categoryId", nullptr},
                                {"name", benchdata::product_name(rng)},
                                {"barcode", std::to_string(8'800'000'000'000LL + i)},
                                {"unit", "pcs"},
                                {"costPrice", 40 + i % 100},
                                {"sellPrice", 50.5 + i % 100},
                                {"stockQty", i % 300},
                                {"lowStockThreshold", 5},
                                {"isActive", i % 50 != 0}});
    }
}

// The store as before its first pull: no product, no last_pull_at.
void forget_pulled_products() {
    auto lock = db::unit_of_work();
    db::get_connection().execute_script("DELETE FROM products; DELETE FROM app_config WHERE key = 'last_pull_at';");
}

void BM_sync_pull_10000_products(benchmark::State& state) {
    if (!benchdata::start_tk(state)) return;
    testsupport::SyncServer server;
    put_server_products(server, PULLED_PRODUCTS);
    Session session(g_stores, 0, generate_empty);
    server.connect_program();
    app::ui::AppWindow window;
    tk::update();
    std::vector<RunFigures> runs;
    // The disk is shared and its commit time drifts: each pull is compared with the floor
    // measured just before and just after it, and the median of those ratios reported.
    std::vector<double> ratios, run_ratios, per_rows, run_per_rows, floors;
    double floor_worst_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        forget_pulled_products();
        const double before = bare_commit_ms(&floor_worst_ms, PULL_FLOOR_ROWS);
        state.ResumeTiming();
        runs.push_back(run_from_window(window, "8800000000001"));
        state.SetIterationTime(runs.back().wall_ms / 1000.0);
        state.PauseTiming();
        const double floor = (before + bare_commit_ms(&floor_worst_ms, PULL_FLOOR_ROWS)) / 2;
        state.ResumeTiming();
        per_rows.push_back(runs.back().wall_ms / PULLED_PRODUCTS);
        run_per_rows.push_back(runs.back().run_ms / PULLED_PRODUCTS);
        floors.push_back(floor);
        ratios.push_back(per_rows.back() / floor);
        run_ratios.push_back(run_per_rows.back() / floor);
    }
    if (db::get_connection().execute("SELECT COUNT(*) AS n FROM products").front()["n"].as_int() != PULLED_PRODUCTS)
        state.SkipWithError("products missing in the store");
    state.counters["per_row_us"] = median(per_rows) * 1000;
    state.counters["run_per_row_us"] = median(run_per_rows) * 1000;
    state.counters["bare_commit_us"] = median(floors) * 1000;
    state.counters["pull_per_row_vs_commit"] = median(ratios);
    state.counters["run_per_row_vs_commit"] = median(run_ratios);
    state.counters["bare_commit_worst_ms"] = floor_worst_ms;
    report(state, runs, window);
}

void BM_sync_pull_100000_products_memory(benchmark::State& state) {
    if (!benchdata::start_tk(state)) return;
    testsupport::SyncServer server;
    put_server_products(server, MEMORY_PULLED_PRODUCTS);
    // The answer is rendered once, as the server's pull renders it, and sent from that one
    // copy: the stand-in shares the process, and the memory of its own work is not the
    // program's.
    std::size_t answer_bytes = 0;
    {
        std::string answer = server.pull_answer(app::api::sync::FIRST_PULL_SINCE);
        answer_bytes = answer.size();
        server.set_reply("/api/sync/pull", {200, "application/json", std::move(answer), {}, /*chunked=*/true});
    }
    Session session(g_stores, 0, generate_empty);
    server.connect_program();
    app::ui::AppWindow window;
    tk::update();
    std::vector<RunFigures> runs;
    std::vector<double> floors;
    double floor_worst_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        forget_pulled_products();
        const double before = bare_commit_ms(&floor_worst_ms);
        state.ResumeTiming();
        runs.push_back(run_from_window(window, "8800000000001", /*watch_memory=*/true));
        state.SetIterationTime(runs.back().wall_ms / 1000.0);
        state.PauseTiming();
        floors.push_back((before + bare_commit_ms(&floor_worst_ms)) / 2);
        state.ResumeTiming();
    }
    if (db::get_connection().execute("SELECT COUNT(*) AS n FROM products").front()["n"].as_int() !=
        MEMORY_PULLED_PRODUCTS)
        state.SkipWithError("products missing in the store");
    constexpr double MB = 1 << 20;
    const double limit_mb = static_cast<double>(app::api::client::MAX_ANSWER_BYTES) / MB;
    const double answer_mb = static_cast<double>(answer_bytes) / MB;
    double growth_mb = 0;
    std::vector<double> run_ms;
    for (const RunFigures& f : runs) {
        growth_mb = std::max(growth_mb, static_cast<double>(f.peak_growth) / MB);
        run_ms.push_back(f.run_ms);
    }
    state.counters["answer_mb"] = answer_mb;
    state.counters["limit_mb"] = limit_mb;
    state.counters["answer_vs_limit"] = answer_mb / limit_mb;
    state.counters["peak_growth_mb"] = growth_mb;
    state.counters["growth_vs_answer"] = growth_mb / answer_mb;
    state.counters["run_per_row_us"] = median(run_ms) * 1000 / MEMORY_PULLED_PRODUCTS;
    state.counters["bare_commit_us"] = median(floors) * 1000;
    state.counters["run_per_row_vs_commit"] = median(run_ms) / MEMORY_PULLED_PRODUCTS / median(floors);
    report(state, runs, window);
}

BENCHMARK(BM_sync_push_5000_sales)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sync_pull_10000_products)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sync_pull_100000_products_memory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
