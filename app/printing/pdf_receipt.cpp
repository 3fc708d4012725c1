#include "app/printing/pdf_receipt.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <thread>

#include "app/config.h"
#include "app/db/repositories/sales.h"
#include "app/errors.h"
#include "app/printing/pdf_writer.h"
#include "app/text_shaping.h"
#include "app/utils/currency.h"
#include "app/utils/ids.h"

extern char** environ;

namespace app::printing {

namespace fs = std::filesystem;
using text_shaping::RgbImage;

namespace {

// Layout of the receipt image, in pixels.
constexpr int width_px = 576;
constexpr int padding = 20;
constexpr int line_height = 34;
constexpr int text_size = 22;
constexpr int bold_size = 26;
// Dots per inch of a thermal receipt printer: fixes the page size.
constexpr double RESOLUTION = 203.0;

PrintResult failed(std::string error) { return PrintResult{false, std::move(error), std::nullopt}; }

int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

RgbImage draw_receipt(const std::vector<ReceiptRow>& rows) {
    const int height_px = 2 * padding + line_height * static_cast<int>(rows.size());
    RgbImage img(width_px, height_px);
    int y = padding;
    for (const ReceiptRow& row : rows) {
        const int size = row.bold ? bold_size : text_size;
        if (row.kind == ReceiptRow::Kind::line) {
            int x = padding;
            if (row.center) x = std::max(padding, floor_half(width_px - text_shaping::measure_text(row.text, size, row.bold)));
            text_shaping::draw_text(img, {x, y}, row.text, size, row.bold);
        } else {
            // The value ends at the right margin whatever its width; a long one overlaps
            // the label rather than being moved.
            const int vw = text_shaping::measure_text(row.value, size, row.bold);
            text_shaping::draw_text(img, {padding, y}, row.text, size, row.bold);
            text_shaping::draw_text(img, {width_px - padding - vw, y}, row.value, size, row.bold);
        }
        y += line_height;
    }
    return img;
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::function<void(const std::string& path)> _open_saved_file = _open_with_desktop;

std::vector<ReceiptRow> _receipt_rows(const ReceiptPayload& p) {
    using utils::format_bdt;
    std::vector<ReceiptRow> rows;
    auto line = [&rows](std::string text, bool bold = false, bool center = false) {
        rows.push_back({ReceiptRow::Kind::line, std::move(text), "", bold, center});
    };
    auto kv = [&rows](std::string label, std::string value, bool bold = false) {
        rows.push_back({ReceiptRow::Kind::kv, std::move(label), std::move(value), bold, false});
    };
    const std::string rule(RECEIPT_WIDTH, '-');

    line(p.shop_name, true, true);
    line(rule);
    line("Invoice: " + p.invoice_no);
    line("Date: " + utils::format_local(p.sold_at));
    if (p.customer_name && !p.customer_name->empty()) line("Customer: " + *p.customer_name);
    line(rule);
    for (const ReceiptItem& item : p.items) {
        line(item.name.to_display());
        kv(utils::number_text(item.qty) + " x " + format_bdt(item.unit_price), format_bdt(item.total));
    }
    line(rule);
    kv("Subtotal", format_bdt(p.subtotal));
    if (p.discount.truthy()) kv("Discount", "-" + format_bdt(p.discount));
    kv("Total", format_bdt(p.total), true);
    kv("Paid (" + p.payment_method + ")", format_bdt(p.paid_amount));
    const double change = db::repositories::sales::calculate_change(p.total.as_number(), p.paid_amount.as_number());
    if (change != 0.0) {
        kv("Change", format_bdt(change), true);
    } else if (p.due_amount.truthy()) {
        kv("Due", format_bdt(p.due_amount));
    }
    line(rule);
    line("Thank you! Visit again.", false, true);
    line(_FOOTER_BRAND, false, true);
    return rows;
}

std::string _sanitize_filename(std::string_view name) {
    // Bytes rather than characters: every byte of a non-ASCII character is outside the
    // allowed set, so a run of such characters is a run of such bytes all the same.
    auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    };
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        if (allowed(name[i])) {
            out += name[i++];
        } else {
            out += '_';
            while (i < name.size() && !allowed(name[i])) ++i;
        }
    }
    std::size_t b = out.find_first_not_of('_');
    if (b == std::string::npos) return "receipt";
    std::size_t e = out.find_last_not_of('_');
    return out.substr(b, e - b + 1);
}

fs::path _receipts_dir() {
    fs::path dir = config::get_app_data_dir() / "receipts";
    config::make_private_dirs(dir);
    return dir;
}

void _open_with_desktop(const std::string& path) {
    // An absolute path can never be taken for one of the opener's options.
    std::error_code ec;
    std::string target = fs::absolute(path, ec).string();
    if (ec) target = path;
    char program[] = "xdg-open";
    char* argv[] = {program, target.data(), nullptr};
    // The opener and the viewers it tries report every miss ("not found" on a machine
    // without a desktop): none of that belongs in the program's own output.
    posix_spawn_file_actions_t quiet;
    if (::posix_spawn_file_actions_init(&quiet) != 0) return;
    int rc = ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&quiet, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    if (rc == 0) rc = ::posix_spawnp(&pid, program, &quiet, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0) return;
    try {
        std::thread(reap, pid).detach();
    } catch (const std::exception&) {
        // Without a thread the child is left for the process's end to reap.
    }
}

PrintResult _export_receipt_pdf(const ReceiptPayload& payload) {
    // The JPEG encoder is linked into the program, so it can never be missing here.
    std::optional<RgbImage> img;
    try {
        img.emplace(draw_receipt(_receipt_rows(payload)));
    } catch (const FileNotFoundError& e) {
        return failed(e.what());
    } catch (const std::exception& e) {
        return failed(std::string("Failed to create PDF: ") + e.what());
    }

    const std::string stem = _sanitize_filename(payload.invoice_no);
    fs::path path;
    try {
        path = _receipts_dir() / (stem + ".pdf");
        save_file(path, one_image_pdf(encode_jpeg(*img), img->width(), img->height(), RESOLUTION, stem,
                                      std::time(nullptr)));
    } catch (const std::exception& e) {
        return failed(std::string("Failed to save PDF: ") + e.what());
    }

    try {
        if (_open_saved_file) _open_saved_file(path.string());
    } catch (const std::exception&) {
        // The receipt is saved; a viewer that cannot be started changes nothing.
    }
    return PrintResult{true, std::nullopt, path.string()};
}

}  // namespace app::printing
