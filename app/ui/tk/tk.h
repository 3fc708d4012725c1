#pragma once
// The program's one door to Tcl/Tk 8.6: a single interpreter with Tk loaded on the main
// thread, widget handles by path name, and Tk commands called word by word as Tcl objects.
// No Tcl script is ever built from data: a product named "[exec rm -rf ~]" is one word and
// shows as text.
//
// Rules the layer keeps for everyone above it:
// - Only the UI thread (the one that called init()) touches Tk. Another thread hands work
//   back with post(), which is the one function here that is safe to call from any thread.
// - C++ callbacks (button commands, bindings, variable traces, timers, posted calls) run
//   guarded: an exception that escapes one ends that handler only; its text goes to stderr
//   and the event loop goes on. A Tcl error in an event handler goes to stderr too (Tk's
//   error dialog is replaced). No dialog is ever shown for either.
// - Text is standard UTF-8 on this side of the layer. Tcl 8.6 here holds a character
//   beyond U+FFFF as a surrogate pair and NUL as C0 80: every text handed to Tcl (Obj,
//   list, Var::set, table cells, message boxes) is turned into that form, and every text
//   read from it (str(), strings(), Var::get, results, callback arguments, error texts)
//   back into standard UTF-8. Half a pair, which is no character, reads as U+FFFD.
// - Bindings call a fixed command and pass no event data through "%" substitution; a
//   handler that needs to know more asks the widgets (selection, focus, contents).
// - A callback belongs to a widget and is deleted with it, so rebuilding rows or opening
//   a dialog again leaks nothing.
// - A handler that runs the event loop (a message box waits in one; update) may find, once
//   that returns, its window closed meanwhile, by the user or with the main window. Its
//   object is still there (see own()), but its widgets are not: it checks that its window
//   exists before it touches one again, and if not, returns without a word.
//
// How a screen uses it (every screen is a class over a ttk::frame; the options read like
// the widget tables the screens are drawn from):
//
//   namespace tk = app::ui::tk;
//
//   class CustomerScreen : public tk::OwnedWidget {      // destroyed with the object
//   public:
//       explicit CustomerScreen(const tk::Widget& parent)
//           : tk::OwnedWidget(tk::Frame(parent, {{"-padding", 12}})) { _build(); }
//       void _refresh() {
//           tk::TableRefill table(_tree);
//           for (const auto& row : customers::list_customers(_search_var.get())) {
//               table.cell(row["name"].as_text());
//               table.cell(row["phone"].as_optional_text().value_or(""));
//               table.insert();
//           }
//       }
//   private:
//       void _build() {
//           columnconfigure(0, {{"-weight", 1}});
//           auto search = tk::Entry(*this, {{"-textvariable", _search_var},
//                                           {"-font", tk::font(FONT_FAMILY, 11)}});
//           search.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}, {"-ipady", 4}});
//           search.bind("<KeyRelease>", [this] { _refresh(); });
//           tk::Button(*this, {{"-text", "Add"}, {"-style", "Brand.TButton"},
//                              {"-command", [this] { _add(); }}})
//               .grid({{"-row", 0}, {"-column", 1}, {"-padx", {8, 0}}});
//           _tree = tk::Treeview(*this, {{"-columns", tk::list({"name", "phone"})},
//                                        {"-show", "headings"}});
//           _tree.grid({{"-row", 1}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "nsew"}});
//           _refresh();
//       }
//       void _add();
//       tk::Var _search_var;
//       tk::Widget _tree;
//   };
//
// A dialog lives as long as its window, not as long as a C++ variable: its class holds
// the window made by dialog_window() and hands itself to that window with own():
//
//   void CustomerFormDialog::open(const tk::Widget& opener, OnSaved on_saved) {
//       auto dialog = std::make_shared<CustomerFormDialog>(opener, std::move(on_saved));
//       dialog->_window.own(dialog);          // released when the user closes it
//   }
//   CustomerFormDialog::CustomerFormDialog(const tk::Widget& opener, OnSaved on_saved)
//       : _window(tk::dialog_window(opener, "New Customer", "420x260")), ... { _build(); }
//
// If _build throws, _window (a tk::OwnedWidget) takes the half-built window down with it.
#include <tcl.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/errors.h"

namespace app::ui::tk {

// An error reported by Tcl/Tk (a bad option, an unknown column, no display).
struct TclError : Error {
    using Error::Error;
};

class Widget;
class Var;

// One Tcl value (a word of a command, a result), reference-counted. UI thread only.
class Obj {
public:
    Obj();  // the empty string
    Obj(const char* text);
    Obj(const std::string& text);
    Obj(std::string_view text);
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    Obj(T number) : Obj(static_cast<long long>(number), WideTag{}) {}
    // Exactly bool: a pointer (or a captureless lambda) must not pass for a flag.
    template <class T>
        requires std::is_same_v<T, bool>
    Obj(T flag) : Obj(flag ? 1LL : 0LL, WideTag{}) {}
    Obj(double number);
    // A Tcl list of the items: {"-padx", {0, 12}} gives the list "0 12".
    Obj(std::initializer_list<Obj> items);
    Obj(const Widget& widget);  // its path name
    Obj(const Var& var);        // its variable name
    // Takes a new reference to an object Tcl gave us.
    explicit Obj(Tcl_Obj* obj);

    Obj(const Obj& other);
    Obj(Obj&& other) noexcept;
    Obj& operator=(Obj other) noexcept;
    ~Obj();

    // The Tcl object itself: its bytes are in Tcl's form, not the program's.
    Tcl_Obj* get() const { return obj_; }
    // The value as text, in standard UTF-8.
    std::string str() const;
    // Strict conversions: anything but the exact form raises TclError.
    long long to_int() const;
    double to_double() const;
    bool to_bool() const;
    // The value read as a Tcl list.
    std::vector<Obj> items() const;
    std::vector<std::string> strings() const;

private:
    struct WideTag {};
    Obj(long long number, WideTag);
    Tcl_Obj* obj_;
};

Obj list(std::initializer_list<Obj> items);
Obj list(const std::vector<Obj>& items);
Obj list(const std::vector<std::string>& items);
// A font description: (family, size) or (family, size, "bold").
Obj font(const std::string& family, int size, const std::string& style = "");

using Handler = std::function<void()>;
// A handler Tk calls with words of its own (a scrollbar's "moveto 0.5", a "%D" delta).
using ArgsHandler = std::function<void(const std::vector<Obj>& args)>;

// The value of one widget option: any Tcl value, or a C++ callback, which is registered
// as a command of the widget (for "-command" and the like).
class OptionValue {
public:
    OptionValue() = default;
    template <class T>
        requires std::is_constructible_v<Obj, T&&>
    OptionValue(T&& value) : value_(std::forward<T>(value)) {}
    OptionValue(std::initializer_list<Obj> items) : value_(items) {}
    template <class F>
        requires(std::is_invocable_v<F&> && !std::is_constructible_v<Obj, F &&>)
    OptionValue(F&& callback) : callback_(std::forward<F>(callback)) {}

    const Obj& value() const { return value_; }
    const Handler& callback() const { return callback_; }

private:
    Obj value_;
    Handler callback_;
};

struct Option {
    std::string name;
    OptionValue value;
};
using Options = std::vector<Option>;

// --- the interpreter

// Creates the interpreter and loads Tk, once per process; later calls do nothing.
// Raises TclError when Tk cannot start (no display).
void init(const char* argv0 = nullptr);
// The interpreter (init() first).
Tcl_Interp* interp();
// True on the thread that called init().
bool on_ui_thread();
// True while the main window exists.
bool alive();
// Runs the event loop until the main window is destroyed.
void mainloop();
// Processes every pending event ("update"), or only the idle work.
void update();
void update_idletasks();

// Calls one Tcl command, one word per argument, and returns its result.
Obj eval(const std::vector<Obj>& words);
template <class... Words>
Obj call(const Words&... words) {
    return eval(std::vector<Obj>{Obj(words)...});
}

// --- widgets

// A widget known by its path name. Copying copies the handle, not the widget.
class Widget {
public:
    Widget() = default;
    explicit Widget(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    bool is_null() const { return path_.empty(); }
    bool operator==(const Widget& other) const { return path_ == other.path_; }

    // "path word word ...": the widget's own subcommands (insert, selection, state, ...).
    template <class... Words>
    Obj call(const Words&... words) const {
        return eval(std::vector<Obj>{Obj(path_), Obj(words)...});
    }
    const Widget& configure(const Options& options) const;
    Obj cget(const std::string& option) const;
    const Widget& pack(const Options& options = {}) const;
    const Widget& grid(const Options& options = {}) const;
    const Widget& columnconfigure(int index, const Options& options) const;
    const Widget& rowconfigure(int index, const Options& options) const;
    // Binds a sequence on this widget to handler; binding the same sequence again replaces it.
    const Widget& bind(const std::string& sequence, Handler handler) const;
    void focus() const;
    bool exists() const;
    void destroy() const;
    std::vector<Widget> children() const;
    // Keeps object alive until this widget is destroyed; it is released once no C++
    // handler is running any more: the one that destroyed the widget, and any that was
    // waiting in a message box while the widget went, have returned.
    void own(std::shared_ptr<void> object) const;
    // Runs hook when this widget is destroyed (errors in it are ignored: it is clean-up).
    void on_destroy(Handler hook) const;

private:
    std::string path_;
};

// A widget that is destroyed with this object (if it still exists then). Move-only.
class OwnedWidget : public Widget {
public:
    OwnedWidget() = default;
    explicit OwnedWidget(const Widget& widget) : Widget(widget) {}
    OwnedWidget(OwnedWidget&& other) noexcept;
    OwnedWidget& operator=(OwnedWidget&& other) noexcept;
    OwnedWidget(const OwnedWidget&) = delete;
    OwnedWidget& operator=(const OwnedWidget&) = delete;
    ~OwnedWidget();

private:
    void release() noexcept;
};

Widget root();  // ".", the main window

// Makes a widget of the given Tk class ("ttk::labelframe", "text", ...) inside parent,
// with a fresh path name.
Widget create(const std::string& type, const Widget& parent, const Options& options = {});
// ttk widgets
Widget Frame(const Widget& parent, const Options& options = {});
Widget Label(const Widget& parent, const Options& options = {});
Widget Button(const Widget& parent, const Options& options = {});
Widget Entry(const Widget& parent, const Options& options = {});
Widget Combobox(const Widget& parent, const Options& options = {});
Widget Treeview(const Widget& parent, const Options& options = {});
Widget Scrollbar(const Widget& parent, const Options& options = {});
Widget Notebook(const Widget& parent, const Options& options = {});
Widget Separator(const Widget& parent, const Options& options = {});
// classic Tk widgets
Widget Canvas(const Widget& parent, const Options& options = {});
Widget Toplevel(const Widget& parent, const Options& options = {});

// The window of a modal dialog, made in the order every dialog shares: a top-level child
// of opener, its title, its size, transient for the opener's window, then the input grab.
// X refuses a grab on a window that is not viewable yet, so the grab is taken as soon as
// the window is mapped (when the event loop next runs). The keyboard comes with it: once
// mapped, the window takes the keyboard focus, which goes to the widget the dialog's build
// focused, else to the window itself, wherever the pointer is; when the window closes, the
// focus goes back to the widget that had it when the dialog opened, if that still exists
// and the focus has not moved on out of the dialog meanwhile.
OwnedWidget dialog_window(const Widget& opener, const std::string& title, const std::string& geometry);

// --- tables

// The -values of one table row inserted on its own (a cart of a few lines): its cells,
// each on one line (one_line) and otherwise exactly as given.
Obj row_values(const std::vector<std::string>& cells);

// Refills the rows of a treeview in one pass: each new row is given cell by cell, in
// column order, and inserted at the end; the rows the tree held before are all gone once
// the refill is over (the object goes out of scope), however it ends. A cell is text shown
// on one line (one_line) and otherwise exactly as given ("[exec rm -rf ~]" too). Every
// table that lists thousands of rows fills through here, at the pace of a plain Tcl loop
// inserting ready rows:
// - the words of the tree's insert command are made once and reused for every row;
// - a row whose cells are the same as a row's of the tree's last refill takes the Tcl
//   list made for that row (with the text Tk keeps of it) instead of a new one; a new
//   row's cell takes the value of a cell made lately with the same text (a price, a unit);
// - the old rows go a few at a time just before new ones come, so that what they free is
//   taken again at once, from memory still in the processor's cache.
//
//   {
//       tk::TableRefill table(tree);
//       const tk::Obj low = tk::list({"low_stock"});       // one tag list for every row
//       utils::NumberText text;                            // cells formatted in place
//       for (const db::Row& row : products::list_products(search)) {
//           table.cell(row["name"].as_text());
//           table.cell(utils::fixed2(row["sell_price"].as_number(), text));
//           _row_ids.emplace(is_low(row) ? table.insert(low) : table.insert(), row["id"].as_text());
//       }
//   }  // the tree holds these rows only
//
// An error while the rows are made ends the refill there: the rows inserted so far stay,
// the old ones go. A tree has one refill at a time.
class TableRefill {
public:
    explicit TableRefill(const Widget& tree);
    ~TableRefill();
    TableRefill(const TableRefill&) = delete;
    TableRefill& operator=(const TableRefill&) = delete;

    // The next cell of the row being built.
    void cell(std::string_view text);
    // Inserts the row built so far at the end of the tree, without tags or with these
    // (a list of tag names), and returns the item id the tree made for it. Raises
    // ValueError, inserting nothing, unless the row has one cell per column of the tree.
    std::string insert();
    std::string insert(const Obj& tags);

    struct State;  // opaque

private:
    std::unique_ptr<State> state_;
};

// --- callbacks

// Registers fn as a new Tcl command owned by owner (deleted with it); returns its name.
std::string command(const Widget& owner, ArgsHandler fn);
std::string command(const Widget& owner, Handler fn);

// Binds sequence on a binding tag ("all", a class) to a fixed script; an empty script
// removes the binding. The script must be fixed text, never data.
void bind_tag(const std::string& tag, const std::string& sequence, const std::string& script);
std::string bound_script(const std::string& tag, const std::string& sequence);

// A Tcl string variable, for "-textvariable" and the like. Copies share the variable;
// it is unset when the last copy goes (so a handler of on_write must not hold a copy of
// its own variable: capture the object that owns it instead).
class Var {
public:
    explicit Var(const std::string& initial = "");
    const std::string& name() const;
    std::string get() const;
    void set(const std::string& value) const;
    // Calls handler after every write of the variable (by a widget or by set()).
    void on_write(Handler handler) const;

    struct State;  // opaque

private:
    std::shared_ptr<State> state_;
};

// A pending after() call.
struct Timer {
    std::uint64_t id = 0;
};
// Calls fn once on the UI thread after ms milliseconds, unless owner is destroyed first.
Timer after(int ms, Handler fn, const Widget& owner = root());
// Calls fn once when the event loop is next idle ("after idle"): after the event being
// handled, and every event already queued, is over. Dropped when owner goes first.
Timer after_idle(Handler fn, const Widget& owner = root());
void after_cancel(Timer timer);

// From any thread: runs fn on the UI thread as soon as its event loop runs. The call is
// dropped silently when owner (by default the main window) no longer exists by then.
// fn must carry plain C++ data only: Tcl objects belong to the thread that made them.
void post(Handler fn);
void post(const Widget& owner, Handler fn);

// --- message boxes (modal, without an owner window)

// tk_messageBox with these options; returns the button chosen ("ok", "yes", "no", ...).
// Tk's box wraps its message at a fixed width but grows as tall as the message: a
// message that, laid out as the box lays it out, would be taller than half the screen
// is cut in its middle as fit_wrapped_text cuts it, so that the box and its buttons stay
// on the screen. A message that fits is shown as it is.
std::string message_box(const std::string& icon, const std::string& type, const std::string& title,
                        const std::string& message);
void show_info(const std::string& title, const std::string& message);
void show_warning(const std::string& title, const std::string& message);
void show_error(const std::string& title, const std::string& message);
bool ask_yes_no(const std::string& title, const std::string& message);

// --- texts of any length
// X refuses a window taller or wider than 32,767 pixels, and a label asks for the size of
// its text. A text from data (a stored name, an error from a server or the system) is
// kept to a bounded size: a label on one line asks for a fixed width and is cut at its
// edge (styles.h, clipped_label); one that wraps is given its text through here.

// Tk starts a new line at each "\n" of a label's text or a table cell's, and draws the
// lines of a cell over the rows below it; "\r" is a line break in the texts that come to
// us (a server's answer, a pasted code, a file written elsewhere). A text kept to one
// line shows each line break as a space: "\r\n" is one break, a lone "\r" or "\n" one
// each. Table cells (TableRefill, row_values) and clipped labels show their texts so.
std::string one_line(std::string_view text);

// Gives label (a ttk label with -wraplength) text, or, where text would take more than
// max_lines lines, its beginning and its end, as much of both (half and half) as
// max_lines hold, with "…" between them. Returns the text the label shows.
std::string fit_wrapped_text(const Widget& label, const std::string& text, int max_lines);

}  // namespace app::ui::tk
