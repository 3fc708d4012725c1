#pragma once
// TkTest: real Tk widgets for a test, on the X display of $DISPLAY (the widget tests run
// under xvfb-run and are serialised, so each test has the display, focus and grabs to
// itself).
//
// What a test gets:
// - One Tk interpreter for the whole test process (app::ui::tk::init), made on first use.
//   Each test also gets its own data directory and a fresh database (DataDirTest).
// - tk_messageBox replaced inside the interpreter by a recorder: a modal box never blocks
//   a test. message_boxes() lists every box shown (icon, type, title, message), in order;
//   each returns the next answer queued with answer_message_boxes(), else its default
//   button, else the first button of its type ("ok", "yes", "retry", "abort").
//   while_message_box_open() gives the next box something to do before it answers: the
//   user at other windows while a real box waits in its own event loop.
// - Helpers that drive widgets as a user would: focus, type_text (a key press and release
//   per character, so <KeyRelease> bindings run), press_key ("Return", "Tab", ...),
//   click (mouse press and release over a button), triple_click, invoke, select_rows and
//   double_click_row on a tree, choose in a combobox; x_pointer_over, x_keys and x_type
//   through the X server, for what depends on where the window system sends the keys;
//   paste to put text into an entry as a user does; and helpers that read what the user
//   sees: text_of, tree_items, tree_values, tree_rows, tree_row_foreground, option,
//   focused, toplevels; tcl_text and tcl_bytes for text in Tcl's own form.
// - update() processes every pending event, idle work included; call it after building
//   and after driving, before reading back.
// - TearDown releases any grab, destroys everything inside the main window ".", clears
//   the application-wide wheel bindings and resets the main window's title, size and
//   minimum size, so the next test starts on a clean window.
//
//   class PosScreenTest : public testsupport::TkTest {};
//   TEST_F(PosScreenTest, ScanAddsLine) {
//       app::ui::PosScreen screen(root());
//       screen.pack();
//       update();
//       type_text(screen._barcode_entry, "8901234");
//       press_key(screen._barcode_entry, "Return");
//       EXPECT_EQ(tree_rows(screen._cart_tree).size(), 1u);
//       EXPECT_TRUE(message_boxes().empty());
//   }
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/ui/tk/tk.h"
#include "tests/support/data_dir.h"

namespace testsupport {

namespace tk = ::app::ui::tk;

// One tk_messageBox call, as the program made it.
struct MessageBoxCall {
    std::string icon;
    std::string type;
    std::string title;
    std::string message;
    std::string detail;
    std::string parent;
    std::string answer;  // what the recorder answered
};

// The characters of UTF-8 text, each as its bytes.
std::vector<std::string> characters(const std::string& text);

// Texts of `length` characters that a widget sized by its text would show far beyond any
// screen: wide Latin letters without and with spaces, Bengali without and with. Each
// begins and ends with a letter.
std::vector<std::string> long_texts(std::size_t length = 10000);

// A text of several lines and what a label kept to one line shows of it: each line break
// as a space, "\r\n" one break, a lone "\r" or "\n" one each.
struct ManyLines {
    std::string text;
    std::string one_line;
};
// Breaks of each kind, in a row and mixed, and forty lines. Each text begins and ends with
// a letter.
std::vector<ManyLines> texts_of_many_lines();

class TkTest : public DataDirTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static tk::Widget root() { return tk::root(); }
    static void update();

    // --- message boxes
    static const std::vector<MessageBoxCall>& message_boxes();
    static void clear_message_boxes();
    // Answers for the next boxes, in order ("no", "cancel", ...).
    static void answer_message_boxes(std::vector<std::string> answers);
    // The next box runs action (once) while it is open, before it answers and returns:
    // events the action causes are handled then, inside the box's call, as a real box's
    // own event loop handles them.
    static void while_message_box_open(std::function<void()> action);

    // Runs scenario in a child process of its own, for what this process could not go on
    // after (the main window closed): it passes when scenario adds no failure (shown in
    // the child's output) and nothing is written to stderr.
    static void in_child_process(const std::function<void()>& scenario);

    // --- driving widgets
    // Forces the keyboard focus into w (its window is mapped first).
    static void focus(const tk::Widget& w);
    // Focuses w and types text into it, one key press and release per character, letting
    // the event loop run (idle work included) after each. Keys of ASCII characters go
    // through Tk's key bindings; other characters (Bengali, "৳") have no key on the test
    // display, so they replace the selection or go in at the cursor and are followed by a
    // key release, as an input method would do.
    static void type_text(const tk::Widget& w, const std::string& text);
    // A key press and release of keysym ("Return", "Tab", "Escape", "a") in w, focused.
    static void press_key(const tk::Widget& w, const std::string& keysym);
    // The mouse enters w and presses and releases button 1 in its middle.
    static void click(const tk::Widget& w);
    // Three quick clicks of button 1 in w's middle: in an entry, the whole text selected.
    static void triple_click(const tk::Widget& w);
    // Puts text on the clipboard as it is, and pastes it into w (focused) with Ctrl+V: a
    // key press Tk turns into <<Paste>>, and its release.
    static void paste(const tk::Widget& w, const tk::Obj& text);
    // "invoke": runs a button's command as a click would, without the mouse.
    static void invoke(const tk::Widget& button);
    // Selects these items of a tree (replacing the selection) and lets
    // <<TreeviewSelect>> run.
    static void select_rows(const tk::Widget& tree, const std::vector<std::string>& items);
    // Clicks the row of item with mouse button 1 (scrolled into view first): a click
    // selects that row only.
    static void click_row(const tk::Widget& tree, const std::string& item);
    // Double-clicks the row of item with mouse button 1.
    static void double_click_row(const tk::Widget& tree, const std::string& item);
    // Picks entry index of a combobox's list as the drop-down does: the entry becomes
    // current and <<ComboboxSelected>> runs.
    static void choose(const tk::Widget& combobox, int index);
    // The close button of a top-level window (the main window too): the window manager
    // sends it WM_DELETE_WINDOW, and the event is handled before this returns.
    static void close_by_window_manager(const tk::Widget& toplevel);

    // --- the display's own keyboard and pointer (xdotool through the X server)
    // Keys go wherever the window system and Tk send them, as a person's keys do, not to a
    // chosen widget. Each call returns once the events it caused have been handled.
    //
    // The X focus as a display without a window manager keeps it: it follows the pointer
    // (PointerRoot). The pointer is parked in the screen's far corner, off every window.
    static void x_focus_follows_pointer();
    // Moves the pointer into w's window, at these fractions of its width and height.
    static void x_pointer_over(const tk::Widget& w, double across = 0.5, double down = 0.5);
    // Presses and releases keys given as xdotool names ("Down", "shift+Tab", "Return").
    static void x_keys(const std::vector<std::string>& keys);
    // Types ASCII text, one key per character.
    static void x_type(const std::string& text);

    // --- reading back
    // A label's or button's text (its -textvariable's value when it has one), an entry's
    // or combobox's contents.
    static std::string text_of(const tk::Widget& w);
    // Text as Tk's own input holds it, written with Tcl's backslash escapes. Tcl here holds
    // a character beyond U+FFFF as a surrogate pair: "\\uD83D\\uDE00" is what a key press
    // or a paste of U+1F600 leaves in a widget. escaped is fixed test text, never data.
    static tk::Obj tcl_text(const std::string& escaped);
    // The bytes Tcl holds for a value, as they are: Tcl's own form, not the layer's reading.
    static std::string tcl_bytes(const tk::Obj& value);
    // A widget option as text ("-foreground", "-state", "-style", ...).
    static std::string option(const tk::Widget& w, const std::string& name);
    // The top-level items of a tree, in order.
    static std::vector<std::string> tree_items(const tk::Widget& tree);
    static std::vector<std::string> tree_values(const tk::Widget& tree, const std::string& item);
    // The values of every top-level row, in order.
    static std::vector<std::vector<std::string>> tree_rows(const tk::Widget& tree);
    // The text colour of a row: the -foreground of the first of its tags that sets one,
    // else "".
    static std::string tree_row_foreground(const tk::Widget& tree, const std::string& item);
    // The widget that has (or last had) the keyboard focus within toplevel's window.
    static tk::Widget focused(const tk::Widget& toplevel = root());
    // Every top-level window other than "." (open dialogs, mapped or not).
    static std::vector<tk::Widget> toplevels();
    // The rows and columns of w's window, as drawn on the display, that hold a pixel
    // darker than mid-grey (the ink of dark text on a light background); empty when none.
    struct Ink {
        int top = 0, bottom = 0, left = 0, right = 0;  // bottom and right exclusive
        int height() const { return bottom - top; }
        int width() const { return right - left; }
    };
    static Ink ink(const tk::Widget& w);

    // --- sizes
    // w asks for no more than the screen holds ("winfo reqwidth" and "reqheight").
    static ::testing::AssertionResult within_screen(const tk::Widget& w);
    // w is mapped at its full requested size, inside its top-level window and the screen.
    static ::testing::AssertionResult shown_whole(const tk::Widget& w);
};

}  // namespace testsupport
