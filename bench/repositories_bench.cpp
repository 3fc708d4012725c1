// Repository operations on shop-sized databases: 10,000 and 100,000 products, each with
// 100,000 stored sales (each with its item and its stock movement), the newest 5,000 of
// them not yet sent. Each database is generated once, in a temporary data directory, and
// measured with SQLite's default settings (rollback journal, synchronous FULL).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "app/db/repositories/products.h"
#include "app/db/repositories/sales.h"
#include "app/utils/ids.h"
#include "bench/shop_data.h"

namespace db = app::db;
namespace products = app::db::repositories::products;
namespace sales = app::db::repositories::sales;

namespace {

constexpr int STORED_SALES = 100'000;
constexpr int UNSENT_SALES = 5'000;
constexpr int ITEMS_PER_SALE = 1;

using benchdata::BatchInsert;
using benchdata::Session;
using benchdata::Store;

// Kept for the whole run; their folders go when the program ends.
std::map<std::int64_t, Store> g_stores;

// A stored time: UTC with microseconds, as the program writes them.
std::string stored_time(std::int64_t micros_since_epoch) {
    std::time_t secs = static_cast<std::time_t>(micros_since_epoch / 1'000'000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = text;
    if (long long micros = micros_since_epoch % 1'000'000) {
        std::snprintf(text, sizeof text, ".%06lld", micros);
        out += text;
    }
    return out + "+00:00";
}

void generate(Store& store, std::int64_t product_count) {
    auto started = std::chrono::steady_clock::now();
    std::mt19937 rng(42);
    auto lock = db::unit_of_work();
    db::Connection& conn = db::get_connection();
    // Only while generating: a page cache that holds the whole file and statement journals
    // in memory, so the one big transaction does not go to disk page by page. The
    // connection is closed after, and the measurements run on a new one with SQLite's
    // defaults.
    conn.execute("PRAGMA cache_size = -1000000");
    conn.execute("PRAGMA temp_store = MEMORY");
    benchdata::insert_products(conn, product_count, rng, store);

    // A year of sales up to now, oldest first; the newest ones are still to be sent.
    const std::int64_t now_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::int64_t year_us = 365LL * 24 * 3600 * 1'000'000;
    std::uniform_int_distribution<std::size_t> any_product(0, store.product_ids.size() - 1);
    // A batch of sales is stored before the batch of their items, whose foreign key names them.
    constexpr int SALES_PER_STATEMENT = 32;
    BatchInsert sales_rows(conn,
                           "INSERT INTO sales (id, invoice_no, customer_id, subtotal, discount, tax, total, "
                           "paid_amount, due_amount, payment_method, status, sold_at, synced)",
                           "(?, ?, NULL, ?, 0.0, 0.0, ?, ?, 0.0, 'cash', 'COMPLETED', ?, ?)", SALES_PER_STATEMENT);
    BatchInsert item_rows(conn, "INSERT INTO sale_items (sale_id, product_id, qty, unit_price, total)",
                          "(?, ?, 1.0, ?, ?)", SALES_PER_STATEMENT * ITEMS_PER_SALE);
    BatchInsert movement_rows(
        conn, "INSERT INTO stock_movements (id, product_id, type, qty, reason, reference, created_at, synced)",
        "(?, ?, 'OUT', 1.0, 'sale', ?, ?, ?)", SALES_PER_STATEMENT * ITEMS_PER_SALE);
    for (int s = 0; s < STORED_SALES; ++s) {
        const std::string sale_id = app::utils::new_id();
        char invoice[32];
        std::snprintf(invoice, sizeof invoice, "INV-%06d", s + 1);
        const std::string sold_at = stored_time(now_us - year_us + year_us / STORED_SALES * s);
        const double total = 100.0 + s % 900;
        const int synced = s < STORED_SALES - UNSENT_SALES ? 1 : 0;
        sales_rows.add({sale_id, invoice, total, total, total, sold_at, synced});
        for (int k = 0; k < ITEMS_PER_SALE; ++k) {
            const std::string& product_id = store.product_ids[any_product(rng)];
            item_rows.add({sale_id, product_id, total / ITEMS_PER_SALE, total / ITEMS_PER_SALE});
            movement_rows.add({app::utils::new_id(), product_id, invoice, sold_at, synced});
        }
    }
    sales_rows.flush();
    item_rows.flush();
    movement_rows.flush();
    conn.execute("UPDATE invoice_counter SET next_number = ? WHERE id = 1", {STORED_SALES + 1});
    conn.commit();
    db::close_connection();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cerr << "generated " << product_count << " products and " << STORED_SALES << " sales in " << took.count()
              << " s\n";
}

void BM_find_by_barcode(benchmark::State& state) {
    Session session(g_stores, state.range(0), generate);
    Store& store = session.store();
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, store.barcodes.size() - 1);
    for (auto _ : state) benchmark::DoNotOptimize(products::find_by_barcode(store.barcodes[pick(rng)]));
}

void BM_today_summary(benchmark::State& state) {
    Session session(g_stores, state.range(0), generate);
    for (auto _ : state) benchmark::DoNotOptimize(sales::today_summary());
    state.counters["sales_today"] = static_cast<double>(sales::today_summary().count);
}

void BM_list_recent_sales_200(benchmark::State& state) {
    Session session(g_stores, state.range(0), generate);
    for (auto _ : state) benchmark::DoNotOptimize(sales::list_recent_sales(200));
}

void BM_list_products_ab(benchmark::State& state) {
    Session session(g_stores, state.range(0), generate);
    std::size_t rows = 0;
    for (auto _ : state) {
        auto found = products::list_products("ab");
        rows = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_list_unsynced_sales(benchmark::State& state) {
    Session session(g_stores, state.range(0), generate);
    std::size_t rows = 0;
    for (auto _ : state) {
        auto found = sales::list_unsynced();
        rows = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// Each iteration stores one more sale (two commits to disk: the invoice number, the sale).
void BM_create_sale_10_lines(benchmark::State& state) {
    Session session(g_stores, state.range(0), generate);
    Store& store = session.store();
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> pick(0, store.product_ids.size() - 1);
    std::vector<sales::CartLine> cart;
    for (int i = 0; i < 10; ++i) cart.push_back({store.product_ids[pick(rng)], "item", 1.0 + i % 3, 25.5});
    for (auto _ : state) benchmark::DoNotOptimize(sales::create_sale(cart));
}

// Registered in this order so that the stored sales of the last one do not change what
// the others measure.
BENCHMARK(BM_find_by_barcode)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_today_summary)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_list_recent_sales_200)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_list_products_ab)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_unsynced_sales)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_create_sale_10_lines)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
