// A sale the cashier was told is complete survives a crash of the program at any point,
// and a crash never leaves part of a sale behind. A child process records sales in a loop,
// each with several lines and an amount due from a customer, and tells the parent every
// invoice number create_sale has returned; the parent kills it with SIGKILL at a random
// moment, then checks the database as the next start of the program would find it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/db/repositories/customers.h"
#include "app/db/repositories/sales.h"
#include "tests/db/repositories/fixture.h"

namespace sales = app::db::repositories::sales;
namespace customers = app::db::repositories::customers;

namespace {

constexpr int KILLS = 60;
constexpr double OPENING_STOCK = 100000.0;
constexpr double UNIT_PRICE = 10.0;

class SalesCrashTest : public testsupport::RepositoryTest {
protected:
    std::vector<std::string> products_;
    std::vector<std::string> customers_;

    // Sale k: 2 to 5 lines of distinct products, one unit each at 10.0, so the subtotal
    // tells how many lines the sale has; 1.0 to 3.0 of it left due by a customer.
    [[noreturn]] void record_sales_forever(int report_fd, unsigned seed) {
        std::mt19937 rng(seed);
        for (unsigned k = 0;; ++k) {
            std::vector<sales::CartLine> lines;
            const std::size_t count = 2 + k % 4;
            const std::size_t first = rng() % products_.size();
            for (std::size_t i = 0; i < count; ++i)
                lines.push_back({products_[(first + i) % products_.size()], "item", 1.0, UNIT_PRICE});
            sales::SaleOptions options;
            options.customer_id = customers_[k % customers_.size()];
            options.paid_amount = UNIT_PRICE * static_cast<double>(count) - (1.0 + k % 3);
            sales::CreatedSale sale = sales::create_sale_with_invoice(lines, options);
            const std::string line = sale.invoice_no + "\n";
            if (::write(report_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
        }
    }

    // When a kill comes: once the child has reported `after_sales` sales complete (none:
    // counted from its start), and `delay` after that. Timed from what the child has done,
    // a kill lands inside the sales however slowly a busy machine opens the database.
    struct KillPlan {
        int after_sales = 0;
        std::chrono::microseconds delay{0};
    };

    // Starts the child, kills it as planned and returns the invoice numbers it reported as
    // complete.
    std::vector<std::string> run_and_kill(const KillPlan& plan, unsigned seed) {
        app::db::close_connection();  // the child opens its own, as the program does at start
        int fds[2];
        if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(2);
            try {
                record_sales_forever(fds[1], seed);
            } catch (const std::exception& e) {
                const std::string line = std::string("error: ") + e.what() + "\n";
                (void)!::write(fds[1], line.data(), line.size());
                ::_exit(1);
            }
        }
        ::close(fds[1]);
        std::string reported;
        char buf[4096];
        auto lines_reported = [&] { return std::count(reported.begin(), reported.end(), '\n'); };
        // A child that reports nothing for a minute is stuck, however busy the machine.
        pollfd from_child{fds[0], POLLIN, 0};
        while (lines_reported() < plan.after_sales && ::poll(&from_child, 1, 60'000) > 0) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            reported.append(buf, static_cast<std::size_t>(n));
            if (reported.find("error: ") != std::string::npos) break;
        }
        EXPECT_GE(lines_reported(), plan.after_sales) << "the child stopped reporting sales: " << reported;
        std::this_thread::sleep_for(plan.delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;

        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) reported.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        std::vector<std::string> invoices;
        std::istringstream in(reported);
        for (std::string line; std::getline(in, line);) {
            EXPECT_EQ(line.rfind("error: ", 0), std::string::npos) << line;
            invoices.push_back(line);
        }
        return invoices;
    }

    // What the next start finds: an intact file holding whole sales only.
    void check_database(const std::set<std::string>& told_complete) {
        // A fresh connection, as the program makes at start (the log is recovered).
        app::db::close_connection();
        ASSERT_EQ(rows("PRAGMA integrity_check").front().value(0).as_text(), "ok");
        EXPECT_TRUE(rows("PRAGMA foreign_key_check").empty());

        std::set<std::string> stored;
        for (const auto& r : rows("SELECT invoice_no FROM sales")) stored.insert(r["invoice_no"].as_text());
        for (const std::string& invoice : told_complete)
            EXPECT_TRUE(stored.count(invoice)) << invoice << " was reported complete but is not stored";
        EXPECT_EQ(scalar("SELECT COUNT(DISTINCT invoice_no) - COUNT(*) FROM sales").as_int(), 0) << "duplicate invoices";
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales WHERE CAST(substr(invoice_no, 5) AS INTEGER) >= "
                         "(SELECT next_number FROM invoice_counter WHERE id = 1)")
                      .as_int(),
                  0)
            << "an invoice number the counter would hand out again";

        // Every sale has all its items (the subtotal says how many) and one "OUT" movement
        // per item, of the same product and quantity, at the sale's time.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales s WHERE "
                         "(SELECT COUNT(*) FROM sale_items i WHERE i.sale_id = s.id) != CAST(s.subtotal / 10 AS INTEGER)")
                      .as_int(),
                  0)
            << "a sale with items missing";
        const std::string items_by_movement =
            "SELECT s.invoice_no, i.product_id, i.qty FROM sale_items i JOIN sales s ON s.id = i.sale_id";
        const std::string movements =
            "SELECT m.reference, m.product_id, m.qty FROM stock_movements m "
            "JOIN sales s ON s.invoice_no = m.reference AND s.sold_at = m.created_at "
            "WHERE m.type = 'OUT' AND m.reason = 'sale'";
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM (" + items_by_movement + " EXCEPT " + movements + ")").as_int(), 0)
            << "an item without its movement";
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM (" + movements + " EXCEPT " + items_by_movement + ")").as_int(), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_movements WHERE type = 'OUT'").as_int(), count("sale_items"))
            << "a movement without its sale";

        // Stock and dues are what the stored sales say.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM products p WHERE p.stock_qty != ? - "
                         "(SELECT COALESCE(SUM(qty), 0) FROM sale_items WHERE product_id = p.id)",
                         {OPENING_STOCK})
                      .as_int(),
                  0)
            << "stock that does not match the stored sales";
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers c WHERE c.due_balance != "
                         "(SELECT COALESCE(SUM(due_amount), 0) FROM sales WHERE customer_id = c.id)")
                      .as_int(),
                  0)
            << "a due balance that does not match the stored sales";
    }
};

TEST_F(SalesCrashTest, AKilledCounterLosesNoCompletedSaleAndLeavesNoPartOfOne) {
    for (int i = 0; i < 12; ++i) products_.push_back(product("Product " + std::to_string(i), std::nullopt, OPENING_STOCK));
    for (int i = 0; i < 3; ++i) customers_.push_back(customers::create_customer("Customer " + std::to_string(i)));

    std::mt19937 rng(20240607);
    // Most kills land while sales are being recorded: after the first few are reported,
    // at any point of the next ones (a sale takes a millisecond or two). One in four comes
    // at any time from the child's start, often while it is still opening the database and
    // recovering the previous crash.
    std::uniform_int_distribution<int> sales_first(1, 3);
    std::uniform_int_distribution<int> delay_in_sales_us(0, 5'000);
    std::uniform_int_distribution<int> delay_from_start_us(0, 40'000);
    std::set<std::string> told_complete;
    const auto started = std::chrono::steady_clock::now();
    for (int kill = 0; kill < KILLS; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const KillPlan plan = kill % 4 == 3
                                  ? KillPlan{0, std::chrono::microseconds(delay_from_start_us(rng))}
                                  : KillPlan{sales_first(rng), std::chrono::microseconds(delay_in_sales_us(rng))};
        for (std::string& invoice : run_and_kill(plan, rng()))
            told_complete.insert(std::move(invoice));
        check_database(told_complete);
        if (HasFatalFailure() || HasFailure()) break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    RecordProperty("sales_told_complete", static_cast<int>(told_complete.size()));
    RecordProperty("seconds", std::to_string(took.count()));
    // Every planned kill but those from the start came after at least one sale.
    EXPECT_GE(static_cast<int>(told_complete.size()), KILLS * 3 / 4);
}

}  // namespace
