#pragma once
// The receipt for a virtual document printer: drawn as an image with shaped Bengali text,
// saved as a one-page PDF named after the invoice in the data directory's "receipts"
// folder, and opened in the desktop's PDF viewer.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/printing/records.h"

namespace app::printing {

// Draws, saves and opens the receipt. Every failure comes back as ok false with a text for
// the user; nothing is raised. On success saved_path is the file's full path.
PrintResult _export_receipt_pdf(const ReceiptPayload& payload);

// The file stem for an invoice number: every run of characters other than ASCII letters,
// digits, "_" and "-" becomes one "_", underscores at both ends go, and an empty result
// becomes "receipt". The stem can never name a path outside the receipts folder.
std::string _sanitize_filename(std::string_view name);

// "receipts" in the data directory, created with the data directory when missing.
// Raises OsError when it cannot be made.
std::filesystem::path _receipts_dir();

// One row of the receipt: a text line, or a label with its value aligned to the right.
struct ReceiptRow {
    enum class Kind { line, kv };
    Kind kind;
    std::string text;   // the line's text, or the label
    std::string value;  // kv rows only
    bool bold = false;
    bool center = false;  // line rows only
};

// The rows of a receipt, top to bottom. Raises when a field cannot be shown (an amount
// that is no number, a sale time that is no ISO-8601 time).
std::vector<ReceiptRow> _receipt_rows(const ReceiptPayload& payload);

// Hands a saved receipt to the desktop's viewer without waiting for it; failures are
// ignored. The export calls it through this variable so that tests can record the call
// instead of starting a viewer; nothing else changes it.
extern std::function<void(const std::string& path)> _open_saved_file;

// Starts "xdg-open" with the path as its one argument (no shell) and its standard output
// and error sent to /dev/null, does not wait for it and reaps it when it ends. Its
// failure to start is ignored.
void _open_with_desktop(const std::string& path);

}  // namespace app::printing
