// Repository operations on shop-sized databases: 10,000 and 100,000 products, each with
// 100,000 stored sales (each with its item and its stock movement), the newest 5,000 of
// them not yet sent. Each database is generated once, in a temporary data directory, and
// opened for each benchmark as the program opens it.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "app/db/repositories/products.h"
#include "app/db/repositories/sales.h"
#include "app/db/repositories/stock.h"
#include "bench/floors.h"
#include "bench/io_counters.h"
#include "bench/shop_data.h"

namespace db = app::db;
namespace products = app::db::repositories::products;
namespace sales = app::db::repositories::sales;
namespace stock = app::db::repositories::stock;

namespace {

using benchdata::generate_shop;
using benchdata::KeptStatement;
using benchdata::Session;
using benchdata::Store;
using benchdata::time_against_floor;

// Kept for the whole run; their folders go when the program ends.
std::map<std::int64_t, Store> g_stores;

// Against the same look-up through a statement kept prepared on the same connection.
void BM_find_by_barcode(benchmark::State& state) {
    Session session(g_stores, state.range(0), generate_shop);
    Store& store = session.store();
    KeptStatement bare(db::get_connection().handle(),
                       "SELECT * FROM products WHERE barcode = ? AND is_active = 1 LIMIT 1");
    // Each side looks up codes of its own, so neither finds the pages the other just read.
    std::mt19937 rng(7), floor_rng(8);
    std::uniform_int_distribution<std::size_t> pick(0, store.barcodes.size() - 1);
    time_against_floor(
        state, [&] { benchmark::DoNotOptimize(products::find_by_barcode(store.barcodes[pick(rng)])); },
        [&] {
            bare.bind_text(1, store.barcodes[pick(floor_rng)]);
            benchmark::DoNotOptimize(bare.run());
        });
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

// A listing repeated on the shop of this size; reports how many rows it returns.
template <class List>
void time_listing(benchmark::State& state, List list) {
    Session session(g_stores, state.range(0), generate_shop);
    std::size_t rows = 0;
    for (auto _ : state) {
        auto found = list();
        rows = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_list_products_ab(benchmark::State& state) {
    time_listing(state, [] { return products::list_products("ab"); });
}

// Every active product, as the picker and the inventory list them for an empty search,
// rows made and freed, against a bare loop stepping the same statement and reading the
// same columns.
void BM_list_products_all(benchmark::State& state) {
    Session session(g_stores, state.range(0), generate_shop);
    KeptStatement bare(db::get_connection().handle(),
                       "SELECT * FROM products NOT INDEXED WHERE is_active = 1 ORDER BY name");
    std::size_t rows = 0;
    std::int64_t allocations = 0;
    time_against_floor(
        state,
        [&] {
            const std::int64_t before = benchdata::allocations();
            auto found = products::list_products("");
            allocations += benchdata::allocations() - before;
            rows = found.size();
            benchmark::DoNotOptimize(found);
        },
        [&] { benchmark::DoNotOptimize(bare.run()); });
    state.counters["rows"] = static_cast<double>(rows);
    if (rows && state.iterations())
        state.counters["allocs_per_row"] =
            static_cast<double>(allocations) / static_cast<double>(state.iterations()) / static_cast<double>(rows);
}

// The sync's listings, on the background thread: what an index on the flags saves.
void BM_list_unsynced_sales(benchmark::State& state) { time_listing(state, sales::list_unsynced); }
void BM_list_unsynced_movements(benchmark::State& state) { time_listing(state, stock::list_unsynced); }
void BM_list_dirty_products(benchmark::State& state) { time_listing(state, products::list_dirty); }

// Each iteration stores one more sale: two commits (the invoice number, then the sale).
// Reported per sale: the syncs SQLite asked for and the bytes written. Arg 1 is the
// journal: 0 as the program opens the database, 1 SQLite's rollback journal, for the
// comparison.
void BM_create_sale_10_lines(benchmark::State& state) {
    benchdata::SyncCounter counting;
    Session session(g_stores, state.range(0), generate_shop);
    Store& store = session.store();
    if (state.range(1) == 1) {
        auto lock = db::unit_of_work();
        db::get_connection().execute("PRAGMA journal_mode = DELETE");
    }
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> pick(0, store.product_ids.size() - 1);
    std::vector<sales::CartLine> cart;
    for (int i = 0; i < 10; ++i) cart.push_back({store.product_ids[pick(rng)], "item", 1 + i % 3, 25.5});
    sales::create_sale(cart);  // the statements prepared, the pages read

    const std::int64_t syncs_before = benchdata::SyncCounter::syncs();
    const benchdata::ProcIo io_before = benchdata::ProcIo::now();
    for (auto _ : state) benchmark::DoNotOptimize(sales::create_sale(cart));
    const benchdata::ProcIo io_after = benchdata::ProcIo::now();
    const double n = static_cast<double>(state.iterations());
    state.counters["syncs_per_sale"] = static_cast<double>(benchdata::SyncCounter::syncs() - syncs_before) / n;
    state.counters["disk_kb_per_sale"] = static_cast<double>(io_after.write_bytes - io_before.write_bytes) / 1024 / n;
    state.counters["written_kb_per_sale"] = static_cast<double>(io_after.wchar - io_before.wchar) / 1024 / n;
    {
        auto lock = db::unit_of_work();
        state.counters["journal_wal"] =
            db::get_connection().execute("PRAGMA journal_mode").front().values().front().to_display() == "wal";
    }
}

// Registered in this order so that the sales stored by the last ones do not change what
// the others measure.
BENCHMARK(BM_find_by_barcode)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_today_summary)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_list_recent_sales_200)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_list_products_ab)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_products_all)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_unsynced_sales)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_unsynced_movements)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_dirty_products)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_create_sale_10_lines)
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Args({100'000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
