#include "app/printing/printers.h"

#include "app/db/database.h"
#include "app/printing/spooler.h"

namespace app::printing {

namespace {
constexpr const char* PRINTER_KEY = "receipt_printer_name";
}

bool printing_available() { return load_spooler() != nullptr; }

std::string _printing_unavailable_text() {
    return "Printing support is not installed (" + spooler_library_name() + ").";
}

std::vector<std::string> list_printer_names() {
    auto spooler = load_spooler();
    if (!spooler) return {};
    try {
        return spooler->enum_printers();
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::string> get_default_printer_name() {
    auto spooler = load_spooler();
    if (!spooler) return std::nullopt;
    try {
        return spooler->get_default_printer();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> get_configured_printer() {
    auto value = db::get_config(PRINTER_KEY);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

void set_configured_printer(const std::optional<std::string>& name) { db::set_config(PRINTER_KEY, name); }

bool is_virtual_document_printer(const std::string& name) {
    // The markers are ASCII, no character outside ASCII lower-cases into ASCII letters
    // of theirs, and UTF-8 never hides ASCII bytes inside a longer sequence: lowering
    // the ASCII bytes alone finds exactly what full Unicode lower-casing would.
    std::string lowered = name;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* marker : _VIRTUAL_DOCUMENT_PRINTER_MARKERS) {
        if (lowered.find(marker) != std::string::npos) return true;
    }
    return false;
}

}  // namespace app::printing
