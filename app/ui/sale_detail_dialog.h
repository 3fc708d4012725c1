#pragma once
// The modal details of one stored sale: invoice, local date, its items, the money
// summary and, where printing is available, "Print Receipt" to print it again. It only
// reads: a reprint changes nothing in the database.
#include <memory>

#include "app/db/value.h"
#include "app/ui/tk/tk.h"

namespace app::ui {

class SaleDetailDialog {
    struct Key {
        explicit Key() = default;
    };

public:
    // Opens the details of sale_row (a row of sales, as the opener read it) over parent
    // and returns at once. The dialog lives until the user closes it; the pointer only
    // looks at it. When it cannot be built (its items cannot be read), the user is told,
    // the window goes and the error is raised to the opener.
    static std::weak_ptr<SaleDetailDialog> open(const tk::Widget& parent, const db::Row& sale_row);
    SaleDetailDialog(Key, const tk::Widget& parent, const db::Row& sale_row);

    tk::OwnedWidget _window;
    // The row it was opened with; never read again from the database.
    db::Row sale_row;

    void _build(const db::Row& sale);
    // Makes the window tall enough to show content whole (never lower than it opened,
    // never taller than the screen allows).
    void _fit_height(const tk::Widget& content);
    // Prints the sale's receipt again on the configured printer, with the shop name as it
    // is now, and says how it went; the dialog stays open.
    void _reprint();
};

}  // namespace app::ui
