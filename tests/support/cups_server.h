#pragma once
// A private CUPS scheduler for tests, apart from any system one: cupsd runs with its own
// configuration, spool, logs and socket in a temporary folder, serves raw queues whose
// device is a small "capture" backend that copies each job's bytes, unchanged, to a
// file, and is stopped (and its folder removed) when the object goes.
//
// Starting it sets CUPS_SERVER to its socket for the whole process, so every CUPS client
// (libcups in this process, lpadmin, lpstat) talks to it; start it before any thread
// that prints starts (libcups reads CUPS_SERVER once per thread, and start() resets the
// calling thread's choice). The previous CUPS_SERVER comes back on stop.
//
// It needs root (cupsd runs a backend owned by root with mode 0700 as root, and that is
// how the backend may write the capture files) and cupsd (package cups-daemon); lpadmin
// and lpstat come from cups-client.
//
// With GoogleTest, derive the test fixture from CupsServerTest: a server of its own for
// every test, each test skipped with the reason where none can start.
//
//   class RoundTrip : public testsupport::CupsServerTest {};
//   TEST_F(RoundTrip, Prints) {
//       cups().add_raw_queue("Receipt");
//       ... print to "Receipt" through libcups ...
//       EXPECT_EQ(cups().wait_for_capture("Receipt"), expected_bytes);
//   }
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

// This machine cannot run a private cupsd; what() says why.
struct CupsUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CupsServer {
public:
    // Starts cupsd and waits until it answers. Raises CupsUnavailable when not root or
    // when cupsd is missing, std::runtime_error when it does not come up (with its log).
    CupsServer();
    // Stops cupsd (SIGTERM, then SIGKILL after 10 s), restores CUPS_SERVER, removes the folder.
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    const std::filesystem::path& socket_path() const { return socket_; }

    // Adds an enabled raw queue (no driver, no filter) whose device writes every job to
    // capture_file(name), replacing the job before it. Raises std::runtime_error when
    // lpadmin refuses.
    void add_raw_queue(const std::string& name);
    // Removes a queue, as when a printer is taken away from the PC.
    void remove_queue(const std::string& name);
    // Makes the queue refuse new jobs (cupsreject), as a printer taken out of service.
    void reject_jobs(const std::string& name);
    // Makes the queue the server's default destination.
    void set_default(const std::string& name);
    // Where the queue's jobs land; the file appears whole when a job has been printed.
    std::filesystem::path capture_file(const std::string& name) const;

    // The bytes of the job the queue printed, waiting up to timeout for its file.
    // Raises std::runtime_error when none comes.
    std::string wait_for_capture(const std::string& name,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Every job the server has accepted so far, whatever its state (completed,
    // cancelled, aborted, pending).
    int job_count() const;
    // Jobs not completed yet (pending, held, processing, stopped).
    int unfinished_job_count() const;
    // Waits until no job is unfinished; false when some still is after timeout.
    bool wait_until_idle(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    void start(const std::filesystem::path& cupsd);
    void stop();
    // Runs a CUPS command against this server; its exit status, stdout in *out.
    int run(const std::vector<std::string>& argv, std::string* out = nullptr) const;
    std::string error_log() const;

    std::filesystem::path root_;
    std::filesystem::path socket_;
    pid_t pid_ = -1;
    bool env_set_ = false;
    std::optional<std::string> old_cups_server_;
};

// A fresh private cupsd for every test (each starts with no queue and no job). SetUp
// skips the test, with the reason, on a machine that cannot run one (not root, no
// cupsd), and fails it when cupsd is there but does not come up.
class CupsServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    CupsServer& cups() { return *server_; }

private:
    std::unique_ptr<CupsServer> server_;
};

}  // namespace testsupport
