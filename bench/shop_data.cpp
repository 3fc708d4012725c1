/*
 * Builds the benchmark databases: products and a year of sales with their items and stock
 * movements, inserted through BatchInsert as multi-row statements inside one unit of work and
 * committed once. generate_shop and generate_catalogue time a fill and then close the connection,
 * so the measurements start on a fresh one. Session binds a Store from a per-kind map to a size
 * and sets an environment variable to that store's data folder while the Session lives. It runs
 * the generator only the first time a size is asked for, and the stores stay in the map for the
 * whole run.
 */
#include "bench/shop_data.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <iterator>

#include "app/utils/ids.h"

namespace benchdata {

namespace db = app::db;

// Joins 2 to 4 syllables, capitalises the first letter and appends a weight, e.g. "ka" + "dal"
// with rng() % 1000 = 250 gives "Kadal 250g". The capitalisation works because every syllable
// starts with a lowercase letter.
std::string product_name(std::mt19937& rng) {
    static const char* SYLLABLES[] = {"ka", "ba", "ri", "ce", "dal", "mo", "tel", "sa",  "bun", "cha", "pa",
                                      "ni", "lo", "ta", "mu", "gi",  "ra", "so",  "pen", "ab",  "jo",  "hi"};
    std::uniform_int_distribution<int> pick(0, std::size(SYLLABLES) - 1);
    std::uniform_int_distribution<int> parts(2, 4);
    std::string name;
    for (int i = parts(rng); i > 0; --i) name += SYLLABLES[pick(rng)];
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name + " " + std::to_string(rng() % 1000) + "g";
}

BatchInsert::BatchInsert(db::Connection& conn, std::string head, std::string row, int per_statement)
    : conn_(conn), head_(std::move(head)), row_(std::move(row)), per_statement_(per_statement) {}

// Each call must bring exactly as many values as row_ has placeholders. The statement is sent as
// soon as per_statement_ rows are pending.
void BatchInsert::add(const db::Params& values) {
    params_.insert(params_.end(), values.begin(), values.end());
    if (++rows_ == per_statement_) flush();
}

// With 3 pending rows and row_ "(?, ?)", the SQL is head_ + " VALUES (?, ?), (?, ?), (?, ?)", with
// params_ in row order. An empty batch sends nothing, so a closing flush after an exact multiple
// of rows does no harm.
void BatchInsert::flush() {
    if (rows_ == 0) return;
    std::string sql = head_ + " VALUES ";
    for (int i = 0; i < rows_; ++i) sql += (i ? ", " : "") + row_;
    conn_.execute(sql, params_);
    params_.clear();
    rows_ = 0;
}

void insert_products(db::Connection& conn, std::int64_t count, std::mt19937& rng, Store& store) {
    const std::string now = app::utils::now_iso();
    BatchInsert products(conn,
                         "INSERT INTO products (id, category_id, name, barcode, unit, cost_price, sell_price, "
                         "stock_qty, low_stock_threshold, is_active, updated_at, dirty)",
                         "(?, NULL, ?, ?, 'pcs', ?, ?, ?, 5.0, ?, ?, 0)", 64);
    for (std::int64_t i = 0; i < count; ++i) {
        store.product_ids.push_back(app::utils::new_id());
        // Barcodes step by 7 from a 13-digit base, so each is distinct: product 2 gets
        // 8900000000014.
        store.barcodes.push_back(std::to_string(8'900'000'000'000LL + i * 7));
        // i % 50 == 0 makes products 0, 50, 100 and so on inactive. Cost prices cycle from 40 to
        // 139 and sell prices from 50 to 149.
        products.add({store.product_ids.back(), product_name(rng), store.barcodes.back(), 40.0 + i % 100,
                      50.0 + i % 100, static_cast<double>(rng() % 200), i % 50 == 0 ? 0 : 1, now});
    }
    products.flush();
}

namespace {

constexpr int ITEMS_PER_SALE = 1;

// A stored time: UTC with microseconds, as the program writes them.
std::string stored_time(std::int64_t micros_since_epoch) {
    std::time_t secs = static_cast<std::time_t>(micros_since_epoch / 1'000'000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = text;
    // A time on an exact second gets no fraction part, while 500,000 leftover microseconds adds
    // ".500000" before the "+00:00".
    if (long long micros = micros_since_epoch % 1'000'000) {
        std::snprintf(text, sizeof text, ".%06lld", micros);
        out += text;
    }
    return out + "+00:00";
}

}  // namespace

void insert_sales(db::Connection& conn, std::int64_t count, std::int64_t unsent, std::mt19937& rng, Store& store) {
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
    for (std::int64_t s = 0; s < count; ++s) {
        const std::string sale_id = app::utils::new_id();
        char invoice[32];
        std::snprintf(invoice, sizeof invoice, "INV-%06lld", static_cast<long long>(s + 1));
        // The step is year_us / count, so with 100,000 sales each comes 315.36 s after the
        // previous one, the first exactly a year before now.
        const std::string sold_at = stored_time(now_us - year_us + year_us / count * s);
        const double total = 100.0 + static_cast<double>(s % 900);
        // With count 100,000 and unsent 5,000, sales 0 to 94,999 are marked synced and the last
        // 5,000 are not. Each sale's movement carries the same flag.
        const int synced = s < count - unsent ? 1 : 0;
        sales_rows.add({sale_id, invoice, total, total, total, sold_at, synced});
        for (int k = 0; k < ITEMS_PER_SALE; ++k) {
            const std::string& product_id = store.product_ids[any_product(rng)];
            item_rows.add({sale_id, product_id, total / ITEMS_PER_SALE, total / ITEMS_PER_SALE});
            movement_rows.add({app::utils::new_id(), product_id, invoice, sold_at, synced});
        }
    }
    // Sales are flushed before items so the last partial batch of sales exists before the items
    // that reference it.
    sales_rows.flush();
    item_rows.flush();
    movement_rows.flush();
    // After 100,000 sales the counter is set to 100,001, so the next sale made by the program
    // follows INV-100000.
    conn.execute("UPDATE invoice_counter SET next_number = ? WHERE id = 1", {static_cast<long long>(count + 1)});
}

void fill_shop(Store& store, std::int64_t product_count, std::int64_t sales_count, std::int64_t unsent) {
    std::mt19937 rng(42);
    auto lock = db::unit_of_work();
    db::Connection& conn = db::get_connection();
    // Only while generating: a page cache that holds the whole file and statement journals
    // in memory, so the one big transaction does not go to disk page by page. The caller
    // closes the connection after, and the measurements run on a new one with SQLite's
    // defaults.
    conn.execute("PRAGMA cache_size = -1000000");
    conn.execute("PRAGMA temp_store = MEMORY");
    // Products go in first because insert_sales draws its product ids from store.
    insert_products(conn, product_count, rng, store);
    insert_sales(conn, sales_count, unsent, rng, store);
    conn.commit();
}

void generate_shop(Store& store, std::int64_t product_count) {
    auto started = std::chrono::steady_clock::now();
    fill_shop(store, product_count, STORED_SALES, UNSENT_SALES);
    db::close_connection();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cerr << "generated " << product_count << " products and " << STORED_SALES << " sales in " << took.count()
              << " s\n";
}

void generate_catalogue(Store& store, std::int64_t product_count) {
    auto started = std::chrono::steady_clock::now();
    std::mt19937 rng(42);
    auto lock = db::unit_of_work();
    db::Connection& conn = db::get_connection();
    insert_products(conn, product_count, rng, store);
    conn.commit();
    db::close_connection();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cerr << "generated " << product_count << " products in " << took.count() << " s\n";
}

std::map<std::int64_t, Store>& catalogues() {
    // Kept for the whole run; their folders go when the program ends.
    static std::map<std::int64_t, Store> stores;
    return stores;
}

Session::Session(std::map<std::int64_t, Store>& stores, std::int64_t size, Generate generate)
    : store_(stores[size]) {
    // stores[size] creates an empty Store on the first request, and a Store without a folder is
    // one that has not been generated yet.
    const bool fresh = !store_.dir;
    if (fresh) store_.dir = std::make_unique<testsupport::TempDir>();
    env_.emplace("QUORVEL_DATA_DIR", (store_.dir->path() / "data").c_str());
    // Closes any connection left open on another folder before this store is used or generated.
    db::close_connection();
    if (fresh) generate(store_, size);
}

// Closing here leaves no connection open on this store's folder when the next benchmark's Session
// starts.
Session::~Session() { db::close_connection(); }

}  // namespace benchdata
