#pragma once
// Tk for the benchmarks that drive real widgets: one interpreter with the program's theme
// on a main window of the program's size, started by the first benchmark that needs it.
#include <benchmark/benchmark.h>

namespace benchdata {

// Starts Tk once; false, with the benchmark skipped and the reason given, without a display.
bool start_tk(benchmark::State& state);

}  // namespace benchdata
