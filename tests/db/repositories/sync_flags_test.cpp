// The flags the sync reads and clears, the same way in all five repositories: every
// listed id is marked however many there are, all of them or none, and a row changed
// on the PC after the push listed it stays flagged.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/db/repositories/categories.h"
#include "app/db/repositories/common.h"
#include "app/db/repositories/customers.h"
#include "app/db/repositories/products.h"
#include "app/db/repositories/sales.h"
#include "app/db/repositories/stock.h"
#include "app/errors.h"
#include "app/utils/ids.h"
#include "tests/db/repositories/fixture.h"
#include "tests/db/repositories/statement_log.h"

namespace repos = app::db::repositories;
using app::db::Rows;
using app::db::Value;

namespace {

struct FlaggedTable {
    std::string table;
    std::string flag;        // the column the push clears or sets
    int pending;             // its value on a row not yet pushed
    int sent;                // its value once pushed
    std::string insert_sql;  // one pending row; binds id and the time
    std::function<void(const std::vector<std::string>&)> mark_synced;
};

std::ostream& operator<<(std::ostream& os, const FlaggedTable& t) { return os << t.table; }

const std::vector<FlaggedTable> ALL_FIVE = {
    {"categories", "dirty", 1, 0, "INSERT INTO categories (id, name, updated_at, dirty) VALUES (?, 'c', ?, 1)",
     [](const std::vector<std::string>& ids) { repos::categories::mark_synced(ids); }},
    {"products", "dirty", 1, 0,
     "INSERT INTO products (id, category_id, name, barcode, unit, cost_price, sell_price, stock_qty, "
     "low_stock_threshold, is_active, updated_at, dirty) VALUES (?, NULL, 'p', NULL, 'pcs', 1.0, 2.0, 3.0, 1.0, 1, ?, "
     "1)",
     [](const std::vector<std::string>& ids) { repos::products::mark_synced(ids); }},
    {"customers", "dirty", 1, 0,
     "INSERT INTO customers (id, name, phone, due_balance, updated_at, dirty) VALUES (?, 'c', NULL, 0, ?, 1)",
     [](const std::vector<std::string>& ids) { repos::customers::mark_synced(ids); }},
    {"sales", "synced", 0, 1,
     "INSERT INTO sales (id, invoice_no, customer_id, subtotal, discount, tax, total, paid_amount, due_amount, "
     "payment_method, status, sold_at, synced) VALUES (?, 'INV-000001', NULL, 1.0, 0.0, 0.0, 1.0, 1.0, 0.0, 'cash', "
     "'COMPLETED', ?, 0)",
     [](const std::vector<std::string>& ids) { repos::sales::mark_synced(ids); }},
    {"stock_movements", "synced", 0, 1,
     "INSERT INTO stock_movements (id, product_id, type, qty, reason, reference, created_at, synced) "
     "VALUES (?, (SELECT id FROM products LIMIT 1), 'IN', 1.0, NULL, NULL, ?, 0)",
     [](const std::vector<std::string>& ids) { repos::stock::mark_synced(ids); }},
};

class MarkSyncedTest : public testsupport::RepositoryTest, public ::testing::WithParamInterface<FlaggedTable> {
protected:
    void SetUp() override {
        RepositoryTest::SetUp();
        product("for the movements");
    }
    // n pending rows inserted in one transaction; returns their ids.
    std::vector<std::string> insert_pending(int n) {
        std::vector<std::string> ids;
        auto lock = app::db::unit_of_work();
        for (int i = 0; i < n; ++i) {
            ids.push_back(app::utils::new_id());
            conn().execute(GetParam().insert_sql, {ids.back(), app::utils::now_iso()});
        }
        conn().commit();
        return ids;
    }
    std::int64_t count_with_flag(int value) {
        const auto& t = GetParam();
        // products holds the one product made for the movements: leave it out.
        return scalar("SELECT COUNT(*) FROM " + t.table + " WHERE " + t.flag + " = ? AND id IN (SELECT id FROM " +
                          t.table + " WHERE " + (t.table == "products" ? "name = 'p'" : "1") + ")",
                      {value})
            .as_int();
    }
};

TEST_P(MarkSyncedTest, MarksEveryListedIdInOneCommitHoweverMany) {
    std::vector<std::string> listed = insert_pending(1234);
    insert_pending(3);  // stored meanwhile: not listed, stays pending
    std::vector<std::string> ids = listed;
    ids.push_back("no-such-id");

    testsupport::StatementLog log;
    GetParam().mark_synced(ids);
    EXPECT_GT(log.count_starting("UPDATE"), 1);  // SQLite bounds the parameters of one statement
    EXPECT_EQ(log.count_starting("COMMIT"), 1);
    EXPECT_EQ(count_with_flag(GetParam().sent), 1234);
    EXPECT_EQ(count_with_flag(GetParam().pending), 3);
}

TEST_P(MarkSyncedTest, EmptyListIssuesNoStatement) {
    insert_pending(2);
    testsupport::StatementLog log;
    GetParam().mark_synced({});
    EXPECT_TRUE(log.statements().empty());
}

TEST_P(MarkSyncedTest, FailureInALaterStatementMarksNothing) {
    std::vector<std::string> ids = insert_pending(1100);
    const auto& t = GetParam();
    {
        auto lock = app::db::unit_of_work();
        conn().execute_script("CREATE TRIGGER refuse BEFORE UPDATE ON " + t.table + " WHEN OLD.id = '" + ids[1050] +
                              "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    EXPECT_THROW(t.mark_synced(ids), app::DatabaseError);
    EXPECT_FALSE(conn().in_transaction());
    EXPECT_EQ(count_with_flag(t.sent), 0);
    EXPECT_EQ(count_with_flag(t.pending), 1100);
}

INSTANTIATE_TEST_SUITE_P(AllFive, MarkSyncedTest, ::testing::ValuesIn(ALL_FIVE),
                         [](const auto& info) { return info.param.table; });

// The three tables edited on the PC, with one local change of a row each.
struct DirtyTable {
    std::string table;
    std::function<std::string()> create;
    std::function<void(const std::string&)> change;
    std::function<Rows()> list_dirty;
    std::function<void(const Rows&)> mark_listed;
};

std::ostream& operator<<(std::ostream& os, const DirtyTable& t) { return os << t.table; }

const std::vector<DirtyTable> EDITED_ON_THE_PC = {
    {"categories", [] { return repos::categories::create_category("Drinks"); },
     [](const std::string& id) {
         // No screen renames a category; a later edit would stamp it the same way.
         auto lock = app::db::unit_of_work();
         auto& conn = app::db::get_connection();
         conn.execute("UPDATE categories SET name = 'Cold drinks', updated_at = ?, dirty = 1 WHERE id = ?",
                      {app::utils::now_iso(), id});
         conn.commit();
     },
     [] { return repos::categories::list_dirty(); }, [](const Rows& r) { repos::categories::mark_synced(r); }},
    {"products", [] { return repos::products::create_product("Tea", "1", "pcs", 1.0, 2.0, 5.0, 1.0); },
     [](const std::string& id) {
         repos::products::update_product(id, {{"sell_price", 2.5}});
     },
     [] { return repos::products::list_dirty(); }, [](const Rows& r) { repos::products::mark_synced(r); }},
    {"products sold", [] { return repos::products::create_product("Tea", "1", "pcs", 1.0, 2.0, 5.0, 1.0); },
     [](const std::string& id) {
         repos::sales::create_sale({{id, "Tea", 1.0, 2.0}});
     },
     [] { return repos::products::list_dirty(); }, [](const Rows& r) { repos::products::mark_synced(r); }},
    {"customers", [] { return repos::customers::create_customer("Rahim", "017"); },
     [](const std::string& id) { repos::customers::adjust_due_balance(id, 10.0); },
     [] { return repos::customers::list_dirty(); }, [](const Rows& r) { repos::customers::mark_synced(r); }},
    {"customers owing", [] { return repos::customers::create_customer("Rahim", "017"); },
     [](const std::string& id) {
         std::string tea = repos::products::create_product("Tea", "1", "pcs", 1.0, 2.0, 5.0, 1.0);
         repos::sales::create_sale({{tea, "Tea", 1.0, 2.0}}, {.paid_amount = 0.0, .customer_id = id});
     },
     [] { return repos::customers::list_dirty(); }, [](const Rows& r) { repos::customers::mark_synced(r); }},
};

class ChangedDuringPushTest : public testsupport::RepositoryTest, public ::testing::WithParamInterface<DirtyTable> {
protected:
    Value dirty_of(const std::string& id) {
        std::string table = GetParam().table.substr(0, GetParam().table.find(' '));
        return scalar("SELECT dirty FROM " + table + " WHERE id = ?", {id});
    }
};

TEST_P(ChangedDuringPushTest, RowChangedAfterListingKeepsItsFlag) {
    const auto& t = GetParam();
    std::string changed = t.create();
    std::string unchanged = t.create();
    Rows listed = t.list_dirty();
    ASSERT_EQ(listed.size(), 2u);

    t.change(changed);  // on the UI thread, while the push request is in flight
    std::string created_meanwhile = t.create();
    t.mark_listed(listed);

    EXPECT_EQ(dirty_of(changed), Value(1));
    EXPECT_EQ(dirty_of(unchanged), Value(0));
    EXPECT_EQ(dirty_of(created_meanwhile), Value(1));

    // The next push sends the change and clears it.
    Rows next = t.list_dirty();
    t.mark_listed(next);
    EXPECT_EQ(dirty_of(changed), Value(0));
    EXPECT_TRUE(t.list_dirty().empty());
}

TEST_P(ChangedDuringPushTest, ListedRowsAreMarkedHoweverMany) {
    const auto& t = GetParam();
    std::string table = t.table.substr(0, t.table.find(' '));
    const auto& flagged =
        *std::find_if(ALL_FIVE.begin(), ALL_FIVE.end(), [&](const auto& f) { return f.table == table; });
    {
        auto lock = app::db::unit_of_work();
        for (int i = 0; i < 700; ++i) conn().execute(flagged.insert_sql, {app::utils::new_id(), app::utils::now_iso()});
        conn().commit();
    }
    Rows listed = t.list_dirty();
    ASSERT_EQ(listed.size(), 700u);
    testsupport::StatementLog log;
    t.mark_listed(listed);
    EXPECT_GT(log.count_starting("UPDATE"), 1);
    EXPECT_EQ(log.count_starting("COMMIT"), 1);
    EXPECT_TRUE(t.list_dirty().empty());

    log.clear();
    t.mark_listed({});
    EXPECT_TRUE(log.statements().empty());
}

INSTANTIATE_TEST_SUITE_P(EditedOnThePc, ChangedDuringPushTest, ::testing::ValuesIn(EDITED_ON_THE_PC),
                         [](const auto& info) {
                             std::string name = info.param.table;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

// The listings of rows sent once (sales and stock movements) read a page per unit of work,
// so a long backlog never holds the store for long. Read whole, they are the rows unsent
// when the listing began, each once, oldest first and rows of one time in the order they
// were stored, whatever the page size and whatever is stored between two pages.
struct UnsentTable {
    std::string table;
    std::string time_column;
    std::function<Rows()> list_unsynced;
};

std::ostream& operator<<(std::ostream& os, const UnsentTable& t) { return os << t.table; }

const std::vector<UnsentTable> SENT_ONCE = {
    {"sales", "sold_at", [] { return repos::sales::list_unsynced(); }},
    {"stock_movements", "created_at", [] { return repos::stock::list_unsynced(); }},
};

class UnsentListingTest : public testsupport::RepositoryTest, public ::testing::WithParamInterface<UnsentTable> {
protected:
    void SetUp() override {
        RepositoryTest::SetUp();
        product("for the movements");
    }
    // One pending row stored at `time` (a time stamp's last digit); returns its id.
    std::string add(char time) {
        const auto& flagged = *std::find_if(ALL_FIVE.begin(), ALL_FIVE.end(),
                                            [&](const auto& f) { return f.table == GetParam().table; });
        std::string id = app::utils::new_id();
        auto lock = app::db::unit_of_work();
        conn().execute(flagged.insert_sql, {id, std::string("2031-01-01T00:00:0") + time + "+00:00"});
        conn().commit();
        return id;
    }
    Rows in_pages(std::size_t page_rows, const std::function<void()>& between_pages = nullptr) {
        return repos::list_unsynced_in_pages(GetParam().table, GetParam().time_column, page_rows, between_pages);
    }
};

TEST_P(UnsentListingTest, EachUnsentRowOnceOldestFirstWhateverThePageSize) {
    // Stored out of time order, with rows sharing a time and rows already sent among them.
    const std::string times = "3121102";
    std::vector<std::pair<char, std::string>> stored;
    std::vector<std::string> sent;
    for (char time : times) {
        stored.emplace_back(time, add(time));
        sent.push_back(add(time));
    }
    const auto& flagged = *std::find_if(ALL_FIVE.begin(), ALL_FIVE.end(),
                                        [&](const auto& f) { return f.table == GetParam().table; });
    flagged.mark_synced(sent);
    std::stable_sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> expected;
    for (const auto& [time, id] : stored) expected.push_back(id);

    for (std::size_t page_rows : {1, 2, 3, 6, 7, 8, 1000}) {
        int pages = 0;
        EXPECT_EQ(texts(in_pages(page_rows, [&] { ++pages; }), "id"), expected) << page_rows << " a page";
        EXPECT_EQ(pages, static_cast<int>(expected.size() / page_rows)) << page_rows << " a page";
    }
    EXPECT_EQ(texts(GetParam().list_unsynced(), "id"), expected);
}

TEST_P(UnsentListingTest, RowsStoredBetweenPagesWaitForTheNextListing) {
    std::vector<std::string> first;
    for (char time : std::string("12345")) first.push_back(add(time));
    std::vector<std::string> meanwhile;
    // Stored while the listing goes on: later, at the same time as the last row listed,
    // and earlier (the clock set back).
    auto store_some = [&] {
        if (!meanwhile.empty()) return;
        meanwhile = {add('9'), add('2'), add('0')};
    };
    EXPECT_EQ(texts(in_pages(2, store_some), "id"), first);
    ASSERT_EQ(meanwhile.size(), 3u);

    EXPECT_EQ(texts(in_pages(2), "id"),
              (std::vector<std::string>{meanwhile[2], first[0], first[1], meanwhile[1], first[2], first[3], first[4],
                                        meanwhile[0]}));
}

INSTANTIATE_TEST_SUITE_P(SentOnce, UnsentListingTest, ::testing::ValuesIn(SENT_ONCE),
                         [](const auto& info) { return info.param.table; });

// A number the push cannot put into JSON (infinity, not-a-number) never reaches a row:
// every write that takes an amount or a quantity refuses it before its first statement.
class UnsendableNumberTest : public testsupport::RepositoryTest {
protected:
    // Runs write, which must raise ValueError(message); returns the statements it ran.
    static std::unique_ptr<testsupport::StatementLog> refused(const std::function<void()>& write,
                                                              const char* message) {
        auto log = std::make_unique<testsupport::StatementLog>();
        try {
            write();
            ADD_FAILURE() << "stored";
        } catch (const app::ValueError& e) {
            EXPECT_STREQ(e.what(), message);
        }
        return log;
    }
};

TEST_F(UnsendableNumberTest, EveryWriteOfAnAmountRefusesItBeforeAnyStatement) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    std::string tea = product("Tea", "1");
    std::string rahim = repos::customers::create_customer("Rahim");
    struct Case {
        const char* what;
        std::function<void()> write;
        const char* message;
    };
    const char* product_message = "The product's prices or quantities are too large to be stored.";
    const char* stock_message = "The stock change is too large to be stored.";
    const Case cases[] = {
        {"new product's price", [] { repos::products::create_product("X", "9", "pcs", 1.0, inf, 1.0, 1.0); },
         product_message},
        {"new product's stock", [] { repos::products::create_product("X", "9", "pcs", 1.0, 2.0, nan, 1.0); },
         product_message},
        {"changed price", [&] { repos::products::update_product(tea, {{"name", "Tea 2"}, {"sell_price", -inf}}); },
         product_message},
        {"stock adjustment", [&] { repos::products::adjust_stock(tea, inf); }, product_message},
        {"stock movement", [&] { repos::stock::record_movement(tea, "IN", nan); }, stock_message},
        {"due balance change", [&] { repos::customers::adjust_due_balance(rahim, inf); },
         "The due amount is too large to be stored."},
        {"pulled product",
         [&] {
             repos::products::upsert_from_server(nlohmann::json{
                 {"id", tea}, {"name", "Tea"}, {"unit", "pcs"}, {"costPrice", 1}, {"sellPrice", 1e308 * 10},
                 {"stockQty", 1}, {"lowStockThreshold", 1}, {"isActive", true}, {"updatedAt", "t"}});
         },
         "server row key 'sellPrice' must be a finite number"},
    };
    repos::products::mark_synced(std::vector<std::string>{tea});
    repos::customers::mark_synced(std::vector<std::string>{rahim});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto log = refused(c.write, c.message);
        EXPECT_EQ(log->count_starting("INSERT") + log->count_starting("UPDATE") + log->count_starting("BEGIN"), 0);
    }
    EXPECT_EQ(count("products"), 1);
    EXPECT_EQ(count("stock_movements"), 0);
    EXPECT_TRUE(repos::products::list_dirty().empty());
    EXPECT_TRUE(repos::customers::list_dirty().empty());
}

// SQLite's own sum of two finite numbers can overflow to an infinity it then stores: a
// write that adds to a stored number refuses a sum beyond a double before anything is
// written, a sale before it takes an invoice number.
TEST_F(UnsendableNumberTest, AStoredNumberAWriteWouldAddPastADoubleIsLeftAsItWas) {
    std::string product_id = product("Tea", "1");
    std::string rahim = repos::customers::create_customer("Rahim");
    // Stored directly: an older database may hold an infinity already.
    auto with_stock = [&](double stock) {
        auto lock = app::db::unit_of_work();
        conn().execute("UPDATE products SET stock_qty = ? WHERE id = ?", {stock, product_id});
    };
    auto owing = [&](double due) {
        auto lock = app::db::unit_of_work();
        conn().execute("UPDATE customers SET due_balance = ? WHERE id = ?", {due, rahim});
    };
    auto on_credit = [&] {
        repos::sales::SaleOptions o;
        o.paid_amount = 0.0;
        o.customer_id = rahim;
        return o;
    };
    const char* product_message = "The product's prices or quantities are too large to be stored.";
    const char* stock_message = "The stock change is too large to be stored.";
    const char* sale_message = "The amounts of this sale are too large to be recorded.";
    struct Case {
        const char* what;
        double stock;
        double due;
        std::function<void()> write;
        const char* message;
    };
    const Case cases[] = {
        {"stock adjusted up", 1e308, 0, [&] { repos::products::adjust_stock(product_id, 1e308); }, product_message},
        {"stock adjusted down", -1e308, 0, [&] { repos::products::adjust_stock(product_id, -1e308); },
         product_message},
        {"adjustment with its movement", 1e308, 0, [&] { repos::stock::record_adjustment(product_id, 1e308); },
         stock_message},
        {"due balance", 0, 1e308, [&] { repos::customers::adjust_due_balance(rahim, 1e308); },
         "The due amount is too large to be stored."},
        {"a sale's stock", -1e308, 0,
         [&] { repos::sales::create_sale({{product_id, "Tea", 1e308, 1}}, on_credit()); }, sale_message},
        // Two lines of one product take their quantities off one after the other.
        {"a sale's two lines of one product", -1e308, 0,
         [&] {
             repos::sales::create_sale({{product_id, "Tea", 5e307, 1}, {product_id, "Tea", 5e307, 1}}, on_credit());
         },
         sale_message},
        {"a credit sale's due", 10, 1e308,
         [&] {
             repos::sales::SaleOptions o = on_credit();
             o.discount = -1e308;
             repos::sales::create_sale({{product_id, "Tea", 1, 50}}, o);
         },
         sale_message},
        {"an infinity already stored", std::numeric_limits<double>::infinity(), 0,
         [&] { repos::products::adjust_stock(product_id, -1); }, product_message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        with_stock(c.stock);
        owing(c.due);
        repos::products::mark_synced(std::vector<std::string>{product_id});
        repos::customers::mark_synced(std::vector<std::string>{rahim});
        const Value next_invoice = scalar("SELECT next_number FROM invoice_counter");
        auto log = refused(c.write, c.message);
        EXPECT_EQ(log->count_starting("INSERT") + log->count_starting("UPDATE"), 0);
        EXPECT_FALSE(conn().in_transaction());
        EXPECT_EQ(scalar("SELECT stock_qty FROM products"), Value(c.stock));
        EXPECT_EQ(scalar("SELECT due_balance FROM customers"), Value(c.due));
        EXPECT_EQ(scalar("SELECT next_number FROM invoice_counter"), next_invoice) << "an invoice number was taken";
        EXPECT_TRUE(repos::products::list_dirty().empty());
        EXPECT_TRUE(repos::customers::list_dirty().empty());
    }
    EXPECT_EQ(count("sales"), 0);
    EXPECT_EQ(count("stock_movements"), 0);

    // Sums up to the largest double are stored as they are.
    with_stock(1e308);
    repos::stock::record_adjustment(product_id, 7e307);
    EXPECT_EQ(scalar("SELECT stock_qty FROM products"), Value(1e308 + 7e307));
    owing(1e308);
    repos::customers::adjust_due_balance(rahim, 7e307);
    EXPECT_EQ(scalar("SELECT due_balance FROM customers"), Value(1e308 + 7e307));
}

}  // namespace
