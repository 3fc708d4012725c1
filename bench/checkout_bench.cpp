// One checkout of a 10-line cart on the counter screen, end to end: the sale stored in a
// shop that already holds 100,000 sales, its receipt made, the completion box (answered at
// once), and the screen reset and redrawn. Filling the cart is not measured. Arg 0 is the
// receipt's road:
//   0  raw ESC/POS receipt to the recording spooler (the encoding, no spooler I/O);
//   1  raw ESC/POS receipt to a private cupsd's raw queue (needs root and cupsd);
//   2  PDF receipt (drawn, saved; the viewer is not started).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "app/printing/pdf_receipt.h"
#include "app/printing/printers.h"
#include "app/ui/pos_screen.h"
#include "app/ui/tk/tk.h"
#include "bench/shop_data.h"
#include "bench/tk_session.h"
#include "tests/support/cups_server.h"
#include "tests/support/recording_spooler.h"

namespace tk = app::ui::tk;
namespace db = app::db;
namespace pr = app::printing;
using benchdata::Session;
using benchdata::Store;

namespace {

constexpr int CART_LINES = 10;
constexpr std::int64_t PRODUCTS = 10'000;

// Kept for the whole run; their folders go when the program ends.
std::map<std::int64_t, Store> g_shops;

void BM_checkout_10_lines(benchmark::State& state) {
    if (!benchdata::start_tk(state)) return;
    const int road = static_cast<int>(state.range(0));

    // The receipt's road, set up before the database so that a missing cupsd skips early.
    std::unique_ptr<testsupport::CupsServer> cups;
    std::shared_ptr<testsupport::RecordingSpooler> spooler;
    std::optional<testsupport::ScopedSpooler> installed;
    std::string printer;
    if (road == 1) {
        try {
            cups = std::make_unique<testsupport::CupsServer>();
            cups->add_raw_queue("Counter_Thermal");
        } catch (const std::exception& e) {
            state.SkipWithError((std::string("no private cupsd: ") + e.what()).c_str());
            return;
        }
        printer = "Counter_Thermal";
    } else {
        spooler = std::make_shared<testsupport::RecordingSpooler>();
        spooler->printers = {"POS-80"};
        installed.emplace(spooler);
        printer = road == 0 ? "POS-80" : "Microsoft Print to PDF";
    }
    auto saved_opener = pr::_open_saved_file;
    pr::_open_saved_file = [](const std::string&) {};

    Session session(g_shops, PRODUCTS, benchdata::generate_shop);
    pr::set_configured_printer(printer);
    std::vector<std::string> cart_products;
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::size_t> pick(0, session.store().product_ids.size() - 1);
    while (cart_products.size() < CART_LINES) {
        std::size_t i = pick(rng);
        if (i % 50 != 0) cart_products.push_back(session.store().product_ids[i]);  // every 50th is inactive
    }

    app::ui::PosScreen screen(tk::root());
    screen.pack({{"-fill", "both"}, {"-expand", true}});
    tk::update();
    // The completion box, answered at once; the last one shown is kept to check the road.
    std::string last_title, last_message;
    std::string box = tk::command(screen, [&](const std::vector<tk::Obj>& args) {
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i].str() == "-title") last_title = args[i + 1].str();
            if (args[i].str() == "-message") last_message = args[i + 1].str();
        }
    });
    tk::call("interp", "alias", "", "::tk_messageBox", "", box);

    for (auto _ : state) {
        state.PauseTiming();
        for (const std::string& id : cart_products) screen._add_product(id);
        screen.paid_var.set("100000");
        tk::update();
        state.ResumeTiming();

        screen._checkout();
        tk::update_idletasks();  // the reset screen drawn
    }

    const bool pdf = last_message.find("PDF saved:") != std::string::npos;
    if (last_title != "Sale Complete" || last_message.find("⚠") != std::string::npos || pdf != (road == 2))
        state.SkipWithError(("unexpected outcome: " + last_title + " / " + last_message).c_str());
    if (cups && !cups->wait_until_idle()) state.SkipWithError("the CUPS jobs did not finish");
    state.counters["cart_lines"] = CART_LINES;
    state.counters["stored_sales"] = benchdata::STORED_SALES;

    tk::call("rename", "::tk_messageBox", "");
    screen.destroy();
    tk::update();
    pr::set_configured_printer(std::nullopt);
    pr::_open_saved_file = saved_opener;
}

BENCHMARK(BM_checkout_10_lines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
