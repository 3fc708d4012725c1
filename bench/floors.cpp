/*
 * Supplies the floors the benchmarks measure against: bare SQLite statements run on the program's
 * connection and read column by column, plus timing and counter helpers. Every allocation in the
 * process goes through the replaced operator new, which bumps one shared atomic that allocations()
 * reads, so a benchmark takes the count before and after a call. KeptStatement holds one prepared
 * statement for its lifetime. ProductsListing builds the repository's listing SQL on one and binds
 * the search pattern on each run under the connection's lock.
 */
#include "bench/floors.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <variant>

namespace {
// Relaxed ordering is enough because only the running total is read and no other memory is ordered
// by it.
std::atomic<std::int64_t> g_allocations{0};

// Reads every column of the current row as a repository reads it (an integer, a real or
// a text's bytes), keeping nothing.
void read_row(sqlite3_stmt* stmt, int columns) {
    for (int c = 0; c < columns; ++c) {
        // Each value's stored type picks the accessor that needs no conversion; a NULL is skipped
        // since there is nothing to read.
        switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(stmt, c)); break;
            case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(stmt, c)); break;
            case SQLITE_NULL: break;
            default:
                // Text and blob values both land here; the text pointer is taken before the byte
                // count, so the count is the length of the text form.
                benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
                benchmark::DoNotOptimize(sqlite3_column_bytes(stmt, c));
        }
    }
}
}  // namespace

// Counted, otherwise the C++ library's own: malloc and free.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-size request must still return a distinct pointer, so one byte is asked of malloc;
    // only a failed malloc throws.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form is replaced too, so a sized delete also reaches free and matches the malloc
// above.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace benchdata {

namespace db = app::db;

void bare_query(const std::string& sql, const db::Params& params) {
    // The unit-of-work lock is held across prepare, bind and step, as the repositories hold it.
    auto lock = db::unit_of_work();
    sqlite3* handle = db::get_connection().handle();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(handle));
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite parameters count from 1, so params[0] binds to the first placeholder.
        const int at = static_cast<int>(i) + 1;
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // Each alternative of the parameter's variant picks its bind call; any other
                // alternative is bound as text from data() and size(), with SQLITE_TRANSIENT so
                // SQLite takes its own copy.
                if constexpr (std::is_same_v<T, std::monostate>) sqlite3_bind_null(stmt, at);
                else if constexpr (std::is_same_v<T, std::int64_t>) sqlite3_bind_int64(stmt, at, v);
                else if constexpr (std::is_same_v<T, double>) sqlite3_bind_double(stmt, at, v);
                else sqlite3_bind_text(stmt, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            },
            params[i].raw());
    }
    // The column count is fixed once the statement is prepared, so it is read once rather than for
    // every row.
    const int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) read_row(stmt, columns);
    sqlite3_finalize(stmt);
}

double mean_ms(const std::function<void()>& fn, int calls) {
    // This first call is left out of the mean so that first-time setup does not weigh on it; if 10
    // counted calls take 25 ms, the result is 2.5.
    fn();
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) fn();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    return took.count() / calls;
}

void report_against_floor(benchmark::State& state, double figure_ms, double floor_ms) {
    state.counters["floor_ms"] = floor_ms;
    // A zero floor gives 0 rather than a division by zero; a 6 ms figure over a 2 ms floor gives
    // 3.
    state.counters["x_floor"] = floor_ms > 0 ? figure_ms / floor_ms : 0.0;
}

std::int64_t allocations() { return g_allocations.load(std::memory_order_relaxed); }

KeptStatement::KeptStatement(sqlite3* db, const std::string& sql) {
    // Persistent preparation tells SQLite the statement will be reused many times, and passing the
    // size spares it a scan for the terminator.
    if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                           nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("cannot prepare the floor's statement: ") + sqlite3_errmsg(db));
}

KeptStatement::~KeptStatement() { sqlite3_finalize(stmt_); }

void KeptStatement::bind_text(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void KeptStatement::bind_int64(int index, std::int64_t number) { sqlite3_bind_int64(stmt_, index, number); }

std::int64_t KeptStatement::run() {
    std::int64_t rows = 0;
    const int columns = sqlite3_column_count(stmt_);
    while (sqlite3_step(stmt_) == SQLITE_ROW) {
        read_row(stmt_, columns);
        ++rows;
    }
    // Reset and cleared bindings leave the statement ready for the next run with no row position
    // or value left over.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rows;
}

// An empty search picks the SQL with no placeholders, and the empty pattern_ then tells run() to
// bind nothing; a search of "ka" gives the pattern "%ka%", matched against both name and barcode.
ProductsListing::ProductsListing(const std::string& search)
    : statement_(db::get_connection().handle(),
                 search.empty() ? "SELECT * FROM products NOT INDEXED WHERE is_active = 1 ORDER BY name"
                                : "SELECT * FROM products NOT INDEXED WHERE is_active = 1 AND (name LIKE ? OR barcode "
                                  "LIKE ?) ORDER BY name"),
      pattern_(search.empty() ? "" : "%" + search + "%") {}

std::int64_t ProductsListing::run() {
    auto lock = db::unit_of_work();
    if (!pattern_.empty()) {
        statement_.bind_text(1, pattern_);
        statement_.bind_text(2, pattern_);
    }
    return statement_.run();
}

}  // namespace benchdata
