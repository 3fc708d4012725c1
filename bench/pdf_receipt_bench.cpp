// One PDF receipt of a 30-item sale, end to end: rows, shaping, rasterising, JPEG, the
// file written. The cashier waits for this at every checkout to a document printer.
#include <benchmark/benchmark.h>

#include <string>

#include "app/printing/pdf_receipt.h"
#include "tests/support/data_dir.h"

namespace pr = app::printing;
using app::db::Value;

namespace {

pr::ReceiptPayload thirty_items() {
    pr::ReceiptPayload p;
    p.shop_name = "\u0986\u09AE\u09BE\u09B0 \u09A6\u09CB\u0995\u09BE\u09A8";  // আমার দোকান
    p.invoice_no = "INV-000123";
    p.sold_at = "2026-03-05T18:30:00+00:00";
    double subtotal = 0;
    for (int i = 0; i < 30; ++i) {
        std::string name = i % 2 ? "Rice " + std::to_string(i) + " kg"
                                 : "\u099A\u09BE\u09B2 \u09AE\u09BF\u09B7\u09CD\u099F\u09BF " + std::to_string(i);
        double price = 12.5 * (i + 1);
        double qty = i % 3 ? 1.0 : 2.5;
        subtotal += price * qty;
        p.items.push_back({Value(name), Value(qty), Value(price), Value(price * qty)});
    }
    p.subtotal = subtotal;
    p.discount = 10.0;
    p.total = subtotal - 10.0;
    p.paid_amount = subtotal;
    p.due_amount = 0.0;
    p.payment_method = "cash";
    p.customer_name = "\u09B0\u09B9\u09BF\u09AE \u0989\u09A6\u09CD\u09A6\u09BF\u09A8";  // রহিম উদ্দিন
    return p;
}

void BM_ExportReceiptPdf30Items(benchmark::State& state) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv data_dir("QUORVEL_DATA_DIR", dir.path().c_str());
    auto opener = pr::_open_saved_file;
    pr::_open_saved_file = [](const std::string&) {};
    const pr::ReceiptPayload payload = thirty_items();
    // Warm: the font found, both faces' files read and sized, the folder made.
    auto warm = pr::_export_receipt_pdf(payload);
    if (!warm.ok) {
        state.SkipWithError(warm.error.value_or("export failed").c_str());
    } else {
        for (auto _ : state) {
            auto result = pr::_export_receipt_pdf(payload);
            benchmark::DoNotOptimize(result);
        }
    }
    pr::_open_saved_file = opener;
}

}  // namespace

BENCHMARK(BM_ExportReceiptPdf30Items)->Unit(benchmark::kMillisecond);
