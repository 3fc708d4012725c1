#include "bench/shop_data.h"

#include <iterator>

#include "app/utils/ids.h"

namespace benchdata {

namespace db = app::db;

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

void BatchInsert::add(const db::Params& values) {
    params_.insert(params_.end(), values.begin(), values.end());
    if (++rows_ == per_statement_) flush();
}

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
        store.barcodes.push_back(std::to_string(8'900'000'000'000LL + i * 7));
        products.add({store.product_ids.back(), product_name(rng), store.barcodes.back(), 40.0 + i % 100,
                      50.0 + i % 100, static_cast<double>(rng() % 200), i % 50 == 0 ? 0 : 1, now});
    }
    products.flush();
}

Session::Session(std::map<std::int64_t, Store>& stores, std::int64_t size, Generate generate)
    : store_(stores[size]) {
    const bool fresh = !store_.dir;
    if (fresh) store_.dir = std::make_unique<testsupport::TempDir>();
    env_.emplace("QUORVEL_DATA_DIR", (store_.dir->path() / "data").c_str());
    db::close_connection();
    if (fresh) generate(store_, size);
}

Session::~Session() { db::close_connection(); }

}  // namespace benchdata
