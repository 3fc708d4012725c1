// Repository operations on shop-sized databases: 10,000 and 100,000 products, each with
// 100,000 stored sales (each with its item and its stock movement), the newest 5,000 of
// them not yet sent. Each database is generated once, in a temporary data directory, and
// measured with SQLite's default settings (rollback journal, synchronous FULL).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "app/db/repositories/products.h"
#include "app/db/repositories/sales.h"
#include "bench/shop_data.h"

namespace db = app::db;
namespace products = app::db::repositories::products;
namespace sales = app::db::repositories::sales;

namespace {

using benchdata::generate_shop;
using benchdata::Session;
using benchdata::Store;

// Kept for the whole run; their folders go when the program ends.
std::map<std::int64_t, Store> g_stores;

void BM_find_by_barcode(benchmark::State& state) {
    Session session(g_stores, state.range(0), generate_shop);
    Store& store = session.store();
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, store.barcodes.size() - 1);
    for (auto _ : state) benchmark::DoNotOptimize(products::find_by_barcode(store.barcodes[pick(rng)]));
}

void BM_today_summary(benchmark::State& state) {
    Session session(g_stores, state.range(0), generate_shop);
    for (auto _ : state) benchmark::DoNotOptimize(sales::today_summary());
    state.counters["sales_today"] = static_cast<double>(sales::today_summary().count);
}

void BM_list_recent_sales_200(benchmark::State& state) {
    Session session(g_stores, state.range(0), generate_shop);
    for (auto _ : state) benchmark::DoNotOptimize(sales::list_recent_sales(200));
}

void BM_list_products_ab(benchmark::State& state) {
    Session session(g_stores, state.range(0), generate_shop);
    std::size_t rows = 0;
    for (auto _ : state) {
        auto found = products::list_products("ab");
        rows = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_list_unsynced_sales(benchmark::State& state) {
    Session session(g_stores, state.range(0), generate_shop);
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
    Session session(g_stores, state.range(0), generate_shop);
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
