/*
 * Tests the sales repository against a real store set up by the RepositoryTest fixture. Tables of
 * cases first check the pure helpers (CartLine::total, calculate_change, sale_subtotal).
 * create_sale is then run end to end, and its rows in sales, sale_items, products, customers and
 * stock_movements are read back. Invoice numbers come from the one invoice_counter row, which a
 * fresh store starts at 1 and the fixture's helpers set and read directly. Forked processes and a
 * second raw SQLite handle show that no number is handed out twice, and the refusal cases show
 * that bad input leaves the counter, stock and balances untouched.
 */
#include "app/db/repositories/sales.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <optional>
#include <vector>

#include "app/db/repositories/customers.h"
#include "app/db/repositories/products.h"
#include "app/db/repositories/stock.h"
#include "app/errors.h"
#include "app/utils/currency.h"
#include "app/utils/ids.h"
#include "tests/db/repositories/fixture.h"

namespace sales = app::db::repositories::sales;
namespace products = app::db::repositories::products;
namespace customers = app::db::repositories::customers;
using app::db::Rows;
using app::db::Value;
using sales::CartLine;

namespace {

// Adds direct access to the invoice counter and a raw sale insert, so a test can set up state that
// create_sale would not produce by itself, such as a sale stamped at an exact moment.
class SalesTest : public testsupport::RepositoryTest {
protected:
    // Overwrites the number the next sale will take. The write runs under unit_of_work and is
    // committed at once, so later repository calls and other connections see it.
    void set_counter(long long next) {
        auto lock = app::db::unit_of_work();
        conn().execute("UPDATE invoice_counter SET next_number = ? WHERE id = 1", {next});
        conn().commit();
    }
    // The number the next sale would take: after n sales on a fresh store it reads n + 1.
    std::int64_t counter() { return scalar("SELECT next_number FROM invoice_counter WHERE id = 1").as_int(); }
    // A sale row written directly, at a chosen time.
    void insert_sale(const std::string& sold_at, double total, double due) {
        auto lock = app::db::unit_of_work();
        // paid_amount is stored as total - due. So (t, 10.5, 0.0) is a sale paid in full, and (t,
        // 1000.0, 1000.0) is one with nothing paid.
        conn().execute(
            "INSERT INTO sales (id, invoice_no, customer_id, subtotal, discount, tax, total, paid_amount, "
            "due_amount, payment_method, status, sold_at, synced) VALUES (?, 'INV-X', NULL, ?, 0.0, 0.0, ?, ?, ?, "
            "'cash', 'COMPLETED', ?, 0)",
            {app::utils::new_id(), total, total, total - due, due, sold_at});
        conn().commit();
    }
};

// Value keeps integer and real apart. An integer times an integer stays an integer; any real input
// gives a real total rounded to two places, judged on the stored binary value. That is why 2.675,
// held just below the half, rounds down to 2.67. The last case shows that an integer product past
// long long gives the real product instead of wrapping.
TEST(CartLineTest, TotalIsTheProductRoundedToTwoDecimalsAnIntegerWhenBothAreIntegers) {
    constexpr long long max = std::numeric_limits<long long>::max();
    struct Case {
        Value qty, unit_price, total;
    };
    for (const Case& c : std::vector<Case>{
             {2, 55, 110},        // integers stay integers
             {2, 55.0, 110.0},    // a real price gives a real total
             {1, 2.675, 2.67},    // held just below the half
             {1, 1.125, 1.12},    // an exact tie goes to the even digit
             {1, 0.125, 0.12},
             {1, 0.015, 0.01},
             {1, 0.025, 0.03},
             {3, 0.1, 0.3},
             {2.5, 40, 100.0},
             {0.333, 3, 1.0},
             {max, 2, 2.0 * static_cast<double>(max)},  // beyond 64 bits: the real product
         }) {
        // The fields are Values, so total() sees each input's integer or real kind exactly as the
        // case gives it.
        CartLine line{"p", "n", c.qty, c.unit_price};
        EXPECT_EQ(line.total(), c.total) << c.qty << " x " << c.unit_price;
    }
    CartLine line{"p", "n", 1, 10};
    line.qty = 4;  // the screen changes the quantity in place
    EXPECT_EQ(line.total(), Value(40));
    // A text unit price is not converted; total() throws TypeError.
    EXPECT_THROW(CartLine({"p", "n", 1, "55"}).total(), app::TypeError);
}

// Change is paid - total rounded to two places, and never below zero. For example, 100.004 paid on
// 100 leaves 0.004, which rounds to 0.0, and a total of -20 with nothing paid gives 20. The
// signbit check rules out -0.0, which compares equal to 0.0 and would pass EXPECT_EQ alone.
TEST(CalculateChangeTest, ChangeIsRoundedAndNeverNegative) {
    struct Case {
        double total, paid, change;
    };
    for (const Case& c : std::vector<Case>{
             {100, 150, 50.0},
             {100, 99.99, 0.0},
             {100, 100, 0.0},
             {99.99, 100, 0.01},
             {100, 100.004, 0.0},
             {-20, 0, 20.0},
             {0.1, 0.3, 0.2},
         }) {
        double change = sales::calculate_change(c.total, c.paid);
        EXPECT_EQ(change, c.change) << c.total << " / " << c.paid;
        EXPECT_FALSE(std::signbit(change)) << c.total << " / " << c.paid;
    }
}

TEST_F(SalesTest, AmountsStatusAndDueBalanceOfASale) {
    struct Case {
        std::string label;
        double unit_price;
        double discount;
        std::optional<double> paid;
        bool with_customer;
        double subtotal, total, stored_paid, due;
        std::string status;
        double customer_due;  // the customer's balance afterwards
    };
    const std::vector<Case> cases = {
        {"no paid amount", 100, 0, std::nullopt, true, 100, 100, 100, 0, "COMPLETED", 0},
        {"one paisa short", 100, 0, 99.99, true, 100, 100, 99.99, 0.01, "DUE", 0.01},
        {"short by less than half a paisa", 100, 0, 99.996, true, 100, 100, 99.996, 0, "COMPLETED", 0},
        {"overpaid", 100, 0, 150, true, 100, 100, 150, 0, "COMPLETED", 0},
        {"credit without customer", 100, 0, 30, false, 100, 100, 30, 70, "DUE", 0},
        {"credit with customer", 100, 10, 30, true, 100, 90, 30, 60, "DUE", 60},
        {"discount above subtotal", 100, 120, std::nullopt, true, 100, -20, -20, 0, "COMPLETED", 0},
        {"line total rounded", 2.675, 0, std::nullopt, false, 2.67, 2.67, 2.67, 0, "COMPLETED", 0},
    };
    for (const Case& c : cases) {
        std::string p = product("Item " + c.label);
        std::string customer = customers::create_customer("Customer " + c.label);
        // The customer is marked synced first, so a dirty flag of 1 afterwards can only come from
        // the sale raising its balance.
        customers::mark_synced(std::vector<std::string>{customer});
        sales::SaleOptions options;
        options.discount = c.discount;
        options.paid_amount = c.paid;
        options.payment_method = "bkash";
        if (c.with_customer) options.customer_id = customer;

        std::string id = sales::create_sale({{p, "Item", 1, c.unit_price}}, options);
        auto sale = sales::get_sale(id);
        ASSERT_TRUE(sale) << c.label;
        EXPECT_EQ((*sale)["subtotal"], Value(c.subtotal)) << c.label;
        EXPECT_EQ((*sale)["discount"], Value(c.discount)) << c.label;
        EXPECT_EQ((*sale)["tax"], Value(0.0)) << c.label;
        EXPECT_EQ((*sale)["total"], Value(c.total)) << c.label;
        EXPECT_EQ((*sale)["paid_amount"], Value(c.stored_paid)) << c.label;
        EXPECT_EQ((*sale)["due_amount"], Value(c.due)) << c.label;
        EXPECT_EQ((*sale)["status"], Value(c.status)) << c.label;
        EXPECT_EQ((*sale)["payment_method"], Value("bkash")) << c.label;
        EXPECT_EQ((*sale)["customer_id"], c.with_customer ? Value(customer) : Value()) << c.label;
        EXPECT_EQ((*sale)["synced"], Value(0)) << c.label;

        auto after = *customers::get_by_id(customer);
        EXPECT_EQ(after["due_balance"].as_number(), c.customer_due) << c.label;
        // A customer is flagged only when the sale adds to the balance, and its updated_at is then
        // the sale's own sold_at, not a second reading of the clock.
        EXPECT_EQ(after["dirty"], Value(c.customer_due > 0 ? 1 : 0)) << c.label;
        if (c.customer_due > 0) {
            EXPECT_EQ(after["updated_at"], (*sale)["sold_at"]) << c.label;
        }
    }
}

// Three lines, two of them for one product, show that each cart line gets its own item and
// movement, in cart order. The subtotal is 3 x 20.0 + 0.5 x 5.0 + 1 x 20.0 = 82.5. The first sale
// on a fresh store is INV-000001.
TEST_F(SalesTest, SaleStoresItemsStockAndMovementsInCartOrder) {
    std::string biscuit = product("Biscuit", "1", 1.0, 20.0);
    std::string tea = product("Tea", "2", 10.0, 5.0);
    // Both products start synced, so dirty = 1 afterwards shows that the sale set it.
    products::mark_synced(std::vector<std::string>{biscuit, tea});

    std::string id =
        sales::create_sale({{biscuit, "Biscuit", 3, 20.0}, {tea, "Tea", 0.5, 5.0}, {biscuit, "Biscuit", 1, 20.0}});
    auto sale = *sales::get_sale(id);
    EXPECT_EQ(sale["invoice_no"], Value("INV-000001"));
    EXPECT_EQ(sale["subtotal"], Value(82.5));
    const Value sold_at = sale["sold_at"];
    // sold_at is UTC text ending in an explicit +00:00 offset, and the same text is reused below
    // as the product's updated_at and each movement's created_at.
    EXPECT_EQ(sold_at.as_text().substr(sold_at.as_text().size() - 6), "+00:00");

    Rows items = sales::get_sale_items(id);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["product_id"], Value(biscuit));
    EXPECT_EQ(items[0]["product_name"], Value("Biscuit"));
    EXPECT_EQ(items[0]["qty"], Value(3));
    EXPECT_EQ(items[0]["total"], Value(60.0));
    EXPECT_EQ(items[1]["product_id"], Value(tea));
    EXPECT_EQ(items[1]["total"], Value(2.5));
    EXPECT_EQ(items[2]["product_id"], Value(biscuit));

    auto b = *products::get_by_id(biscuit);
    EXPECT_EQ(b["stock_qty"], Value(-3.0));  // no floor: 1 - 3 - 1
    EXPECT_EQ(b["dirty"], Value(1));
    EXPECT_EQ(b["updated_at"], sold_at);
    EXPECT_EQ((*products::get_by_id(tea))["stock_qty"], Value(9.5));

    Rows movements = app::db::repositories::stock::list_unsynced();
    ASSERT_EQ(movements.size(), 3u);
    for (const auto& m : movements) {
        EXPECT_EQ(m["type"], Value("OUT"));
        EXPECT_EQ(m["reason"], Value("sale"));
        EXPECT_EQ(m["reference"], Value("INV-000001"));
        EXPECT_EQ(m["created_at"], sold_at);
        EXPECT_EQ(m["synced"], Value(0));
    }
    // create_sale commits and leaves no transaction open on the shared connection.
    EXPECT_FALSE(conn().in_transaction());

    // The item shows the product's current name.
    products::update_product(tea, {{"name", "Green tea"}});
    EXPECT_EQ(sales::get_sale_items(id)[1]["product_name"], Value("Green tea"));
    // An unknown sale id gives no items and an empty optional, not an error.
    EXPECT_TRUE(sales::get_sale_items("no such sale").empty());
    EXPECT_FALSE(sales::get_sale("no such sale"));
}

// The integer or real kind of each input survives a sale. The item's qty, unit_price and total and
// the movement's qty are stored as given, and the stock stays an integer only when both the stock
// and the quantity are integers. For example, 40 - 2 = 38, but 40.0 - 2 = 38.0.
TEST_F(SalesTest, QuantitiesPricesAndStockKeepIntegerOrRealAsTheyWereMade) {
    struct Case {
        const char* what;
        Value stock, qty, unit_price;            // the product's stock; the line
        Value item_total, stock_after;           // what the sale stores
    };
    const Case cases[] = {
        {"integer x integer", 40, 2, 55, 110, 38},
        {"integer x real price", 40, 2, 55.0, 110.0, 38},
        {"real stock", 40.0, 2, 55, 110, 38.0},
        {"price held below the half", 40, 1, 2.675, 2.67, 39},
        {"real quantity", 10, 0.5, 5, 2.5, 9.5},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = product(std::string("Item ") + c.what, std::to_string(++n));
        // Stock and price are set through update_product so their stored kinds match the case.
        products::update_product(p, {{"stock_qty", c.stock}, {"sell_price", c.unit_price}});

        std::string id = sales::create_sale({{p, "Item", c.qty, c.unit_price}});
        Rows items = sales::get_sale_items(id);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]["qty"], c.qty);
        EXPECT_EQ(items[0]["unit_price"], c.unit_price);
        EXPECT_EQ(items[0]["total"], c.item_total);
        auto sale = *sales::get_sale(id);
        EXPECT_EQ(sale["subtotal"], c.item_total);
        EXPECT_EQ(sale["total"], Value(c.item_total.as_number()));  // the discount is a real
        EXPECT_EQ((*products::get_by_id(p))["stock_qty"], c.stock_after);
        // The movement is read straight from the table to show that its qty keeps the line's kind.
        Rows moves = rows("SELECT qty FROM stock_movements WHERE product_id = ?", {p});
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0]["qty"], c.qty);
    }
}

// sale_subtotal sums the rounded line totals and yields an integer only when every line total is
// one. 0.5 + 0.5 gives 1.0, still a real. The stored subtotal matches the helper's answer, and the
// total is round2(subtotal - 10) with a discount of 10, e.g. 170 - 10 = 160.0.
TEST_F(SalesTest, TheSubtotalIsAnIntegerOnlyWhenEveryLineTotalIsOne) {
    std::string p = product("Tea");
    struct Case {
        const char* what;
        std::vector<CartLine> lines;
        Value subtotal;
    };
    const Case cases[] = {
        {"all integers", {{p, "Tea", 2, 55}, {p, "Tea", 3, 20}}, 170},
        {"one real price", {{p, "Tea", 2, 55}, {p, "Tea", 1, 2.5}}, 112.5},
        {"reals summing to a whole", {{p, "Tea", 1, 0.5}, {p, "Tea", 1, 0.5}}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sales::sale_subtotal(c.lines), c.subtotal);
        sales::SaleOptions options;
        options.discount = 10;
        auto sale = *sales::get_sale(sales::create_sale(c.lines, options));
        EXPECT_EQ(sale["subtotal"], c.subtotal);
        EXPECT_EQ(sale["total"], Value(app::utils::round2(c.subtotal.as_number() - 10.0)));
    }
}

// An invoice number is INV- and the counter padded with zeros to six digits. Padding only widens,
// so 1000000 prints in full as INV-1000000.
TEST_F(SalesTest, InvoiceNumbersArePaddedToSixDigitsAndKeepGrowing) {
    std::string p = product("Tea");
    EXPECT_EQ((*sales::get_sale(sales::create_sale({{p, "Tea", 1, 5}})))["invoice_no"], Value("INV-000001"));
    set_counter(42);
    // next_invoice_no takes the number as well as formatting it, so the counter rises; the next
    // set_counter overwrites it here.
    EXPECT_EQ(sales::next_invoice_no(), "INV-000042");
    set_counter(999999);
    EXPECT_EQ((*sales::get_sale(sales::create_sale({{p, "Tea", 1, 5}})))["invoice_no"], Value("INV-999999"));
    EXPECT_EQ((*sales::get_sale(sales::create_sale({{p, "Tea", 1, 5}})))["invoice_no"], Value("INV-1000000"));
    // The counter points one past the last number handed out: 1000000 was last, so it reads
    // 1000001.
    EXPECT_EQ(counter(), 1000001);
}

// Two copies of the program on one data directory each have a connection of their own.
// Processes that take numbers at the same moment never get the same one, and the counter
// rises by exactly the numbers taken.
TEST_F(SalesTest, ProcessesTakingNumbersAtOnceNeverShareOne) {
    constexpr int PROCESSES = 4;
    constexpr int EACH = 200;
    const std::int64_t first = counter();
    app::db::close_connection();  // each child opens its own, as a second copy does at start

    // This pipe starts all children together. Each child blocks reading it, and the parent closes
    // the write end only after every fork, so every read then returns end-of-file at about the
    // same moment.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<std::pair<pid_t, int>> children;  // pid, the read end of its report
    for (int c = 0; c < PROCESSES; ++c) {
        // Each child reports its numbers, one per line, through its own pipe.
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child closes the ends it does not use. If it kept go[1] open, its own read would
        // never see end-of-file.
        if (pid == 0) {
            ::close(go[1]);
            ::close(report[0]);
            char byte;
            (void)!::read(go[0], &byte, 1);  // returns once the parent closes its end: all start together
            std::string taken;
            // An exception becomes a reported line rather than an exit code, so the parent's check
            // can print its message.
            try {
                for (int i = 0; i < EACH; ++i) taken += sales::next_invoice_no() + "\n";
            } catch (const std::exception& e) {
                taken += std::string("error: ") + e.what() + "\n";
            }
            // write may send fewer bytes than asked, so the loop resumes at done. _exit skips the
            // atexit handlers and stdio flushing the child inherited, and a code of 3 marks a
            // failed write.
            for (std::size_t done = 0; done < taken.size();) {
                const ssize_t n = ::write(report[1], taken.data() + done, taken.size() - done);
                if (n <= 0) ::_exit(3);
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(report[1]);
        // The parent closes each write end at once, so its reads reach end-of-file when that child
        // finishes.
        children.emplace_back(pid, report[0]);
    }
    ::close(go[0]);
    ::close(go[1]);

    // Each pipe is drained before waitpid, so a child writing more than a pipe holds never blocks
    // while the parent waits on it.
    std::vector<std::string> numbers;
    for (auto [pid, fd] : children) {
        std::string reported;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) reported.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::istringstream in(reported);
        for (std::string line; std::getline(in, line);) {
            EXPECT_EQ(line.rfind("error: ", 0), std::string::npos) << line;
            numbers.push_back(line);
        }
    }
    // 4 x 200 = 800 lines must arrive, all 800 must differ, and the counter must rise by exactly
    // 800.
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(PROCESSES * EACH));
    const std::set<std::string> distinct(numbers.begin(), numbers.end());
    EXPECT_EQ(distinct.size(), numbers.size()) << "an invoice number was handed out twice";
    EXPECT_EQ(counter(), first + PROCESSES * EACH);
}

// Another copy of the program has raised the counter and not yet committed when this one
// asks: this one waits for it and takes the number after.
TEST_F(SalesTest, ANumberAnotherCopyIsTakingIsNotTakenAgain) {
    set_counter(5);
    // A second connection, opened straight through SQLite on the store's file, acts as the other
    // copy of the program.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir() / "pos.db").c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    // BEGIN IMMEDIATE takes the write lock at once, and the UPDATE raises the counter from 5 to 6
    // without committing. The app's connection must therefore wait for the lock before it can take
    // a number.
    ASSERT_EQ(sqlite3_exec(other,
                           "BEGIN IMMEDIATE; UPDATE invoice_counter SET next_number = next_number + 1 WHERE id = 1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);  // the other copy's number is INV-000005

    std::string mine;
    // The request runs on its own thread because it blocks until the other handle commits. An
    // exception's text lands in mine, so the comparison below shows it.
    std::thread asking([&] {
        try {
            mine = sales::next_invoice_no();
        } catch (const std::exception& e) {
            mine = e.what();
        }
    });
    // The pause lets the thread start waiting before the commit releases the lock. For the test to
    // pass, the app connection's wait on a busy store must outlast it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    asking.join();
    sqlite3_close(other);

    // After waiting, this copy sees 6 committed, takes it and leaves 7.
    EXPECT_EQ(mine, "INV-000006");
    EXPECT_EQ(counter(), 7);
}

// create_sale_with_invoice returns the number it took along with the id, and the counter moves
// from 77 to 78 just as with create_sale.
TEST_F(SalesTest, TheInvoiceNumberTakenIsKnownWithoutReadingTheSaleBack) {
    std::string p = product("Tea");
    set_counter(77);
    sales::CreatedSale created = sales::create_sale_with_invoice({{p, "Tea", 3, 0.35}, {p, "Tea", 1, 0.1}});
    EXPECT_EQ(created.invoice_no, "INV-000077");
    auto stored = sales::get_sale(created.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["invoice_no"], Value(created.invoice_no));
    // The subtotal a cart will be stored with: 1.05 + 0.10, each line rounded, then the sum.
    EXPECT_EQ((*stored)["subtotal"], Value(sales::sale_subtotal({{p, "Tea", 3, 0.35}, {p, "Tea", 1, 0.1}})));
    EXPECT_EQ(sales::sale_subtotal({{p, "Tea", 3, 0.35}, {p, "Tea", 1, 0.1}}), 1.15);
    EXPECT_EQ(counter(), 78);
}

// A failure on a later line undoes the whole sale: no sale, item or movement row, no stock change,
// and no change to the credit customer's balance or flag. The invoice number taken stays taken, so
// the next sale is INV-000002.
TEST_F(SalesTest, FailureOnTheSecondLineRollsBackEverythingButConsumesTheNumber) {
    std::string tea = product("Tea", "1", 10.0);
    // Product and customer start synced, so any dirty flag left behind would come from the failed
    // sale.
    products::mark_synced(std::vector<std::string>{tea});
    std::string customer = customers::create_customer("Karim");
    customers::mark_synced(std::vector<std::string>{customer});
    auto tea_before = *products::get_by_id(tea);

    sales::SaleOptions credit;
    credit.paid_amount = 0.0;
    credit.customer_id = customer;
    // The second line names no stored product: its item breaks a foreign key.
    EXPECT_THROW(sales::create_sale({{tea, "Tea", 2, 5}, {"gone", "Gone", 1, 5}}, credit), app::DatabaseError);

    EXPECT_FALSE(conn().in_transaction());
    EXPECT_EQ(count("sales"), 0);
    EXPECT_EQ(count("sale_items"), 0);
    EXPECT_EQ(count("stock_movements"), 0);
    // The whole product row, including dirty and updated_at, compares equal to its state before.
    EXPECT_EQ(products::get_by_id(tea)->values(), tea_before.values());
    EXPECT_EQ((*customers::get_by_id(customer))["due_balance"].as_number(), 0.0);
    EXPECT_EQ((*customers::get_by_id(customer))["dirty"], Value(0));

    std::string next = sales::create_sale({{tea, "Tea", 1, 5}});
    EXPECT_EQ((*sales::get_sale(next))["invoice_no"], Value("INV-000002"));
}

// The empty cart is checked before the counter is touched, so a fresh store still reads 1 and has
// no sale.
TEST_F(SalesTest, EmptyCartIsRefusedBeforeAnythingIsTaken) {
    try {
        sales::create_sale({});
        FAIL() << "no error";
    } catch (const app::ValueError& e) {
        EXPECT_STREQ(e.what(), "Cannot create a sale with no line items");
    }
    EXPECT_EQ(counter(), 1);
    EXPECT_EQ(count("sales"), 0);
}

// Each case would put a number no double can hold into some stored amount. 2 x 1e308 overflows a
// line total, and 1e308 minus a discount of -1e308 overflows the total. An infinite or NaN input
// is refused the same way. create_sale gives one message before it takes a number or writes stock
// or a balance.
TEST_F(SalesTest, AmountsBeyondWhatCanBeStoredAreRefusedBeforeAnythingIsTaken) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    std::string huge = product("Huge", "1", 10.0, 1e308);
    std::string tea = product("Tea", "2", 10.0, 5.0);
    std::string customer = customers::create_customer("Karim");
    auto on_credit = [&](double paid) {
        sales::SaleOptions o;
        o.paid_amount = paid;
        o.customer_id = customer;
        return o;
    };
    auto with_discount = [&](double discount) {
        sales::SaleOptions o = on_credit(0.0);
        o.discount = discount;
        return o;
    };
    struct Case {
        const char* what;
        std::vector<CartLine> lines;
        sales::SaleOptions options;
    };
    const Case cases[] = {
        {"a line total beyond a double", {{huge, "Huge", 2, 1e308}}, on_credit(0.0)},
        {"a total beyond a double", {{huge, "Huge", 1, 1e308}}, with_discount(-1e308)},
        {"an infinite amount paid", {{tea, "Tea", 1, 5}}, on_credit(inf)},
        {"a discount that is no number", {{tea, "Tea", 1, 5}}, with_discount(nan)},
        {"an infinite quantity", {{tea, "Tea", inf, 5}}, on_credit(0.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            sales::create_sale(c.lines, c.options);
            ADD_FAILURE() << "stored";
        } catch (const app::ValueError& e) {
            EXPECT_STREQ(e.what(), "The amounts of this sale are too large to be recorded.");
        }
        EXPECT_EQ(counter(), 1) << "an invoice number was taken";
        EXPECT_EQ(count("sales"), 0);
        EXPECT_EQ(count("stock_movements"), 0);
        // Both products were made with stock 10.0, so an untouched store sums to 20.0.
        EXPECT_EQ(scalar("SELECT SUM(stock_qty) FROM products"), Value(20.0));
        EXPECT_EQ((*customers::get_by_id(customer))["due_balance"], Value(0));
        EXPECT_FALSE(conn().in_transaction());
    }
    // The largest amounts a double holds are stored as they are.
    sales::create_sale({{huge, "Huge", 1, 1e308}}, on_credit(0.0));
    // Nothing was paid, so the whole 1e308 is due.
    EXPECT_EQ(scalar("SELECT due_amount FROM sales"), Value(1e308));
}

// Recent sales come newest first. The search acts like a LIKE pattern on the invoice number: it
// ignores case, matches anywhere in the text, and lets _ stand for any one character. The fourth
// sale is INV-000123, so inv-0001 finds only it, while 0_2 matches INV-000123 (012) and INV-000002
// (002). A leading space matches nothing.
TEST_F(SalesTest, RecentSalesAreNewestFirstAndSearchedByInvoiceNumber) {
    std::string p = product("Tea");
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(sales::create_sale({{p, "Tea", 1, 5}}));
    set_counter(123);
    ids.push_back(sales::create_sale({{p, "Tea", 1, 5}}));

    auto ids_of = [](const Rows& rows) { return texts(rows, "id"); };
    EXPECT_EQ(ids_of(sales::list_recent_sales()), (std::vector<std::string>{ids[3], ids[2], ids[1], ids[0]}));
    EXPECT_EQ(ids_of(sales::list_recent_sales(2)), (std::vector<std::string>{ids[3], ids[2]}));
    EXPECT_EQ(ids_of(sales::list_recent_sales(200, "inv-0001")), (std::vector<std::string>{ids[3]}));
    EXPECT_EQ(sales::list_recent_sales(200, "inv-00").size(), 4u);
    EXPECT_EQ(sales::list_recent_sales(200, "_").size(), 4u);
    EXPECT_EQ(ids_of(sales::list_recent_sales(200, "0_2")), (std::vector<std::string>{ids[3], ids[1]}));
    EXPECT_TRUE(sales::list_recent_sales(200, " INV").empty());
}

// Listing is oldest first. mark_synced flags only the ids passed, so a sale made while a push is
// in flight stays listed for the next push.
TEST_F(SalesTest, UnsyncedSalesAreOldestFirstAndOnlyListedOnesAreMarked) {
    std::string p = product("Tea");
    std::string first = sales::create_sale({{p, "Tea", 1, 5}});
    std::string second = sales::create_sale({{p, "Tea", 1, 5}});
    Rows listed = sales::list_unsynced();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], Value(first));
    EXPECT_EQ(listed[1]["id"], Value(second));

    std::string during_push = sales::create_sale({{p, "Tea", 1, 5}});
    sales::mark_synced({first, second});
    listed = sales::list_unsynced();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], Value(during_push));
    EXPECT_EQ((*sales::get_sale(first))["synced"], Value(1));
}

// The local day is the UTC range [start, end): a sale at start counts, one at end does not.
// Today's sales total 10.5 + 2.25 = 12.75 and owe 0 + (2.25 - 1.0) = 1.25. With no sales, count,
// total and due are integer zeros.
TEST_F(SalesTest, TodaySummaryCountsTheLocalDayFromItsStartUpToItsEnd) {
    auto zero = sales::today_summary();
    EXPECT_EQ(zero.count, 0);
    EXPECT_EQ(zero.total, Value(0));
    EXPECT_EQ(zero.due, Value(0));

    auto [start, end] = app::utils::local_day_bounds_utc();
    insert_sale(start, 10.5, 0.0);                       // exactly at local midnight: today
    insert_sale(end, 1000.0, 1000.0);                    // the end belongs to the next day
    insert_sale("2000-01-01T00:00:00+00:00", 7.0, 7.0);  // long ago
    std::string p = product("Tea");
    sales::SaleOptions part_paid;
    part_paid.paid_amount = 1.0;
    sales::create_sale({{p, "Tea", 1, 2.25}}, part_paid);

    auto summary = sales::today_summary();
    // If midnight passed between the inserts and the summary, the bounds have moved and the
    // expected sums no longer hold, so the test skips rather than fails.
    if (app::utils::local_day_bounds_utc().first != start) GTEST_SKIP() << "the local day ended during the test";
    EXPECT_EQ(summary.count, 2);
    EXPECT_EQ(summary.total, Value(12.75));
    EXPECT_EQ(summary.due, Value(1.25));
}

}  // namespace
