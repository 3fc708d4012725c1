#pragma once
// Which printers this PC offers, which one the shop prints its receipts on, and whether
// a printer is a virtual document printer that gets a PDF receipt instead of raw bytes.
#include <optional>
#include <string>
#include <vector>

namespace app::printing {

// Lower-case pieces of a printer name that mark a virtual document printer.
inline constexpr const char* _VIRTUAL_DOCUMENT_PRINTER_MARKERS[] = {"pdf", "xps", "onenote", "fax"};

// True when the print spooler can be loaded (tried afresh at every call); the spooler
// itself is not asked anything.
bool printing_available();
// "Printing support is not installed (<library>)." for a PC where it cannot.
std::string _printing_unavailable_text();
// The printer names in the spooler's order; empty when there is no spooler or it fails.
std::vector<std::string> list_printer_names();
// The default printer's name; none when there is none, no spooler, or it fails.
std::optional<std::string> get_default_printer_name();
// The stored receipt printer; none when the value is missing, null or empty. Database
// errors pass through.
std::optional<std::string> get_configured_printer();
// Stores the receipt printer exactly as given (none stores a null). Database errors
// pass through.
void set_configured_printer(const std::optional<std::string>& name);
// True when the lower-cased name holds one of the markers.
bool is_virtual_document_printer(const std::string& name);

}  // namespace app::printing
