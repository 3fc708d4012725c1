#pragma once
// What the tests of the sales history and the sale detail dialog share: sales written
// straight into the database with every figure as the test gives it (an odd one too),
// times relative to the local day, and the screen and dialog opened as the user opens them.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/db/database.h"
#include "app/ui/sale_detail_dialog.h"
#include "app/ui/sales_history_screen.h"
#include "app/utils/ids.h"
#include "tests/ui/checkout_fixture.h"

namespace testsupport {

class HistoryTest : public CheckoutTest {
protected:
    // One row of sales, written as given: any figure may be a null or a text.
    struct StoredSale {
        app::db::Value invoice_no;
        app::db::Value sold_at;
        app::db::Value total = 100.0;
        app::db::Value paid_amount = 100.0;
        app::db::Value due_amount = 0.0;
        app::db::Value status = "COMPLETED";
        app::db::Value synced = 0;
        app::db::Value subtotal = 100.0;
        app::db::Value discount = 0.0;
        app::db::Value customer_id = nullptr;
        app::db::Value payment_method = "cash";
        std::string id = app::utils::new_id();
    };
    // Stores the sale and returns its id.
    static std::string store(const StoredSale& s) {
        write("INSERT INTO sales (id, invoice_no, customer_id, subtotal, discount, tax, total, paid_amount, "
              "due_amount, payment_method, status, sold_at, synced) VALUES (?, ?, ?, ?, ?, 0.0, ?, ?, ?, ?, ?, ?, ?)",
              {s.id, s.invoice_no, s.customer_id, s.subtotal, s.discount, s.total, s.paid_amount, s.due_amount,
               s.payment_method, s.status, s.sold_at, s.synced});
        return s.id;
    }
    static void store_item(const std::string& sale_id, const std::string& product_id, const app::db::Value& qty,
                           const app::db::Value& unit_price, const app::db::Value& total) {
        write("INSERT INTO sale_items (sale_id, product_id, qty, unit_price, total) VALUES (?, ?, ?, ?, ?)",
              {sale_id, product_id, qty, unit_price, total});
    }
    static app::db::Row sale_row(const std::string& sale_id) {
        return rows("SELECT * FROM sales WHERE id = ?", {sale_id}).at(0);
    }
    // The sales tables as an old or hand-edited database may have them: no NOT NULL, no
    // foreign keys, so nulls can be stored where the program never writes one.
    static void loosen_sales_tables() {
        write("DROP TABLE sale_items");
        write("DROP TABLE sales");
        write("CREATE TABLE sales (id TEXT PRIMARY KEY, invoice_no, customer_id, subtotal, discount, tax, total, "
              "paid_amount, due_amount, payment_method, status, sold_at, synced)");
        write("CREATE TABLE sale_items (sale_id, product_id, qty, unit_price, total)");
    }

    // The stored-time text of a UTC time given as "YYYY-MM-DDTHH:MM:SS" moved by seconds.
    static std::string utc_plus(const std::string& stored, long long seconds) {
        std::tm tm{};
        if (std::sscanf(stored.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                        &tm.tm_min, &tm.tm_sec) != 6)
            throw std::runtime_error("not a stored time: " + stored);
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        std::time_t t = timegm(&tm) + static_cast<std::time_t>(seconds);
        gmtime_r(&t, &tm);
        char text[64];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
        return text;
    }
    // The stored time of a moment of today's local day, seconds after its start.
    static std::string today_at(long long seconds) {
        return utc_plus(app::utils::local_day_bounds_utc().first, seconds);
    }

    // The history screen filling the main window, built and shown.
    static std::unique_ptr<app::ui::SalesHistoryScreen> open_history() {
        auto screen = std::make_unique<app::ui::SalesHistoryScreen>(root());
        screen->pack({{"-fill", "both"}, {"-expand", true}});
        update();
        return screen;
    }
    static tk::Widget search_entry(app::ui::SalesHistoryScreen& s) { return entry_on(s, s.search_var); }
    // The invoice cells of the table, in order.
    static std::vector<std::string> invoices(app::ui::SalesHistoryScreen& s) {
        std::vector<std::string> out;
        for (const auto& row : tree_rows(s.tree)) out.push_back(row.at(0));
        return out;
    }

    // The detail dialog of this sale row over a frame of the main window, shown.
    std::shared_ptr<app::ui::SaleDetailDialog> open_detail(const app::db::Row& row) {
        opener_ = tk::Frame(root());
        opener_.pack();
        auto dialog = app::ui::SaleDetailDialog::open(opener_, row).lock();
        update();
        return dialog;
    }
    static tk::Widget item_tree(const tk::Widget& window) { return of_class(window, "Treeview").at(0); }
    // The dialog's label texts in order: "Invoice: …", "Date: …", then each summary row's
    // name and amount.
    static std::vector<std::string> label_texts(const tk::Widget& window) {
        std::vector<std::string> out;
        for (const tk::Widget& label : of_class(window, "TLabel")) out.push_back(text_of(label));
        return out;
    }
    // The five summary rows as (name, amount).
    static std::vector<std::pair<std::string, std::string>> summary_rows(const tk::Widget& window) {
        std::vector<std::string> texts = label_texts(window);
        std::vector<std::pair<std::string, std::string>> out;
        for (std::size_t i = 2; i + 1 < texts.size(); i += 2) out.emplace_back(texts[i], texts[i + 1]);
        return out;
    }

    tk::Widget opener_;
};

// The reprint tests that print through a private cupsd.
using HistoryOnCupsTest = WithCups<HistoryTest>;

}  // namespace testsupport
