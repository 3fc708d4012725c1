#include "app/ui/styles.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace app::ui {

namespace {

const char* const WINDOWS_FAMILY = "Segoe UI";
// Where "Segoe UI" is missing, fontconfig draws the text in Noto Sans, which has no taka
// sign, and takes "৳" from the first font that has one: on Debian FreeSans, whose sign
// stands at half the height of the digits, so every amount reads "৳1,234.50" with a small
// sign. Noto Sans Bengali holds the digits, the separators of an amount and the sign,
// drawn to one size, and fontconfig takes the Latin letters it lacks from Noto Sans: the
// screen reads as before and amounts read evenly. Installed by scripts/install-deps
// (fonts-noto-core).
const char* const TAKA_FAMILY = "Noto Sans Bengali";

std::string g_font_family = WINDOWS_FAMILY;

void choose_font_family() {
    static bool chosen = false;
    if (chosen) return;
    const std::vector<std::string> installed = tk::call("font", "families").strings();
    auto has = [&](const char* family) { return std::find(installed.begin(), installed.end(), family) != installed.end(); };
    if (!has(WINDOWS_FAMILY) && has(TAKA_FAMILY)) g_font_family = TAKA_FAMILY;
    chosen = true;
}

// A ttk label shows its -textvariable's text as it is, line breaks and all: the label is
// given the text as -text instead, again after every write of the variable. The trace
// calls a command of the label's own and is taken off when the label goes, so that the
// variable, which may live on, never calls a command that no longer exists.
void show_variable(const tk::Widget& label, const std::string& variable) {
    auto show = [label, variable] { set_clipped_text(label, tk::call("set", variable).str()); };
    show();
    const std::string command = tk::command(label, show);
    tk::call("trace", "add", "variable", variable, "write", command);
    label.on_destroy([variable, command] { tk::call("trace", "remove", "variable", variable, "write", command); });
}

void style(const char* name, const tk::Options& options) {
    std::vector<tk::Obj> words{"ttk::style", "configure", name};
    for (const auto& option : options) {
        words.emplace_back(option.name);
        words.push_back(option.value.value());
    }
    tk::eval(words);
}
}  // namespace

const std::string& FONT_FAMILY = g_font_family;

void apply_theme(const tk::Widget& root) {
    choose_font_family();
    tk::call("ttk::style", "theme", "use", "clam");
    root.configure({{"-background", "white"}});

    style(".", {{"-font", tk::font(FONT_FAMILY, 10)}, {"-background", "white"}});
    style("TFrame", {{"-background", "white"}});
    style("Header.TFrame", {{"-background", SLATE_900}});
    style("Sidebar.TFrame", {{"-background", SLATE_50}});
    style("TLabel", {{"-background", "white"}, {"-foreground", SLATE_900}});
    style("Muted.TLabel", {{"-background", "white"}, {"-foreground", SLATE_600}});
    style("Header.TLabel",
          {{"-background", SLATE_900}, {"-foreground", "white"}, {"-font", tk::font(FONT_FAMILY, 12, "bold")}});
    style("Brand.TButton", {{"-font", tk::font(FONT_FAMILY, 10, "bold")}, {"-padding", 8}});
    // First match wins: pressed before the plain enabled state, so hovering keeps the
    // brand colour and only a held button darkens; disabled falls through to the theme.
    tk::call("ttk::style", "map", "Brand.TButton",                                     //
             "-background", tk::list({"pressed", BRAND_GREEN_DARK, "!disabled", BRAND_GREEN}),  //
             "-foreground", tk::list({"!disabled", "white"}));
    style("TButton", {{"-padding", 6}});
    style("Treeview", {{"-rowheight", 28}, {"-font", tk::font(FONT_FAMILY, 10)}});
    style("Treeview.Heading", {{"-font", tk::font(FONT_FAMILY, 10, "bold")}});
    style("TNotebook.Tab", {{"-font", tk::font(FONT_FAMILY, 10, "bold")}, {"-padding", {16, 8}}});
    // clam maps a smaller padding onto the selected tab; without that map every tab,
    // the selected one included, keeps the padding above.
    tk::call("ttk::style", "map", "TNotebook.Tab", "-padding", tk::list({}));
}

tk::Widget clipped_label(const tk::Widget& parent, const tk::Options& options) {
    tk::Options one_line_options{{"-width", 1}};
    std::optional<std::string> variable;
    for (const tk::Option& option : options) {
        if (option.name == "-text") {
            one_line_options.push_back({"-text", tk::one_line(option.value.value().str())});
        } else if (option.name == "-textvariable") {
            variable = option.value.value().str();
        } else {
            one_line_options.push_back(option);
        }
    }
    tk::Widget label = tk::Label(parent, one_line_options);
    if (variable) show_variable(label, *variable);
    return label;
}

void set_clipped_text(const tk::Widget& label, const std::string& text) {
    label.configure({{"-text", tk::one_line(text)}});
}

void setup_tree_columns(const tk::Widget& tree, const std::vector<ColumnSpec>& specs) {
    for (const ColumnSpec& spec : specs) {
        tree.call("heading", spec.id, "-text", spec.heading, "-anchor", spec.anchor);
        if (spec.width) {
            tree.call("column", spec.id, "-anchor", spec.anchor, "-width", *spec.width);
        } else {
            tree.call("column", spec.id, "-anchor", spec.anchor);
        }
    }
}

}  // namespace app::ui
