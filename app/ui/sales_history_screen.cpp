#include "app/ui/sales_history_screen.h"

#include <optional>
#include <vector>

#include "app/db/repositories/sales.h"
#include "app/ui/sale_detail_dialog.h"
#include "app/ui/styles.h"
#include "app/utils/currency.h"
#include "app/utils/ids.h"
#include "app/utils/map_refill.h"

namespace app::ui {

namespace sales = db::repositories::sales;

namespace {

constexpr int MAX_ROWS = 200;

}  // namespace

SalesHistoryScreen::SalesHistoryScreen(const tk::Widget& parent)
    : tk::OwnedWidget(tk::Frame(parent, {{"-padding", 12}})) {
    _row_ids.clear();
    _build();
    _refresh();
}

SalesHistoryScreen::~SalesHistoryScreen() {
    // The widgets go before the variables they show.
    try {
        destroy();
    } catch (...) {
        // Tk has gone already: nothing left to take down.
    }
}

void SalesHistoryScreen::_build() {
    auto top = tk::Frame(*this);
    top.pack({{"-fill", "x"}, {"-pady", {0, 8}}});
    summary_var.set("");
    tk::Label(top, {{"-textvariable", summary_var}, {"-style", "Muted.TLabel"}}).pack({{"-side", "left"}});
    tk::Button(top, {{"-text", "Refresh"}, {"-command", [this] { _refresh(); }}}).pack({{"-side", "right"}});

    auto search_row = tk::Frame(*this);
    search_row.pack({{"-fill", "x"}, {"-pady", {0, 8}}});
    tk::Label(search_row, {{"-text", "Search"}}).pack({{"-side", "left"}});
    search_var.set("");
    auto search = tk::Entry(search_row, {{"-textvariable", search_var}, {"-width", 30}});
    search.pack({{"-side", "left"}, {"-padx", {6, 0}}});
    search.bind("<KeyRelease>", [this] { _refresh(); });

    tree = tk::Treeview(
        *this, {{"-columns", tk::list({"invoice", "date", "total", "paid", "due", "status", "synced"})},
                {"-show", "headings"}});
    setup_tree_columns(tree, {{"invoice", "Invoice", 130, "w"},
                              {"date", "Date", 140, "w"},
                              {"total", "Total", 100, "w"},
                              {"paid", "Paid", 100, "w"},
                              {"due", "Due", 100, "w"},
                              {"status", "Status", 100, "w"},
                              {"synced", "Synced", 80, "w"}});
    tree.call("tag", "configure", "due", "-foreground", AMBER_600);
    tree.pack({{"-fill", "both"}, {"-expand", true}});
    tree.bind("<Double-1>", [this] { _open_selected(); });
}

void SalesHistoryScreen::_refresh() {
    tk::TableRefill table(tree);
    utils::MapRefill row_ids(_row_ids);
    db::Rows rows = sales::list_recent_sales(MAX_ROWS, search_var.get());
    sales::TodaySummary today = sales::today_summary();
    summary_var.set("Today's sales: " + std::to_string(today.count) + ", total " + utils::format_bdt(today.total) +
                    ", due " + utils::format_bdt(today.due));

    // Stored figures go through the stored_* helpers: a row of an old or hand-edited
    // database with a null or a text where a number belongs shows what it holds, and the
    // rows after it still load. A text that reads as a number counts as that number,
    // for the amber due and the sync flag too ("0" is not sent).
    const tk::Obj owed = tk::list({"due"});
    utils::NumberText text;
    for (db::Row& row : rows) {
        std::optional<double> due = utils::stored_amount(row["due_amount"]);
        table.cell(utils::stored_text(row["invoice_no"], text));
        table.cell(utils::format_local_or_text(utils::stored_text(row["sold_at"])));
        table.cell(utils::format_stored_bdt(row["total"], text));
        table.cell(utils::format_stored_bdt(row["paid_amount"], text));
        table.cell(utils::format_stored_bdt(row["due_amount"], text));
        table.cell(utils::stored_text(row["status"], text));
        table.cell(utils::stored_amount(row["synced"]).value_or(0.0) != 0.0 ? "Yes" : "No");
        row_ids.emplace(due && *due > 0 ? table.insert(owed) : table.insert(), std::move(row));
    }
}

void SalesHistoryScreen::_open_selected() {
    // "selection" lists the selected items in table order, whatever order they were
    // selected in.
    std::vector<std::string> selected = tree.call("selection").strings();
    if (selected.empty()) return;
    auto it = _row_ids.find(selected.front());
    if (it == _row_ids.end()) return;
    SaleDetailDialog::open(*this, it->second);
}

}  // namespace app::ui
