#include "app/ui/tk/tk.h"

#include <tk.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <unordered_map>
#include <utility>

namespace app::ui::tk {

namespace {

// Everything the layer keeps. Touched on the UI thread only, except ui_thread and
// initialised, which post() reads from any thread.
struct WidgetRecord {
    std::map<std::string, std::string> keyed_commands;  // "-command", "bind <Return>", ...
    std::vector<std::string> commands;
    std::vector<std::shared_ptr<void>> owned;
    std::vector<Handler> on_destroy;
};

struct TimerRecord {
    Handler fn;
    std::string owner;
    Tcl_TimerToken token = nullptr;  // none for an idle call
};

Tcl_Interp* g_interp = nullptr;
std::atomic<bool> g_initialised{false};
Tcl_ThreadId g_ui_thread = nullptr;
std::unordered_map<std::string, WidgetRecord> g_widgets;
std::unordered_map<std::uint64_t, TimerRecord> g_timers;
std::uint64_t g_next_id = 0;

const char* const NAMESPACE = "::quorvel";

std::string fresh_name(const char* kind) {
    return std::string(NAMESPACE) + "::" + kind + std::to_string(++g_next_id);
}

void report(const std::string& text) {
    std::fprintf(stderr, "Error in event handler: %s\n", text.c_str());
    std::fflush(stderr);
}

// Runs one handler; whatever escapes it ends that handler only.
template <class F>
void guarded(F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unknown error");
    }
}

// --- C++ handlers while they run
//
// A handler that runs the event loop (a message box waits in one) lets Tk run others,
// and idle work, before it returns: its own window may be closed meanwhile and the
// window's owned objects released. Any handler still on the stack may be a method of one
// of those objects, so while any runs, what a closed window owned is kept here, and let
// go once the outermost handler has returned.
int g_handlers_running = 0;
std::vector<std::shared_ptr<void>> g_kept_owned;

class HandlerRun {
public:
    HandlerRun() { ++g_handlers_running; }
    ~HandlerRun() {
        if (--g_handlers_running > 0) return;
        std::vector<std::shared_ptr<void>> kept;
        kept.swap(g_kept_owned);
        guarded([&] { kept.clear(); });
    }
    HandlerRun(const HandlerRun&) = delete;
    HandlerRun& operator=(const HandlerRun&) = delete;
};

Tcl_Interp* require_interp() {
    if (!g_interp) throw TclError("Tk is not initialised");
    return g_interp;
}

// --- text between the program and Tcl
//
// Tcl 8.6 as built here (TCL_UTF_MAX 3) holds text in a form of its own: a character
// beyond U+FFFF is a surrogate pair, each half a three-byte sequence (ED A0..BF xx), and
// NUL is C0 80. Everything above the layer holds standard UTF-8. Most text is the same in
// both forms and passes as it is; only text that differs goes through Tcl's own "utf-8"
// conversion.

Tcl_Encoding utf8_encoding() {
    static const Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
    return encoding;
}

// True when text is not the same in Tcl's form: it holds NUL or a byte that starts a
// four-byte sequence (F0..F4, or one that starts no sequence at all).
bool differs_in_tcl(std::string_view text) {
    bool differs = false;
    // b - 1 wraps NUL round to FF, so one comparison finds both.
    for (char ch : text) differs |= static_cast<unsigned char>(static_cast<unsigned char>(ch) - 1) >= 0xEF;
    return differs;
}

// True where a surrogate half starts at bytes[i]: ED followed by A0..BF (ED 80..9F starts
// Hangul and other characters, the same in both forms).
bool surrogate_half_at(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]) == 0xED && i + 1 < bytes.size() &&
           static_cast<unsigned char>(bytes[i + 1]) >= 0xA0;
}

// True when Tcl's bytes are not standard UTF-8 as they are: they hold C0 (only ever the
// start of C0 80, NUL) or a surrogate half.
bool differs_in_standard(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) < 0xC0) continue;
        if (static_cast<unsigned char>(bytes[i]) == 0xC0 || surrogate_half_at(bytes, i)) return true;
    }
    return false;
}

// A new Tcl string of text (standard UTF-8), in Tcl's form.
Tcl_Obj* new_text(std::string_view text) {
    if (!differs_in_tcl(text)) return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
    Tcl_DString tcl;
    Tcl_ExternalToUtfDString(utf8_encoding(), text.data(), static_cast<int>(text.size()), &tcl);
    Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&tcl), Tcl_DStringLength(&tcl));
    Tcl_DStringFree(&tcl);
    return obj;
}

// A Tcl value's text as standard UTF-8. Tcl's conversion joins the halves of a pair but
// leaves a half without its partner as it was, three bytes that are no UTF-8 (the store
// would take them, a sync would not): it stands for no character, so U+FFFD takes its place.
std::string standard_text(Tcl_Obj* obj) {
    int length = 0;
    const char* bytes = Tcl_GetStringFromObj(obj, &length);
    const std::string_view held(bytes, static_cast<std::size_t>(length));
    if (!differs_in_standard(held)) return std::string(held);
    Tcl_DString external;
    Tcl_UtfToExternalDString(utf8_encoding(), held.data(), length, &external);
    const std::string_view converted(Tcl_DStringValue(&external),
                                     static_cast<std::size_t>(Tcl_DStringLength(&external)));
    std::string text;
    text.reserve(converted.size());
    for (std::size_t i = 0; i < converted.size();) {
        if (!surrogate_half_at(converted, i)) {
            text += converted[i++];
            continue;
        }
        text += "\xEF\xBF\xBD";  // U+FFFD
        i += 2;
        if (i < converted.size() && (static_cast<unsigned char>(converted[i]) & 0xC0) == 0x80) ++i;
    }
    Tcl_DStringFree(&external);
    return text;
}

[[noreturn]] void throw_result(Tcl_Interp* in) {
    std::string message = standard_text(Tcl_GetObjResult(in));
    Tcl_ResetResult(in);
    throw TclError(message);
}

// The Tk window of path, or nullptr when it does not exist (or Tk has gone).
Tk_Window window_of(const std::string& path) {
    if (!g_interp) return nullptr;
    Tk_Window main = Tk_MainWindow(g_interp);
    if (!main) {
        Tcl_ResetResult(g_interp);
        return nullptr;
    }
    Tk_Window win = Tk_NameToWindow(g_interp, path.c_str(), main);
    if (!win) Tcl_ResetResult(g_interp);
    return win;
}

bool path_exists(const std::string& path) { return window_of(path) != nullptr; }

// --- per-widget records: what goes when the widget goes

void release_owned(ClientData data) {
    std::unique_ptr<std::vector<std::shared_ptr<void>>> owned(static_cast<std::vector<std::shared_ptr<void>>*>(data));
    if (g_handlers_running > 0) {
        std::move(owned->begin(), owned->end(), std::back_inserter(g_kept_owned));
        return;
    }
    guarded([&] { owned.reset(); });
}

void on_structure_event(ClientData data, XEvent* event) {
    if (event->type != DestroyNotify) return;
    std::string path = Tk_PathName(static_cast<Tk_Window>(data));
    auto it = g_widgets.find(path);
    if (it == g_widgets.end()) return;
    WidgetRecord record = std::move(it->second);
    g_widgets.erase(it);
    for (const auto& [key, name] : record.keyed_commands) Tcl_DeleteCommand(g_interp, name.c_str());
    for (const auto& name : record.commands) Tcl_DeleteCommand(g_interp, name.c_str());
    for (auto& hook : record.on_destroy) {
        try {
            hook();
        } catch (...) {
        }
    }
    // An owned object (a dialog) may be the one whose handler destroyed the widget: let
    // that handler, and any other running, return before the object goes.
    if (!record.owned.empty()) {
        Tcl_DoWhenIdle(release_owned, new std::vector<std::shared_ptr<void>>(std::move(record.owned)));
    }
}

WidgetRecord& record_of(const Widget& owner) {
    auto it = g_widgets.find(owner.path());
    if (it != g_widgets.end()) return it->second;
    Tk_Window win = window_of(owner.path());
    if (!win) throw TclError("bad window path name \"" + owner.path() + "\"");
    Tk_CreateEventHandler(win, StructureNotifyMask, on_structure_event, win);
    return g_widgets[owner.path()];
}

// --- C++ functions as Tcl commands

struct CommandData {
    std::shared_ptr<ArgsHandler> fn;
};

int command_proc(ClientData data, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]) {
    // A handler may destroy its own widget and so delete this very command: hold on to
    // the function until it returns.
    std::shared_ptr<ArgsHandler> fn = static_cast<CommandData*>(data)->fn;
    std::vector<Obj> args;
    args.reserve(objc > 0 ? objc - 1 : 0);
    for (int i = 1; i < objc; ++i) args.emplace_back(objv[i]);
    {
        HandlerRun running;
        guarded([&] { (*fn)(args); });
    }
    // Whatever was let go of once it returned leaves no result behind either.
    Tcl_ResetResult(in);
    return TCL_OK;
}

void command_delete(ClientData data) { delete static_cast<CommandData*>(data); }

std::string create_command(ArgsHandler fn) {
    Tcl_Interp* in = require_interp();
    std::string name = fresh_name("cmd");
    auto* data = new CommandData{std::make_shared<ArgsHandler>(std::move(fn))};
    Tcl_CreateObjCommand(in, name.c_str(), command_proc, data, command_delete);
    return name;
}

// A command owned by owner under key: registering the same key again replaces it.
std::string keyed_command(const Widget& owner, const std::string& key, Handler fn) {
    WidgetRecord& record = record_of(owner);
    std::string name = create_command([fn = std::move(fn)](const std::vector<Obj>&) { fn(); });
    auto [it, inserted] = record.keyed_commands.try_emplace(key, name);
    if (!inserted) {
        Tcl_DeleteCommand(g_interp, it->second.c_str());
        it->second = name;
    }
    return name;
}

// Splits options into the words of a widget command and the callbacks, which need the
// widget to exist before they can be registered as its commands.
void append_options(std::vector<Obj>& words, const Options& options, Options* callbacks) {
    for (const auto& option : options) {
        if (option.value.callback()) {
            callbacks->push_back(option);
        } else {
            words.emplace_back(option.name);
            words.push_back(option.value.value());
        }
    }
}

void apply_callbacks(const Widget& widget, const Options& callbacks) {
    if (callbacks.empty()) return;
    std::vector<Obj> words{Obj(widget.path()), Obj("configure")};
    for (const auto& option : callbacks) {
        words.emplace_back(option.name);
        words.emplace_back(keyed_command(widget, option.name, option.value.callback()));
    }
    eval(words);
}

// --- a dialog's grab and keyboard focus
//
// The grab holds the pointer only: keys go to Tk's focus, which would stay in the window
// behind. Without a window manager the X focus follows the pointer (PointerRoot): Tk then
// holds the focus "implicitly" and drops it when the pointer leaves one of its windows,
// and "focus -force" does not end that hold, since Tk ignores the window system's answer
// to a focus change of its own. So the dialog's window is given the X focus directly:
// keys then reach it wherever the pointer is, and Tk, told by the window system, moves its
// own focus to the widget the dialog's build focused, or to the window itself (where keys
// do nothing) when the build focused none. Tk serves a focus asked for before the window
// was mapped once the widget becomes visible, an event that comes before that answer.

void take_x_focus(Tk_Window win) {
    Display* display = Tk_Display(win);
    Window root = 0, wrapper = 0, *children = nullptr;
    unsigned int count = 0;
    // A top-level's window sits in Tk's wrapper window, the one that takes the X focus.
    if (!XQueryTree(display, Tk_WindowId(win), &root, &wrapper, &children, &count)) return;
    if (children) XFree(children);
    // The window may be unmapped again before the request arrives: X's refusal is no error here.
    Tk_ErrorHandler ignore = Tk_CreateErrorHandler(display, -1, -1, -1, nullptr, nullptr);
    XSetInputFocus(display, wrapper, RevertToParent, CurrentTime);
    Tk_DeleteErrorHandler(ignore);
    XFlush(display);
}

// X refuses a grab on a window that is not viewable, so both wait for the window's map.
void make_modal(Tk_Window win) {
    call("grab", "set", Tk_PathName(win));
    take_x_focus(win);
}

void make_modal_when_viewable(ClientData data, XEvent* event) {
    if (event->type != MapNotify) return;
    auto win = static_cast<Tk_Window>(data);
    guarded([&] {
        if (!call("winfo", "viewable", Tk_PathName(win)).to_bool()) return;
        Tk_DeleteEventHandler(win, StructureNotifyMask, make_modal_when_viewable, data);
        make_modal(win);
    });
}

// When the dialog closes, hands the focus back to the widget that had it when the dialog
// opened (if that still exists), unless the focus has gone elsewhere meanwhile (a widget
// the dialog's callback focused, another dialog).
void give_focus_back_on_close(const Widget& window, const Widget& opener) {
    std::string previous = call("focus").str();
    if (previous.empty()) previous = call("focus", "-lastfor", opener).str();
    window.on_destroy([dialog = window.path(), previous] {
        // Tk has dropped a focus that was inside the dialog by now: none is left.
        std::string now = call("focus").str();
        bool inside = now.empty() || now == dialog || now.starts_with(dialog + ".");
        // Forced: the application has no focus left for Tk to move.
        if (inside && path_exists(previous)) call("focus", "-force", previous);
    });
}

// --- timers and posted calls

void timer_proc(ClientData data) {
    auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    auto node = g_timers.extract(id);
    if (node.empty()) return;
    TimerRecord& timer = node.mapped();
    if (!timer.owner.empty() && !path_exists(timer.owner)) return;
    HandlerRun running;
    guarded(timer.fn);
}

struct PostedCall {
    Tcl_Event header;  // first: Tcl treats the block as a Tcl_Event
    Handler* fn;
    std::string* owner;
};

int posted_call_proc(Tcl_Event* event, int /*flags*/) {
    auto* posted = reinterpret_cast<PostedCall*>(event);
    std::unique_ptr<Handler> fn(posted->fn);
    std::unique_ptr<std::string> owner(posted->owner);
    if (path_exists(*owner)) {
        HandlerRun running;
        guarded(*fn);
    }
    return 1;  // handled: Tcl frees the event
}

// "exists path": 1 while the window exists, else 0, also once Tk has no main window left
// (where "winfo exists" is an error).
int exists_proc(ClientData, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]) {
    const bool exists = objc == 2 && path_exists(Tcl_GetString(objv[1]));
    Tcl_SetObjResult(in, Tcl_NewBooleanObj(exists));
    return TCL_OK;
}

const std::string EXISTS_COMMAND = std::string(NAMESPACE) + "::exists";

// --- the interpreter's own error report, in place of Tk's dialog

int bgerror_proc(ClientData, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]) {
    std::string text = objc > 1 ? standard_text(objv[1]) : "unknown error";
    if (objc > 2) {
        Tcl_Obj* key = Tcl_NewStringObj("-errorinfo", -1);
        Tcl_IncrRefCount(key);
        Tcl_Obj* info = nullptr;
        if (Tcl_DictObjGet(nullptr, objv[2], key, &info) == TCL_OK && info) text = standard_text(info);
        Tcl_DecrRefCount(key);
    }
    report(text);
    Tcl_ResetResult(in);
    return TCL_OK;
}

// --- variables

char* trace_proc(ClientData data, Tcl_Interp*, const char*, const char*, int flags);

}  // namespace

// ---------------------------------------------------------------- Obj

Obj::Obj() : obj_(Tcl_NewObj()) { Tcl_IncrRefCount(obj_); }
Obj::Obj(const char* text) : Obj(std::string_view(text)) {}
Obj::Obj(const std::string& text) : Obj(std::string_view(text)) {}
Obj::Obj(std::string_view text) : obj_(new_text(text)) { Tcl_IncrRefCount(obj_); }
Obj::Obj(long long number, WideTag) : obj_(Tcl_NewWideIntObj(number)) { Tcl_IncrRefCount(obj_); }
Obj::Obj(double number) : obj_(Tcl_NewDoubleObj(number)) { Tcl_IncrRefCount(obj_); }
Obj::Obj(std::initializer_list<Obj> items) : obj_(Tcl_NewListObj(0, nullptr)) {
    Tcl_IncrRefCount(obj_);
    for (const Obj& item : items) Tcl_ListObjAppendElement(nullptr, obj_, item.get());
}
Obj::Obj(const Widget& widget) : Obj(widget.path()) {}
Obj::Obj(const Var& var) : Obj(var.name()) {}
Obj::Obj(Tcl_Obj* obj) : obj_(obj ? obj : Tcl_NewObj()) { Tcl_IncrRefCount(obj_); }
Obj::Obj(const Obj& other) : obj_(other.obj_) { Tcl_IncrRefCount(obj_); }
Obj::Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
Obj& Obj::operator=(Obj other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
}
Obj::~Obj() {
    if (obj_) Tcl_DecrRefCount(obj_);
}

std::string Obj::str() const { return standard_text(obj_); }

long long Obj::to_int() const {
    std::string text = str();
    long long value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    auto [end, error] = std::from_chars(first, last, value);
    if (text.empty() || error != std::errc() || end != last) throw TclError("expected integer but got \"" + text + "\"");
    return value;
}

double Obj::to_double() const {
    double value = 0;
    if (Tcl_GetDoubleFromObj(nullptr, obj_, &value) != TCL_OK) {
        throw TclError("expected floating-point number but got \"" + str() + "\"");
    }
    return value;
}

bool Obj::to_bool() const {
    int value = 0;
    if (Tcl_GetBooleanFromObj(nullptr, obj_, &value) != TCL_OK) {
        throw TclError("expected boolean value but got \"" + str() + "\"");
    }
    return value != 0;
}

std::vector<Obj> Obj::items() const {
    int count = 0;
    Tcl_Obj** elements = nullptr;
    if (Tcl_ListObjGetElements(nullptr, obj_, &count, &elements) != TCL_OK) {
        throw TclError("not a list: \"" + str() + "\"");
    }
    std::vector<Obj> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.emplace_back(elements[i]);
    return out;
}

std::vector<std::string> Obj::strings() const {
    std::vector<std::string> out;
    for (const Obj& item : items()) out.push_back(item.str());
    return out;
}

Obj list(std::initializer_list<Obj> items) { return Obj(items); }

Obj list(const std::vector<Obj>& items) {
    Obj out(Tcl_NewListObj(0, nullptr));
    for (const Obj& item : items) Tcl_ListObjAppendElement(nullptr, out.get(), item.get());
    return out;
}

Obj list(const std::vector<std::string>& items) {
    Obj out(Tcl_NewListObj(0, nullptr));
    for (const std::string& item : items) {
        Tcl_ListObjAppendElement(nullptr, out.get(), new_text(item));
    }
    return out;
}

namespace {
// Whether one_line would change text. An empty view may hold no pointer at all, which
// memchr must never be given.
bool has_line_break(std::string_view text) {
    return !text.empty() && (std::memchr(text.data(), '\n', text.size()) || std::memchr(text.data(), '\r', text.size()));
}
}  // namespace

std::string one_line(std::string_view text) {
    std::string out(text);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out[kept++] = c == '\r' || c == '\n' ? ' ' : c;
    }
    out.resize(kept);
    return out;
}

Obj row_values(const std::vector<std::string>& cells) {
    Obj out(Tcl_NewListObj(0, nullptr));
    for (const std::string& cell : cells) {
        Tcl_ListObjAppendElement(nullptr, out.get(), new_text(one_line(cell)));
    }
    return out;
}

Obj font(const std::string& family, int size, const std::string& style) {
    if (style.empty()) return list({family, size});
    return list({family, size, style});
}

// ---------------------------------------------------------------- the interpreter

void init(const char* argv0) {
    if (g_interp) return;
    Tcl_FindExecutable(argv0);
    Tcl_Interp* in = Tcl_CreateInterp();
    if (Tcl_Init(in) != TCL_OK || Tk_Init(in) != TCL_OK) {
        std::string message = standard_text(Tcl_GetObjResult(in));
        Tcl_DeleteInterp(in);
        throw TclError(message);
    }
    g_interp = in;
    g_ui_thread = Tcl_GetCurrentThread();
    Tcl_CreateNamespace(in, NAMESPACE, nullptr, nullptr);
    std::string handler = std::string(NAMESPACE) + "::bgerror";
    Tcl_CreateObjCommand(in, handler.c_str(), bgerror_proc, nullptr, nullptr);
    Tcl_CreateObjCommand(in, EXISTS_COMMAND.c_str(), exists_proc, nullptr, nullptr);
    call("interp", "bgerror", "", handler);
    g_initialised = true;
}

Tcl_Interp* interp() { return require_interp(); }

bool on_ui_thread() { return g_initialised && Tcl_GetCurrentThread() == g_ui_thread; }

bool alive() {
    if (!g_interp) return false;
    if (Tk_MainWindow(g_interp)) return true;
    Tcl_ResetResult(g_interp);
    return false;
}

void mainloop() {
    require_interp();
    Tk_MainLoop();
}

void update() { call("update"); }
void update_idletasks() { call("update", "idletasks"); }

Obj eval(const std::vector<Obj>& words) {
    Tcl_Interp* in = require_interp();
    std::vector<Tcl_Obj*> objv;
    objv.reserve(words.size());
    for (const Obj& word : words) objv.push_back(word.get());
    if (Tcl_EvalObjv(in, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK) throw_result(in);
    Obj result(Tcl_GetObjResult(in));
    Tcl_ResetResult(in);
    return result;
}

// ---------------------------------------------------------------- widgets

const Widget& Widget::configure(const Options& options) const {
    std::vector<Obj> words{Obj(path_), Obj("configure")};
    Options callbacks;
    append_options(words, options, &callbacks);
    if (words.size() > 2) eval(words);
    apply_callbacks(*this, callbacks);
    return *this;
}

Obj Widget::cget(const std::string& option) const { return call("cget", option); }

namespace {
// Geometry options take values only.
void run_with_options(std::vector<Obj> words, const Options& options) {
    Options callbacks;
    append_options(words, options, &callbacks);
    if (!callbacks.empty()) throw ValueError("option " + callbacks.front().name + " takes no callback");
    eval(words);
}

const Widget& manage(const Widget& widget, const char* manager, const Options& options) {
    run_with_options({Obj(manager), Obj(widget.path())}, options);
    return widget;
}

void configure_index(const Widget& widget, const char* what, int index, const Options& options) {
    run_with_options({Obj("grid"), Obj(what), Obj(widget.path()), Obj(index)}, options);
}
}  // namespace

const Widget& Widget::pack(const Options& options) const { return manage(*this, "pack", options); }
const Widget& Widget::grid(const Options& options) const { return manage(*this, "grid", options); }

const Widget& Widget::columnconfigure(int index, const Options& options) const {
    configure_index(*this, "columnconfigure", index, options);
    return *this;
}

const Widget& Widget::rowconfigure(int index, const Options& options) const {
    configure_index(*this, "rowconfigure", index, options);
    return *this;
}

const Widget& Widget::bind(const std::string& sequence, Handler handler) const {
    std::string name = keyed_command(*this, "bind " + sequence, std::move(handler));
    // A handler that destroys its own widget (a double-click that picks and closes), or
    // the whole application (its message box waited while the main window was closed),
    // ends the event there: the class bindings after it would act on a widget that is
    // gone. The words are names the layer made, never data.
    tk::call("bind", path_, sequence, name + "\nif {![" + EXISTS_COMMAND + " " + path_ + "]} break");
    return *this;
}

void Widget::focus() const { tk::call("focus", path_); }

bool Widget::exists() const { return !path_.empty() && path_exists(path_); }

void Widget::destroy() const {
    if (exists()) tk::call("destroy", path_);
}

std::vector<Widget> Widget::children() const {
    std::vector<Widget> out;
    for (const std::string& path : tk::call("winfo", "children", path_).strings()) out.emplace_back(path);
    return out;
}

void Widget::own(std::shared_ptr<void> object) const { record_of(*this).owned.push_back(std::move(object)); }

void Widget::on_destroy(Handler hook) const { record_of(*this).on_destroy.push_back(std::move(hook)); }

OwnedWidget::OwnedWidget(OwnedWidget&& other) noexcept : Widget(std::move(other)) {
    static_cast<Widget&>(other) = Widget();
}

OwnedWidget& OwnedWidget::operator=(OwnedWidget&& other) noexcept {
    if (this != &other) {
        release();
        static_cast<Widget&>(*this) = std::move(static_cast<Widget&>(other));
        static_cast<Widget&>(other) = Widget();
    }
    return *this;
}

OwnedWidget::~OwnedWidget() { release(); }

void OwnedWidget::release() noexcept {
    if (is_null() || !g_interp) return;
    try {
        destroy();
    } catch (...) {
        // Tk itself is going away: nothing left to take down.
    }
    static_cast<Widget&>(*this) = Widget();
}

Widget root() {
    init();
    return Widget(".");
}

Widget create(const std::string& type, const Widget& parent, const Options& options) {
    if (parent.is_null()) throw ValueError("a widget needs a parent");
    std::string prefix = parent.path() == "." ? "" : parent.path();
    Widget widget(prefix + ".w" + std::to_string(++g_next_id));
    std::vector<Obj> words{Obj(type), Obj(widget.path())};
    Options callbacks;
    append_options(words, options, &callbacks);
    eval(words);
    try {
        apply_callbacks(widget, callbacks);
    } catch (...) {
        widget.destroy();
        throw;
    }
    return widget;
}

Widget Frame(const Widget& parent, const Options& options) { return create("ttk::frame", parent, options); }
Widget Label(const Widget& parent, const Options& options) { return create("ttk::label", parent, options); }
Widget Button(const Widget& parent, const Options& options) { return create("ttk::button", parent, options); }
Widget Entry(const Widget& parent, const Options& options) { return create("ttk::entry", parent, options); }
Widget Combobox(const Widget& parent, const Options& options) { return create("ttk::combobox", parent, options); }
Widget Treeview(const Widget& parent, const Options& options) { return create("ttk::treeview", parent, options); }
Widget Scrollbar(const Widget& parent, const Options& options) { return create("ttk::scrollbar", parent, options); }
Widget Notebook(const Widget& parent, const Options& options) { return create("ttk::notebook", parent, options); }
Widget Separator(const Widget& parent, const Options& options) { return create("ttk::separator", parent, options); }
Widget Canvas(const Widget& parent, const Options& options) { return create("canvas", parent, options); }
Widget Toplevel(const Widget& parent, const Options& options) { return create("toplevel", parent, options); }

OwnedWidget dialog_window(const Widget& opener, const std::string& title, const std::string& geometry) {
    OwnedWidget window(Toplevel(opener));
    call("wm", "title", window, title);
    call("wm", "geometry", window, geometry);
    call("wm", "transient", window, opener);
    give_focus_back_on_close(window, opener);
    Tk_Window win = window_of(window.path());
    if (call("winfo", "viewable", window).to_bool()) {
        make_modal(win);
    } else {
        Tk_CreateEventHandler(win, StructureNotifyMask, make_modal_when_viewable, win);
    }
    return window;
}

// ---------------------------------------------------------------- tables

namespace {

// The values lists of one refill's rows, found again by their cells at the next refill.
// A row's key is its cells, each as its length (4 bytes) then its bytes.
class RowValues {
public:
    RowValues() = default;
    RowValues(RowValues&& other) noexcept { *this = std::move(other); }
    RowValues& operator=(RowValues&& other) noexcept {
        if (this != &other) {
            release();
            entries_.swap(other.entries_);
            keys_.swap(other.keys_);
            slots_.swap(other.slots_);
            std::swap(next_, other.next_);
        }
        return *this;
    }
    ~RowValues() { release(); }

    // The list kept for a row of this key, or nullptr. Rows asked for in the order they
    // were kept are found without a search.
    Tcl_Obj* find(std::uint64_t hash, std::string_view key) {
        if (next_ < entries_.size() && matches(entries_[next_], hash, key)) return entries_[next_++].values;
        if (slots_.empty()) return nullptr;
        for (std::size_t i = hash & mask(); slots_[i] != EMPTY; i = (i + 1) & mask()) {
            if (matches(entries_[slots_[i]], hash, key)) {
                next_ = slots_[i] + 1;
                return entries_[slots_[i]].values;
            }
        }
        return nullptr;
    }

    // Keeps values (with a reference of its own) for a row of this key, unless a row of
    // the same key is kept already; returns the list kept.
    Tcl_Obj* add(std::uint64_t hash, std::string_view key, Tcl_Obj* values) {
        if (2 * (entries_.size() + 1) > slots_.size()) grow();
        std::size_t i = hash & mask();
        for (; slots_[i] != EMPTY; i = (i + 1) & mask()) {
            if (matches(entries_[slots_[i]], hash, key)) return entries_[slots_[i]].values;
        }
        slots_[i] = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back(Entry{hash, keys_.size(), key.size(), values});
        keys_.append(key);
        Tcl_IncrRefCount(values);
        return values;
    }

private:
    struct Entry {
        std::uint64_t hash;
        std::size_t key_start;
        std::size_t key_size;
        Tcl_Obj* values;
    };
    static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;

    bool matches(const Entry& entry, std::uint64_t hash, std::string_view key) const {
        return entry.hash == hash && std::string_view(keys_.data() + entry.key_start, entry.key_size) == key;
    }
    std::size_t mask() const { return slots_.size() - 1; }

    void grow() {
        slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), EMPTY);
        for (std::uint32_t n = 0; n < entries_.size(); ++n) {
            std::size_t i = entries_[n].hash & mask();
            while (slots_[i] != EMPTY) i = (i + 1) & mask();
            slots_[i] = n;
        }
    }

    void release() {
        for (const Entry& entry : entries_) Tcl_DecrRefCount(entry.values);
        entries_.clear();
        keys_.clear();
        slots_.clear();
        next_ = 0;
    }

    std::vector<Entry> entries_;        // in the order kept
    std::string keys_;                  // every entry's key, one after another
    std::vector<std::uint32_t> slots_;  // entry numbers by hash; a power of two, at most half used
    std::size_t next_ = 0;              // the entry after the last one found
};

// The rows of each tree's last refill, by the tree's path; a tree's go with it. Never
// destroyed: Tcl may be gone when the program's statics are.
std::unordered_map<std::string, RowValues>& last_refills() {
    static auto* rows = new std::unordered_map<std::string, RowValues>();
    return *rows;
}

enum TableWord { TREE, INSERT, PARENT, END, VALUES_OPTION, VALUES, TAGS_OPTION, TAGS, WORD_COUNT };

// The old rows go in small groups, each just before as many new rows come: what a group
// frees, the next rows take again at once.
constexpr int OLD_ROWS_PER_DELETE = 32;

}  // namespace

struct TableRefill::State {
    std::string path;
    std::size_t columns = 0;
    std::string key;  // the row being built: each cell as its length, then its bytes
    std::size_t cell_count = 0;
    std::vector<Tcl_Obj*> cells;  // room to make a new row's cells
    std::array<Tcl_Obj*, 512> recent_cells{};  // cells made lately, by a hash of their text
    RowValues previous;           // the rows of the tree's last refill
    RowValues current;            // the rows of this one
    Obj words[WORD_COUNT];        // path insert {} end -values VALUES -tags TAGS
    Obj delete_word{"delete"};
    Obj old_rows;  // the rows before, the last old_left of them still there
    int old_left = 0;
    long long inserted = 0;

    // Deletes the next count of the rows the tree held before.
    void delete_old_rows(int count) {
        if (count <= 0) return;
        int total = 0;
        Tcl_Obj** items = nullptr;
        Tcl_ListObjGetElements(nullptr, old_rows.get(), &total, &items);
        Obj some(Tcl_NewListObj(count, items + (total - old_left)));
        old_left -= count;
        eval({words[TREE], delete_word, some});
    }

    // The values list of the row built so far: this refill's or the last one's for the
    // same cells, or a new one.
    Tcl_Obj* row_values() {
        const std::uint64_t hash = std::hash<std::string_view>{}(key);
        if (Tcl_Obj* values = previous.find(hash, key)) return current.add(hash, key, values);
        // A row shown twice in this refill takes the same list both times.
        if (Tcl_Obj* values = current.find(hash, key)) return values;
        // Each cell is held here until the list holds it: making the next cell may put
        // this one out of recent_cells.
        cells.clear();
        for (std::size_t at = 0; at < key.size();) {
            std::uint32_t length = 0;
            std::memcpy(&length, key.data() + at, sizeof length);
            at += sizeof length;
            cells.push_back(cell_value(std::string_view(key.data() + at, length)));
            Tcl_IncrRefCount(cells.back());
            at += length;
        }
        Tcl_Obj* values = Tcl_NewListObj(static_cast<int>(cells.size()), cells.data());
        for (Tcl_Obj* cell : cells) Tcl_DecrRefCount(cell);
        return current.add(hash, key, values);
    }

    // A cell's value: one made lately for the same text (prices, units and quantities
    // repeat from row to row), or a new one. The few texts that differ in Tcl's form never
    // match the bytes kept, so they are made anew each time.
    Tcl_Obj* cell_value(std::string_view text) {
        Tcl_Obj*& seen = recent_cells[std::hash<std::string_view>{}(text) % recent_cells.size()];
        if (seen) {
            int length = 0;
            const char* bytes = Tcl_GetStringFromObj(seen, &length);
            if (std::string_view(bytes, static_cast<std::size_t>(length)) == text) return seen;
            Tcl_DecrRefCount(seen);
        }
        seen = new_text(text);
        Tcl_IncrRefCount(seen);
        return seen;
    }

    ~State() {
        for (Tcl_Obj* cell : recent_cells) {
            if (cell) Tcl_DecrRefCount(cell);
        }
    }

    std::string insert(int word_count) {
        if (cell_count != columns) {
            const std::size_t given = cell_count;
            key.clear();
            cell_count = 0;
            throw ValueError("a table row of " + std::to_string(given) + " cells for " + std::to_string(columns) +
                             " columns");
        }
        if (inserted++ % OLD_ROWS_PER_DELETE == 0) delete_old_rows(std::min(old_left, OLD_ROWS_PER_DELETE));
        Tcl_Obj* objv[WORD_COUNT];
        for (int i = 0; i < word_count; ++i) objv[i] = words[i].get();
        objv[VALUES] = row_values();
        key.clear();
        cell_count = 0;
        Tcl_Interp* in = require_interp();
        if (Tcl_EvalObjv(in, word_count, objv, TCL_EVAL_GLOBAL) != TCL_OK) throw_result(in);
        return standard_text(Tcl_GetObjResult(in));
    }
};

TableRefill::TableRefill(const Widget& tree) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.path = tree.path();
    s.columns = tree.cget("-columns").items().size();
    s.cells.reserve(s.columns);
    s.words[TREE] = Obj(s.path);
    s.words[INSERT] = Obj("insert");
    s.words[END] = Obj("end");
    s.words[VALUES_OPTION] = Obj("-values");
    s.words[TAGS_OPTION] = Obj("-tags");
    s.old_rows = eval({s.words[TREE], Obj("children"), Obj("")});
    Tcl_ListObjLength(nullptr, s.old_rows.get(), &s.old_left);
    auto& last = last_refills();
    if (auto it = last.find(s.path); it != last.end()) {
        s.previous = std::move(it->second);
    } else {
        last.emplace(s.path, RowValues());
        tree.on_destroy([path = s.path] { last_refills().erase(path); });
    }
}

TableRefill::~TableRefill() {
    State& s = *state_;
    try {
        s.delete_old_rows(s.old_left);
    } catch (...) {
        // The tree is gone: nothing is left to delete.
    }
    if (auto it = last_refills().find(s.path); it != last_refills().end()) it->second = std::move(s.current);
    if (g_interp) Tcl_ResetResult(g_interp);
}

void TableRefill::cell(std::string_view text) {
    // Most cells hold no line break: only those few are copied.
    std::string shown;
    if (has_line_break(text)) text = shown = one_line(text);
    State& s = *state_;
    const auto length = static_cast<std::uint32_t>(text.size());
    s.key.append(reinterpret_cast<const char*>(&length), sizeof length);
    s.key.append(text);
    ++s.cell_count;
}

std::string TableRefill::insert() { return state_->insert(VALUES + 1); }

std::string TableRefill::insert(const Obj& tags) {
    state_->words[TAGS] = tags;
    return state_->insert(TAGS + 1);
}

// ---------------------------------------------------------------- callbacks

std::string command(const Widget& owner, ArgsHandler fn) {
    WidgetRecord& record = record_of(owner);
    std::string name = create_command(std::move(fn));
    record.commands.push_back(name);
    return name;
}

std::string command(const Widget& owner, Handler fn) {
    return command(owner, ArgsHandler([fn = std::move(fn)](const std::vector<Obj>&) { fn(); }));
}

void bind_tag(const std::string& tag, const std::string& sequence, const std::string& script) {
    call("bind", tag, sequence, script);
}

std::string bound_script(const std::string& tag, const std::string& sequence) {
    return call("bind", tag, sequence).str();
}

// ---------------------------------------------------------------- variables

struct Var::State {
    std::string name;
    std::vector<Handler> handlers;
    bool traced = false;

    ~State() {
        if (!g_interp) return;
        if (traced) {
            Tcl_UntraceVar2(g_interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES, trace_proc, this);
        }
        Tcl_UnsetVar2(g_interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
    }
};

namespace {
char* trace_proc(ClientData data, Tcl_Interp*, const char*, const char*, int flags) {
    if (flags & TCL_INTERP_DESTROYED) return nullptr;
    // Copy: a handler may add handlers of its own.
    std::vector<Handler> handlers = static_cast<Var::State*>(data)->handlers;
    // One run for them all: what the first lets go of may hold the next one's object.
    HandlerRun running;
    for (const Handler& handler : handlers) guarded(handler);
    return nullptr;
}
}  // namespace

Var::Var(const std::string& initial) : state_(std::make_shared<State>()) {
    require_interp();
    state_->name = fresh_name("var");
    set(initial);
}

const std::string& Var::name() const { return state_->name; }

std::string Var::get() const {
    Tcl_Obj* value = Tcl_GetVar2Ex(g_interp, state_->name.c_str(), nullptr, TCL_GLOBAL_ONLY);
    if (!value) return "";
    return Obj(value).str();
}

void Var::set(const std::string& value) const {
    Obj obj(value);
    if (!Tcl_SetVar2Ex(g_interp, state_->name.c_str(), nullptr, obj.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
        throw_result(g_interp);
    }
}

void Var::on_write(Handler handler) const {
    state_->handlers.push_back(std::move(handler));
    if (!state_->traced) {
        Tcl_TraceVar2(g_interp, state_->name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES, trace_proc,
                      state_.get());
        state_->traced = true;
    }
}

// ---------------------------------------------------------------- timers and posted calls

namespace {
// Records fn under a new id until it runs or is cancelled; the id is its Tcl client data.
std::uint64_t record_timer(Handler fn, const Widget& owner) {
    require_interp();
    std::uint64_t id = ++g_next_id;
    TimerRecord& timer = g_timers[id];
    timer.fn = std::move(fn);
    timer.owner = owner.path();
    return id;
}

ClientData timer_data(std::uint64_t id) { return reinterpret_cast<ClientData>(static_cast<std::uintptr_t>(id)); }
}  // namespace

Timer after(int ms, Handler fn, const Widget& owner) {
    std::uint64_t id = record_timer(std::move(fn), owner);
    g_timers[id].token = Tcl_CreateTimerHandler(ms, timer_proc, timer_data(id));
    return Timer{id};
}

Timer after_idle(Handler fn, const Widget& owner) {
    std::uint64_t id = record_timer(std::move(fn), owner);
    Tcl_DoWhenIdle(timer_proc, timer_data(id));
    return Timer{id};
}

void after_cancel(Timer timer) {
    auto node = g_timers.extract(timer.id);
    if (node.empty()) return;
    if (node.mapped().token) {
        Tcl_DeleteTimerHandler(node.mapped().token);
    } else {
        Tcl_CancelIdleCall(timer_proc, timer_data(timer.id));
    }
}

void post(Handler fn) { post(Widget("."), std::move(fn)); }

void post(const Widget& owner, Handler fn) {
    if (!g_initialised) return;
    auto* event = static_cast<PostedCall*>(static_cast<void*>(ckalloc(sizeof(PostedCall))));
    event->header.proc = posted_call_proc;
    event->header.nextPtr = nullptr;
    event->fn = new Handler(std::move(fn));
    event->owner = new std::string(owner.path());
    Tcl_ThreadQueueEvent(g_ui_thread, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(g_ui_thread);
}

// ---------------------------------------------------------------- message boxes

namespace {
std::string message_within_screen(const std::string& message);
}  // namespace

std::string message_box(const std::string& icon, const std::string& type, const std::string& title,
                        const std::string& message) {
    return call("tk_messageBox", "-icon", icon, "-type", type, "-title", title, "-message",
                message_within_screen(message))
        .str();
}

void show_info(const std::string& title, const std::string& message) { message_box("info", "ok", title, message); }
void show_warning(const std::string& title, const std::string& message) {
    message_box("warning", "ok", title, message);
}
void show_error(const std::string& title, const std::string& message) { message_box("error", "ok", title, message); }
bool ask_yes_no(const std::string& title, const std::string& message) {
    return message_box("question", "yesno", title, message) == "yes";
}

// ---------------------------------------------------------------- texts of any length

namespace {

const char* const CUT_MARK = "\u2026";

// How Tk's message box lays out its message on X11 (msgbox.tcl): in this font, wrapped
// at this width.
const char* const MESSAGE_BOX_FONT = "TkCaptionFont";
const char* const MESSAGE_BOX_WRAP = "3i";

// The byte offsets at which the characters of UTF-8 text start (a stray continuation
// byte at the very start counts as one).
std::vector<std::size_t> character_starts(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 0 || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    return starts;
}

// text kept to `kept` of its characters (fewer than it has): the first half of them and
// the last half, the cut marked between them. The end is kept as well as the beginning
// because it closes what the beginning opens: the "'?" of a question about a name.
std::string cut_middle(const std::string& text, const std::vector<std::size_t>& starts, std::size_t kept) {
    const std::size_t tail = kept / 2;
    const std::size_t head = kept - tail;
    std::string out = text.substr(0, starts[head]);
    out += CUT_MARK;
    if (tail > 0) out += text.substr(starts[starts.size() - tail]);
    return out;
}

// Gives label text, cut in its middle as little as it takes for the label to ask for at
// most max_height pixels (at least the cut mark alone); returns what it shows. The height
// grows with the characters kept, so the most that fit are found by halving.
std::string fit_height(const Widget& label, const std::string& text, long long max_height) {
    auto fits = [&](const std::string& shown) {
        label.configure({{"-text", shown}});
        return call("winfo", "reqheight", label).to_int() <= max_height;
    };
    if (fits(text)) return text;
    const std::vector<std::size_t> starts = character_starts(text);
    std::size_t kept = 0;                  // fit
    std::size_t too_many = starts.size();  // do not
    while (too_many - kept > 1) {
        const std::size_t middle = kept + (too_many - kept) / 2;
        if (fits(cut_middle(text, starts, middle))) {
            kept = middle;
        } else {
            too_many = middle;
        }
    }
    std::string shown = cut_middle(text, starts, kept);
    label.configure({{"-text", shown}});
    return shown;
}

// The message as Tk's box can show it with the box within the screen: its text at most
// half the screen's height, which leaves the other half for the icon's row margins, the
// buttons and the title bar, on any screen.
std::string message_within_screen(const std::string& message) {
    OwnedWidget probe(create("ttk::label", root(), {{"-font", MESSAGE_BOX_FONT}, {"-wraplength", MESSAGE_BOX_WRAP}}));
    return fit_height(probe, message, call("winfo", "screenheight", probe).to_int() / 2);
}

}  // namespace

std::string fit_wrapped_text(const Widget& label, const std::string& text, int max_lines) {
    // The height of max_lines lines in the label's own font and padding: as many empty lines.
    label.configure({{"-text", std::string(static_cast<std::size_t>(std::max(max_lines, 1) - 1), '\n')}});
    return fit_height(label, text, call("winfo", "reqheight", label).to_int());
}

}  // namespace app::ui::tk
