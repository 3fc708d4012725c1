#pragma once
// A fresh database file per test, with short ways to read it back directly.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "app/db/repositories/products.h"
#include "tests/support/data_dir.h"

namespace testsupport {

class RepositoryTest : public DataDirTest {
protected:
    static app::db::Connection& conn() { return app::db::get_connection(); }
    static app::db::Rows rows(const std::string& sql, const app::db::Params& params = {}) {
        auto lock = app::db::unit_of_work();
        return conn().execute(sql, params);
    }
    static app::db::Value scalar(const std::string& sql, const app::db::Params& params = {}) {
        return rows(sql, params).front().values().front();
    }
    // One column of every row, as texts, in the rows' order.
    static std::vector<std::string> texts(const app::db::Rows& rows, const std::string& column = "name") {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r[column].as_text());
        return out;
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    static std::int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table).as_int(); }
    // A product with the usual values; only what a test cares about is given.
    static std::string product(const std::string& name, const std::optional<std::string>& barcode = std::nullopt,
                               double stock_qty = 10.0, double sell_price = 50.0) {
        return app::db::repositories::products::create_product(name, barcode, "pcs", 40.0, sell_price, stock_qty, 2.0);
    }
};

}  // namespace testsupport
