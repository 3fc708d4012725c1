/*
 * Lets widget tests act as a user and inspect what Tk shows. SetUp replaces tk_messageBox with a
 * recorder that logs each box and answers it from a queue, from its -default, or with the first
 * button of its type; the three globals it shares with TkTest are emptied at SetUp and TearDown.
 * Most input helpers send synthetic events with "event generate" and then call update so bindings
 * run. The x_ helpers go through the real X server with xdotool and then settle. Query helpers
 * read text, tree rows, pixels and geometry.
 */
#include "tests/support/tk_fixture.h"

#include <gmock/gmock.h>
// After gmock: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/support/program.h"

#ifdef QUORVEL_SANITIZE
#include <sanitizer/common_interface_defs.h>
#endif

extern char** environ;

namespace testsupport {

namespace {

// Every box shown since the last clear_message_boxes, in order; message_boxes() hands out a
// reference to it.
std::vector<MessageBoxCall> g_boxes;
// Answers for the next boxes, front first; when it is empty a box gets its -default, or else the
// first button of its type.
std::deque<std::string> g_answers;
// One action, run once by the next box while it counts as open.
std::function<void()> g_while_open;

// Unknown or missing types fall back to "ok". For example "retrycancel" gives "retry" and
// "abortretryignore" gives "abort".
std::string first_button(const std::string& type) {
    static const std::map<std::string, std::string> first = {
        {"ok", "ok"},        {"okcancel", "ok"},       {"yesno", "yes"},
        {"yesnocancel", "yes"}, {"retrycancel", "retry"}, {"abortretryignore", "abort"}};
    auto it = first.find(type);
    return it == first.end() ? "ok" : it->second;
}

// The recorder that stands in for tk_messageBox.
int message_box_proc(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    // The type starts as "ok", so a box without -type records "ok" and answers "ok" when nothing
    // else applies.
    MessageBoxCall call;
    call.type = "ok";
    std::string default_button;
    // Options are read as name/value pairs after the command word; a last name with no value and
    // any unknown option are skipped.
    for (int i = 1; i + 1 < objc; i += 2) {
        std::string name = tk::Obj(objv[i]).str();
        std::string value = tk::Obj(objv[i + 1]).str();
        if (name == "-icon") call.icon = value;
        else if (name == "-type") call.type = value;
        else if (name == "-title") call.title = value;
        else if (name == "-message") call.message = value;
        else if (name == "-detail") call.detail = value;
        else if (name == "-parent") call.parent = value;
        else if (name == "-default") default_button = value;
    }
    // A queued answer wins over -default. With {"no"} queued, a yesno box with -default yes
    // answers "no"; with nothing queued and no -default it answers "yes".
    if (!g_answers.empty()) {
        call.answer = g_answers.front();
        g_answers.pop_front();
    } else {
        call.answer = default_button.empty() ? first_button(call.type) : default_button;
    }
    // Recorded before the action runs, so the action already sees this box in message_boxes() and
    // any box it opens is recorded after this one.
    g_boxes.push_back(call);
    // Taken first: the action may show a box of its own.
    if (std::function<void()> action = std::exchange(g_while_open, nullptr)) {
        // A throw becomes a test failure here rather than leaving this Tcl command procedure.
        try {
            action();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the action while the box \"" << call.title << "\" was open failed: " << e.what();
        }
    }
    // The chosen button's name becomes the command's result, which is what the caller of
    // tk_messageBox reads.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(call.answer.c_str(), -1));
    return TCL_OK;
}

// Maps ASCII punctuation and space to X keysym names; letters and digits are their own keysym
// names, so they pass through as one-character strings.
std::string keysym_of(char c) {
    static const std::map<char, std::string> names = {
        {' ', "space"},       {'!', "exclam"},       {'"', "quotedbl"},     {'#', "numbersign"},
        {'$', "dollar"},      {'%', "percent"},      {'&', "ampersand"},    {'\'', "apostrophe"},
        {'(', "parenleft"},   {')', "parenright"},   {'*', "asterisk"},     {'+', "plus"},
        {',', "comma"},       {'-', "minus"},        {'.', "period"},       {'/', "slash"},
        {':', "colon"},       {';', "semicolon"},    {'<', "less"},         {'=', "equal"},
        {'>', "greater"},     {'?', "question"},     {'@', "at"},           {'[', "bracketleft"},
        {'\\', "backslash"},  {']', "bracketright"}, {'^', "asciicircum"},  {'_', "underscore"},
        {'`', "grave"},       {'{', "braceleft"},    {'|', "bar"},          {'}', "braceright"},
        {'~', "asciitilde"}};
    auto it = names.find(c);
    return it == names.end() ? std::string(1, c) : it->second;
}

}  // namespace

// Splits UTF-8 text by the lead byte of each character: below 0x80 one byte, below 0xE0 two, below
// 0xF0 three, else four. "aআ" gives "a" and the three bytes of "আ"; a sequence cut off at the end
// comes back shorter.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

namespace {

// Needs Tk's main window to exist.
Display* tk_display() { return Tk_Display(Tk_MainWindow(tk::interp())); }

// Lets the events of what the X server was just asked to do arrive and be handled (until
// Tk has no main window left).
void settle() {
    // Up to five rounds: XSync makes the X server handle every request and send its events, Tk
    // handles them, and the sleep gives other X clients such as xdotool's targets or a window
    // manager time to react. The loop stops once Tk has no main window, since tk_display would
    // need one.
    for (int i = 0; i < 5 && tk::alive(); ++i) {
        XSync(tk_display(), False);
        tk::update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Handles whatever the last sleep let arrive.
    tk::update();
}

// Runs xdotool with these arguments (no shell) and waits for it and its events.
void xdotool(std::vector<std::string> args) {
    // The program name becomes argv[0].
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive and unchanged until the spawn
    // is done.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks xdotool up on PATH and passes this process's environment, so DISPLAY
    // reaches it.
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("xdotool cannot be started (scripts/install-deps installs it)");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal or exiting non-zero both throw; args.at(1) is the subcommand,
    // such as "mousemove".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("xdotool " + args.at(1) + " failed");
    // What xdotool did reaches Tk only as X events, so they are settled before returning.
    settle();
}

}  // namespace

namespace {

// A sanitizer's report goes to the stderr the process started with, also while a test
// captures stderr: the capture, and the report in it, would be lost when the sanitizer
// stops the process.
void report_sanitizer_errors_on_stderr() {
#ifdef QUORVEL_SANITIZE
    // Static: the descriptor is duplicated once, at the first call, and reused by every later
    // test.
    static const int original_stderr = dup(STDERR_FILENO);
    // The sanitizer interface takes the descriptor cast to a pointer.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(original_stderr)));
#endif
}

}  // namespace

// Sanitizer reports are redirected first so that failures during set-up are reported too. FAIL
// returns from SetUp, so Tk is never initialised without a display.
void TkTest::SetUp() {
    report_sanitizer_errors_on_stderr();
    DataDirTest::SetUp();
    if (std::getenv("DISPLAY") == nullptr) {
        FAIL() << "widget tests need an X display: run them under xvfb-run";
    }
    tk::init();
    // Installed after every tk::init so that no dialog waits for a user; each call goes to
    // message_box_proc.
    Tcl_CreateObjCommand(tk::interp(), "::tk_messageBox", message_box_proc, nullptr, nullptr);
    clear_message_boxes();
    update();
}

// Puts the root window back into a state the next test can rely on, while Tk still has a main
// window. A throw becomes a failure, so DataDirTest::TearDown still runs.
void TkTest::TearDown() {
    if (tk::alive()) {
        try {
            // A grab left behind would keep events from reaching other windows in the next test.
            for (const std::string& window : tk::call("grab", "current").strings()) tk::call("grab", "release", window);
            for (const tk::Widget& child : root().children()) child.destroy();
            for (const char* sequence : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) tk::bind_tag("all", sequence, "");
            tk::call("wm", "title", root(), "quorvel-tests");
            tk::call("wm", "minsize", root(), 1, 1);
            // An empty geometry lets the root window take its requested size again.
            tk::call("wm", "geometry", root(), "");
            update();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "clean-up of the Tk window failed: " << e.what();
        }
    }
    clear_message_boxes();
    DataDirTest::TearDown();
}

void TkTest::update() { tk::update(); }

void TkTest::in_child_process(const std::function<void()>& scenario) {
    // The threadsafe style runs the child as a fresh run of the test binary rather than a plain
    // fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A child reports nothing of its own: its failures go to its stderr, which the
    // parent shows.
    auto failures = [] {
        // Collects each failed part of the current test as "file:line: message".
        const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
        std::vector<std::string> out;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const ::testing::TestPartResult& part = result.GetTestPartResult(i);
            if (part.failed()) out.push_back(std::string(part.file_name() ? part.file_name() : "") + ":" +
                                             std::to_string(part.line_number()) + ": " + part.message());
        }
        return out;
    };
    // Only failures added by the scenario count; the child prints them to stderr, flushes because
    // _exit skips stdio flushing, and exits 1. The parent needs both exit code 0 and an empty
    // stderr.
    EXPECT_EXIT(
        {
            const std::size_t before = failures().size();
            scenario();
            const std::vector<std::string> after = failures();
            for (std::size_t i = before; i < after.size(); ++i) std::fprintf(stderr, "%s\n", after[i].c_str());
            std::fflush(nullptr);
            _exit(after.size() > before ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), ::testing::IsEmpty());
}

const std::vector<MessageBoxCall>& TkTest::message_boxes() { return g_boxes; }

void TkTest::clear_message_boxes() {
    g_boxes.clear();
    g_answers.clear();
    g_while_open = nullptr;
}

void TkTest::answer_message_boxes(std::vector<std::string> answers) {
    // Replaces the queue rather than adding to it.
    g_answers.assign(answers.begin(), answers.end());
}

// A second call before any box opens replaces the first action.
void TkTest::while_message_box_open(std::function<void()> action) { g_while_open = std::move(action); }

void TkTest::focus(const tk::Widget& w) {
    // Updating before makes sure the widget is mapped; updating after runs its focus bindings.
    // "-force" takes the focus even when the application does not have it.
    update();
    tk::call("focus", "-force", w);
    update();
}

// Single-byte characters go as a KeyPress and KeyRelease with their keysym. Longer characters have
// no keysym, so they are inserted at the cursor directly, replacing any selection as typing would,
// followed by a Multi_key release so key-release bindings still run; this needs a widget with
// entry-style selection and insert commands.
void TkTest::type_text(const tk::Widget& w, const std::string& text) {
    focus(w);
    for (const std::string& ch : characters(text)) {
        if (ch.size() == 1) {
            std::string keysym = keysym_of(ch[0]);
            tk::call("event", "generate", w, "<KeyPress>", "-keysym", keysym);
            tk::call("event", "generate", w, "<KeyRelease>", "-keysym", keysym);
        } else {
            if (w.call("selection", "present").to_bool()) w.call("delete", "sel.first", "sel.last");
            w.call("insert", "insert", ch);
            tk::call("event", "generate", w, "<KeyRelease>", "-keysym", "Multi_key");
        }
        update();
    }
}

void TkTest::press_key(const tk::Widget& w, const std::string& keysym) {
    focus(w);
    tk::call("event", "generate", w, "<KeyPress>", "-keysym", keysym);
    // A key that closed the window (Return that saves) has no release to deliver there.
    if (w.exists()) tk::call("event", "generate", w, "<KeyRelease>", "-keysym", keysym);
    update();
}

void TkTest::click(const tk::Widget& w) {
    update();
    // Clicks land in the middle of the widget; for a 120x30 widget that is 60,15.
    long long x = tk::call("winfo", "width", w).to_int() / 2;
    long long y = tk::call("winfo", "height", w).to_int() / 2;
    // The pointer enters before pressing, as a real pointer would.
    tk::call("event", "generate", w, "<Enter>", "-x", x, "-y", y);
    tk::call("event", "generate", w, "<ButtonPress-1>", "-x", x, "-y", y);
    tk::call("event", "generate", w, "<ButtonRelease-1>", "-x", x, "-y", y);
    update();
}

void TkTest::triple_click(const tk::Widget& w) {
    update();
    long long x = tk::call("winfo", "width", w).to_int() / 2;
    long long y = tk::call("winfo", "height", w).to_int() / 2;
    // Three quick press/release pairs at one point, which Tk counts as a triple click.
    for (int i = 0; i < 3; ++i) {
        tk::call("event", "generate", w, "<ButtonPress-1>", "-x", x, "-y", y);
        tk::call("event", "generate", w, "<ButtonRelease-1>", "-x", x, "-y", y);
    }
    update();
}

void TkTest::paste(const tk::Widget& w, const tk::Obj& text) {
    focus(w);
    tk::call("clipboard", "clear");
    // "--" keeps text that starts with "-" from being read as an option.
    tk::call("clipboard", "append", "--", text);
    // Ctrl+V: Tk turns the key press into <<Paste>>; the release reaches <KeyRelease>
    // bindings as after any key.
    tk::call("event", "generate", w, "<Control-KeyPress-v>");
    tk::call("event", "generate", w, "<Control-KeyRelease-v>");
    update();
}

void TkTest::invoke(const tk::Widget& button) {
    button.call("invoke");
    update();
}

void TkTest::select_rows(const tk::Widget& tree, const std::vector<std::string>& items) {
    // The selection is set directly and then update lets bindings react to the change.
    tree.call("selection", "set", tk::list(items));
    update();
}

namespace {

// The middle of item's row, scrolled into view, in the tree's own coordinates.
std::pair<long long, long long> row_middle(const tk::Widget& tree, const std::string& item) {
    // "see" scrolls the row into view; bbox stays empty while it is hidden, for example under a
    // closed parent. A bbox of {0 20 200 18} gives 100,29.
    tk::update();
    tree.call("see", item);
    tk::update();
    std::vector<tk::Obj> box = tree.call("bbox", item).items();
    if (box.size() != 4) throw std::runtime_error("row " + item + " is not visible");
    return {box[0].to_int() + box[2].to_int() / 2, box[1].to_int() + box[3].to_int() / 2};
}

}  // namespace

void TkTest::click_row(const tk::Widget& tree, const std::string& item) {
    const auto [x, y] = row_middle(tree, item);
    tk::call("event", "generate", tree, "<ButtonPress-1>", "-x", x, "-y", y);
    tk::call("event", "generate", tree, "<ButtonRelease-1>", "-x", x, "-y", y);
    update();
}

void TkTest::double_click_row(const tk::Widget& tree, const std::string& item) {
    const auto [x, y] = row_middle(tree, item);
    for (int i = 0; i < 2; ++i) {
        tk::call("event", "generate", tree, "<ButtonPress-1>", "-x", x, "-y", y);
        if (!tree.exists()) break;  // the double-click closed its window: no release reaches it
        tk::call("event", "generate", tree, "<ButtonRelease-1>", "-x", x, "-y", y);
    }
    update();
}

void TkTest::choose(const tk::Widget& combobox, int index) {
    combobox.call("current", index);
    tk::call("event", "generate", combobox, "<<ComboboxSelected>>");
    update();
}

void TkTest::close_by_window_manager(const tk::Widget& toplevel) {
    update();
    // The message goes to the window the manager decorates: Tk's wrapper of the top-level.
    close_window(std::stoul(tk::call("wm", "frame", toplevel).str(), nullptr, 0));
    settle();
}

void TkTest::x_focus_follows_pointer() {
    update();
    // Parks the pointer on the last pixel of the screen, then gives the X focus to whatever window
    // is under the pointer.
    long long right = tk::call("winfo", "screenwidth", root()).to_int() - 1;
    long long bottom = tk::call("winfo", "screenheight", root()).to_int() - 1;
    xdotool({"mousemove", std::to_string(right), std::to_string(bottom)});
    XSetInputFocus(tk_display(), PointerRoot, RevertToPointerRoot, CurrentTime);
    settle();
}

void TkTest::x_pointer_over(const tk::Widget& w, double across, double down) {
    update();
    // across and down are fractions of the widget's size: with rootx 100, width 80 and across 0.25
    // the pointer goes to x 120. The product is truncated toward zero.
    long long x = tk::call("winfo", "rootx", w).to_int() +
                  static_cast<long long>(across * static_cast<double>(tk::call("winfo", "width", w).to_int()));
    long long y = tk::call("winfo", "rooty", w).to_int() +
                  static_cast<long long>(down * static_cast<double>(tk::call("winfo", "height", w).to_int()));
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
}

void TkTest::x_keys(const std::vector<std::string>& keys) {
    // 20 ms between keys.
    std::vector<std::string> args{"key", "--delay", "20"};
    args.insert(args.end(), keys.begin(), keys.end());
    xdotool(args);
}

// "--" keeps text that starts with "-" from being read as an option.
void TkTest::x_type(const std::string& text) { xdotool({"type", "--delay", "20", "--", text}); }

tk::Widget TkTest::focused(const tk::Widget& toplevel) {
    // The widget in toplevel that has the focus or last had it.
    return tk::Widget(tk::call("focus", "-lastfor", toplevel).str());
}

std::string TkTest::text_of(const tk::Widget& w) {
    std::string cls = tk::call("winfo", "class", w).str();
    // Entry-like classes are read with "get"; other widgets through their -textvariable when one
    // is set, otherwise from -text.
    if (cls == "TEntry" || cls == "TCombobox" || cls == "Entry" || cls == "TSpinbox") return w.call("get").str();
    std::string var = w.cget("-textvariable").str();
    if (!var.empty()) return tk::call("set", var).str();
    return w.cget("-text").str();
}

tk::Obj TkTest::tcl_text(const std::string& escaped) {
    return tk::call("subst", "-nocommands", "-novariables", escaped);
}

std::string TkTest::tcl_bytes(const tk::Obj& value) {
    int length = 0;
    // The bytes of Tcl's own string form, with its length taken from Tcl rather than from a
    // terminating zero.
    const char* bytes = Tcl_GetStringFromObj(value.get(), &length);
    return std::string(bytes, static_cast<std::size_t>(length));
}

std::string TkTest::option(const tk::Widget& w, const std::string& name) { return w.cget(name).str(); }

std::vector<std::string> TkTest::tree_items(const tk::Widget& tree) { return tree.call("children", "").strings(); }

std::vector<std::string> TkTest::tree_values(const tk::Widget& tree, const std::string& item) {
    return tree.call("item", item, "-values").strings();
}

std::vector<std::vector<std::string>> TkTest::tree_rows(const tk::Widget& tree) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& item : tree_items(tree)) rows.push_back(tree_values(tree, item));
    return rows;
}

std::string TkTest::tree_row_foreground(const tk::Widget& tree, const std::string& item) {
    // The first of the item's tags, in the item's order, that sets a foreground; "" when none
    // does.
    for (const std::string& tag : tree.call("item", item, "-tags").strings()) {
        std::string colour = tree.call("tag", "configure", tag, "-foreground").str();
        if (!colour.empty()) return colour;
    }
    return "";
}

// Finds the box around the dark pixels, those whose average of red, green and blue is below 128,
// with bottom and right exclusive; Ink{} when there are none.
TkTest::Ink TkTest::ink(const tk::Widget& w) {
    update();
    Tk_Window win = Tk_NameToWindow(tk::interp(), w.path().c_str(), Tk_MainWindow(tk::interp()));
    if (!win) throw std::runtime_error("no window " + w.path());
    Display* display = Tk_Display(win);
    const int width = Tk_Width(win), height = Tk_Height(win);
    XImage* image = XGetImage(display, Tk_WindowId(win), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("cannot read the pixels of " + w.path());
    // A channel of a true-colour pixel, scaled to 0..255.
    auto channel = [](unsigned long pixel, unsigned long mask) {
        // Shifts until the lowest set bit of the mask reaches bit 0, then scales. For mask 0xF800
        // the shift is 11 and the mask becomes 0x1F, so a field of 0x1F gives 255 and 0x10 gives
        // 131.
        if (mask == 0) return 0ul;
        while (!(mask & 1)) {
            mask >>= 1;
            pixel >>= 1;
        }
        return (pixel & mask) * 255 / mask;
    };
    const Visual* visual = Tk_Visual(win);
    // The box starts inside out (top at height, bottom at 0), so the first dark pixel sets all
    // four edges, and bottom 0 at the end means nothing was dark.
    Ink box{height, 0, width, 0};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            unsigned long grey = (channel(pixel, visual->red_mask) + channel(pixel, visual->green_mask) +
                                  channel(pixel, visual->blue_mask)) / 3;
            if (grey >= 128) continue;
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y + 1);
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x + 1);
        }
    }
    XDestroyImage(image);
    return box.bottom == 0 ? Ink{} : box;
}

std::vector<tk::Widget> TkTest::toplevels() {
    std::vector<tk::Widget> out;
    // A depth-first walk from "." over every window; a child is a top-level when "winfo toplevel"
    // names the child itself. The children of top-levels are searched too, and "." itself is never
    // returned.
    std::vector<std::string> pending{"."};
    while (!pending.empty()) {
        std::string path = pending.back();
        pending.pop_back();
        for (const std::string& child : tk::call("winfo", "children", path).strings()) {
            pending.push_back(child);
            if (tk::call("winfo", "toplevel", child).str() == child) out.emplace_back(child);
        }
    }
    return out;
}

std::vector<std::string> long_texts(std::size_t length) {
    std::vector<std::string> out;
    // Four texts of exactly length characters (not bytes): Latin without and with blanks, then
    // Bengali without and with them. With length 9 the second is "WWWWWWW W".
    for (const std::string& unit : {std::string("W"), std::string("WWWWWWW "), std::string("আমারসোনারবাংলা"),
                                    std::string("আমার সোনার বাংলা ")}) {
        const std::vector<std::string> chars = characters(unit);
        std::string text;
        // Ending on a letter: a form takes the blanks off both ends of what is typed.
        for (std::size_t i = 0; i < length; ++i) text += chars[i % chars.size()];
        // Replacing a final blank keeps the count of characters; with length 8 the second text
        // becomes "WWWWWWWW".
        if (text.back() == ' ') text.back() = 'W';
        out.push_back(text);
    }
    return out;
}

std::vector<ManyLines> texts_of_many_lines() {
    // Each text has the one-line form a form should make of it: every line break, whether "\r\n",
    // "\r" or "\n", becomes one space, so "a\r\rb" gives "a  b" while "\n\r" counts as two breaks.
    std::vector<ManyLines> out = {{"Rahim\nStore", "Rahim Store"},
                                  {"Rahim\r\nStore\r\nLtd", "Rahim Store Ltd"},
                                  {"a\r\rb\n\nc\n\rd\r\n\r\ne", "a  b  c  d  e"},
                                  // line endings of an older system: no "\n" at all
                                  {"Karim\rTraders\rDhaka", "Karim Traders Dhaka"},
                                  {"Line 1", "Line 1"}};
    // The last pair grows to forty lines.
    for (int i = 2; i <= 40; ++i) {
        out.back().text += "\nLine " + std::to_string(i);
        out.back().one_line += " Line " + std::to_string(i);
    }
    return out;
}

namespace {
long long winfo(const char* what, const tk::Widget& w) { return tk::call("winfo", what, w).to_int(); }
}  // namespace

::testing::AssertionResult TkTest::within_screen(const tk::Widget& w) {
    // Compares the widget's requested size, not its current one, with the size of the screen.
    const long long width = winfo("reqwidth", w), height = winfo("reqheight", w);
    const long long screen_width = winfo("screenwidth", w), screen_height = winfo("screenheight", w);
    if (width <= screen_width && height <= screen_height) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << w.path() << " asks for " << width << "x" << height << " on a screen of "
                                         << screen_width << "x" << screen_height;
}

::testing::AssertionResult TkTest::shown_whole(const tk::Widget& w) {
    // The widget passes only when it is viewable, at least its requested size, inside its
    // top-level and on screen; when w is itself a top-level it is compared with itself.
    update();
    const tk::Widget top(tk::call("winfo", "toplevel", w).str());
    const long long left = winfo("rootx", w), top_edge = winfo("rooty", w);
    const long long right = left + winfo("width", w), bottom = top_edge + winfo("height", w);
    const bool whole = winfo("viewable", w) == 1 && winfo("width", w) >= winfo("reqwidth", w) &&
                       winfo("height", w) >= winfo("reqheight", w);
    const bool inside = left >= winfo("rootx", top) && top_edge >= winfo("rooty", top) &&
                        right <= winfo("rootx", top) + winfo("width", top) &&
                        bottom <= winfo("rooty", top) + winfo("height", top) && left >= 0 && top_edge >= 0 &&
                        right <= winfo("screenwidth", w) && bottom <= winfo("screenheight", w);
    if (whole && inside) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << w.path() << " at " << left << "," << top_edge << " to " << right << ","
                                         << bottom << (whole ? "" : " not at its full size") << " in "
                                         << top.path() << " at " << winfo("rootx", top) << ","
                                         << winfo("rooty", top) << " of " << winfo("width", top) << "x"
                                         << winfo("height", top);
}

}  // namespace testsupport
