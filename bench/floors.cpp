#include "bench/floors.h"

#include <sqlite3.h>

#include <stdexcept>
#include <variant>

namespace benchdata {

namespace db = app::db;

void bare_query(const std::string& sql, const db::Params& params) {
    auto lock = db::unit_of_work();
    sqlite3* handle = db::get_connection().handle();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(handle));
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int at = static_cast<int>(i) + 1;
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) sqlite3_bind_null(stmt, at);
                else if constexpr (std::is_same_v<T, std::int64_t>) sqlite3_bind_int64(stmt, at, v);
                else if constexpr (std::is_same_v<T, double>) sqlite3_bind_double(stmt, at, v);
                else sqlite3_bind_text(stmt, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            },
            params[i].raw());
    }
    const int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(stmt, c)); break;
                case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(stmt, c)); break;
                case SQLITE_TEXT: benchmark::DoNotOptimize(sqlite3_column_text(stmt, c)); break;
                default: break;
            }
        }
    }
    sqlite3_finalize(stmt);
}

double mean_ms(const std::function<void()>& fn, int calls) {
    fn();
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) fn();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    return took.count() / calls;
}

void report_against_floor(benchmark::State& state, double figure_ms, double floor_ms) {
    state.counters["floor_ms"] = floor_ms;
    state.counters["x_floor"] = floor_ms > 0 ? figure_ms / floor_ms : 0.0;
}

}  // namespace benchdata
