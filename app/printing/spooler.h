#pragma once
// The print spooler as receipt output sees it: a short list of calls modelled on a
// desktop spooler (list the printers, check a name, open a printer, run one raw
// document on it, close it). The one real implementation talks to CUPS through its
// client library, loaded at run time so that the program starts and runs on a PC
// without it; tests may install a spooler of their own in its place.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors.h"

namespace app::printing {

// A call of the spooler failed. The text reads like the system's own report:
// (code, 'function', 'message').
struct SpoolerError : OsError {
    long code;
    std::string function;
    std::string message;
    SpoolerError(long code, std::string function, std::string message);
};

// An open printer of one Spooler; meaningful only to the spooler that gave it.
using PrinterHandle = std::uintptr_t;

class Spooler {
public:
    virtual ~Spooler() = default;

    // The names of the printers a user can choose (local queues and connections), in
    // the spooler's own order. Raises SpoolerError.
    virtual std::vector<std::string> enum_printers() = 0;
    // The names a printer name is checked against before a job is opened. Raises
    // SpoolerError.
    virtual std::vector<std::string> known_printer_names() = 0;
    // The user's default printer, or none when there is none. Raises SpoolerError.
    virtual std::optional<std::string> get_default_printer() = 0;

    // The calls of one job, in this order: open_printer, start_doc_printer (a raw
    // document: the bytes go to the device unchanged), start_page_printer, any number
    // of write_printer, end_page_printer, end_doc_printer, close_printer. Each raises
    // SpoolerError. close_printer releases the handle even when it raises, and takes
    // a job that was started but never ended off the queue.
    virtual PrinterHandle open_printer(const std::string& name) = 0;
    virtual void start_doc_printer(PrinterHandle printer, const std::string& document_name) = 0;
    virtual void start_page_printer(PrinterHandle printer) = 0;
    virtual void write_printer(PrinterHandle printer, std::string_view bytes) = 0;
    virtual void end_page_printer(PrinterHandle printer) = 0;
    virtual void end_doc_printer(PrinterHandle printer) = 0;
    virtual void close_printer(PrinterHandle printer) = 0;
};

// The client library that the real spooler loads: "libcups.so.2".
inline constexpr const char* CUPS_LIBRARY_NAME = "libcups.so.2";

// The name of the library the spooler is loaded from (CUPS_LIBRARY_NAME unless a test
// changed it): the component named when printing is not available.
std::string spooler_library_name();

// Loads the spooler afresh: the installed one when a test installed one, else the CUPS
// spooler when its client library loads, else none. Raises nothing.
std::shared_ptr<Spooler> load_spooler();

// Test hooks. _set_spooler_library names the library to load (an unloadable name makes
// printing unavailable; none restores CUPS_LIBRARY_NAME). _install_spooler makes
// load_spooler give that spooler (none restores the library). Not for threads that print.
void _set_spooler_library(const std::optional<std::string>& name);
void _install_spooler(std::shared_ptr<Spooler> spooler);

}  // namespace app::printing
