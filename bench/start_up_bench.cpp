// Start-up of the real program, from its start to its main window mapped on screen, on a
// shop of 10,000 products and 100,000 sales, against a bare Tk program that maps one
// window (wish running a two-line script). Needs an X display.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include "bench/floors.h"
#include "bench/shop_data.h"
#include "bench/tk_session.h"
#include "tests/support/data_dir.h"
#include "tests/support/program.h"

namespace {

using namespace std::chrono_literals;

// Kept for the whole run; their folders go when the program ends.
std::map<std::int64_t, benchdata::Store> g_shops;

void BM_start_up_to_mapped_window(benchmark::State& state) {
    // Tk of this process holds a connection to the display for the whole run: an X server
    // that loses its last client resets, and refuses connections while it does.
    if (!benchdata::start_tk(state)) return;
    benchdata::Session session(g_shops, state.range(0), benchdata::generate_shop);
    testsupport::TempDir scripts;
    const auto floor_script = scripts.path() / "floor.tcl";
    std::ofstream(floor_script) << "#!/usr/bin/wish\nwm title . {Start-up floor}\nwm geometry . 1100x700\n";
    ::chmod(floor_script.c_str(), 0755);

    bool ok = true;
    benchdata::time_against_floor(
        state,
        [&] {
            testsupport::ProgramProcess program({});
            ok = ok && testsupport::wait_for_mapped_window("Quorvel POS", 30s);
        },
        [&] {
            testsupport::ProgramProcess bare({}, floor_script);
            ok = ok && testsupport::wait_for_mapped_window("Start-up floor", 30s);
        });
    if (!ok) state.SkipWithError("a window did not show");
}

BENCHMARK(BM_start_up_to_mapped_window)->Arg(10'000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
