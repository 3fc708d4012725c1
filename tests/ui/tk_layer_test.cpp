// The Tk layer under real widgets: data stays data, handlers fail alone, callbacks go
// with their widgets, and calls from other threads land on the UI thread or nowhere.
#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ui/tk/tk.h"
#include "app/utils/utf8.h"
#include "tests/support/tk_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace tk = app::ui::tk;
using testsupport::TkTest;

class TkLayerTest : public TkTest {
protected:
    // Runs the event loop until done() or about ten seconds have passed.
    template <class Done>
    static bool pump_until(Done done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            update();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    static int command_count() { return static_cast<int>(tk::call("info", "commands", "::quorvel::cmd*").items().size()); }
};

// Texts that a Tcl script built from data would run or choke on.
std::vector<std::string> tcl_special_texts(const fs::path& marker) {
    return {"[exec touch " + marker.string() + "]",
            "{",
            "}",
            "$a",
            "\\",
            "\"",
            "[set ::injected 1]",
            "a b {c",
            "%W %D",
            "৳ 1,250.00 চাল"};
}

TEST_F(TkLayerTest, TclSpecialTextsShowLiterallyAndRunNothing) {
    fs::path marker = dir_.path() / "x";
    auto tree = tk::Treeview(root(), {{"-columns", tk::list({"name", "note"})}, {"-show", "headings"}});
    tree.pack();
    for (const std::string& text : tcl_special_texts(marker)) {
        SCOPED_TRACE(text);
        auto label = tk::Label(root(), {{"-text", text}});
        auto button = tk::Button(root(), {{"-text", text}});
        std::string item = tree.call("insert", "", "end", "-values", tk::list({text, "after"})).str();
        tk::Var var(text);
        auto shown = tk::Label(root(), {{"-textvariable", var}});
        auto combo = tk::Combobox(root(), {{"-values", tk::list({text, text + "2"})}});
        label.pack();
        update();

        EXPECT_EQ(text_of(label), text);
        EXPECT_EQ(text_of(button), text);
        EXPECT_EQ(text_of(shown), text);
        EXPECT_EQ(var.get(), text);
        EXPECT_EQ(tree_values(tree, item), (std::vector<std::string>{text, "after"}));
        EXPECT_EQ(combo.cget("-values").strings(), (std::vector<std::string>{text, text + "2"}));

        tk::show_error(text, text);
        ASSERT_FALSE(message_boxes().empty());
        EXPECT_EQ(message_boxes().back().title, text);
        EXPECT_EQ(message_boxes().back().message, text);
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(tk::call("info", "exists", "::injected").str(), "0");
}

// A text as the program holds it (standard UTF-8) and as Tcl's own input holds it, the
// latter in Tcl's backslash escapes: a character beyond U+FFFF is a surrogate pair there,
// NUL is C0 80.
struct TwoForms {
    std::string standard;
    const char* tcl;
};

const TwoForms TWO_FORMS[] = {
    {"Rahim \xF0\x9F\x98\x80", "Rahim \\uD83D\\uDE00"},                          // U+1F600
    {"\xF0\x9F\x98\x80\xF0\x9F\x8D\x9A", "\\uD83D\\uDE00\\uD83C\\uDF5A"},         // two back to back
    {"চাল \xF0\x9F\x8C\xBE 5 kg", "\\u099A\\u09BE\\u09B2 \\uD83C\\uDF3E 5 kg"},  // amid Bengali
    {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", "\\uD800\\uDC00 \\uDBFF\\uDFFF"},     // U+10000, U+10FFFF
    {std::string("a\0b", 3), "a\\u0000b"},
    {std::string("\0", 1), "\\u0000"},
    {std::string("\xF0\x9F\x98\x80\0", 5), "\\uD83D\\uDE00\\u0000"},
    // Hangul shares the first byte of a surrogate's sequence (ED) and is the same in both.
    {"\xED\x95\x9C\xEA\xB8\x80 ৳ 1,250", "\\uD55C\\uAE00 \\u09F3 1,250"},
};

// Every way text goes into Tcl holds it in Tcl's own form, as the same text typed would be.
TEST_F(TkLayerTest, TextGoesIntoTclInItsOwnForm) {
    auto tree = tk::Treeview(root(), {{"-columns", tk::list({"name"})}, {"-show", "headings"}});
    for (const TwoForms& c : TWO_FORMS) {
        SCOPED_TRACE(c.tcl);
        const std::string want = tcl_bytes(tcl_text(c.tcl));
        EXPECT_EQ(tcl_bytes(tk::Obj(c.standard)), want);
        EXPECT_EQ(tcl_bytes(tk::Obj(std::string_view(c.standard))), want);
        if (c.standard.find('\0') == std::string::npos) {
            EXPECT_EQ(tcl_bytes(tk::Obj(c.standard.c_str())), want);
        }
        EXPECT_EQ(tcl_bytes(tk::list(std::vector<std::string>{c.standard}).items().at(0)), want);
        tk::Var var(c.standard);
        EXPECT_EQ(tcl_bytes(tk::call("set", var.name())), want);
        auto label = tk::Label(root(), {{"-text", c.standard}});
        EXPECT_EQ(tcl_bytes(label.cget("-text")), want);
        std::string item = tree.call("insert", "", "end", "-values", tk::list({c.standard})).str();
        EXPECT_EQ(tcl_bytes(tree.call("set", item, "name")), want);
    }
}

// What Tcl holds, the same texts typed, pasted or stored in it, every reading gives back
// as standard UTF-8: values, variables, results, list items, callback arguments and error
// texts.
struct Reading {
    const char* way;
    std::string text;
    bool c_string = false;  // what() of an error: a C string ends at NUL
};

std::vector<Reading> every_reading(const tk::Widget& owner, const tk::Obj& held) {
    std::vector<Reading> out;
    out.push_back({"value", held.str()});
    tk::Var var;
    tk::call("set", var.name(), held);
    out.push_back({"variable", var.get()});
    auto entry = tk::Entry(owner);
    entry.call("insert", 0, held);
    out.push_back({"result", entry.call("get").str()});
    out.push_back({"list item", tk::list({held, "x"}).strings().at(0)});
    std::string argument;
    std::string name = tk::command(owner, [&](const std::vector<tk::Obj>& args) { argument = args.at(0).str(); });
    tk::call(name, held);
    out.push_back({"argument", argument});
    try {
        tk::call("error", held);
        out.push_back({"error text", "<no error>"});
    } catch (const tk::TclError& e) {
        out.push_back({"error text", e.what(), true});
    }
    entry.destroy();
    return out;
}

void expect_every_reading(const tk::Widget& owner, const tk::Obj& held, const std::string& standard) {
    for (const Reading& read : every_reading(owner, held)) {
        EXPECT_EQ(read.text, read.c_string ? std::string(standard.c_str()) : standard) << read.way;
        EXPECT_TRUE(app::utils::is_utf8(read.text)) << read.way;
    }
}

TEST_F(TkLayerTest, TextComesOutOfTclAsStandardUtf8) {
    auto owner = tk::Frame(root());
    for (const TwoForms& c : TWO_FORMS) {
        SCOPED_TRACE(c.tcl);
        expect_every_reading(owner, tcl_text(c.tcl), c.standard);
        // and the program's text goes in and comes out as it was
        EXPECT_EQ(tk::Obj(c.standard).str(), c.standard);
        EXPECT_EQ(tk::Var(c.standard).get(), c.standard);
    }
}

// Half a surrogate pair (a broken paste, a script's "\uD83D") is no character: it reads
// as U+FFFD, so that no reading hands on bytes that are not UTF-8.
TEST_F(TkLayerTest, HalfASurrogatePairComesOutAsTheReplacementCharacter) {
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<const char*, std::string> cases[] = {
        {"\\uD83D", R},
        {"a\\uDE00b", "a" + R + "b"},
        {"\\uDE00\\uD83D", R + R},                                 // the halves in the wrong order
        {"\\uD83D\\uD83D\\uDE00", R + "\xF0\x9F\x98\x80"},   // a high half, then a whole pair
        {"\\uD83D\\u0000", R + std::string("\0", 1)},
    };
    auto owner = tk::Frame(root());
    for (const auto& [tcl, standard] : cases) {
        SCOPED_TRACE(tcl);
        expect_every_reading(owner, tcl_text(tcl), standard);
    }
}

TEST_F(TkLayerTest, TypedTextReachesTheVariableAndKeyReleaseHandlers) {
    fs::path marker = dir_.path() / "x";
    std::string text = "[exec touch " + marker.string() + "] {$a\\ ৳";
    tk::Var var;
    auto entry = tk::Entry(root(), {{"-textvariable", var}});
    entry.pack();
    std::vector<std::string> seen_on_release;
    int writes = 0;
    entry.bind("<KeyRelease>", [&] { seen_on_release.push_back(var.get()); });
    var.on_write([&] { ++writes; });

    type_text(entry, text);

    EXPECT_EQ(var.get(), text);
    EXPECT_EQ(text_of(entry), text);
    ASSERT_FALSE(seen_on_release.empty());
    EXPECT_EQ(seen_on_release.back(), text);
    EXPECT_GE(writes, 1);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(TkLayerTest, OptionListsArriveAsLists) {
    auto frame = tk::Frame(root(), {{"-padding", {16, 10}}});
    auto label = tk::Label(frame, {{"-text", "x"}, {"-font", tk::font("Segoe UI", 9)}});
    frame.pack({{"-fill", "both"}, {"-expand", true}});
    label.grid({{"-row", 1}, {"-column", 2}, {"-sticky", "e"}, {"-padx", {0, 12}}});
    EXPECT_EQ(frame.cget("-padding").strings(), (std::vector<std::string>{"16", "10"}));
    EXPECT_EQ(label.cget("-font").strings(), (std::vector<std::string>{"Segoe UI", "9"}));
    std::vector<std::string> info = tk::call("grid", "info", label).strings();
    std::map<std::string, std::string> grid;
    for (std::size_t i = 0; i + 1 < info.size(); i += 2) grid[info[i]] = info[i + 1];
    EXPECT_EQ(grid["-row"], "1");
    EXPECT_EQ(grid["-column"], "2");
    EXPECT_EQ(grid["-sticky"], "e");
    EXPECT_EQ(tk::call("dict", "get", tk::call("grid", "info", label), "-padx").strings(),
              (std::vector<std::string>{"0", "12"}));
}

TEST_F(TkLayerTest, TclErrorsRaiseTclError) {
    EXPECT_THROW(tk::Label(root(), {{"-no-such-option", 1}}), tk::TclError);
    EXPECT_THROW(tk::call("no-such-command"), tk::TclError);
    EXPECT_THROW(tk::Obj("12x").to_int(), tk::TclError);
    EXPECT_THROW(tk::Obj(" 12").to_int(), tk::TclError);
    EXPECT_EQ(tk::Obj("-12").to_int(), -12);
    // A widget whose creation failed leaves nothing behind.
    EXPECT_TRUE(root().children().empty());
}

// Every kind of C++ handler: what escapes it is written to stderr and ends that handler
// only; no dialog appears and the next handler runs as usual.
TEST_F(TkLayerTest, AnExceptionEscapingAnyHandlerEndsThatHandlerOnly) {
    auto button = tk::Button(root(), {{"-text", "Go"}, {"-command", [] { throw std::runtime_error("from command"); }}});
    button.pack();
    button.bind("<<Poke>>", [] { throw std::runtime_error("from binding"); });
    tk::Var var;
    var.on_write([] { throw std::runtime_error("from trace"); });
    std::atomic<int> later{0};

    testing::internal::CaptureStderr();
    invoke(button);
    tk::call("event", "generate", button, "<<Poke>>");
    var.set("typed");
    tk::after(0, [] { throw std::runtime_error("from timer"); });
    std::thread([&] {
        tk::post([] { throw std::runtime_error("from posted call"); });
        tk::post([&] { ++later; });
    }).join();
    pump_until([&] { return later.load() == 1; });
    update();
    std::string err = testing::internal::GetCapturedStderr();

    for (const char* text : {"from command", "from binding", "from trace", "from timer", "from posted call"}) {
        EXPECT_NE(err.find(text), std::string::npos) << text << " missing from: " << err;
    }
    EXPECT_EQ(var.get(), "typed");
    EXPECT_EQ(later.load(), 1);
    EXPECT_TRUE(toplevels().empty());
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(TkLayerTest, ATclErrorInAnEventHandlerGoesToStderrWithoutADialog) {
    auto frame = tk::Frame(root());
    frame.pack();
    update();
    // A fixed test script: the error comes from Tcl itself, not from a C++ handler.
    tk::bind_tag(frame.path(), "<<Boom>>", "error {boom in binding}");
    testing::internal::CaptureStderr();
    tk::call("event", "generate", frame, "<<Boom>>", "-when", "tail");
    update();
    update();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boom in binding"), std::string::npos) << err;
    EXPECT_TRUE(toplevels().empty());
}

TEST_F(TkLayerTest, CallbacksGoWithTheirWidget) {
    int before = command_count();
    for (int i = 0; i < 20; ++i) {
        auto row = tk::Frame(root());
        auto button = tk::Button(row, {{"-text", "Add"}, {"-command", [] {}}});
        button.bind("<Return>", [] {});
        button.bind("<Return>", [] {});  // the same sequence again replaces, not adds
        tk::command(row, [] {});
        row.destroy();
    }
    EXPECT_EQ(command_count(), before);
}

TEST_F(TkLayerTest, AnOwnedObjectOutlivesTheHandlerThatDestroysItsWidget) {
    struct Dialog {
        explicit Dialog(bool* flag) : alive_flag(flag) {}
        ~Dialog() { *alive_flag = false; }
        bool* alive_flag;
    };
    bool alive = true;
    bool alive_after_destroy = false;
    auto window = tk::Toplevel(root());
    std::weak_ptr<Dialog> weak;
    {
        auto dialog = std::make_shared<Dialog>(&alive);
        weak = dialog;
        window.own(dialog);
    }
    auto close = tk::Button(window, {{"-text", "Close"}, {"-command", [&] {
                                          window.destroy();
                                          alive_after_destroy = !weak.expired() && alive;
                                      }}});
    invoke(close);
    EXPECT_TRUE(alive_after_destroy);
    update();
    EXPECT_FALSE(alive);
    EXPECT_TRUE(weak.expired());
}

// A handler that runs the event loop, as a message box does while it waits, may find its
// window closed by then (by another handler, by the user), and another handler may have
// run and returned meanwhile: whatever way Tk called it, the window's owned object lives
// on until the handler returns, and goes then.
TEST_F(TkLayerTest, AnOwnedObjectOutlivesAHandlerThatRunsTheEventLoopAfterItsWindowCloses) {
    // Each calls the handler as Tk calls one of its kind, and returns once it has run.
    const std::vector<std::pair<const char*, std::function<void(tk::Handler)>>> kinds = {
        {"button command",
         [](tk::Handler handler) {
             auto button = tk::Button(root(), {{"-command", std::move(handler)}});
             invoke(button);
             button.destroy();
         }},
        {"variable trace",
         [](tk::Handler handler) {
             tk::Var var;
             var.on_write(std::move(handler));
             var.set("written");
         }},
        {"timer",
         [](tk::Handler handler) {
             bool ran = false;
             tk::after(1, [&] {
                 handler();
                 ran = true;
             });
             ASSERT_TRUE(pump_until([&] { return ran; }));
         }},
        {"posted call",
         [](tk::Handler handler) {
             bool ran = false;
             tk::post([&] {
                 handler();
                 ran = true;
             });
             ASSERT_TRUE(pump_until([&] { return ran; }));
         }},
    };
    for (const auto& [kind, call_as] : kinds) {
        SCOPED_TRACE(kind);
        auto window = tk::Toplevel(root());
        std::weak_ptr<int> object;
        {
            auto owned = std::make_shared<int>(7);
            object = owned;
            window.own(owned);
        }
        bool other_ran = false;
        bool lived_through_the_loop = false;
        call_as([&] {
            tk::after_idle([&] { other_ran = true; });
            window.destroy();
            tk::update();
            lived_through_the_loop = other_ran && !object.expired();
        });
        EXPECT_TRUE(lived_through_the_loop);
        EXPECT_TRUE(object.expired()) << "let go of once the handler has returned";
    }
}

TEST_F(TkLayerTest, AnOwnedWidgetIsDestroyedWithItsObject) {
    tk::Widget kept;
    {
        tk::OwnedWidget frame(tk::Frame(root()));
        kept = frame;
        EXPECT_TRUE(kept.exists());
        tk::OwnedWidget moved(std::move(frame));
        EXPECT_TRUE(kept.exists());
    }
    EXPECT_FALSE(kept.exists());
}

TEST_F(TkLayerTest, VariablesTraceWritesAndGoWithTheirLastCopy) {
    std::string name;
    std::vector<std::string> seen;
    {
        tk::Var var("start");
        name = var.name();
        tk::Var copy = var;
        copy.on_write([&seen, name] { seen.push_back(tk::call("set", name).str()); });
        tk::call("set", name, "from Tcl");
        var.set("from C++");
        EXPECT_EQ(copy.get(), "from C++");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"from Tcl", "from C++"}));
    EXPECT_EQ(tk::call("info", "exists", name).str(), "0");
}

TEST_F(TkLayerTest, TimersFireOnceUnlessCancelledOrTheirOwnerIsGone) {
    using Schedule = std::function<tk::Timer(tk::Handler, const tk::Widget&)>;
    const std::pair<const char*, Schedule> kinds[] = {
        {"after 1 ms", [](tk::Handler fn, const tk::Widget& owner) { return tk::after(1, std::move(fn), owner); }},
        {"after idle", [](tk::Handler fn, const tk::Widget& owner) { return tk::after_idle(std::move(fn), owner); }},
    };
    for (const auto& [kind, schedule] : kinds) {
        SCOPED_TRACE(kind);
        auto owner = tk::Frame(root());
        int fired = 0, cancelled = 0, orphaned = 0;
        schedule([&] { ++fired; }, root());
        tk::Timer timer = schedule([&] { ++cancelled; }, root());
        schedule([&] { ++orphaned; }, owner);
        tk::after_cancel(timer);
        owner.destroy();
        int sentinel = 0;
        tk::after(20, [&] { ++sentinel; });
        pump_until([&] { return sentinel == 1; });
        EXPECT_EQ(fired, 1);
        EXPECT_EQ(cancelled, 0);
        EXPECT_EQ(orphaned, 0);
    }
}

TEST_F(TkLayerTest, AnIdleCallWaitsUntilTheEventBeingHandledIsOver) {
    auto entry = tk::Entry(root());
    entry.pack();
    std::vector<std::string> seen;
    entry.bind("<KeyPress>", [&] {
        tk::after_idle([&] { seen.push_back("idle: " + entry.call("get").str()); });
        seen.push_back("key: " + entry.call("get").str());
    });
    type_text(entry, "a");
    // The binding runs before the class binding inserts the key's text; the idle call
    // comes once both are done.
    EXPECT_EQ(seen, (std::vector<std::string>{"key: ", "idle: a"}));
}

TEST_F(TkLayerTest, APostedCallRunsOnTheUiThread) {
    std::thread::id ui = std::this_thread::get_id();
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    std::thread worker([&] {
        std::string result = "synced";  // plain data travels with the call
        tk::post([&, result] {
            ran_on = std::this_thread::get_id();
            EXPECT_EQ(result, "synced");
            ran = true;
        });
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return ran.load(); }));
    EXPECT_EQ(ran_on, ui);
}

TEST_F(TkLayerTest, ACallPostedForADestroyedWindowIsDropped) {
    auto window = tk::Toplevel(root());
    std::atomic<int> ran{0};
    std::thread([&] { tk::post(window, [&] { ++ran; }); }).join();  // queued while it exists
    window.destroy();
    std::thread([&] { tk::post(window, [&] { ++ran; }); }).join();  // posted after
    std::atomic<bool> sentinel{false};
    std::thread([&] { tk::post([&] { sentinel = true; }); }).join();
    ASSERT_TRUE(pump_until([&] { return sentinel.load(); }));
    update();
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(TkLayerTest, ACallPostedAfterTheMainWindowIsGoneIsDropped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> ran{false};
            tk::call("destroy", ".");
            std::thread([&] { tk::post([&] { ran = true; }); }).join();
            for (int i = 0; i < 50; ++i) {
                while (Tcl_DoOneEvent(TCL_DONT_WAIT)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::fflush(nullptr);
            _exit(ran ? 3 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(TkLayerTest, ADialogWindowIsBuiltInOrderAndTakesTheGrabOnceMapped) {
    auto opener = tk::Frame(root());
    opener.pack();
    update();
    tk::Widget seen;
    {
        tk::OwnedWidget dialog = tk::dialog_window(opener, "New Customer", "420x260");
        seen = dialog;
        EXPECT_EQ(tk::call("winfo", "parent", dialog).str(), opener.path());
        EXPECT_EQ(tk::call("wm", "title", dialog).str(), "New Customer");
        // Transient for the opener's window: Tk takes the top-level that holds the opener.
        EXPECT_EQ(tk::call("wm", "transient", dialog).str(), ".");
        update();
        EXPECT_TRUE(tk::call("winfo", "viewable", dialog).to_bool());
        EXPECT_EQ(tk::call("grab", "current").str(), dialog.path());
        EXPECT_EQ(tk::call("winfo", "width", dialog).to_int(), 420);
        EXPECT_EQ(tk::call("winfo", "height", dialog).to_int(), 260);
    }
    update();
    EXPECT_FALSE(seen.exists());
    EXPECT_EQ(tk::call("grab", "current").str(), "");
}

// The dialog pattern of the layer's header: the object lives as long as its window.
class NameDialog {
public:
    using OnSaved = std::function<void(const std::string&)>;
    static std::weak_ptr<NameDialog> open(const tk::Widget& opener, OnSaved on_saved, bool fail = false) {
        auto dialog = std::make_shared<NameDialog>(opener, std::move(on_saved), fail);
        dialog->_window.own(dialog);
        return dialog;
    }
    NameDialog(const tk::Widget& opener, OnSaved on_saved, bool fail)
        : _window(tk::dialog_window(opener, "New Customer", "320x160")), _on_saved(std::move(on_saved)) {
        _entry = tk::Entry(_window, {{"-textvariable", _name_var}});
        _entry.pack();
        _save = tk::Button(_window, {{"-text", "Save"}, {"-command", [this] { _save_and_close(); }}});
        _save.pack();
        if (fail) throw std::runtime_error("build failed");
    }
    tk::Widget _entry, _save;

private:
    void _save_and_close() {
        _window.destroy();
        _on_saved(_name_var.get());  // members are still there after the window has gone
    }
    tk::OwnedWidget _window;
    tk::Var _name_var;
    OnSaved _on_saved;
};

TEST_F(TkLayerTest, ADialogLivesAsLongAsItsWindow) {
    std::string saved;
    std::weak_ptr<NameDialog> dialog = NameDialog::open(root(), [&](const std::string& name) { saved = name; });
    update();
    ASSERT_FALSE(dialog.expired());
    type_text(dialog.lock()->_entry, "Karim");
    click(dialog.lock()->_save);
    EXPECT_EQ(saved, "Karim");
    EXPECT_TRUE(dialog.expired());
    EXPECT_TRUE(toplevels().empty());

    // A build that throws leaves no window and no callback behind.
    int commands = command_count();
    EXPECT_THROW(NameDialog::open(root(), [](const std::string&) {}, true), std::runtime_error);
    update();
    EXPECT_TRUE(toplevels().empty());
    EXPECT_EQ(command_count(), commands);
}

TEST_F(TkLayerTest, ADialogKeepsTheKeysThroughARealMessageBoxAndHandsThemBackWhenItCloses) {
    // Tk's own box this time, in place of the fixture's recorder.
    tk::call("rename", "::tk_messageBox", "");
    tk::call("proc", "::tk_messageBox", "args", "::tk::MessageBox {*}$args");
    const std::string box = ".__tk__messagebox";  // where Tk puts a box without a parent
    tk::call("wm", "geometry", root(), "900x700");
    auto behind = tk::Entry(root());
    behind.pack({{"-side", "bottom"}});
    update();
    x_focus_follows_pointer();
    x_pointer_over(root(), 0.95, 0.95);  // the bottom right corner: no dialog lies there
    behind.focus();
    update();

    tk::OwnedWidget dialog = tk::dialog_window(root(), "New Customer", "320x160");
    auto name = tk::Entry(dialog);
    name.pack();
    name.focus();
    name.bind("<Return>", [] { tk::show_error("Invalid input", "Enter the customer's name."); });
    update();
    x_pointer_over(dialog);
    x_pointer_over(root(), 0.95, 0.95);

    // Once the box has the keys, a Return answers it; a box the keys never reach is
    // closed after some five seconds all the same.
    bool box_had_the_keys = false;
    int looks = 0;
    std::function<void()> answer = [&] {
        bool open = tk::call("winfo", "exists", box).to_bool();
        if (open && tk::call("focus").str().rfind(box, 0) == 0) {
            box_had_the_keys = true;
            x_keys({"Return"});
        } else if (++looks < 250) {
            tk::after(20, answer, dialog);
        } else if (open) {
            tk::call(box + ".ok", "invoke");
        }
    };
    tk::after(20, answer, dialog);
    x_keys({"Return"});  // in the name entry: the box shows until the answer
    EXPECT_TRUE(box_had_the_keys);
    EXPECT_FALSE(tk::call("winfo", "exists", box).to_bool());
    EXPECT_EQ(tk::call("focus").str(), name.path());
    EXPECT_EQ(tk::call("grab", "current").str(), dialog.path());
    x_type("Karim");
    EXPECT_EQ(name.call("get").str(), "Karim");

    dialog.destroy();  // the window's close box
    update();
    EXPECT_EQ(tk::call("focus").str(), behind.path());
    x_type("1");
    EXPECT_EQ(behind.call("get").str(), "1");
}

TEST_F(TkLayerTest, MessageBoxHelpersAskTkMessageBox) {
    answer_message_boxes({"no"});
    EXPECT_FALSE(tk::ask_yes_no("Deactivate", "Deactivate this product?"));
    EXPECT_TRUE(tk::ask_yes_no("Deactivate", "Deactivate this product?"));
    tk::show_warning("No printer", "Choose a printer first.");
    tk::show_info("Sale complete", "Invoice INV-000001");
    ASSERT_EQ(message_boxes().size(), 4u);
    EXPECT_EQ(message_boxes()[0].icon, "question");
    EXPECT_EQ(message_boxes()[0].type, "yesno");
    EXPECT_EQ(message_boxes()[0].answer, "no");
    EXPECT_EQ(message_boxes()[1].answer, "yes");
    EXPECT_EQ(message_boxes()[2].icon, "warning");
    EXPECT_EQ(message_boxes()[2].title, "No printer");
    EXPECT_EQ(message_boxes()[2].message, "Choose a printer first.");
    EXPECT_EQ(message_boxes()[3].icon, "info");
    EXPECT_EQ(message_boxes()[3].parent, "");
}

std::string joined(const std::vector<std::string>& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += chars[i];
    return out;
}

TEST_F(TkLayerTest, AMessageTooTallForTheScreenIsCutInItsMiddleAndOneThatFitsIsNot) {
    for (const std::string& message :
         {std::string("Deactivate 'Soap'?"), std::string("Invoice: INV-000001\nTotal: ৳50.00\nPaid: ৳20.00\nDue: ৳30.00"),
          std::string(200, 'W'), std::string(""), std::string("a … b")}) {
        tk::show_error("Sale failed", message);
        EXPECT_EQ(message_boxes().back().message, message);
    }

    std::vector<std::string> texts = testsupport::long_texts();
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += "line " + std::to_string(i) + "\n";
    texts.push_back(lines);
    for (const std::string& text : texts) {
        const std::string message = "Deactivate '" + text + "'?";
        SCOPED_TRACE(message.substr(0, 40));
        EXPECT_TRUE(tk::ask_yes_no("Confirm", message));
        const std::vector<std::string> shown = testsupport::characters(message_boxes().back().message);
        const std::vector<std::string> whole = testsupport::characters(message);
        ASSERT_LT(shown.size(), whole.size() / 4);
        // The beginning, the cut, and the end that closes the question.
        const std::size_t mark = std::find(shown.begin(), shown.end(), "…") - shown.begin();
        ASSERT_LT(mark, shown.size());
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "…"), 1);
        EXPECT_GT(mark, 30u);
        EXPECT_EQ(joined(shown, 0, mark), joined(whole, 0, mark));
        const std::size_t tail = shown.size() - mark - 1;
        EXPECT_GE(tail, 2u);
        EXPECT_EQ(joined(shown, mark + 1, shown.size()), joined(whole, whole.size() - tail, whole.size()));
    }
}

TEST_F(TkLayerTest, TheRealMessageBoxOfALongMessageStaysOnTheScreen) {
    // Tk's own box in place of the recorder: modal, closed from a timer once it shows.
    tk::call("proc", "::tk_messageBox", "args", "return [::tk::MessageBox {*}$args]");
    const tk::Widget box(".__tk__messagebox");
    const tk::Widget ok(box.path() + ".ok");

    std::vector<std::string> texts = testsupport::long_texts();
    texts.push_back(std::string(2000, '\n') + "end");
    texts.push_back("No printer selected \u2014 choose one in Printer Settings.");
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        ::testing::AssertionResult box_fits = ::testing::AssertionFailure() << "the box never showed";
        ::testing::AssertionResult button_shown = box_fits;
        std::string message;
        int looks = 0;
        std::function<void()> look = [&] {
            if (!box.exists() || !tk::call("winfo", "ismapped", ok).to_bool()) {
                if (++looks < 500) {
                    tk::after(20, look);
                } else {
                    tk::call("set", "::tk::Priv(button)", "ok");  // ends the box's wait
                }
                return;
            }
            box_fits = within_screen(box);
            button_shown = shown_whole(ok);
            message = tk::call(box.path() + ".msg", "cget", "-text").str();
            ok.call("invoke");
        };
        tk::after(20, look);
        tk::show_error("Sale failed", text);
        EXPECT_TRUE(box_fits);
        EXPECT_TRUE(button_shown);
        if (text.size() < 100) {
            EXPECT_EQ(message, text);
        }
        EXPECT_FALSE(box.exists());
    }
}

TEST_F(TkLayerTest, ABindingThatDestroysItsWidgetEndsTheEventThere) {
    auto window = tk::Toplevel(root());
    auto tree = tk::Treeview(window, {{"-columns", tk::list({"name"})}, {"-show", "headings"}});
    tree.pack();
    std::string row = tree.call("insert", "", "end", "-values", tk::list({"Rice"})).str();
    int picks = 0;
    tree.bind("<Double-1>", [&] {
        ++picks;
        window.destroy();
    });
    testing::internal::CaptureStderr();
    double_click_row(tree, row);
    // Treeview's own double-click binding would have run on the dead widget.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(picks, 1);
    EXPECT_FALSE(window.exists());

    // A widget that lives on goes through its class bindings as before.
    auto kept = tk::Treeview(root(), {{"-columns", tk::list({"name"})}, {"-show", "headings"}});
    kept.pack();
    std::string first = kept.call("insert", "", "end", "-values", tk::list({"Dal"})).str();
    kept.bind("<Double-1>", [&] { ++picks; });
    double_click_row(kept, first);
    EXPECT_EQ(picks, 2);
    EXPECT_EQ(kept.call("selection").strings(), std::vector<std::string>{first});
}

TEST_F(TkLayerTest, FixtureDrivesButtonsAndTreesLikeAUser) {
    int clicks = 0;
    std::string picked;
    auto button = tk::Button(root(), {{"-text", "Add"}, {"-command", [&] { ++clicks; }}});
    button.pack();
    auto tree = tk::Treeview(root(), {{"-columns", tk::list({"name"})}, {"-show", "headings"}});
    tree.pack();
    std::string first = tree.call("insert", "", "end", "-values", tk::list({"Rice"})).str();
    std::string second = tree.call("insert", "", "end", "-values", tk::list({"Dal"})).str();
    tree.call("tag", "configure", "low", "-foreground", "#dc2626");
    tree.call("item", second, "-tags", tk::list({"low"}));
    tree.bind("<Double-1>", [&] { picked = tree.call("focus").str(); });
    std::vector<std::string> selected;
    tree.bind("<<TreeviewSelect>>", [&] { selected = tree.call("selection").strings(); });

    auto combo = tk::Combobox(root(), {{"-values", tk::list({"cash", "bkash", "nagad", "card"})}, {"-state", "readonly"}});
    combo.pack();
    std::string picked_method;
    combo.bind("<<ComboboxSelected>>", [&] { picked_method = combo.call("get").str(); });
    auto entry = tk::Entry(root());
    entry.pack();

    click(button);
    choose(combo, 2);
    EXPECT_EQ(picked_method, "nagad");
    entry.focus();
    update();
    EXPECT_EQ(focused(), entry);
    select_rows(tree, {first});
    EXPECT_EQ(selected, (std::vector<std::string>{first}));
    double_click_row(tree, second);

    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(picked, second);
    EXPECT_EQ(tree_rows(tree), (std::vector<std::vector<std::string>>{{"Rice"}, {"Dal"}}));
    EXPECT_EQ(tree_row_foreground(tree, second), "#dc2626");
    EXPECT_EQ(tree_row_foreground(tree, first), "");
}

// ------------------------------------------------------------------ table refills

class TableRefillTest : public TkLayerTest {
protected:
    using Rows = std::vector<std::vector<std::string>>;

    void SetUp() override {
        TkLayerTest::SetUp();
        tree = tk::Treeview(root(), {{"-columns", tk::list({"name", "note"})}, {"-show", "headings"}});
        tree.call("tag", "configure", "low", "-foreground", "#dc2626");
        tree.pack();
    }

    // One refill with these rows, those marked low tagged "low"; the item ids it gave.
    std::vector<std::string> refill(const Rows& rows, const std::vector<bool>& low = {}) {
        std::vector<std::string> items;
        tk::TableRefill table(tree);
        const tk::Obj tags = tk::list({"low"});
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (const std::string& cell : rows[i]) table.cell(cell);
            items.push_back(i < low.size() && low[i] ? table.insert(tags) : table.insert());
        }
        return items;
    }

    static Rows numbered(int count, const std::string& note) {
        Rows rows;
        for (int i = 0; i < count; ++i) rows.push_back({"row " + std::to_string(i), note});
        return rows;
    }

    tk::Widget tree;
};

TEST_F(TableRefillTest, RowsReplaceEveryRowBeforeInOrderWithTheirTags) {
    std::string old = tree.call("insert", "", "end", "-values", tk::list({"old", "row"})).str();
    select_rows(tree, {old});
    std::vector<std::string> items = refill({{"Rice", "5 kg"}, {"Dal", ""}, {"Salt", "1 kg"}}, {false, true, false});

    EXPECT_EQ(tree_items(tree), items);
    EXPECT_EQ(tree_rows(tree), (Rows{{"Rice", "5 kg"}, {"Dal", ""}, {"Salt", "1 kg"}}));
    EXPECT_EQ(tree_row_foreground(tree, items[1]), "#dc2626");
    EXPECT_EQ(tree_row_foreground(tree, items[0]), "");
    EXPECT_EQ(tree.call("item", items[2], "-tags").str(), "");
    EXPECT_EQ(tree.call("exists", old).str(), "0");
    EXPECT_TRUE(tree.call("selection").strings().empty());
    // The tree makes the item ids: a later refill gets new ones.
    std::vector<std::string> again = refill({{"Rice", "5 kg"}});
    EXPECT_EQ(tree_items(tree), again);
    EXPECT_NE(again[0], items[0]);
}

// Old rows go in groups while new ones come: whatever the counts, only the new rows stay.
TEST_F(TableRefillTest, AnyNumberOfRowsReplacesAnyNumberBefore) {
    for (auto [before, after] : std::vector<std::pair<int, int>>{{0, 70}, {70, 70}, {100, 3}, {3, 100}, {65, 0}}) {
        SCOPED_TRACE(std::to_string(before) + " -> " + std::to_string(after));
        refill(numbered(before, "before"));
        ASSERT_EQ(tree_items(tree).size(), static_cast<std::size_t>(before));
        refill(numbered(after, "after"));
        EXPECT_EQ(tree_rows(tree), numbered(after, "after"));
    }
}

// The rows of the last refill lend their Tcl lists to the same rows of the next one: a
// row must get them only when every cell is the same, where cells begin included.
TEST_F(TableRefillTest, ARowShowsItsOwnCellsWhenRowsBeforeWereAlike) {
    refill({{"ab", "c"}, {"Rice", "5 kg"}, {"Dal", "2 kg"}, {"Oil", "1 l"}});
    const Rows next{{"a", "bc"}, {"Dal", "2 kg"}, {"Rice", "5 kg"}, {"Oil", "1 L"}, {"Oil", "1 l"}, {"Oil", "1 l"}};
    refill(next, {false, true, false, false, false, true});
    EXPECT_EQ(tree_rows(tree), next);
    std::vector<std::string> items = tree_items(tree);
    EXPECT_EQ(tree_row_foreground(tree, items[1]), "#dc2626");
    EXPECT_EQ(tree_row_foreground(tree, items[4]), "");
    EXPECT_EQ(tree_row_foreground(tree, items[5]), "#dc2626");
    // A cell the user's code changes in one row leaves the alike rows as they were.
    tree.call("set", items[4], "note", "changed");
    EXPECT_EQ(tree_values(tree, items[5]), (std::vector<std::string>{"Oil", "1 l"}));
    refill(next);
    EXPECT_EQ(tree_rows(tree), next);
}

// New rows' cells share the values of cells made lately with the same text: every cell of
// thousands of rows, of texts alike and unlike, still shows its own text.
TEST_F(TableRefillTest, EachOfThousandsOfCellsShowsItsOwnText) {
    Rows rows;
    for (int i = 0; i < 3000; ++i) rows.push_back({"name " + std::to_string(i), std::to_string(i % 7) + ".00"});
    refill(rows);
    EXPECT_EQ(tree_rows(tree), rows);
    for (auto& row : rows) row[1] = row[0] + " again";
    refill(rows);
    EXPECT_EQ(tree_rows(tree), rows);
}

TEST_F(TableRefillTest, CellsShowLiterallyAndRunNothing) {
    fs::path marker = dir_.path() / "x";
    Rows rows;
    for (const std::string& text : tcl_special_texts(marker)) rows.push_back({text, text + " " + text});
    rows.push_back({"", " "});
    refill(rows);
    refill(rows);  // the second time from the lists of the first
    EXPECT_EQ(tree_rows(tree), rows);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(tk::call("info", "exists", "::injected").str(), "0");
}

// Cells go into the tree in Tcl's own form, whether made anew, taken from the cells made
// lately or from the rows of the last refill, and read back as they were given.
TEST_F(TableRefillTest, CellsBeyondTheBasicPlaneAndNulAreHeldInTclsFormAndReadBackAsGiven) {
    Rows rows;
    std::vector<std::string> want_held;  // the first column's bytes in Tcl
    for (const TwoForms& c : TWO_FORMS) {
        rows.push_back({c.standard, c.standard + "x"});
        want_held.push_back(tcl_bytes(tcl_text(c.tcl)));
    }
    rows.push_back({"plain", TWO_FORMS[0].standard});  // a cell made lately for the same text
    want_held.push_back("plain");
    for (int pass = 0; pass < 2; ++pass) {  // the second time from the lists of the first
        SCOPED_TRACE(pass);
        std::vector<std::string> items = refill(rows);
        EXPECT_EQ(tree_rows(tree), rows);
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(tcl_bytes(tree.call("set", items[i], "name")), want_held[i]) << i;
        }
        EXPECT_EQ(tcl_bytes(tree.call("set", items.back(), "note")), want_held[0]);
    }
}

TEST_F(TableRefillTest, ARowOfAnotherWidthIsRefusedAndAnErrorKeepsTheRowsMadeSoFar) {
    refill(numbered(40, "before"));
    std::vector<std::string> made;
    try {
        tk::TableRefill table(tree);
        table.cell("Rice");
        table.cell("5 kg");
        made.push_back(table.insert());
        table.cell("Dal");
        EXPECT_THROW(table.insert(), app::ValueError);
        table.cell("Salt");
        table.cell("1 kg");
        table.cell("extra");
        EXPECT_THROW(table.insert(), app::ValueError);
        table.cell("Oil");
        table.cell("1 l");
        made.push_back(table.insert());
        throw std::runtime_error("the query failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(tree_items(tree), made);
    EXPECT_EQ(tree_rows(tree), (Rows{{"Rice", "5 kg"}, {"Oil", "1 l"}}));
}

}  // namespace
