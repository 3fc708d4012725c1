#include "bench/floors.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {
std::atomic<std::int64_t> g_allocations{0};
}

// Counted, otherwise the C++ library's own: malloc and free.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace benchdata {

std::int64_t allocations() { return g_allocations.load(std::memory_order_relaxed); }

KeptStatement::KeptStatement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                           nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("cannot prepare the floor's statement: ") + sqlite3_errmsg(db));
}

KeptStatement::~KeptStatement() { sqlite3_finalize(stmt_); }

void KeptStatement::bind_text(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::int64_t KeptStatement::run() {
    std::int64_t rows = 0;
    const int ncols = sqlite3_column_count(stmt_);
    while (sqlite3_step(stmt_) == SQLITE_ROW) {
        for (int i = 0; i < ncols; ++i) {
            switch (sqlite3_column_type(stmt_, i)) {
                case SQLITE_INTEGER:
                    benchmark::DoNotOptimize(sqlite3_column_int64(stmt_, i));
                    break;
                case SQLITE_FLOAT:
                    benchmark::DoNotOptimize(sqlite3_column_double(stmt_, i));
                    break;
                case SQLITE_NULL:
                    break;
                default:
                    benchmark::DoNotOptimize(sqlite3_column_text(stmt_, i));
                    benchmark::DoNotOptimize(sqlite3_column_bytes(stmt_, i));
            }
        }
        ++rows;
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rows;
}

}  // namespace benchdata
