#pragma once
// Generated shop databases for the benchmarks: each made once per run in a temporary data
// directory, then opened for one benchmark at a time.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "tests/support/data_dir.h"

namespace benchdata {

struct Store {
    std::unique_ptr<testsupport::TempDir> dir;
    std::vector<std::string> product_ids;
    std::vector<std::string> barcodes;
};

// Product names made of shop-like syllables, so a two-letter search finds a share of them.
std::string product_name(std::mt19937& rng);

// Inserts rows many at a time: one statement of several VALUES rows, so that preparing
// the statement does not cost more than storing the rows.
class BatchInsert {
public:
    BatchInsert(app::db::Connection& conn, std::string head, std::string row, int per_statement);
    void add(const app::db::Params& values);
    void flush();

private:
    app::db::Connection& conn_;
    std::string head_;
    std::string row_;
    int per_statement_;
    app::db::Params params_;
    int rows_ = 0;
};

// Inserts count products (every 50th of them inactive) and records their ids and
// barcodes in store. The caller holds the unit of work and commits.
void insert_products(app::db::Connection& conn, std::int64_t count, std::mt19937& rng, Store& store);

// Inserts count sales spread over the past year up to now, oldest first, invoice numbers
// INV-000001 on, each of one item of a product of store and its "OUT" movement; the
// newest `unsent` are not yet sent. The invoice counter goes on after the last. The
// caller holds the unit of work and commits.
void insert_sales(app::db::Connection& conn, std::int64_t count, std::int64_t unsent, std::mt19937& rng,
                  Store& store);

// Fills a fresh database with product_count products (insert_products) and sales_count
// sales (insert_sales, the newest `unsent` not yet sent), committed. The connection stays
// open: the caller closes it once it has added its own rows.
void fill_shop(Store& store, std::int64_t product_count, std::int64_t sales_count, std::int64_t unsent);

// The shop of the repository and checkout benchmarks: product_count products (as
// insert_products makes them) and STORED_SALES sales spread over the past year up to now,
// each with one item and its "OUT" movement, the newest UNSENT_SALES of them not yet
// sent; the invoice counter goes on after the last of them. A Session's Generate.
inline constexpr int STORED_SALES = 100'000;
inline constexpr int UNSENT_SALES = 5'000;
void generate_shop(Store& store, std::int64_t product_count);

// A shop of product_count products (as insert_products makes them) and nothing else: the
// counter and back-office screens' catalogue. A Session's Generate.
void generate_catalogue(Store& store, std::int64_t product_count);
// The catalogues generated in this run, by size, shared by every benchmark that uses one.
std::map<std::int64_t, Store>& catalogues();

// The database of one kind and size, generated the first time it is asked for, open for
// one benchmark run and closed again after it, so that other benchmarks find the data
// directory as they left it.
class Session {
public:
    // Fills a fresh database of this size; the connection is open and empty of data.
    using Generate = void (*)(Store& store, std::int64_t size);
    // stores keeps the generated databases of one kind for the whole run.
    Session(std::map<std::int64_t, Store>& stores, std::int64_t size, Generate generate);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Store& store() { return store_; }

private:
    Store& store_;
    std::optional<testsupport::ScopedEnv> env_;
};

}  // namespace benchdata
