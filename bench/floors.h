#pragma once
// Floors for the benchmarks: the same work done without the program's layers, measured in
// the same run, so that each figure can be given as a ratio that does not depend on the
// machine. A query's floor is the bare SQLite C API; a widget's floor is a plain Tcl proc.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>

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

}  // namespace benchdata
