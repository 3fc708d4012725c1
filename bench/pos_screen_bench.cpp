// The counter's own speed, on real widgets: a scan from Return in the barcode entry to the
// redrawn cart and bill, and one key release in the product picker's search. Needs an X
// display (make bench runs the benchmarks under xvfb-run); Tk starts with the first of
// these benchmarks, so the others run without one.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/db/database.h"
#include "app/ui/pos_screen.h"
#include "app/ui/product_picker.h"
#include "app/ui/tk/tk.h"
#include "bench/floors.h"
#include "bench/shop_data.h"
#include "bench/tk_session.h"

namespace tk = app::ui::tk;
namespace db = app::db;
using benchdata::Session;
using benchdata::start_tk;
using benchdata::Store;

namespace {

constexpr int CART_LINES = 30;

// The active products' barcodes: every 50th generated product is inactive.
std::vector<std::string> active_barcodes(const Store& store, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < store.barcodes.size() && out.size() < count; ++i) {
        if (i % 50 != 0) out.push_back(store.barcodes[i]);
    }
    return out;
}

// The entry inside w that shows var.
tk::Widget entry_on(const tk::Widget& w, const tk::Var& var) {
    for (const tk::Widget& child : w.children()) {
        if (tk::call("winfo", "class", child).str() == "TEntry" && child.cget("-textvariable").str() == var.name())
            return child;
        tk::Widget found = entry_on(child, var);
        if (!found.is_null()) return found;
    }
    return tk::Widget();
}

void scan(const app::ui::PosScreen& screen, const std::string& code) {
    screen.barcode_var.set(code);
    tk::call("event", "generate", screen._barcode_entry, "<KeyPress>", "-keysym", "Return");
}

// One scan of a product already in a cart of 30 lines: the look-up, one more unit, the
// table and bill rebuilt and drawn.
void BM_scan_into_cart_of_30_lines(benchmark::State& state) {
    if (!start_tk(state)) return;
    Session session(benchdata::catalogues(), state.range(0), benchdata::generate_catalogue);
    std::vector<std::string> codes = active_barcodes(session.store(), CART_LINES);

    app::ui::PosScreen screen(tk::root());
    screen.pack({{"-fill", "both"}, {"-expand", true}});
    tk::update();
    tk::call("focus", "-force", screen._barcode_entry);
    tk::update();
    for (const std::string& code : codes) scan(screen, code);
    tk::update();
    if (screen.cart.size() != CART_LINES) {
        state.SkipWithError("the cart did not fill");
        return;
    }

    std::size_t next = 0;
    for (auto _ : state) {
        scan(screen, codes[next++ % codes.size()]);
        tk::update_idletasks();  // the redraw the cashier waits for
    }
    state.counters["cart_lines"] = static_cast<double>(screen.cart.size());
    state.counters["products"] = static_cast<double>(state.range(0));
}

// One key release in the picker's search entry: the query, the table rebuilt and drawn,
// against its floor: the same query stepped bare plus a plain Tcl proc refilling a copy
// of the table with the same rows. Arg 1 is the search text's length: 0 lists every
// active product, 2 a share of them. Arg 2: 0 when the table shows the same rows before
// (a key that changes nothing, as the floor refills the rows it holds), 1 when it showed
// as many other rows (no row of the last refill to take again).
void BM_picker_key_release(benchmark::State& state) {
    if (!start_tk(state)) return;
    Session session(benchdata::catalogues(), state.range(0), benchdata::generate_catalogue);
    auto opener = tk::OwnedWidget(tk::Frame(tk::root()));
    opener.pack();
    auto picker = app::ui::ProductPickerDialog::open(opener, [](const std::string&) {}).lock();
    tk::update();
    tk::Widget search = entry_on(picker->_window, picker->search_var);
    const std::string text = state.range(1) == 0 ? "" : "ka";
    picker->search_var.set(text);
    picker->_refresh();
    tk::update();
    benchdata::TableFloor table_floor(picker->tree);
    benchdata::ProductsListing query(text);
    tk::call("focus", "-force", search);
    tk::update();

    const bool other_rows_before = state.range(2) != 0;
    benchdata::time_against_floor(
        state,
        [&] {
            tk::call("event", "generate", search, "<KeyRelease>", "-keysym", "a");
            tk::update_idletasks();
        },
        [&] {
            benchmark::DoNotOptimize(query.run());
            table_floor.refill();
        },
        [&] {
            if (other_rows_before) benchdata::fill_with_other_rows(picker->tree, table_floor.rows());
        });
    if (picker->_row_ids.size() != table_floor.rows()) state.SkipWithError("the picker and the floor list different rows");
    state.counters["rows"] = static_cast<double>(picker->_row_ids.size());
    state.counters["products"] = static_cast<double>(state.range(0));
    picker->_window.destroy();
    tk::update();
}

BENCHMARK(BM_scan_into_cart_of_30_lines)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_picker_key_release)
    ->Args({10'000, 0, 0})
    ->Args({10'000, 2, 0})
    ->Args({10'000, 0, 1})
    ->ArgNames({"products", "search", "other_rows_before"})
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_picker_key_release)
    ->Args({100'000, 0, 0})
    ->Args({100'000, 0, 1})
    ->ArgNames({"products", "search", "other_rows_before"})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
