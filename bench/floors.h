#pragma once
// Floors for the benchmarks: the same work done without the program's layers, measured in
// the same run, so that each figure can be given as a ratio that does not depend on the
// machine. A query's floor is the bare SQLite C API; a widget's floor is a plain Tcl proc.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "app/db/database.h"

namespace benchdata {


// Runs sql with params through the bare SQLite C API on the program's connection and
// reads every column of every row, keeping nothing.
void bare_query(const std::string& sql, const app::db::Params& params = {});

// The mean time of one call of fn in milliseconds over `calls` calls, after one call
// that is not counted.
double mean_ms(const std::function<void()>& fn, int calls);

// Adds up the time of the measured part of each iteration, between start() and stop().
class Stopwatch {
public:
    void start() { started_ = std::chrono::steady_clock::now(); }
    void stop() {
        total_ += std::chrono::steady_clock::now() - started_;
        ++laps_;
    }
    // The mean milliseconds of one measured part.
    double mean_ms() const { return laps_ ? total_.count() / static_cast<double>(laps_) : 0.0; }

private:
    std::chrono::steady_clock::time_point started_;
    std::chrono::duration<double, std::milli> total_{0};
    long long laps_ = 0;
};

// Sets the counters of a figure measured against its floor: "floor_ms" and "x_floor",
// how many times the floor the figure took.
void report_against_floor(benchmark::State& state, double figure_ms, double floor_ms);


// Times op() and floor() alternately, after before() (not timed) in each turn. The
// iteration time is op's alone (register the benchmark with UseManualTime()); counters:
// floor_us, the floor's mean time, and x_floor, op's total time over the floor's.
template <class Op, class Floor, class Before>
void time_against_floor(benchmark::State& state, Op&& op, Floor&& floor, Before&& before) {
    using clock = std::chrono::steady_clock;
    clock::duration op_total{}, floor_total{};
    std::int64_t n = 0;
    for (auto _ : state) {
        before();
        auto t0 = clock::now();
        op();
        auto t1 = clock::now();
        floor();
        auto t2 = clock::now();
        op_total += t1 - t0;
        floor_total += t2 - t1;
        ++n;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    if (n == 0) return;
    const double floor_s = std::chrono::duration<double>(floor_total).count();
    state.counters["floor_us"] = floor_s * 1e6 / static_cast<double>(n);
    state.counters["x_floor"] = std::chrono::duration<double>(op_total).count() / floor_s;
}

template <class Op, class Floor>
void time_against_floor(benchmark::State& state, Op&& op, Floor&& floor) {
    time_against_floor(state, std::forward<Op>(op), std::forward<Floor>(floor), [] {});
}

// Every operator new of the process so far (the benchmarks count the allocations of a call).
std::int64_t allocations();

// A statement kept prepared for the life of the object: the bare SQLite floor.
class KeptStatement {
public:
    KeptStatement(sqlite3* db, const std::string& sql);
    ~KeptStatement();
    KeptStatement(const KeptStatement&) = delete;
    KeptStatement& operator=(const KeptStatement&) = delete;

    void bind_text(int index, const std::string& text);
    void bind_int64(int index, std::int64_t number);
    // Steps the statement to its end, reading every column of every row as a repository
    // reads it (an integer, a real or a text's bytes), then resets it and clears its
    // bindings. Returns the number of rows.
    std::int64_t run();

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The active products listing with this search text, as the products repository runs it,
// stepped bare on a kept statement: the query half of a product table's refill floor.
class ProductsListing {
public:
    explicit ProductsListing(const std::string& search);
    // Steps it through (under the connection's lock, as the repository does); the rows.
    std::int64_t run();

private:
    KeptStatement statement_;
    std::string pattern_;
};

}  // namespace benchdata
