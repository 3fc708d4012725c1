/*
 * Loads the CUPS client library with dlopen, resolves the twelve calls it needs into a CupsApi,
 * and wraps them in CupsSpooler, which maps each spooler call of a raw job onto a CUPS destination
 * job. Each open printer is a Job in a map keyed by a rising handle. start_doc_printer creates the
 * CUPS job, start_page_printer opens the streamed raw document, write_printer streams bytes into
 * it, end_doc_printer finishes it, and close_printer finishes or cancels whatever is left and
 * frees the destination. Failures become a SpoolerError carrying the CUPS last error and its text.
 * A mutex guards the two test hooks, which load_spooler checks before loading.
 */
#include "app/printing/spooler.h"

#include <dlfcn.h>

#include <cups/cups.h>

#include <map>
#include <mutex>

namespace app::printing {

// Example: code 5, function "cupsCreateDestJob" and message "gone" give the text (5,
// 'cupsCreateDestJob', 'gone').
SpoolerError::SpoolerError(long code_, std::string function_, std::string message_)
    : OsError("(" + std::to_string(code_) + ", '" + function_ + "', '" + message_ + "')"),
      code(code_),
      function(std::move(function_)),
      message(std::move(message_)) {}

namespace {

// Guards library_override and installed_spooler; load_spooler lets go of it before dlopen, so a
// slow load does not hold the hooks.
std::mutex hooks_mutex;
std::optional<std::string> library_override;
std::shared_ptr<Spooler> installed_spooler;

// The CUPS calls the spooler needs, resolved from the library loaded at run time. The
// header gives only their types: nothing links against libcups.
struct CupsApi {
    decltype(&cupsGetDests2) get_dests2 = nullptr;
    decltype(&cupsFreeDests) free_dests = nullptr;
    decltype(&cupsGetNamedDest) get_named_dest = nullptr;
    decltype(&cupsCopyDestInfo) copy_dest_info = nullptr;
    decltype(&cupsFreeDestInfo) free_dest_info = nullptr;
    decltype(&cupsCreateDestJob) create_dest_job = nullptr;
    decltype(&cupsStartDestDocument) start_dest_document = nullptr;
    decltype(&cupsWriteRequestData) write_request_data = nullptr;
    decltype(&cupsFinishDestDocument) finish_dest_document = nullptr;
    decltype(&cupsCancelDestJob) cancel_dest_job = nullptr;
    decltype(&cupsLastError) last_error = nullptr;
    decltype(&cupsLastErrorString) last_error_string = nullptr;
};

template <typename F>
bool resolve(void* lib, const char* symbol, F& out) {
    // A missing symbol leaves the pointer null, and the && chain in resolve_all turns that into a
    // load failure.
    out = reinterpret_cast<F>(dlsym(lib, symbol));
    return out != nullptr;
}

// Stops at the first missing symbol; the later pointers stay null, but the whole CupsApi is
// dropped along with the library.
bool resolve_all(void* lib, CupsApi& api) {
    return resolve(lib, "cupsGetDests2", api.get_dests2) && resolve(lib, "cupsFreeDests", api.free_dests) &&
           resolve(lib, "cupsGetNamedDest", api.get_named_dest) &&
           resolve(lib, "cupsCopyDestInfo", api.copy_dest_info) &&
           resolve(lib, "cupsFreeDestInfo", api.free_dest_info) &&
           resolve(lib, "cupsCreateDestJob", api.create_dest_job) &&
           resolve(lib, "cupsStartDestDocument", api.start_dest_document) &&
           resolve(lib, "cupsWriteRequestData", api.write_request_data) &&
           resolve(lib, "cupsFinishDestDocument", api.finish_dest_document) &&
           resolve(lib, "cupsCancelDestJob", api.cancel_dest_job) &&
           resolve(lib, "cupsLastError", api.last_error) &&
           resolve(lib, "cupsLastErrorString", api.last_error_string);
}

// The IPP success statuses run from 0 up to IPP_STATUS_OK_CONFLICTING; any status above that
// counts as failure.
bool failed(ipp_status_t status) { return status > IPP_STATUS_OK_CONFLICTING; }

// A destination's name as users see it: "queue", or "queue/instance".
std::string dest_name(const cups_dest_t& dest) {
    std::string name = dest.name ? dest.name : "";
    // An empty instance string counts as none, so a plain queue name never gets a trailing slash.
    if (dest.instance && *dest.instance) name += "/" + std::string(dest.instance);
    return name;
}

// Printer names, a raw job per document and the default destination of the CUPS
// scheduler named by CUPS_SERVER (or the client configuration). Every request goes over
// the calling thread's default connection.
class CupsSpooler final : public Spooler {
public:
    CupsSpooler(void* lib, const CupsApi& api) : lib_(lib), api_(api) {}

    ~CupsSpooler() override {
        // A spooler dropped with printers still open must not leave their jobs behind.
        while (!open_.empty()) {
            try {
                close_printer(open_.begin()->first);
            } catch (const std::exception&) {
            }
        }
        // load_spooler opens the library with RTLD_NODELETE, so this drops the reference but
        // leaves the library mapped.
        dlclose(lib_);
    }

    std::vector<std::string> enum_printers() override { return all_dest_names(); }
    // Both lists come from the same destination query.
    std::vector<std::string> known_printer_names() override { return all_dest_names(); }

    std::optional<std::string> get_default_printer() override {
        Dests dests = get_dests();
        for (int i = 0; i < dests.count; ++i) {
            // The first destination flagged is_default wins; instances are listed too, so the
            // default can read "queue/instance".
            if (dests.list[i].is_default) return dest_name(dests.list[i]);
        }
        return std::nullopt;
    }

    PrinterHandle open_printer(const std::string& name) override {
        // CUPS queue names cannot hold a slash: one separates the queue from an instance.
        std::string queue = name;
        std::string instance;
        // Only the first slash splits the name: "lp/a/b" gives queue "lp" and instance "a/b".
        if (auto slash = name.find('/'); slash != std::string::npos) {
            queue = name.substr(0, slash);
            instance = name.substr(slash + 1);
        }
        auto job = std::make_unique<Job>();
        // A null dest means CUPS knows no such queue or instance; raise reports the last CUPS
        // error.
        job->dest = api_.get_named_dest(CUPS_HTTP_DEFAULT, queue.c_str(),
                                        instance.empty() ? nullptr : instance.c_str());
        if (!job->dest) raise("cupsGetNamedDest");
        job->info = api_.copy_dest_info(CUPS_HTTP_DEFAULT, job->dest);
        if (!job->info) {
            // The Job is not yet in open_, so close_printer could never reach it; the dest already
            // fetched has to be freed here.
            SpoolerError error = last_error("cupsCopyDestInfo");
            release(*job);
            throw error;
        }
        // Handles start at 1 and only grow, so this spooler never hands out a closed handle again.
        PrinterHandle handle = next_handle_++;
        open_.emplace(handle, std::move(job));
        return handle;
    }

    void start_doc_printer(PrinterHandle printer, const std::string& document_name) override {
        Job& job = find(printer);
        // A handle carries at most one job; a job_id of 0 marks that none has been created yet.
        if (job.job_id != 0) throw ValueError("a document is already started on this printer");
        int job_id = 0;
        if (failed(api_.create_dest_job(CUPS_HTTP_DEFAULT, job.dest, job.info, &job_id, document_name.c_str(),
                                        0, nullptr)))
            raise("cupsCreateDestJob");
        job.job_id = job_id;
        job.document_name = document_name;
    }

    void start_page_printer(PrinterHandle printer) override {
        Job& job = find(printer);
        // Once end_doc_printer has set job_ended, the job takes no further page.
        if (job.job_id == 0 || job.job_ended) throw ValueError("no document is started on this printer");
        if (job.document_open) throw ValueError("a page is already started on this printer");
        http_status_t status = api_.start_dest_document(CUPS_HTTP_DEFAULT, job.dest, job.info, job.job_id,
                                                        job.document_name.c_str(), CUPS_FORMAT_RAW, 0,
                                                        nullptr, 1);
        // HTTP_STATUS_CONTINUE is the success answer for a streamed request that is still open for
        // data.
        if (status != HTTP_STATUS_CONTINUE) raise_http("cupsStartDestDocument", status);
        job.document_open = true;
    }

    void write_printer(PrinterHandle printer, std::string_view bytes) override {
        Job& job = find(printer);
        if (!job.document_open) throw ValueError("no page is started on this printer");
        // An empty write returns without calling CUPS, but it still needs an open page.
        if (bytes.empty()) return;
        http_status_t status = api_.write_request_data(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size());
        if (status != HTTP_STATUS_CONTINUE) raise_http("cupsWriteRequestData", status);
    }

    // A raw stream has no page boundaries for CUPS: the page ends with the document.
    void end_page_printer(PrinterHandle printer) override { find(printer); }

    void end_doc_printer(PrinterHandle printer) override {
        Job& job = find(printer);
        // Ending a document that was never started, or ending it twice, does nothing.
        if (!job.document_open) return;
        // document_open is cleared before the finish call, so a failed finish is not tried again
        // by close_printer; close_printer instead cancels the job, because job_ended stays false.
        job.document_open = false;
        if (failed(api_.finish_dest_document(CUPS_HTTP_DEFAULT, job.dest, job.info)))
            raise("cupsFinishDestDocument");
        job.job_ended = true;
    }

    void close_printer(PrinterHandle printer) override {
        auto it = open_.find(printer);
        if (it == open_.end()) throw ValueError("unknown printer handle");
        // The entry leaves open_ first, so the handle is released even when the cancel below
        // raises.
        std::unique_ptr<Job> job = std::move(it->second);
        open_.erase(it);
        std::optional<SpoolerError> error;
        if (job->document_open) {
            // The streamed request must end before the connection can carry another one.
            job->document_open = false;
            // A failed finish is not reported here; the job then counts as not ended and is
            // cancelled next.
            if (!failed(api_.finish_dest_document(CUPS_HTTP_DEFAULT, job->dest, job->info)))
                job->job_ended = true;
        }
        // Example: start_doc_printer succeeded but start_page_printer failed, so job_id is set
        // while document_open and job_ended are false, and the job is cancelled.
        if (job->job_id != 0 && !job->job_ended) {
            // A job that never got its document would wait in the queue for ever.
            if (failed(api_.cancel_dest_job(CUPS_HTTP_DEFAULT, job->dest, job->job_id)))
                error = last_error("cupsCancelDestJob");
        }
        // release runs before any error is thrown, so the destination memory is freed on every
        // path.
        release(*job);
        if (error) throw *error;
    }

private:
    struct Job {
        cups_dest_t* dest = nullptr;
        cups_dinfo_t* info = nullptr;
        std::string document_name;
        int job_id = 0;
        bool document_open = false;
        bool job_ended = false;
    };

    // Owns the array from cupsGetDests2 and frees it on scope exit; it holds a reference to api_,
    // so it lives only inside spooler calls.
    struct Dests {
        const CupsApi& api;
        cups_dest_t* list = nullptr;
        int count = 0;
        ~Dests() {
            if (list) api.free_dests(count, list);
        }
    };

    Dests get_dests() {
        Dests dests{api_};
        dests.count = api_.get_dests2(CUPS_HTTP_DEFAULT, &dests.list);
        // No queues at all is an empty answer, not a failure of the scheduler.
        ipp_status_t status = api_.last_error();
        // cupsGetDests2 returns 0 both for no queues and for a failure; the last IPP status tells
        // them apart. A non-empty list is returned without checking the status.
        if (dests.count == 0 && failed(status) && status != IPP_STATUS_ERROR_NOT_FOUND) raise("cupsGetDests2");
        return dests;
    }

    std::vector<std::string> all_dest_names() {
        Dests dests = get_dests();
        std::vector<std::string> names;
        for (int i = 0; i < dests.count; ++i) names.push_back(dest_name(dests.list[i]));
        return names;
    }

    Job& find(PrinterHandle printer) {
        auto it = open_.find(printer);
        if (it == open_.end()) throw ValueError("unknown printer handle");
        return *it->second;
    }

    void release(Job& job) {
        if (job.info) api_.free_dest_info(job.info);
        // The dest from cupsGetNamedDest is a one-entry array, so it is freed with a count of 1.
        if (job.dest) api_.free_dests(1, job.dest);
        job.info = nullptr;
        job.dest = nullptr;
    }

    SpoolerError last_error(const char* function) {
        const char* message = api_.last_error_string();
        // A null error string becomes an empty message.
        return SpoolerError(static_cast<long>(api_.last_error()), function, message ? message : "");
    }

    [[noreturn]] void raise(const char* function) { throw last_error(function); }

    // A streamed request reports an HTTP status; CUPS usually has an IPP error to go with it.
    [[noreturn]] void raise_http(const char* function, http_status_t status) {
        // A failed IPP status is preferred. Otherwise the HTTP status becomes the code: HTTP 500
        // from a write gives (500, 'cupsWriteRequestData', 'HTTP status 500').
        if (failed(api_.last_error())) raise(function);
        throw SpoolerError(static_cast<long>(status), function, "HTTP status " + std::to_string(status));
    }

    void* lib_;
    CupsApi api_;
    std::map<PrinterHandle, std::unique_ptr<Job>> open_;
    PrinterHandle next_handle_ = 1;
};

}  // namespace

std::string spooler_library_name() {
    std::lock_guard lock(hooks_mutex);
    // Reads the same override that load_spooler uses, so the unavailable text names the library
    // that failed to load.
    return library_override.value_or(CUPS_LIBRARY_NAME);
}

std::shared_ptr<Spooler> load_spooler() {
    std::string library;
    {
        std::lock_guard lock(hooks_mutex);
        // An installed spooler comes back as the same shared object every time, while the CUPS
        // spooler is a new object on each call.
        if (installed_spooler) return installed_spooler;
        library = library_override.value_or(CUPS_LIBRARY_NAME);
    }
    // The library stays mapped once loaded: it keeps per-thread state whose clean-up
    // runs when a thread ends, long after this spooler is gone.
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // A library that does not load, or lacks any of the calls, gives none, which callers read as
    // printing being unavailable.
    if (!lib) return nullptr;
    CupsApi api;
    if (!resolve_all(lib, api)) {
        dlclose(lib);
        return nullptr;
    }
    // The new spooler owns the library handle and passes it to dlclose in its destructor.
    return std::make_shared<CupsSpooler>(lib, api);
}

void _set_spooler_library(const std::optional<std::string>& name) {
    std::lock_guard lock(hooks_mutex);
    library_override = name;
}

void _install_spooler(std::shared_ptr<Spooler> spooler) {
    std::lock_guard lock(hooks_mutex);
    installed_spooler = std::move(spooler);
}

}  // namespace app::printing
