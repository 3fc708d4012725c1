/*
 * Starts one Tk interpreter shared by every benchmark that drives widgets, and builds TableFloor,
 * a bare copy of a screen's treeview whose refill is a single Tcl procedure call, as the baseline
 * for timing the program's own table refills. start_tk keeps its outcome in function statics, so
 * initialisation is tried at most once per process and any failure is reported again to each later
 * caller. TableFloor's constructor defines the refill procedures, copies the source table's
 * layout, tags and current rows, and caches those rows as one Tcl list. refill only calls a
 * procedure with that list. The destructor removes the copy's window.
 */
#include "bench/tk_session.h"

#include <exception>
#include <string>
#include <vector>

#include "app/ui/styles.h"

namespace benchdata {

namespace tk = app::ui::tk;

bool start_tk(benchmark::State& state) {
    // The two statics give three states: not tried, started, failed. Once failure holds a message
    // no further tk::init is attempted, so a machine without a display pays for one failed start.
    static bool started = false;
    static std::string failure;
    if (!started && failure.empty()) {
        try {
            tk::init();
            app::ui::apply_theme(tk::root());
            tk::call("wm", "geometry", tk::root(), "1100x700");
            started = true;
        } catch (const std::exception& e) {
            failure = std::string("Tk cannot start: ") + e.what();
        }
    }
    // Every benchmark that asks after a failed start is skipped with the same text, "Tk cannot
    // start: " followed by the exception's message.
    if (!started) state.SkipWithError(failure.c_str());
    return started;
}

void fill_with_other_rows(const tk::Widget& tree, std::size_t count) {
    // One cell per column of the tree's -columns list. Row i carries "other i" in every cell,
    // which no real row holds, so the next refill matches none of these rows.
    const std::size_t columns = tree.cget("-columns").items().size();
    tk::TableRefill table(tree);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t c = 0; c < columns; ++c) table.cell("other " + std::to_string(i));
        table.insert();
    }
}

namespace {

// One proc with the tags, one without: a table that sets no tags is filled without them.
const char* const REFILL_TAGGED =
    "$tree delete [$tree children {}]\n"
    "foreach row $rows { $tree insert {} end -values [lindex $row 0] -tags [lindex $row 1] }\n"
    "update idletasks";
const char* const REFILL_PLAIN =
    "$tree delete [$tree children {}]\n"
    "foreach row $rows { $tree insert {} end -values [lindex $row 0] }\n"
    "update idletasks";

// Copies the options of one column, heading or tag whose values are set.
void copy_options(const tk::Widget& from, const tk::Widget& to, const char* what, const tk::Obj& id,
                  const std::vector<std::string>& names) {
    // An option that reads back empty is left at the copy's default instead of being set to an
    // empty value.
    for (const std::string& name : names) {
        tk::Obj value = from.call(what, id, name);
        if (!value.str().empty()) to.call(what, id, name, value);
    }
}

}  // namespace

TableFloor::TableFloor(const tk::Widget& tree) {
    // `proc` replaces a procedure of the same name, so each TableFloor redefines both procedures
    // harmlessly and all floors share them.
    tk::call("proc", "::bench_refill_tagged", "tree rows", REFILL_TAGGED);
    tk::call("proc", "::bench_refill_plain", "tree rows", REFILL_PLAIN);
    tk::update();
    // The update just before lets the source tree be laid out, so winfo reports its drawn size
    // rather than that of a widget not yet mapped.
    const long long width = tk::call("winfo", "width", tree).to_int();
    const long long height = tk::call("winfo", "height", tree).to_int();
    window_ = tk::OwnedWidget(tk::Toplevel(tk::root()));
    tk::call("wm", "geometry", window_, std::to_string(width) + "x" + std::to_string(height) + "+100+100");
    auto frame = tk::Frame(window_, {{"-width", width}, {"-height", height}});
    frame.pack({{"-fill", "both"}, {"-expand", true}});
    // With propagation off, the frame keeps the source's width and height instead of shrinking to
    // the treeview's requested size, so the copy draws the same area.
    tk::call("pack", "propagate", frame, 0);
    tree_ = tk::Treeview(frame, {{"-columns", tree.cget("-columns")},
                                 {"-show", tree.cget("-show")},
                                 {"-selectmode", tree.cget("-selectmode")},
                                 {"-height", tree.cget("-height")}});
    tree_.pack({{"-fill", "both"}, {"-expand", true}});
    for (const tk::Obj& column : tree.cget("-columns").items()) {
        copy_options(tree, tree_, "heading", column, {"-text", "-anchor"});
        copy_options(tree, tree_, "column", column, {"-width", "-minwidth", "-stretch", "-anchor"});
    }
    for (const tk::Obj& tag : tree.call("tag", "names").items()) {
        for (const char* option : {"-foreground", "-background", "-font"}) {
            tk::Obj value = tree.call("tag", "configure", tag, option);
            if (!value.str().empty()) tree_.call("tag", "configure", tag, option, value);
        }
    }
    std::vector<tk::Obj> rows;
    // Each row becomes a two-element list {values tags}, matching the `lindex $row 0` and `lindex
    // $row 1` in the refill procedures. A single tagged row makes the whole copy use the tagged
    // procedure.
    for (const tk::Obj& item : tree.call("children", "").items()) {
        tk::Obj tags = tree.call("item", item, "-tags");
        if (!tags.items().empty()) tagged_ = true;
        rows.push_back(tk::list({tree.call("item", item, "-values"), tags}));
    }
    rows_ = rows.size();
    // The list is built once here, so every timed refill passes the same Tcl object and no row
    // conversion from C++ is counted.
    rows_obj_ = tk::list(rows);
    // Lets the copy draw once before the first timed refill.
    tk::update();
}

TableFloor::~TableFloor() {
    window_.destroy();
    // Processes the window's destruction before the next benchmark touches Tk.
    tk::update();
}

void TableFloor::refill() const {
    // A table with no tags anywhere is refilled without `-tags`, matching what the program's
    // refill of such a table would do.
    tk::call(tagged_ ? "::bench_refill_tagged" : "::bench_refill_plain", tree_, rows_obj_);
}

}  // namespace benchdata
