// The sales history on real widgets: one key release in its search, and opening the
// details of a sale of 30 lines. Each figure is given against its floor, measured in the
// same run: the same queries through the bare SQLite C API plus the same widgets made or
// filled by a plain Tcl proc.
//
// The shops hold 1,000, 10,000 or 100,000 sales (one item each, over the past year) and
// one more sale of 30 lines made by the program today.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "app/db/repositories/sales.h"
#include "app/ui/sale_detail_dialog.h"
#include "app/ui/sales_history_screen.h"
#include "app/ui/tk/tk.h"
#include "app/utils/ids.h"
#include "bench/floors.h"
#include "bench/shop_data.h"
#include "bench/tk_session.h"

namespace tk = app::ui::tk;
namespace db = app::db;
namespace sales = app::db::repositories::sales;
using benchdata::Session;
using benchdata::Store;

namespace {

constexpr std::int64_t PRODUCTS = 1'000;
constexpr int DETAIL_LINES = 30;
// Kept for the whole run; their folders go when the program ends.
std::map<std::int64_t, Store> g_histories;

void generate_history(Store& store, std::int64_t sales_count) {
    auto started = std::chrono::steady_clock::now();
    benchdata::fill_shop(store, PRODUCTS, sales_count, sales_count / 20);
    // The sale of the detail benchmark, made as the counter makes one, of products with
    // Bengali names (every 50th generated product is inactive: those are left out).
    std::vector<sales::CartLine> lines;
    for (std::size_t i = 1; lines.size() < DETAIL_LINES; ++i) {
        if (i % 50 == 0) continue;
        std::string name = "চাল মিনিকেট " + std::to_string(i) + " কেজি";
        {
            auto lock = db::unit_of_work();
            db::get_connection().execute("UPDATE products SET name = ? WHERE id = ?", {name, store.product_ids[i]});
            db::get_connection().commit();
        }
        lines.push_back({store.product_ids[i], name, static_cast<long long>(1 + i % 3), 42.5 + static_cast<double>(i)});
    }
    sales::create_sale(lines, {.discount = 10.0, .paid_amount = 1000.0, .customer_id = std::nullopt});
    db::close_connection();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cerr << "generated " << sales_count << " sales in " << took.count() << " s\n";
}

const char* const LIST_SQL = "SELECT * FROM sales WHERE invoice_no LIKE ? ORDER BY sold_at DESC LIMIT ?";
const char* const SUMMARY_SQL =
    "SELECT COUNT(*) AS count, COALESCE(SUM(total), 0) AS total, COALESCE(SUM(due_amount), 0) AS due\n"
    "FROM sales WHERE sold_at >= ? AND sold_at < ?";
const char* const ITEMS_SQL =
    "SELECT si.*, p.name AS product_name\n"
    "FROM sale_items si JOIN products p ON p.id = si.product_id\n"
    "WHERE si.sale_id = ?";

// The widget floor of the detail dialog: the same window, container, labels, table of
// items, sums and button, made from ready texts and drawn.
const char* const DETAIL_WINDOW_PROC = R"tcl(
    set w [toplevel $parent.floor]
    wm title $w $title
    wm geometry $w 420x460
    wm transient $w $parent
    wm minsize $w 360 320
    set outer [ttk::frame $w.outer]
    set c [canvas $outer.c -highlightthickness 0 -background white]
    set bar [ttk::scrollbar $outer.bar -orient vertical -command [list $c yview]]
    $c configure -yscrollcommand [list $bar set]
    pack $bar -side right -fill y
    pack $c -side left -fill both -expand 1
    set f [ttk::frame $c.content]
    $c create window 0 0 -window $f -anchor nw
    pack $outer -fill both -expand 1
    set h [ttk::frame $f.h -padding 16]
    pack $h -fill x
    pack [ttk::label $h.i -text $title -font {{Segoe UI} 12 bold}] -anchor w
    pack [ttk::label $h.d -text $date -style Muted.TLabel] -anchor w
    set tr [ttk::frame $f.t]
    pack $tr -fill both -expand 1 -padx 16
    set t [ttk::treeview $tr.t -columns {name qty price total} -show headings -height 8]
    foreach {id text width} {name Product {} qty Qty 60 price {Unit Price} 100 total Total 100} {
        $t heading $id -text $text -anchor w
        $t column $id -anchor w
        if {$width ne ""} { $t column $id -width $width }
    }
    set s [ttk::scrollbar $tr.s -orient vertical -command [list $t yview]]
    $t configure -yscrollcommand [list $s set]
    pack $s -side right -fill y
    pack $t -side left -fill both -expand 1
    foreach row $rows { $t insert {} end -values $row }
    set sums [ttk::frame $f.s -padding 16]
    pack $sums -fill x
    set i 0
    foreach {label amount} $pairs {
        set r [ttk::frame $sums.r[incr i]]
        pack $r -fill x
        pack [ttk::label $r.l -text $label] -side left
        pack [ttk::label $r.a -text $amount] -side right
    }
    pack [ttk::button $sums.p -text {Print Receipt}] -fill x -pady {12 0}
    update idletasks
    return $w
)tcl";

void define_floor_procs() {
    static bool defined = false;
    if (defined) return;
    tk::call("proc", "::bench_detail_window", "parent title date rows pairs", DETAIL_WINDOW_PROC);
    defined = true;
}

// One key release in the history's search entry: the list and the summary queried, the
// table of (at most) 200 rows rebuilt and drawn. Arg 0: the stored sales; arg 1: the
// search text typed, 0 for "INV-0" (almost every sale matches: the newest 200 are found
// at once), 1 for "INV-000500" (one old sale matches: every sale is looked at).
void BM_history_key_release(benchmark::State& state) {
    if (!benchdata::start_tk(state)) return;
    Session session(g_histories, state.range(0), generate_history);
    const std::string search = state.range(1) == 0 ? "INV-0" : "INV-000500";
    define_floor_procs();

    app::ui::SalesHistoryScreen screen(tk::root());
    screen.pack({{"-fill", "both"}, {"-expand", true}});
    tk::update();
    tk::Widget entry;
    for (const tk::Widget& row : screen.children()) {
        for (const tk::Widget& child : row.children()) {
            if (tk::call("winfo", "class", child).str() == "TEntry") entry = child;
        }
    }
    screen.search_var.set(search);
    screen._refresh();
    tk::update();

    // The floor: the same two queries stepped bare, and a plain Tcl proc refilling a copy of
    // the table with the same rows and tags.
    benchdata::TableFloor table_floor(screen.tree);
    benchdata::KeptStatement list(db::get_connection().handle(), LIST_SQL);
    benchdata::KeptStatement summary(db::get_connection().handle(), SUMMARY_SQL);
    const std::string pattern = "%" + search + "%";
    tk::call("focus", "-force", entry);
    tk::update();

    benchdata::time_against_floor(
        state,
        [&] {
            tk::call("event", "generate", entry, "<KeyRelease>", "-keysym", "0");
            tk::update_idletasks();
        },
        [&] {
            {
                auto lock = db::unit_of_work();
                auto [start, end] = app::utils::local_day_bounds_utc();
                list.bind_text(1, pattern);
                list.bind_int64(2, 200);
                benchmark::DoNotOptimize(list.run());
                summary.bind_text(1, start);
                summary.bind_text(2, end);
                benchmark::DoNotOptimize(summary.run());
            }
            table_floor.refill();
        });
    if (screen._row_ids.size() != table_floor.rows()) state.SkipWithError("the screen and the floor list different rows");
    state.counters["rows"] = static_cast<double>(table_floor.rows());
    state.counters["sales"] = static_cast<double>(state.range(0));
    tk::update();
}

// Opening the details of the sale of 30 lines, from the call to the window drawn (the
// items read, the window, its container, table and sums built). Closing it is not
// measured.
void BM_open_detail_30_lines(benchmark::State& state) {
    if (!benchdata::start_tk(state)) return;
    Session session(g_histories, state.range(0), generate_history);
    define_floor_procs();
    db::Rows found = sales::list_recent_sales(1);
    if (found.empty() || sales::get_sale_items(found.front()["id"].as_text()).size() != DETAIL_LINES) {
        state.SkipWithError("the sale of 30 lines is not the newest");
        return;
    }
    const db::Row sale = found.front();
    auto opener = tk::OwnedWidget(tk::Frame(tk::root()));
    opener.pack();
    tk::update();

    benchdata::Stopwatch watch;
    for (auto _ : state) {
        watch.start();
        auto dialog = app::ui::SaleDetailDialog::open(opener, sale).lock();
        tk::update_idletasks();
        watch.stop();
        state.PauseTiming();
        dialog->_window.destroy();
        tk::update();
        state.ResumeTiming();
    }

    // The floor: the item query bare, and the same window made by a Tcl proc from the
    // texts the dialog shows.
    std::vector<tk::Obj> items;
    std::vector<tk::Obj> pairs;
    for (int i = 0; i < DETAIL_LINES; ++i)
        items.push_back(tk::list({"চাল মিনিকেট " + std::to_string(i) + " কেজি", "2.0", "৳43.50", "৳87.00"}));
    for (const char* label : {"Subtotal", "Discount", "Total", "Paid", "Change"}) {
        pairs.push_back(label);
        pairs.push_back("৳1,234.50");
    }
    tk::Obj item_rows = tk::list(items);
    tk::Obj pair_list = tk::list(pairs);
    const std::string sale_id = sale["id"].as_text();
    const int calls = static_cast<int>(std::min<std::int64_t>(state.iterations(), 100));
    benchdata::Stopwatch floor_watch;
    for (int i = 0; i <= calls; ++i) {
        if (i > 0) floor_watch.start();  // the first call warms up
        benchdata::bare_query(ITEMS_SQL, {sale_id});
        tk::Obj window = tk::call("::bench_detail_window", opener, "Invoice INV-000001", "Date: 2026-03-06 00:30",
                                  item_rows, pair_list);
        if (i > 0) floor_watch.stop();
        tk::call("destroy", window);
        tk::update();
    }
    benchdata::report_against_floor(state, watch.mean_ms(), floor_watch.mean_ms());
    state.counters["lines"] = DETAIL_LINES;
    state.counters["sales"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_history_key_release)
    ->ArgsProduct({{1'000, 10'000, 100'000}, {0, 1}})
    ->ArgNames({"sales", "one_match"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_detail_30_lines)->Arg(100'000)->ArgName("sales")->Unit(benchmark::kMillisecond);

}  // namespace
