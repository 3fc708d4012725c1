// The "Sales History" tab over a real database: searched by typing, rows opened with a
// double-click, refreshed by the main window's tabs, and fed odd stored rows.
#include "app/ui/sales_history_screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/db/repositories/sales.h"
#include "app/ui/app_window.h"
#include "app/ui/styles.h"
#include "app/utils/ids.h"
#include "tests/ui/history_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace tk = app::ui::tk;
namespace sales = app::db::repositories::sales;
using app::ui::SalesHistoryScreen;
using Strings = std::vector<std::string>;

// Helpers for the history tab tests. They find the summary label, generate double-clicks, and list
// or close the dialogs those double-clicks open.
class SalesHistoryTest : public testsupport::HistoryTest {
protected:
    // Finds the summary label by its -textvariable being summary_var, not by position. If none
    // matches, it records a failure and returns an empty widget.
    static tk::Widget summary_label(SalesHistoryScreen& s) {
        for (const tk::Widget& label : of_class(s, "TLabel")) {
            if (option(label, "-textvariable") == s.summary_var.name()) return label;
        }
        ADD_FAILURE() << "no summary label";
        return tk::Widget();
    }
    // A double-click (two presses and releases of button 1) at x, y of the table.
    static void double_click_at(const tk::Widget& tree, int x, int y) {
        for (int i = 0; i < 2; ++i) {
            tk::call("event", "generate", tree, "<ButtonPress-1>", "-x", x, "-y", y);
            tk::call("event", "generate", tree, "<ButtonRelease-1>", "-x", x, "-y", y);
        }
        update();
    }
    // Titles of all open toplevels, which tell which sale a double-click opened.
    static Strings dialog_titles() {
        Strings out;
        for (const tk::Widget& w : toplevels()) out.push_back(tk::call("wm", "title", w).str());
        return out;
    }
    // Closes every dialog so the next step starts with none open.
    static void close_dialogs() {
        for (const tk::Widget& w : toplevels()) w.destroy();
        update();
    }
};

// ------------------------------------------------------------------ layout

TEST_F(SalesHistoryTest, IsBuiltAsTheTabShowsItAndEmptyWithoutSales) {
    // Built on the root but not yet packed. The column widths can then be checked as set, before
    // the table shares out its spare width.
    SalesHistoryScreen s(root());
    // Widths as set; once shown, the columns share out the table's spare width.
    const Strings columns{"invoice", "date", "total", "paid", "due", "status", "synced"};
    const Strings headings{"Invoice", "Date", "Total", "Paid", "Due", "Status", "Synced"};
    const Strings widths{"130", "140", "100", "100", "100", "100", "80"};
    EXPECT_EQ(s.tree.cget("-columns").strings(), columns);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        SCOPED_TRACE(columns[i]);
        EXPECT_EQ(s.tree.call("heading", columns[i], "-text").str(), headings[i]);
        EXPECT_EQ(s.tree.call("heading", columns[i], "-anchor").str(), "w");
        EXPECT_EQ(s.tree.call("column", columns[i], "-anchor").str(), "w");
        EXPECT_EQ(s.tree.call("column", columns[i], "-width").str(), widths[i]);
    }
    // Packing with fill and expand, then update, runs the geometry so placement and pack slaves
    // can be read.
    s.pack({{"-fill", "both"}, {"-expand", true}});
    update();

    EXPECT_EQ(s.cget("-padding").strings(), Strings{"12"});
    // Three children are packed in order: the top row, the search row and the table.
    Strings packed = tk::call("pack", "slaves", s).strings();
    ASSERT_EQ(packed.size(), 3u);
    tk::Widget top(packed[0]), search_row(packed[1]);
    for (const tk::Widget& row : {top, search_row}) {
        EXPECT_EQ(placement(row, "-fill"), "x");
        EXPECT_EQ(placement(row, "-pady"), "0 8");
    }
    EXPECT_EQ(packed[2], s.tree.path());
    EXPECT_EQ(placement(s.tree, "-fill"), "both");
    EXPECT_EQ(placement(s.tree, "-expand"), "1");

    tk::Widget summary = summary_label(s);
    EXPECT_EQ(tk::call("winfo", "parent", summary).str(), top.path());
    EXPECT_EQ(option(summary, "-style"), "Muted.TLabel");
    EXPECT_EQ(placement(summary, "-side"), "left");
    // With no sales, the summary shows a zero count and zero amounts.
    EXPECT_EQ(text_of(summary), "Today's sales: 0, total ৳0.00, due ৳0.00");
    tk::Widget refresh = button(top, "Refresh");
    EXPECT_EQ(option(refresh, "-style"), "");
    EXPECT_EQ(placement(refresh, "-side"), "right");

    Strings in_search_row = tk::call("pack", "slaves", search_row).strings();
    ASSERT_EQ(in_search_row.size(), 2u);
    EXPECT_EQ(text_of(tk::Widget(in_search_row[0])), "Search");
    EXPECT_EQ(in_search_row[1], search_entry(s).path());
    EXPECT_EQ(option(search_entry(s), "-width"), "30");
    EXPECT_EQ(placement(search_entry(s), "-padx"), "6 0");
    // Building the tab leaves the keyboard focus elsewhere.
    EXPECT_NE(focused(), search_entry(s)) << "the entry does not take the focus";

    EXPECT_EQ(option(s.tree, "-show"), "headings");
    EXPECT_EQ(option(s.tree, "-selectmode"), "extended");
    // Rows tagged "due" are drawn in amber.
    EXPECT_EQ(s.tree.call("tag", "configure", "due", "-foreground").str(), app::ui::AMBER_600);
    EXPECT_TRUE(tree_items(s.tree).empty());
    // _row_ids maps each tree item to its full stored row. It is empty when there are no sales.
    EXPECT_TRUE(s._row_ids.empty());
    EXPECT_TRUE(message_boxes().empty());
}

// ------------------------------------------------------------------ rows and summary

TEST_F(SalesHistoryTest, EachSaleShowsItsSevenCellsNewestFirstAndAnAmountOwedInAmber) {
    // Three sales: one synced, one owing 0.01 with status DUE, and one with large amounts. Worked:
    // 1234567.891 shows as ৳1,234,567.89, with thousands separators and rounding to two places.
    std::string first = store({.invoice_no = "INV-000001",
                               .sold_at = "2026-03-05T18:30:00+00:00",
                               .total = 1250.5,
                               .paid_amount = 1250.5,
                               .due_amount = 0.0,
                               .synced = 1});
    store({.invoice_no = "INV-000002",
           .sold_at = "2026-03-05T18:31:00.250000+00:00",
           .total = 100.0,
           .paid_amount = 99.99,
           .due_amount = 0.01,
           .status = "DUE"});
    store({.invoice_no = "INV-000003",
           .sold_at = "2026-03-06T05:00:00+00:00",
           .total = 1234567.891,
           .paid_amount = 2000000,
           .due_amount = 0});
    // Rows come newest first by sold_at. 05:00 UTC becomes 11:00 in Dhaka, six hours ahead.
    auto s = open_history();

    // 18:30 UTC is 00:30 of the next day in Dhaka.
    EXPECT_EQ(tree_rows(s->tree),
              (std::vector<Strings>{
                  {"INV-000003", "2026-03-06 11:00", "৳1,234,567.89", "৳2,000,000.00", "৳0.00", "COMPLETED", "No"},
                  {"INV-000002", "2026-03-06 00:31", "৳100.00", "৳99.99", "৳0.01", "DUE", "No"},
                  {"INV-000001", "2026-03-06 00:30", "৳1,250.50", "৳1,250.50", "৳0.00", "COMPLETED", "Yes"}}));
    Strings items = tree_items(s->tree);
    // The amber tag follows a due above zero; 0.01 is enough. The odd-rows test shows that the DUE
    // status alone does not tag a row.
    EXPECT_EQ(s->tree.call("item", items[1], "-tags").strings(), Strings{"due"});
    EXPECT_EQ(tree_row_foreground(s->tree, items[1]), app::ui::AMBER_600);
    for (const std::string& item : {items[0], items[2]}) {
        EXPECT_TRUE(s->tree.call("item", item, "-tags").strings().empty());
        EXPECT_EQ(tree_row_foreground(s->tree, item), "");
    }
    // The whole row stands behind each item.
    ASSERT_EQ(s->_row_ids.size(), 3u);
    // Item order is newest first, so items[2] is the oldest sale. The row behind it holds the
    // sale's id and all 13 stored columns.
    const app::db::Row& behind = s->_row_ids.at(items[2]);
    EXPECT_EQ(behind["id"], app::db::Value(first));
    EXPECT_EQ(behind.columns().size(), 13u);
}


// Invoice numbers, times and statuses of many lines (a file written elsewhere) would be
// drawn line by line over the rows below them.
TEST_F(SalesHistoryTest, StoredTextsOfManyLinesShowOnOneLineInTheirRow) {
    // Loosens the sales tables so the multi-line texts can be stored in these columns.
    loosen_sales_tables();
    // Keyed by the expected invoice cell, because the table's order depends on the sold_at texts
    // and is not checked here.
    std::map<std::string, Strings> shown;  // by invoice cell
    for (const testsupport::ManyLines& c : testsupport::texts_of_many_lines()) {
        store({.invoice_no = "I " + c.text, .sold_at = "T " + c.text, .status = "S " + c.text});
        shown["I " + c.one_line] = {"I " + c.one_line, "T " + c.one_line, "৳100.00", "৳100.00", "৳0.00",
                                    "S " + c.one_line, "No"};
    }
    auto s = open_history();
    const std::vector<Strings> rows = tree_rows(s->tree);
    ASSERT_EQ(rows.size(), shown.size());
    for (const Strings& row : rows) {
        SCOPED_TRACE(row.at(0).substr(0, 24));
        ASSERT_TRUE(shown.count(row.at(0)));
        EXPECT_EQ(row, shown.at(row.at(0)));
    }
}
// The summary counts sales from the start of the local day up to the next day's start. Worked: the
// 999 sale one second before is left out. The start (10), the 00:30 sale (250.5, due 200) and 205
// sales of 1 are counted: 207 sales, 465.50 total, 200 due. The sale a full day later is left out.
TEST_F(SalesHistoryTest, TheSummaryCountsTodaysLocalDayWhateverTheSearchAndTheLimit) {
    const std::string start = app::utils::local_day_bounds_utc().first;
    // The expected times below rely on this day boundary.
    ASSERT_EQ(start.substr(10), "T18:00:00+00:00") << "Dhaka's day begins at 18:00 UTC";
    store({.invoice_no = "INV-Y00001", .sold_at = utc_plus(start, -1), .total = 999.0, .due_amount = 999.0});
    store({.invoice_no = "INV-S00001", .sold_at = start, .total = 10.0});
    store({.invoice_no = "INV-H00001", .sold_at = today_at(30 * 60), .total = 250.5, .due_amount = 200.0});
    // 205 sales one second apart from 01:00 local. With the others, more than 200 rows qualify,
    // which exceeds the list's limit.
    for (int i = 0; i < 205; ++i) {
        store({.invoice_no = "INV-" + std::to_string(100000 + i), .sold_at = today_at(3600 + i), .total = 1});
    }
    // This sale is dated a full day later. It is listed first but not counted as today's.
    store({.invoice_no = "INV-T00001", .sold_at = utc_plus(start, 86400), .total = 5000.0});
    auto s = open_history();
    const std::string summary = "Today's sales: 207, total ৳465.50, due ৳200.00";
    EXPECT_EQ(text_of(summary_label(*s)), summary);

    // The 200 newest: tomorrow's sale, then today's from the newest down.
    Strings shown = invoices(*s);
    ASSERT_EQ(shown.size(), 200u);
    EXPECT_EQ(shown.front(), "INV-T00001");
    EXPECT_EQ(shown[1], "INV-100204");
    EXPECT_EQ(shown.back(), "INV-100006");
    EXPECT_EQ(s->_row_ids.size(), 200u);

    // An older sale shows once the search narrows the matches enough; the summary stays.
    type_text(search_entry(*s), "-H");
    EXPECT_EQ(tree_rows(s->tree).at(0),
              (Strings{"INV-H00001", app::utils::format_local(today_at(0), "%Y-%m-%d") + " 00:30", "৳250.50",
                       "৳100.00", "৳200.00", "COMPLETED", "No"}));
    EXPECT_EQ(invoices(*s).size(), 1u);
    EXPECT_EQ(text_of(summary_label(*s)), summary);
    empty_entry(search_entry(*s));
    type_text(search_entry(*s), "nothing");
    // A search that matches nothing empties the table, and the summary is unchanged.
    EXPECT_TRUE(invoices(*s).empty());
    EXPECT_EQ(text_of(summary_label(*s)), summary);
}

TEST_F(SalesHistoryTest, TheSearchMatchesInvoiceNumbersAsTypedOnEveryKeyRelease) {
    std::string karim = add_customer("Karim");
    store({.invoice_no = "INV-000042", .sold_at = "2026-03-01T10:00:00+00:00", .total = 4200.0, .customer_id = karim});
    store({.invoice_no = "INV-000142", .sold_at = "2026-03-02T10:00:00+00:00"});
    store({.invoice_no = "INV-000420", .sold_at = "2026-03-03T10:00:00+00:00"});
    store({.invoice_no = "INV-001000", .sold_at = "2026-03-04T10:00:00+00:00", .total = 42.0});
    auto s = open_history();
    tk::Widget search = search_entry(*s);

    struct Step {
        const char* typed;  // added to what the entry holds
        Strings expected;
    };
    // Typing adds to the entry's text: "4", then "42", then "42 ". INV-001000 holds no 4, so it
    // never matches. The three that do are listed newest first.
    const Step steps[] = {
        {"4", {"INV-000420", "INV-000142", "INV-000042"}},
        {"2", {"INV-000420", "INV-000142", "INV-000042"}},
        {" ", {}},  // the text goes untrimmed: no invoice number holds "42 "
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        type_text(search, step.typed);
        EXPECT_EQ(invoices(*s), step.expected);
    }
    EXPECT_EQ(search_entry(*s).call("get").str(), "42 ");

    // Only invoice numbers are searched: not the customer, the amount or the date.
    const struct {
        const char* search;
        Strings expected;
    } searches[] = {
        {"Karim", {}},
        {"4200", {}},
        {"2026", {}},
        {"inv-0001", {"INV-000142"}},  // ASCII letters in any case
        {"4_0", {"INV-000420"}},  // "_" stands for any one character
        {"%", {"INV-001000", "INV-000420", "INV-000142", "INV-000042"}},
    };
    for (const auto& c : searches) {
        SCOPED_TRACE(c.search);
        empty_entry(search);
        type_text(search, c.search);
        EXPECT_EQ(invoices(*s), c.expected);
    }

    // Every key release rebuilds the table, arrows and Shift included, and drops the
    // selection; the text stays as it was.
    empty_entry(search);
    EXPECT_EQ(invoices(*s).size(), 4u);
    // Before each key, row 1 is selected. After the key release, the selection is gone and all
    // four rows are back.
    for (const char* key : {"Left", "Shift_L", "Return"}) {
        SCOPED_TRACE(key);
        select_rows(s->tree, {tree_items(s->tree).at(1)});
        press_key(search, key);
        EXPECT_TRUE(s->tree.call("selection").strings().empty());
        EXPECT_EQ(invoices(*s).size(), 4u);
    }
    EXPECT_TRUE(message_boxes().empty());
}

// An invoice number built with Tcl-special characters around the marker path is shown and searched
// as plain text. The marker never appearing shows that nothing in it was run as a command.
TEST_F(SalesHistoryTest, InvoiceNumbersShowAndAreSearchedLiterally) {
    const fs::path marker = dir_.path() / "ran";
    const std::string tricky = tcl_special_name(marker);
    store({.invoice_no = tricky, .sold_at = "2026-03-01T10:00:00+00:00"});
    store({.invoice_no = "চালান-১", .sold_at = "2026-03-02T10:00:00+00:00"});
    auto s = open_history();
    EXPECT_EQ(invoices(*s), (Strings{"চালান-১", tricky}));
    // "[exec" matches only that invoice, and the Bengali digit matches only the other.
    type_text(search_entry(*s), "[exec");
    EXPECT_EQ(invoices(*s), Strings{tricky});
    empty_entry(search_entry(*s));
    type_text(search_entry(*s), "১");
    EXPECT_EQ(invoices(*s), Strings{"চালান-১"});
    EXPECT_FALSE(fs::exists(marker));
}

// ------------------------------------------------------------------ odd stored rows

TEST_F(SalesHistoryTest, OddStoredFiguresShowWhatTheyCanAndTheRestStillLoads) {
    // Loosens the sales tables so texts, nulls and an integer can be stored in figure columns.
    loosen_sales_tables();
    store({.invoice_no = "INV-000001", .sold_at = "2026-03-01T10:00:00+00:00"});
    store({.invoice_no = "INV-000002",
           .sold_at = "2026-03-02T10:00:00+00:00",
           .total = nullptr,
           .paid_amount = "abc",
           .due_amount = "30",
           .status = nullptr,
           .synced = "0"});
    store({.invoice_no = 42,
           .sold_at = "13/03/2026",
           .total = "1,000",
           .paid_amount = 1.5,
           .due_amount = nullptr,
           .status = "DUE",
           .synced = "1"});
    store({.invoice_no = nullptr,
           .sold_at = nullptr,
           .total = 2,
           .paid_amount = 2.0,
           .due_amount = 0,
           .status = 7,
           .synced = nullptr});
    store({.invoice_no = "INV-000005", .sold_at = "2026-03-05T10:00:00+00:00", .due_amount = 5.0});
    auto s = open_history();

    // Numbers (and texts that read as numbers) are formatted; any other text shows as
    // stored, a null as an empty cell; a time that is no time shows as stored. Sorted as
    // text, "13/..." comes after the stored times and a null last.
    EXPECT_EQ(tree_rows(s->tree),
              (std::vector<Strings>{
                  {"INV-000005", "2026-03-05 16:00", "৳100.00", "৳100.00", "৳5.00", "COMPLETED", "No"},
                  {"INV-000002", "2026-03-02 16:00", "", "abc", "৳30.00", "", "No"},
                  {"INV-000001", "2026-03-01 16:00", "৳100.00", "৳100.00", "৳0.00", "COMPLETED", "No"},
                  {"42", "13/03/2026", "1,000", "৳1.50", "", "DUE", "Yes"},
                  {"", "", "৳2.00", "৳2.00", "৳0.00", "7", "No"}}));
    Strings amber;
    for (const std::string& item : tree_items(s->tree)) {
        if (tree_row_foreground(s->tree, item) == app::ui::AMBER_600)
            amber.push_back(s->tree.call("set", item, "invoice").str());
    }
    // Amber follows a due that reads above zero: INV-000005's 5.0 and INV-000002's text "30". Row
    // 42 has status DUE and a null due, and is not amber.
    EXPECT_EQ(amber, (Strings{"INV-000005", "INV-000002"}));
    EXPECT_EQ(s->_row_ids.size(), 5u);
    EXPECT_TRUE(message_boxes().empty());
}

// A failing refresh logs the error to stderr, empties the table and its row map, raises no message
// box, and keeps the last summary.
TEST_F(SalesHistoryTest, AFailingQueryLeavesTheTableEmptyAndTheSummaryAsItWas) {
    store({.invoice_no = "INV-000001", .sold_at = today_at(60), .total = 80.0});
    auto s = open_history();
    const std::string summary = "Today's sales: 1, total ৳80.00, due ৳0.00";
    ASSERT_EQ(text_of(summary_label(*s)), summary);
    write("DROP TABLE sale_items");
    // With both tables dropped, the refresh's query on sales fails.
    write("DROP TABLE sales");

    // Captures stderr around the click, to read the logged error.
    testing::internal::CaptureStderr();
    click(button(*s, "Refresh"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no such table: sales"), std::string::npos);
    EXPECT_TRUE(tree_items(s->tree).empty());
    EXPECT_TRUE(s->_row_ids.empty());
    EXPECT_EQ(text_of(summary_label(*s)), summary);
    EXPECT_TRUE(message_boxes().empty());
}

// ------------------------------------------------------------------ opening a sale

TEST_F(SalesHistoryTest, ADoubleClickOpensTheFirstSelectedSaleOnceAsReadAtTheLastRefresh) {
    std::string oldest = store({.invoice_no = "INV-000001", .sold_at = "2026-03-01T10:00:00+00:00"});
    store({.invoice_no = "INV-000002", .sold_at = "2026-03-02T10:00:00+00:00"});
    store({.invoice_no = "INV-000003", .sold_at = "2026-03-03T10:00:00+00:00"});
    auto s = open_history();
    const Strings items = tree_items(s->tree);

    // Nothing selected: a double-click below the rows does nothing.
    double_click_at(s->tree, 40, 400);
    EXPECT_TRUE(toplevels().empty());

    // A double-click on a row selects it with its first click and opens it.
    double_click_row(s->tree, items[1]);
    ASSERT_EQ(dialog_titles(), Strings{"Invoice INV-000002"});
    tk::Widget dialog = toplevels().front();
    // The dialog is a child of the screen and holds the grab.
    EXPECT_EQ(tk::call("winfo", "parent", dialog).str(), s->path());
    EXPECT_EQ(tk::call("grab", "current").str(), dialog.path());
    close_dialogs();

    // Several rows selected: the first in table order, once, from the heading or from the
    // empty area below the rows.
    for (int y : {8, 400}) {
        SCOPED_TRACE(y);
        s->tree.call("selection", "set", tk::list({items[2], items[0]}));
        double_click_at(s->tree, 40, y);
        EXPECT_EQ(dialog_titles(), Strings{"Invoice INV-000003"});
        close_dialogs();
    }

    // The row as the last refresh read it, not as it is stored now.
    write("UPDATE sales SET total = 7, invoice_no = 'CHANGED' WHERE id = ?", {oldest});
    select_rows(s->tree, {items[2]});
    double_click_at(s->tree, 40, 8);
    ASSERT_EQ(dialog_titles(), Strings{"Invoice INV-000001"});
    EXPECT_EQ(summary_rows(toplevels().front())[2], (std::pair<std::string, std::string>{"Total", "৳100.00"}));
    close_dialogs();
    EXPECT_TRUE(message_boxes().empty());
}

// ------------------------------------------------------------------ in the main window

TEST_F(SalesHistoryTest, TheMainWindowRefreshesTheTabEachTimeItComesIntoView) {
    std::string tea = add_product("Tea", "1001", 40.0);
    std::string first = sales::create_sale({{tea, "Tea", 1, 40.0}});
    // The main window is built before the tab shows any rows. Its history tab is then read through
    // sales_history_screen.
    app::ui::AppWindow window;
    update();
    SalesHistoryScreen& history = *window.sales_history_screen;
    // The notebook of tabs is the history screen's parent.
    tk::Widget tabs(tk::call("winfo", "parent", history).str());
    EXPECT_EQ(tree_rows(history.tree).at(0).at(6), "No");

    // The sync sends it and a second sale is made, with the tab out of view: nothing moves
    // until it comes into view.
    sales::mark_synced({first});
    // Worked: 2×40 = 80 with 50 paid leaves 30 due, so the status is DUE.
    std::string second = sales::create_sale({{tea, "Tea", 2, 40.0}}, {.paid_amount = 50.0, .customer_id = std::nullopt});
    // Nothing moves while the tab is out of view: the table still holds one row.
    EXPECT_EQ(tree_rows(history.tree).size(), 1u);
    tabs.call("select", history);
    update();
    EXPECT_EQ(tree_rows(history.tree),
              (std::vector<Strings>{{"INV-000002", app::utils::format_local(sales::get_sale(second).value()["sold_at"].as_text()),
                                     "৳80.00", "৳50.00", "৳30.00", "DUE", "No"},
                                    {"INV-000001", app::utils::format_local(sales::get_sale(first).value()["sold_at"].as_text()),
                                     "৳40.00", "৳40.00", "৳0.00", "COMPLETED", "Yes"}}));
    // Today's totals: 40 + 80 = 120, with 30 due.
    EXPECT_EQ(text_of(summary_label(history)), "Today's sales: 2, total ৳120.00, due ৳30.00");

    // "Refresh" while in view; the search text stays across tab changes.
    sales::mark_synced({second});
    click(button(history, "Refresh"));
    EXPECT_EQ(tree_rows(history.tree).at(0).at(6), "Yes");
    // The search text survives switching tabs, and the refresh on coming back into view applies
    // it.
    type_text(search_entry(history), "0001");
    tabs.call("select", *window.pos_screen);
    update();
    tabs.call("select", history);
    update();
    EXPECT_EQ(search_entry(history).call("get").str(), "0001");
    EXPECT_EQ(invoices(history), Strings{"INV-000001"});
    EXPECT_TRUE(message_boxes().empty());
}

}  // namespace
