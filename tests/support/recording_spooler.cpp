/*
 * A fake spooler that records each call as text and collects the bytes written, plus two guards
 * that swap the printing module's spooler or its library name for the life of a scope. Every job
 * call first looks up its handle's stage and checks the order, then goes through record, which
 * logs the call and may raise an injected SpoolerError. Only after record returns does the call
 * move the handle to its next stage, keep the bytes or count the ended document.
 */
#include "tests/support/recording_spooler.h"

#include <stdexcept>

namespace testsupport {

using app::printing::PrinterHandle;
using app::printing::SpoolerError;

// A second fail for the same function replaces the first. Successes already counted are kept, so
// `after` also counts calls made before this one.
void RecordingSpooler::fail(const std::string& function, long code, const std::string& message, int after) {
    failures_[function] = Failure{code, message, after};
}

// Leaves out only the three printer-list calls and keeps every job call in its original order.
std::vector<std::string> RecordingSpooler::job_calls() const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        if (c != "enum_printers" && c != "known_printer_names" && c != "get_default_printer") out.push_back(c);
    }
    return out;
}

// The call is logged before the check, so a call that raises still shows in calls. With after = 2,
// the first two calls succeed and the third and later ones raise.
void RecordingSpooler::record(const std::string& function, const std::string& call) {
    calls.push_back(call);
    auto it = failures_.find(function);
    if (it != failures_.end() && successes_[function] >= it->second.after)
        throw SpoolerError(it->second.code, function, it->second.message);
    ++successes_[function];
}

// An unknown or already closed handle throws std::logic_error, not SpoolerError, so a misuse is
// not mistaken for an injected failure.
RecordingSpooler::Stage& RecordingSpooler::stage_of(PrinterHandle printer, const char* function) {
    auto it = handles_.find(printer);
    if (it == handles_.end()) throw std::logic_error(std::string(function) + " on a handle that is not open");
    return it->second;
}

std::vector<std::string> RecordingSpooler::enum_printers() {
    record("enum_printers", "enum_printers");
    return printers;
}

std::vector<std::string> RecordingSpooler::known_printer_names() {
    record("known_printer_names", "known_printer_names");
    return printers;
}

std::optional<std::string> RecordingSpooler::get_default_printer() {
    record("get_default_printer", "get_default_printer");
    return default_printer;
}

PrinterHandle RecordingSpooler::open_printer(const std::string& name) {
    record("open_printer", "open_printer " + name);
    // Handles start at 1 and are never reused, even after close_printer.
    PrinterHandle h = next_handle_++;
    handles_[h] = Stage::opened;
    return h;
}

void RecordingSpooler::start_doc_printer(PrinterHandle printer, const std::string& document_name) {
    Stage& stage = stage_of(printer, "start_doc_printer");
    if (stage != Stage::opened) throw std::logic_error("start_doc_printer out of order");
    // The stage only advances after record returns, so a start_doc_printer that raises leaves the
    // handle in opened.
    record("start_doc_printer", "start_doc_printer " + document_name);
    stage = Stage::document;
}

void RecordingSpooler::start_page_printer(PrinterHandle printer) {
    Stage& stage = stage_of(printer, "start_page_printer");
    if (stage != Stage::document) throw std::logic_error("start_page_printer out of order");
    record("start_page_printer", "start_page_printer");
    stage = Stage::page;
}

void RecordingSpooler::write_printer(PrinterHandle printer, std::string_view bytes) {
    if (stage_of(printer, "write_printer") != Stage::page) throw std::logic_error("write_printer outside a page");
    record("write_printer", "write_printer");
    // Bytes are appended only when the call did not raise.
    data.append(bytes);
}

void RecordingSpooler::end_page_printer(PrinterHandle printer) {
    Stage& stage = stage_of(printer, "end_page_printer");
    if (stage != Stage::page) throw std::logic_error("end_page_printer out of order");
    record("end_page_printer", "end_page_printer");
    stage = Stage::page_ended;
}

void RecordingSpooler::end_doc_printer(PrinterHandle printer) {
    Stage& stage = stage_of(printer, "end_doc_printer");
    // A document may end straight from page, without end_page_printer.
    if (stage != Stage::page_ended && stage != Stage::page) throw std::logic_error("end_doc_printer out of order");
    record("end_doc_printer", "end_doc_printer");
    stage = Stage::document_ended;
    ++ended_documents;
}

void RecordingSpooler::close_printer(PrinterHandle printer) {
    stage_of(printer, "close_printer");
    // The handle is erased before record can raise, which is why a failing close_printer still
    // releases it.
    handles_.erase(printer);
    record("close_printer", "close_printer");
}

ScopedSpooler::ScopedSpooler(std::shared_ptr<app::printing::Spooler> spooler) {
    app::printing::_install_spooler(std::move(spooler));
}

// Installing nullptr when the guard goes away ends the override.
ScopedSpooler::~ScopedSpooler() { app::printing::_install_spooler(nullptr); }

ScopedMissingSpoolerLibrary::ScopedMissingSpoolerLibrary(std::string name) {
    app::printing::_set_spooler_library(name);
}

// std::nullopt ends the override of the library name.
ScopedMissingSpoolerLibrary::~ScopedMissingSpoolerLibrary() { app::printing::_set_spooler_library(std::nullopt); }

}  // namespace testsupport
