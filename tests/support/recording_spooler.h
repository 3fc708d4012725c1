#pragma once
// A spooler that prints nothing and remembers everything: the calls made on it, the
// bytes written, and which printer handles are still open. Tests install it in place of
// CUPS to check a receipt byte for byte and to make any spooler call fail.
//
//   auto spooler = std::make_shared<testsupport::RecordingSpooler>();
//   spooler->printers = {"Receipt"};
//   testsupport::ScopedSpooler installed(spooler);   // load_spooler() now gives it
//   ... print to "Receipt" ...
//   EXPECT_EQ(spooler->data, expected_bytes);
//   EXPECT_EQ(spooler->open_handles(), 0);
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/printing/spooler.h"

namespace testsupport {

class RecordingSpooler : public app::printing::Spooler {
public:
    // What enum_printers and known_printer_names give, in this order.
    std::vector<std::string> printers;
    std::optional<std::string> default_printer;

    // Every call by name, in order: "enum_printers", "known_printer_names",
    // "get_default_printer", "open_printer NAME", "start_doc_printer DOCUMENT",
    // "start_page_printer", "write_printer", "end_page_printer", "end_doc_printer",
    // "close_printer".
    std::vector<std::string> calls;
    // Every byte written, in order, and the jobs whose document was ended.
    std::string data;
    int ended_documents = 0;

    // The call named function (as in calls, without arguments) raises SpoolerError(code,
    // function, message) once `after` calls of it have succeeded; close_printer still
    // releases its handle when it raises.
    void fail(const std::string& function, long code, const std::string& message, int after = 0);

    // Printer handles opened and not yet closed.
    int open_handles() const { return static_cast<int>(handles_.size()); }
    // The calls without the three that only read the printer list.
    std::vector<std::string> job_calls() const;

    std::vector<std::string> enum_printers() override;
    std::vector<std::string> known_printer_names() override;
    std::optional<std::string> get_default_printer() override;
    app::printing::PrinterHandle open_printer(const std::string& name) override;
    void start_doc_printer(app::printing::PrinterHandle printer, const std::string& document_name) override;
    void start_page_printer(app::printing::PrinterHandle printer) override;
    void write_printer(app::printing::PrinterHandle printer, std::string_view bytes) override;
    void end_page_printer(app::printing::PrinterHandle printer) override;
    void end_doc_printer(app::printing::PrinterHandle printer) override;
    void close_printer(app::printing::PrinterHandle printer) override;

private:
    // Where a handle stands in its job: the calls must come in the spooler's order.
    enum class Stage { opened, document, page, page_ended, document_ended };
    struct Failure {
        long code;
        std::string message;
        int after;
    };

    void record(const std::string& function, const std::string& call);
    Stage& stage_of(app::printing::PrinterHandle printer, const char* function);

    std::map<std::string, Failure> failures_;
    std::map<std::string, int> successes_;
    std::map<app::printing::PrinterHandle, Stage> handles_;
    app::printing::PrinterHandle next_handle_ = 1;
};

// Makes load_spooler() give this spooler for the life of the object.
class ScopedSpooler {
public:
    explicit ScopedSpooler(std::shared_ptr<app::printing::Spooler> spooler);
    ~ScopedSpooler();
    ScopedSpooler(const ScopedSpooler&) = delete;
    ScopedSpooler& operator=(const ScopedSpooler&) = delete;
};

// Makes the spooler's library a name that does not load, for the life of the object:
// printing is then not available.
class ScopedMissingSpoolerLibrary {
public:
    explicit ScopedMissingSpoolerLibrary(std::string name = "libcups-missing.so.2");
    ~ScopedMissingSpoolerLibrary();
    ScopedMissingSpoolerLibrary(const ScopedMissingSpoolerLibrary&) = delete;
    ScopedMissingSpoolerLibrary& operator=(const ScopedMissingSpoolerLibrary&) = delete;
};

}  // namespace testsupport
