#pragma once
// The "Sales History" tab: today's count, total and amount still owed, a search by
// invoice number on every key release, and the 200 newest matching sales, those with
// money still owed in amber. A double-click opens the sale's details. The screen only
// reads.
#include <string>
#include <unordered_map>

#include "app/db/value.h"
#include "app/ui/tk/tk.h"

namespace app::ui {

class SalesHistoryScreen : public tk::OwnedWidget {
public:
    // Builds the screen inside parent (the main window's tabs) and fills it once. The
    // caller places it.
    explicit SalesHistoryScreen(const tk::Widget& parent);
    ~SalesHistoryScreen();
    // Its widgets call back into this object: it stays where it was built.
    SalesHistoryScreen(const SalesHistoryScreen&) = delete;
    SalesHistoryScreen& operator=(const SalesHistoryScreen&) = delete;

    // Table item id -> the whole sale row behind it, as the last refresh read it.
    std::unordered_map<std::string, db::Row> _row_ids;
    tk::Var summary_var;
    tk::Var search_var;
    tk::Widget tree;

    void _build();
    // Reloads today's summary and the table with the search text as typed. The table is
    // emptied first, so a failing query leaves it empty and the summary as it was.
    void _refresh();
    // Opens the details of the first selected row (in table order), as read at the last
    // refresh; without a selection nothing happens.
    void _open_selected();
};

}  // namespace app::ui
