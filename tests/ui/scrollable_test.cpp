// The dialogs' scrollable container under real events: wheel steps, width and scroll
// region follow, and a wheel turned after the container has gone.
#include "app/ui/scrollable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/styles.h"
#include "tests/support/tk_fixture.h"

namespace {

namespace tk = app::ui::tk;
using app::ui::ScrollableFrame;
using testsupport::TkTest;

// The expected steps are the delta divided by 120, truncated toward zero and then negated: 180
// gives 1.5, truncated to 1, so -1; -240 gives 2; 119 gives 0, so a turn smaller than one notch
// never scrolls.
TEST(WheelStepsTest, DeltaOver120NegatedAndTruncatedTowardZero) {
    struct Case {
        long long delta, steps;
    };
    for (const Case& c : std::vector<Case>{{120, -1}, {-120, 1}, {360, -3}, {180, -1}, {-180, 1}, {60, 0},
                                           {-60, 0}, {0, 0}, {239, -1}, {-240, 2}, {119, 0}}) {
        EXPECT_EQ(ScrollableFrame::wheel_steps(c.delta), c.steps) << c.delta;
    }
}

// Each test gets a themed 300x200 dialog holding one ScrollableFrame packed to fill it; update()
// runs after packing so the canvas has its real size before any winfo or canvasy read.
class ScrollableTest : public TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        app::ui::apply_theme(root());
        dialog = tk::Toplevel(root());
        // The fixed size keeps the canvas far shorter than the 1000-pixel block add_tall_content
        // adds, so there is always room to scroll.
        tk::call("wm", "geometry", dialog, "300x200");
        frame = std::make_unique<ScrollableFrame>(dialog);
        frame->pack({{"-fill", "both"}, {"-expand", true}});
        update();
    }

    // Content taller than the dialog.
    tk::Widget add_tall_content(int height = 1000) {
        // Packed with fill x, so the block spans the content's width while its height alone sets
        // how far the view can move.
        auto block = tk::Frame(frame->content, {{"-height", height}, {"-width", 50}});
        block.pack({{"-fill", "x"}});
        update();
        return block;
    }
    // canvasy 0 gives the canvas coordinate shown at the window's top edge, i.e. how many pixels
    // the view has scrolled; 0 means the top.
    double top() const { return frame->canvas.call("canvasy", 0).to_double(); }
    long long canvas_height() const { return tk::call("winfo", "height", frame->canvas).to_int(); }
    // Entering the canvas is what installs the wheel binding, so tests that turn the wheel call
    // this first.
    void enter() const {
        tk::call("event", "generate", frame->canvas, "<Enter>");
        update();
    }
    // update() flushes the event so the scroll has happened before top() is read.
    static void wheel(const tk::Widget& target, long long delta) {
        tk::call("event", "generate", target, "<MouseWheel>", "-delta", delta);
        update();
    }
    // On X11 the wheel arrives as press and release of buttons 4 and 5, so both halves are
    // generated.
    static void button(const tk::Widget& target, int number) {
        std::string press = "<ButtonPress-" + std::to_string(number) + ">";
        std::string release = "<ButtonRelease-" + std::to_string(number) + ">";
        tk::call("event", "generate", target, press);
        tk::call("event", "generate", target, release);
        update();
    }
    // The binding sits on the tag "all"; an empty script means no container holds the wheel.
    std::string wheel_binding() const { return tk::bound_script("all", "<MouseWheel>"); }

    tk::Widget dialog;
    std::unique_ptr<ScrollableFrame> frame;
};

TEST_F(ScrollableTest, IsBuiltOfCanvasAlwaysVisibleScrollbarAndContent) {
    EXPECT_EQ(tk::call("winfo", "class", *frame).str(), "TFrame");
    EXPECT_EQ(tk::call("winfo", "class", frame->canvas).str(), "Canvas");
    EXPECT_EQ(frame->canvas.cget("-highlightthickness").str(), "0");
    EXPECT_EQ(frame->canvas.cget("-background").str(), "white");
    // A value of 0 makes Tk scroll in units of a tenth of the canvas height, which the wheel test
    // below relies on.
    EXPECT_EQ(frame->canvas.cget("-yscrollincrement").str(), "0");
    EXPECT_EQ(tk::call("winfo", "parent", frame->content).str(), frame->canvas.path());
    EXPECT_EQ(frame->canvas.call("type", frame->window_id).str(), "window");
    EXPECT_EQ(frame->canvas.call("itemcget", frame->window_id, "-anchor").str(), "nw");
    // Anchored top-left at the origin, so a content y equals a canvas y.
    EXPECT_EQ(frame->canvas.call("coords", frame->window_id).strings(), (std::vector<std::string>{"0.0", "0.0"}));

    // Short content: the scrollbar stays, its thumb filling the trough.
    tk::Widget scrollbar;
    // The scrollbar is not exposed as a member, so it is picked out of the container's children by
    // its ttk class.
    for (const tk::Widget& child : frame->children()) {
        if (tk::call("winfo", "class", child).str() == "TScrollbar") scrollbar = child;
    }
    ASSERT_FALSE(scrollbar.is_null());
    EXPECT_TRUE(tk::call("winfo", "ismapped", scrollbar).to_bool());
    EXPECT_EQ(scrollbar.cget("-orient").str(), "vertical");
    std::vector<tk::Obj> thumb = scrollbar.call("get").items();
    // get returns the first and last visible fractions; 0 and 1 mean the whole content is in view.
    EXPECT_DOUBLE_EQ(thumb[0].to_double(), 0.0);
    EXPECT_DOUBLE_EQ(thumb[1].to_double(), 1.0);

    // Tall content: the scrollbar follows the view.
    add_tall_content();
    // Moving the view halfway down must carry the thumb's start to about 0.5, checked loosely as
    // above 0.4.
    frame->canvas.call("yview", "moveto", 0.5);
    update();
    EXPECT_GT(scrollbar.call("get").items()[0].to_double(), 0.4);
}

TEST_F(ScrollableTest, ContentOptionsGoToContent) {
    // Options given at construction land on the inner content frame; the outer frame's padding
    // stays empty.
    ScrollableFrame padded(dialog, {{"-padding", 16}});
    EXPECT_EQ(padded.content.cget("-padding").str(), "16");
    EXPECT_EQ(padded.cget("-padding").str(), "");
}

TEST_F(ScrollableTest, WheelScrollsByWholeStepsOfATenthOfTheView) {
    add_tall_content();
    enter();
    // With a 200-pixel canvas the unit is 20 px, so delta -360 must move the top down by about 60.
    double unit = canvas_height() / 10.0;
    struct Case {
        long long delta;
        long long steps;
    };
    for (const Case& c : std::vector<Case>{{-120, 1}, {120, -1}, {-360, 3}, {360, -3}, {-180, 1}, {180, -1}, {60, 0}, {-60, 0}}) {
        // Each case restarts from 0.4 so neither end of the content clamps the movement.
        frame->canvas.call("yview", "moveto", 0.4);
        update();
        double before = top();
        // The event goes to the content, not the canvas: the binding on "all" catches it anywhere.
        wheel(frame->content, c.delta);
        EXPECT_NEAR(top() - before, c.steps * unit, 1.0) << "delta " << c.delta;
    }
    // X11's buttons 4 and 5: one step up, one step down.
    frame->canvas.call("yview", "moveto", 0.4);
    update();
    double before = top();
    // Button 5 moves one unit down and button 4 one unit back, so the top returns to where it
    // started.
    button(frame->content, 5);
    EXPECT_NEAR(top() - before, unit, 1.0);
    button(frame->content, 4);
    EXPECT_NEAR(top() - before, 0.0, 1.0);
}

TEST_F(ScrollableTest, WheelStaysWithinTheContent) {
    add_tall_content();
    enter();
    // Fifteen steps up from the top must stop at 0; a hundred steps down must stop with the view's
    // bottom at the content's 1000-pixel bottom.
    for (int i = 0; i < 5; ++i) wheel(frame->content, 360);
    EXPECT_DOUBLE_EQ(top(), 0.0);
    for (int i = 0; i < 100; ++i) button(frame->content, 5);
    EXPECT_NEAR(top() + canvas_height(), 1000.0, 1.0);
}

TEST_F(ScrollableTest, WheelBindingFollowsTheCanvasCrossings) {
    add_tall_content();
    // Before <Enter> nothing is bound; after it the script is set, and <Leave> clears it along
    // with the X11 button binding.
    EXPECT_EQ(wheel_binding(), "");
    enter();
    EXPECT_NE(wheel_binding(), "");
    // While bound, a wheel turned over any widget of the application scrolls the canvas.
    double before = top();
    // The root lies outside the container, yet it still scrolls the canvas while the binding is
    // held.
    wheel(root(), -120);
    EXPECT_GT(top(), before);

    tk::call("event", "generate", frame->canvas, "<Leave>");
    update();
    EXPECT_EQ(wheel_binding(), "");
    EXPECT_EQ(tk::bound_script("all", "<Button-4>"), "");
    before = top();
    wheel(frame->content, -120);
    EXPECT_DOUBLE_EQ(top(), before);

    // Entering another container moves the binding to it.
    ScrollableFrame other(dialog);
    other.pack({{"-fill", "both"}, {"-expand", true}});
    update();
    enter();
    std::string mine = wheel_binding();
    tk::call("event", "generate", other.canvas, "<Enter>");
    update();
    // The other container's <Enter> replaces the script, so turning the wheel over this container
    // no longer moves it.
    EXPECT_NE(wheel_binding(), mine);
    before = top();
    wheel(frame->content, -120);
    EXPECT_DOUBLE_EQ(top(), before);
}

TEST_F(ScrollableTest, DeltaIsReadAsAnIntegerOnly) {
    add_tall_content();
    enter();
    std::string script = wheel_binding();
    // The script ends with " %D" so Tk appends the delta; calling its command part directly with
    // crafted arguments checks how that value is parsed.
    ASSERT_EQ(script.substr(script.size() - 3), " %D");
    std::string command = script.substr(0, script.size() - 3);
    double before = top();
    testing::internal::CaptureStderr();
    std::filesystem::path marker = dir_.path() / "x";
    // Neither a trailing command nor a fraction may run or scroll: the top stays put, "expected
    // integer" is printed, and the marker file is never created.
    tk::call(command, "-120; exec touch " + marker.string());
    tk::call(command, "-120.5");
    update();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(top(), before);
    EXPECT_NE(err.find("expected integer"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ScrollableTest, ContentFollowsTheCanvasWidthAndGrowsTheScrollRegion) {
    auto row = tk::Frame(frame->content, {{"-height", 20}});
    row.pack({{"-fill", "x"}});
    // Widening and narrowing the dialog, the content frame and a fill-x row inside it must both
    // match the canvas width each time.
    for (const char* size : {"400x300", "600x300", "250x300"}) {
        tk::call("wm", "geometry", dialog, size);
        update();
        long long canvas_width = tk::call("winfo", "width", frame->canvas).to_int();
        EXPECT_EQ(tk::call("winfo", "width", frame->content).to_int(), canvas_width) << size;
        EXPECT_EQ(tk::call("winfo", "width", row).to_int(), canvas_width) << size;
    }
    // The scroll region is x1 y1 x2 y2; index 3 is its bottom, which must grow by at least the 700
    // pixels just added.
    auto region = [&] { return frame->canvas.cget("-scrollregion").items().at(3).to_int(); };
    long long before = region();
    add_tall_content(700);
    EXPECT_GE(region(), before + 700);
}

TEST_F(ScrollableTest, AWheelAfterTheContainerIsGoneTouchesNothing) {
    add_tall_content();
    enter();  // the pointer is over it when its dialog closes: no <Leave> comes
    ASSERT_NE(wheel_binding(), "");
    // Stderr is captured so anything a stale binding prints shows up as a non-empty string.
    testing::internal::CaptureStderr();
    dialog.destroy();
    update();
    // The binding outlived the dialog; the wheel and button 5 must now do nothing, print nothing,
    // and leave no binding and no toplevel behind.
    wheel(root(), -120);
    button(root(), 5);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(wheel_binding(), "");
    EXPECT_TRUE(toplevels().empty());
}

// A container on the root takes the binding; destroying this fixture's dialog must leave the other
// container's script in place.
TEST_F(ScrollableTest, ABindingMadeByAnotherContainerOutlivesThisOne) {
    ScrollableFrame other(root());
    other.pack();
    update();
    tk::call("event", "generate", other.canvas, "<Enter>");
    update();
    std::string others = wheel_binding();
    dialog.destroy();
    update();
    EXPECT_EQ(wheel_binding(), others);
}

}  // namespace
