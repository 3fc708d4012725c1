// The theme as Tk reports it back, the label for texts from data, and the table-column
// helper.
#include "app/ui/styles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/tk_fixture.h"

namespace {

namespace tk = app::ui::tk;
using namespace app::ui;
using testsupport::TkTest;

// Before each test the theme is applied to the root; lookup asks ttk::style for an option,
// optionally under a state spec, and lookup_list splits values such as fonts into words.
class StylesTest : public TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        apply_theme(root());
    }
    static std::string lookup(const std::string& style, const std::string& option, const std::string& state = "") {
        if (state.empty()) return tk::call("ttk::style", "lookup", style, option).str();
        return tk::call("ttk::style", "lookup", style, option, state).str();
    }
    static std::vector<std::string> lookup_list(const std::string& style, const std::string& option) {
        return tk::call("ttk::style", "lookup", style, option).strings();
    }
};

using Words = std::vector<std::string>;

TEST_F(StylesTest, InstallsTheNamedStylesOnClam) {
    EXPECT_EQ(tk::call("ttk::style", "theme", "use").str(), "clam");
    EXPECT_EQ(root().cget("-background").str(), "white");

    struct Case {
        const char* style;
        const char* option;
        std::string value;
    };
    // Each row is style, option and expected value, with colours taken from the constants in
    // styles.h.
    const std::vector<Case> plain = {
        {".", "-background", "white"},
        {"TFrame", "-background", "white"},
        {"Header.TFrame", "-background", SLATE_900},
        {"Sidebar.TFrame", "-background", SLATE_50},
        {"TLabel", "-background", "white"},
        {"TLabel", "-foreground", SLATE_900},
        {"Muted.TLabel", "-background", "white"},
        {"Muted.TLabel", "-foreground", SLATE_600},
        {"Header.TLabel", "-background", SLATE_900},
        {"Header.TLabel", "-foreground", "white"},
        {"Brand.TButton", "-padding", "8"},
        {"TButton", "-padding", "6"},
        {"Treeview", "-rowheight", "28"},
    };
    // The streamed style and option name the failing row.
    for (const auto& c : plain) {
        EXPECT_EQ(lookup(c.style, c.option), c.value) << c.style << " " << c.option;
    }

    struct ListCase {
        const char* style;
        const char* option;
        Words value;
    };
    // Fonts are compared as word lists, so a family with a space, such as "Segoe UI", stays one
    // element.
    const std::vector<ListCase> lists = {
        {".", "-font", {FONT_FAMILY, "10"}},
        {"Header.TLabel", "-font", {FONT_FAMILY, "12", "bold"}},
        {"Brand.TButton", "-font", {FONT_FAMILY, "10", "bold"}},
        {"Treeview", "-font", {FONT_FAMILY, "10"}},
        {"Treeview.Heading", "-font", {FONT_FAMILY, "10", "bold"}},
        {"TNotebook.Tab", "-font", {FONT_FAMILY, "10", "bold"}},
        {"TNotebook.Tab", "-padding", {"16", "8"}},
    };
    for (const auto& c : lists) {
        EXPECT_EQ(lookup_list(c.style, c.option), c.value) << c.style << " " << c.option;
    }
    // The selected tab keeps the same padding as the others.
    EXPECT_EQ(tk::call("ttk::style", "lookup", "TNotebook.Tab", "-padding", "selected").strings(), (Words{"16", "8"}));
    // Muted labels take the root font: they set none of their own.
    EXPECT_EQ(tk::call("ttk::style", "configure", "Muted.TLabel", "-font").str(), "");
}

TEST_F(StylesTest, TheFamilyIsSegoeUiWhereInstalledElseOneWithTheTakaSign) {
    // The expected family depends on which fonts are installed.
    const Words installed = tk::call("font", "families").strings();
    auto has = [&](const char* family) { return std::find(installed.begin(), installed.end(), family) != installed.end(); };
    if (has("Segoe UI")) {
        EXPECT_EQ(FONT_FAMILY, "Segoe UI");
    } else {
        // scripts/install-deps installs it.
        EXPECT_EQ(FONT_FAMILY, "Noto Sans Bengali");
    }
    // What the screen draws it with: the family itself, not a substitute.
    EXPECT_EQ(tk::call("font", "actual", tk::font(FONT_FAMILY, 10), "-family").str(), FONT_FAMILY);
}

// Every amount on screen starts with "৳": drawn in the screen's font, the sign stands as
// tall as the digits after it, at each size and weight the counter uses.
TEST_F(StylesTest, TheTakaSignStandsAsTallAsTheDigits) {
    // These are the sizes and weights the sign must hold up at; SCOPED_TRACE labels each failure
    // with them.
    const std::pair<int, const char*> fonts[] = {{10, "normal"}, {14, "bold"}, {13, "bold"}, {10, "bold"}};
    for (const auto& [size, weight] : fonts) {
        SCOPED_TRACE(std::to_string(size) + " " + weight);
        // Builds a classic Tk label in black on white, measures its ink through the fixture, then
        // destroys it so the next label starts clean; size and weight are copied into the capture
        // because C++17 lambdas cannot capture structured bindings.
        auto drawn = [&, size = size, weight = weight](const char* text) {
            tk::Widget label = tk::create("label", root(), {{"-text", text},
                                                            {"-font", tk::font(FONT_FAMILY, size, weight)},
                                                            {"-background", "white"},
                                                            {"-foreground", "black"}});
            label.pack();
            Ink ink = TkTest::ink(label);
            label.destroy();
            return ink;
        };
        const Ink taka = drawn("\u09F3");
        const Ink digits = drawn("0123456789");
        ASSERT_GT(digits.height(), 0);
        // Integer bounds: with 20-pixel digits the sign must stand between 18 and 30 pixels.
        EXPECT_GE(taka.height(), digits.height() * 9 / 10) << "sign " << taka.height() << " px, digits "
                                                           << digits.height() << " px";
        EXPECT_LE(taka.height(), digits.height() * 3 / 2) << "sign " << taka.height() << " px, digits "
                                                          << digits.height() << " px";
    }
}

TEST_F(StylesTest, BrandButtonMapKeepsPressedBeforeEnabled) {
    // The map is an ordered list of state and value pairs, and ttk takes the first spec that
    // matches, so pressed comes before !disabled or a pressed button would show the plain green.
    EXPECT_EQ(tk::call("ttk::style", "map", "Brand.TButton", "-background").strings(),
              (Words{"pressed", BRAND_GREEN_DARK, "!disabled", BRAND_GREEN}));
    EXPECT_EQ(tk::call("ttk::style", "map", "Brand.TButton", "-foreground").strings(), (Words{"!disabled", "white"}));

    EXPECT_EQ(lookup("Brand.TButton", "-background", "!disabled"), BRAND_GREEN);
    // A hovered button is active but not pressed, so only !disabled matches.
    EXPECT_EQ(lookup("Brand.TButton", "-background", "active"), BRAND_GREEN);  // hovered
    EXPECT_EQ(lookup("Brand.TButton", "-background", "active pressed"), BRAND_GREEN_DARK);
    EXPECT_EQ(lookup("Brand.TButton", "-foreground", "active pressed"), "white");
    // Disabled: the theme's own colours, none of the brand's.
    std::string disabled_bg = lookup("Brand.TButton", "-background", "disabled");
    EXPECT_NE(disabled_bg, BRAND_GREEN);
    EXPECT_NE(disabled_bg, BRAND_GREEN_DARK);
    EXPECT_NE(lookup("Brand.TButton", "-foreground", "disabled"), "white");
}

class TreeColumnsTest : public StylesTest {
protected:
    // Three columns; name and qty get preset widths of 123 and 77 so the tests can tell a kept
    // width from a set one.
    void SetUp() override {
        StylesTest::SetUp();
        tree = tk::Treeview(root(), {{"-columns", tk::list({"name", "qty", "price"})}, {"-show", "headings"}});
        tree.call("column", "name", "-width", 123);
        tree.call("column", "qty", "-width", 77);
    }
    std::string heading(const std::string& column, const std::string& option) const {
        return tree.call("heading", column, option).str();
    }
    std::string column(const std::string& id, const std::string& option) const {
        return tree.call("column", id, option).str();
    }
    tk::Widget tree;
};

TEST_F(TreeColumnsTest, SetsHeadingAnchorAndWidthOfEachColumn) {
    // Each entry is id, heading text, optional width and anchor; nullopt leaves the width alone
    // while the anchor goes to both heading and column.
    setup_tree_columns(tree, {{"name", "Name", std::nullopt, "w"}, {"qty", "Qty", 0, "e"}, {"price", "Price", 90, "w"}});
    EXPECT_EQ(heading("name", "-text"), "Name");
    EXPECT_EQ(heading("name", "-anchor"), "w");
    EXPECT_EQ(column("name", "-anchor"), "w");
    EXPECT_EQ(column("name", "-width"), "123");  // no width given: kept
    EXPECT_EQ(heading("qty", "-text"), "Qty");
    EXPECT_EQ(column("qty", "-anchor"), "e");
    EXPECT_EQ(column("qty", "-width"), "0");  // a width of 0 is a width
    EXPECT_EQ(column("price", "-width"), "90");
}

TEST_F(TreeColumnsTest, AnUnknownColumnRaisesAfterTheEarlierOnesWereSet) {
    // Columns are set in order and the error comes at "nope": name is already changed, while qty
    // after it keeps its empty heading and width 77, with nothing rolled back.
    EXPECT_THROW(setup_tree_columns(tree, {{"name", "Name", 150, "w"}, {"nope", "Nope", 50, "w"}, {"qty", "Qty", 40, "w"}}),
                 tk::TclError);
    EXPECT_EQ(heading("name", "-text"), "Name");
    EXPECT_EQ(column("name", "-width"), "150");
    EXPECT_EQ(heading("qty", "-text"), "");
    EXPECT_EQ(column("qty", "-width"), "77");
}

TEST_F(TreeColumnsTest, AnEmptyListChangesNothing) {
    // An empty list makes no calls, so the preset width and empty heading remain.
    setup_tree_columns(tree, {});
    EXPECT_EQ(heading("name", "-text"), "");
    EXPECT_EQ(column("name", "-width"), "123");
}

// A label that follows a variable: each write shows on one line, and a label that has
// gone leaves the variable to be written as before.
TEST_F(StylesTest, AClippedLabelFollowsItsVariableOnOneLineUntilItGoes) {
    // The text has a newline; the label must show it on one line with a space, while the variable
    // keeps the original.
    tk::Var text("Rahim\nStore");
    tk::Widget label = clipped_label(root(), {{"-textvariable", text}, {"-style", "Header.TLabel"}});
    label.pack();
    update();
    EXPECT_EQ(text_of(label), "Rahim Store");
    EXPECT_EQ(option(label, "-style"), "Header.TLabel");
    // Each case pairs a many-line text with its expected one-line display; writing the variable
    // must not change what it stores.
    for (const testsupport::ManyLines& c : testsupport::texts_of_many_lines()) {
        text.set(c.text);
        EXPECT_EQ(text_of(label), c.one_line);
        EXPECT_EQ(text.get(), c.text);
    }

    // After the label is gone, a write must not throw or print anything, and the variable must
    // hold the new value.
    testing::internal::CaptureStderr();
    label.destroy();
    EXPECT_NO_THROW(text.set("Synced"));
    update();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(text.get(), "Synced");
}

}  // namespace
