#pragma once
// The program's one look: the palette, the font family, the named ttk styles installed by
// apply_theme, and setup_tree_columns, which lines each table heading up with its cells.
// Screens take every colour and family from here.
#include <optional>
#include <string>
#include <vector>

#include "app/ui/tk/tk.h"

namespace app::ui {

inline constexpr const char* BRAND_GREEN = "#059669";
inline constexpr const char* BRAND_GREEN_DARK = "#047857";
inline constexpr const char* SLATE_900 = "#0f172a";
inline constexpr const char* SLATE_600 = "#475569";
inline constexpr const char* SLATE_50 = "#f8fafc";
inline constexpr const char* RED_600 = "#dc2626";
inline constexpr const char* AMBER_600 = "#d97706";
// The family of every font on screen: "Segoe UI" where it is installed. Elsewhere
// apply_theme puts in its place an installed family that draws the taka sign at the
// height of the digits (see styles.cpp), or, lacking one, leaves "Segoe UI" for the
// toolkit to substitute. Fixed by the first apply_theme.
extern const std::string& FONT_FAMILY;

// Chooses FONT_FAMILY (once), selects the "clam" theme on root's application and installs
// the named styles:
// ".", "TFrame", "Header.TFrame", "Sidebar.TFrame", "TLabel", "Muted.TLabel",
// "Header.TLabel", "Brand.TButton" (with its state map), "TButton", "Treeview",
// "Treeview.Heading", "TNotebook.Tab". Called once, before any other widget exists.
void apply_theme(const tk::Widget& root);

// A label for a text that comes from data and may be of any length (a stored name, a
// message from the server or the system). It asks for the width of one character, so that
// the place it is put in decides its width, never its text; what does not fit is cut off
// at its edge. Put it where it is given the width to show its text: grid sticky "ew" in a
// column that takes free width, or pack fill x. Texts that wrap keep to a number of lines
// instead (tk::fit_wrapped_text).
//
// It keeps to one line as well: each line break of its text shows as a space ("\r\n" is
// one break, a lone "\r" or "\n" one each), so a text of many lines cannot make it tall.
// A -text given here shows so, and so does the text of a -textvariable (a tk::Var's name),
// which the label follows as it changes; the variable itself keeps what was written to it.
// A later text goes through set_clipped_text.
tk::Widget clipped_label(const tk::Widget& parent, const tk::Options& options);
// Gives a clipped_label a new text, shown on one line as the label shows its first one.
void set_clipped_text(const tk::Widget& label, const std::string& text);

// One table column: its id, heading text, width in pixels (none keeps the current width)
// and anchor ("w" left-aligns heading and cells alike).
struct ColumnSpec {
    std::string id;
    std::string heading;
    std::optional<int> width;
    std::string anchor;
};

// Sets heading text and anchor, cell anchor and width of each column, in order. A column
// the table does not have raises TclError, after the earlier columns were set up.
void setup_tree_columns(const tk::Widget& tree, const std::vector<ColumnSpec>& specs);

}  // namespace app::ui
