// The back office on real widgets, each figure beside a floor measured in the same run:
// - one key release in the inventory search, the search empty so that every active product
//   is listed, against the same query stepped bare plus a plain Tcl procedure that deletes
//   and inserts the same rows (same values, same tags) in a treeview of the same columns
//   and size, in the same interpreter;
// - saving the product form, and one stock adjustment from the Adjust Stock prompt, against
//   a bare SQLite loop that writes the same rows in one transaction on the same connection.
// x_floor is our time over the floor's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "app/db/repositories/stock.h"
#include "app/ui/inventory_screen.h"
#include "app/ui/styles.h"
#include "app/ui/tk/tk.h"
#include "app/utils/ids.h"
#include "bench/floors.h"
#include "bench/shop_data.h"
#include "bench/tk_session.h"

namespace tk = app::ui::tk;
namespace db = app::db;
using benchdata::Session;

namespace {

// Ours and the floor timed in turn in every iteration, so that both see the same load.
struct SideBySide {
    benchdata::Stopwatch ours;
    benchdata::Stopwatch floor;
    // Where ours holds a reload of the list: the reload alone, timed apart.
    benchdata::Stopwatch reload;
    void report(benchmark::State& state) const {
        benchdata::report_against_floor(state, ours.mean_ms(), floor.mean_ms());
        if (reload.mean_ms() > 0) {
            state.counters["reload_ms"] = reload.mean_ms();
            state.counters["x_floor_without_reload"] = (ours.mean_ms() - reload.mean_ms()) / floor.mean_ms();
        }
    }
};

// The list reloaded on its own, as after a save, with its redraw.
void time_reload(app::ui::InventoryScreen& screen, benchdata::Stopwatch& watch) {
    watch.start();
    screen._refresh();
    tk::update_idletasks();
    watch.stop();
}

// One key release in the search, the search empty: every active product listed and drawn,
// against its floor: the same query stepped bare plus a plain Tcl proc refilling a copy of
// the table with the same rows and tags. Arg 1: 0 when the table shows the same rows
// before (as the floor refills the rows it holds), 1 when it showed as many other rows.
void BM_inventory_key_release_all_listed(benchmark::State& state) {
    if (!benchdata::start_tk(state)) return;
    Session session(benchdata::catalogues(), state.range(0), benchdata::generate_catalogue);
    app::ui::InventoryScreen screen(tk::root());
    screen.pack({{"-fill", "both"}, {"-expand", true}});
    tk::update();
    tk::Widget search;
    for (const tk::Widget& w : screen.children().at(0).children()) {
        if (tk::call("winfo", "class", w).str() == "TEntry") search = w;
    }
    benchdata::TableFloor table_floor(screen.tree);
    benchdata::ProductsListing query("");
    tk::call("focus", "-force", search);
    tk::update();

    const bool other_rows_before = state.range(1) != 0;
    benchdata::time_against_floor(
        state,
        [&] {
            tk::call("event", "generate", search, "<KeyRelease>", "-keysym", "Shift_L");
            tk::update_idletasks();  // the redraw the owner waits for
        },
        [&] {
            benchmark::DoNotOptimize(query.run());
            table_floor.refill();
        },
        [&] {
            if (other_rows_before) benchdata::fill_with_other_rows(screen.tree, table_floor.rows());
        });
    if (screen._row_ids.size() != table_floor.rows()) state.SkipWithError("the screen and the floor list different rows");
    state.counters["rows"] = static_cast<double>(table_floor.rows());
    screen.destroy();
    tk::update();
}

// One transaction of bare statements on the program's connection, committed: the floor
// of a write that stores the same rows.
class BareWrite {
public:
    explicit BareWrite(std::vector<std::string> sqls) {
        for (const std::string& sql : sqls) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(handle(), sql.c_str(), -1, &stmt, nullptr);
            stmts_.push_back(stmt);
        }
    }
    ~BareWrite() {
        for (sqlite3_stmt* stmt : stmts_) sqlite3_finalize(stmt);
    }
    // Binds texts and numbers in order (a text for each std::string, a real otherwise) and
    // runs every statement, in one transaction.
    template <class Bind>
    void run(Bind&& bind) {
        auto lock = db::unit_of_work();
        sqlite3_exec(handle(), "BEGIN", nullptr, nullptr, nullptr);
        for (std::size_t i = 0; i < stmts_.size(); ++i) {
            bind(i, stmts_[i]);
            sqlite3_step(stmts_[i]);
            sqlite3_reset(stmts_[i]);
        }
        sqlite3_exec(handle(), "COMMIT", nullptr, nullptr, nullptr);
    }

private:
    static sqlite3* handle() { return db::get_connection().handle(); }
    std::vector<sqlite3_stmt*> stmts_;
};

void bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
    sqlite3_bind_text(stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The owner's view: one product in the list (searched by its barcode), so that what is
// measured is the write and its own reload, not the reload of the whole list.
app::ui::InventoryScreen& narrowed_screen(std::unique_ptr<app::ui::InventoryScreen>& screen,
                                          const std::string& barcode) {
    screen = std::make_unique<app::ui::InventoryScreen>(tk::root());
    screen->pack({{"-fill", "both"}, {"-expand", true}});
    screen->search_var.set(barcode);
    screen->_refresh();
    tk::update();
    return *screen;
}

tk::Widget find_window(const std::string& title) {
    for (const std::string& child : tk::call("winfo", "children", ".").strings()) {
        for (const std::string& w : tk::call("winfo", "children", child).strings()) {
            if (tk::call("winfo", "toplevel", w).str() == w && tk::call("wm", "title", w).str() == title)
                return tk::Widget(w);
        }
    }
    return tk::Widget();
}

// The first widget inside w, depth first, of this class whose option has this value.
tk::Widget find(const tk::Widget& w, const std::string& cls, const std::string& option = "",
                const std::string& value = "") {
    for (const tk::Widget& child : w.children()) {
        if (tk::call("winfo", "class", child).str() == cls && (option.empty() || child.cget(option).str() == value))
            return child;
        tk::Widget found = find(child, cls, option, value);
        if (!found.is_null()) return found;
    }
    return tk::Widget();
}

// One write made from the screen, timed beside its floor: prepare() (not timed) opens and
// fills the dialog and returns its window; act(window) is timed with the redraw, and must
// close the window; then the floor's write and the list's reload alone, each timed apart.
template <class Prepare, class Act, class Floor>
void write_side_by_side(benchmark::State& state, app::ui::InventoryScreen& screen, Prepare&& prepare, Act&& act,
                        Floor&& floor) {
    SideBySide times;
    for (auto _ : state) {
        state.PauseTiming();
        tk::Widget window = prepare();
        tk::update();
        state.ResumeTiming();

        times.ours.start();
        act(window);
        tk::update_idletasks();
        times.ours.stop();

        state.PauseTiming();
        if (window.exists()) {
            state.ResumeTiming();
            state.SkipWithError("the dialog did not close");
            break;
        }
        times.floor.start();
        floor();
        times.floor.stop();
        time_reload(screen, times.reload);
        state.ResumeTiming();
    }
    times.report(state);
    state.counters["products"] = static_cast<double>(state.range(0));
}

constexpr const char* BENCH_NAME = "Bench Product";
// What the form's seven fields are filled with; the barcode matches no listed product.
const std::vector<std::string> FORM_TEXTS = {BENCH_NAME, "2000000000001", "pcs", "40.5", "55", "12", "3"};

// Save in the "New Product" form with every field filled: the checks, the insert and its
// commit, the list's reload, the form closed. Opening and filling the form is not timed.
void BM_product_form_save(benchmark::State& state) {
    if (!benchdata::start_tk(state)) return;
    Session session(benchdata::catalogues(), state.range(0), benchdata::generate_catalogue);
    std::unique_ptr<app::ui::InventoryScreen> screen;
    narrowed_screen(screen, session.store().barcodes.at(1));
    BareWrite floor({"INSERT INTO products (id, category_id, name, barcode, unit, cost_price, sell_price, stock_qty, "
                     "low_stock_threshold, is_active, updated_at, dirty) VALUES (?, NULL, ?, ?, ?, ?, ?, ?, ?, 1, ?, 1)"});

    write_side_by_side(
        state, *screen,
        [&] {
            screen->_add_product();
            tk::update();
            tk::Widget form = find_window("New Product");
            tk::Widget grid = find(form, "TFrame", "-padding", "16");
            for (std::size_t i = 0; i < FORM_TEXTS.size(); ++i) {
                tk::Widget entry(tk::call("grid", "slaves", grid, "-row", static_cast<long long>(2 * i + 1)).str());
                entry.call("delete", 0, "end");
                entry.call("insert", 0, FORM_TEXTS[i]);
            }
            return form;
        },
        [](const tk::Widget& form) { find(form, "TButton", "-text", "Save").call("invoke"); },
        [&] {
            floor.run([&](std::size_t, sqlite3_stmt* stmt) {
                bind_text(stmt, 1, app::utils::new_id());
                bind_text(stmt, 2, BENCH_NAME);
                bind_text(stmt, 3, FORM_TEXTS[1]);
                bind_text(stmt, 4, "pcs");
                sqlite3_bind_double(stmt, 5, 40.5);
                sqlite3_bind_double(stmt, 6, 55);
                sqlite3_bind_double(stmt, 7, 12);
                sqlite3_bind_double(stmt, 8, 3);
                bind_text(stmt, 9, app::utils::now_iso());
            });
        });
    screen.reset();
    tk::update();
    // The catalogue goes back to what other benchmarks expect.
    auto lock = db::unit_of_work();
    db::get_connection().execute("DELETE FROM products WHERE name = ?", {BENCH_NAME});
    db::get_connection().commit();
}

// One stock adjustment as the owner makes it: Adjust Stock on the selected row, "-1" typed
// into the prompt and Return: the stock change and its movement in one commit, and the
// list's reload. Everything up to the Return is not timed.
void BM_stock_adjustment(benchmark::State& state) {
    if (!benchdata::start_tk(state)) return;
    Session session(benchdata::catalogues(), state.range(0), benchdata::generate_catalogue);
    const std::string product_id = session.store().product_ids.at(1);  // every 50th, the 0th among them, is inactive
    const std::string barcode = session.store().barcodes.at(1);
    const db::Row before = [&] {
        auto lock = db::unit_of_work();
        return db::get_connection().execute("SELECT * FROM products WHERE id = ?", {product_id}).at(0);
    }();
    std::unique_ptr<app::ui::InventoryScreen> screen;
    narrowed_screen(screen, barcode);
    BareWrite floor({"UPDATE products SET stock_qty = stock_qty + ?, updated_at = ?, dirty = 1 WHERE id = ?",
                     "INSERT INTO stock_movements (id, product_id, type, qty, reason, reference, created_at, synced) "
                     "VALUES (?, ?, 'ADJUSTMENT', 1.0, 'manual adjustment', NULL, ?, 0)"});

    write_side_by_side(
        state, *screen,
        [&] {
            screen->tree.call("selection", "set", screen->tree.call("children", ""));
            screen->_adjust_stock();
            tk::update();
            tk::Widget prompt = find_window("Adjust Stock");
            tk::Widget entry = find(prompt, "TEntry");
            entry.call("insert", 0, "-1");
            tk::call("focus", "-force", entry);
            return prompt;
        },
        [](const tk::Widget& prompt) {
            tk::call("event", "generate", find(prompt, "TEntry"), "<KeyPress>", "-keysym", "Return");
        },
        [&] {
            floor.run([&](std::size_t i, sqlite3_stmt* stmt) {
                if (i == 0) {
                    sqlite3_bind_double(stmt, 1, -1.0);
                    bind_text(stmt, 2, app::utils::now_iso());
                    bind_text(stmt, 3, product_id);
                } else {
                    bind_text(stmt, 1, app::utils::new_id());
                    bind_text(stmt, 2, product_id);
                    bind_text(stmt, 3, app::utils::now_iso());
                }
            });
        });
    screen.reset();
    tk::update();
    auto lock = db::unit_of_work();
    db::get_connection().execute("DELETE FROM stock_movements WHERE product_id = ?", {product_id});
    db::get_connection().execute("UPDATE products SET stock_qty = ?, updated_at = ?, dirty = ? WHERE id = ?",
                                 {before["stock_qty"], before["updated_at"], before["dirty"], product_id});
    db::get_connection().commit();
}

BENCHMARK(BM_inventory_key_release_all_listed)
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->ArgNames({"products", "other_rows_before"})
    ->MinTime(2.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inventory_key_release_all_listed)
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->ArgNames({"products", "other_rows_before"})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_product_form_save)->Arg(100'000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_adjustment)->Arg(100'000)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
