#pragma once
// Tk for the benchmarks that drive real widgets: one interpreter with the program's theme
// on a main window of the program's size, started by the first benchmark that needs it;
// and the toolkit's floor of a table refill.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "app/ui/tk/tk.h"

namespace benchdata {

// Starts Tk once; false, with the benchmark skipped and the reason given, without a display.
bool start_tk(benchmark::State& state);

// Fills tree with count rows of texts no screen shows, through the program's refill path,
// so that the next refill finds none of its rows among the last refill's: the refill of
// a table whose rows all changed.
void fill_with_other_rows(const app::ui::tk::Widget& tree, std::size_t count);

// The toolkit's floor of a table refill: a plain Tcl procedure, in the same interpreter,
// that deletes every row of a treeview and inserts the rows a screen's table holds now
// (the same values, and the same tags where the table has any) into a copy of that table,
// then lets it draw. The copy has the table's columns, headings, widths, tags and drawn
// size, in a window of its own beside the screen.
class TableFloor {
public:
    explicit TableFloor(const app::ui::tk::Widget& tree);
    ~TableFloor();
    TableFloor(const TableFloor&) = delete;
    TableFloor& operator=(const TableFloor&) = delete;

    // The refill and its redraw.
    void refill() const;
    std::size_t rows() const { return rows_; }

private:
    app::ui::tk::OwnedWidget window_;
    app::ui::tk::Widget tree_;
    app::ui::tk::Obj rows_obj_;
    std::size_t rows_ = 0;
    bool tagged_ = false;
};

}  // namespace benchdata
