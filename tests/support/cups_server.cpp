/*
 * Runs a private cupsd in a temporary folder and drives it with the CUPS command-line tools. The
 * constructor checks for root and a cupsd binary, makes the folder, then start() lays out the
 * directories, links the system's helper programs, writes the capture backend and both
 * configuration files, points CUPS_SERVER at the socket and spawns cupsd, polling until the socket
 * accepts a connection. Queue changes and job counts go through run(), which adds "-h <socket>" to
 * every command. stop() serves both the destructor and the constructor's failure path, so it
 * undoes each step only if that step was done.
 */
#include "tests/support/cups_server.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Every spawned program gets the whole current environment, so lpadmin and lpstat also see the
// CUPS_SERVER that start() sets.
extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Prints its device line when CUPS asks for one; otherwise copies the job (the file
// named by $6, or standard input) to the path of its capture: URI, whole or not at all.
constexpr const char* CAPTURE_BACKEND = R"(#!/bin/sh
if [ $# -eq 0 ]; then
  echo 'direct capture "Unknown" "Capture raw job to file"'
  exit 0
fi
dest="${DEVICE_URI#capture:}"
tmp="$dest.part.$$"
if [ -n "$6" ]; then cat "$6" > "$tmp" || exit 1; else cat > "$tmp" || exit 1; fi
mv -f "$tmp" "$dest"
)";

// Truncates and writes in binary mode; a failure to open or to write shows in the stream state and
// becomes an exception instead of being ignored.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// There is no error check: a missing file reads as an empty string, so error_log() and run() can
// read logs that were never written.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The usual sbin folders are searched first, then each non-empty PATH entry in order. The first
// cupsd this process may execute wins.
std::optional<fs::path> find_cupsd() {
    std::vector<fs::path> dirs = {"/usr/sbin", "/sbin", "/usr/local/sbin"};
    if (const char* path = std::getenv("PATH")) {
        std::stringstream s(path);
        std::string dir;
        while (std::getline(s, dir, ':'))
            if (!dir.empty()) dirs.emplace_back(dir);
    }
    for (const auto& dir : dirs) {
        fs::path candidate = dir / "cupsd";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Readiness probe: a fresh Unix socket tries to connect and is closed at once. The path is cut to
// fit sun_path, which is why the constructor keeps root_ short.
bool answers(const fs::path& socket_path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// libcups keeps the server it talks to per thread once it has looked: make the calling
// thread look again, if this process has the library loaded at all.
void forget_cups_server_choice() {
    // RTLD_NOLOAD only finds a library that is already loaded, so nothing is loaded here.
    // cupsSetServer(nullptr) drops the cached choice, so the next lookup reads CUPS_SERVER again.
    void* lib = dlopen("libcups.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return;
    if (auto set_server = reinterpret_cast<void (*)(const char*)>(dlsym(lib, "cupsSetServer"))) set_server(nullptr);
    dlclose(lib);
}

// The child's stdin is /dev/null, and its stdout and stderr go to the given files, created or
// truncated with mode 0600. posix_spawnp searches PATH, so bare names such as lpadmin work.
// posix_spawn returns its error code instead of setting errno, hence strerror(rc).
pid_t spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

}  // namespace

// The root and cupsd checks throw CupsUnavailable before anything is created, so CupsServerTest
// skips the test instead of failing it.
CupsServer::CupsServer() {
    if (geteuid() != 0)
        throw CupsUnavailable("the private cupsd needs root: it runs its capture backend as root only");
    auto cupsd = find_cupsd();
    if (!cupsd) throw CupsUnavailable("cupsd is not installed (package cups-daemon)");

    // A short path: the socket's name must fit in a sockaddr_un.
    std::string tmpl = "/tmp/quorvel-cups-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    // start() may fail after spawning cupsd or changing CUPS_SERVER. A constructor that throws
    // never runs the destructor, so stop() is called here before rethrowing.
    try {
        start(*cupsd);
    } catch (...) {
        stop();
        throw;
    }
}

void CupsServer::start(const fs::path& cupsd) {
    socket_ = root_ / "run" / "cups.sock";
    // cupsd takes over the owners and modes of its own folders: each gets its own.
    for (const char* dir : {"etc", "run", "spool", "tmp", "cache", "state", "log", "bin", "bin/backend", "out"})
        fs::create_directories(root_ / dir);
    // Each helper folder of the system CUPS that exists is linked into ServerBin. backend is a
    // real folder holding only the capture backend.
    for (const char* sub : {"daemon", "filter", "monitor", "notifier", "driver", "cgi-bin"}) {
        fs::path target = fs::path("/usr/lib/cups") / sub;
        if (fs::exists(target)) fs::create_symlink(target, root_ / "bin" / sub);
    }
    fs::path backend = root_ / "bin" / "backend" / "capture";
    write_file(backend, CAPTURE_BACKEND);
    // The backend gets owner-only mode, which the header gives as what lets cupsd run it as root
    // and write into out.
    chmod(backend.c_str(), 0700);

    const std::string r = root_.string();
    // Every path cupsd writes to is placed inside root_, so the system's spool, logs and
    // configuration stay untouched.
    write_file(root_ / "etc" / "cups-files.conf",
               "ServerRoot " + r + "/etc\n"
               "ServerBin " + r + "/bin\n"
               "RequestRoot " + r + "/spool\n"
               "TempDir " + r + "/tmp\n"
               "CacheDir " + r + "/cache\n"
               "StateDir " + r + "/state\n"
               "AccessLog " + r + "/log/access_log\n"
               "ErrorLog " + r + "/log/error_log\n"
               "PageLog " + r + "/log/page_log\n"
               "Printcap " + r + "/run/printcap\n"
               "FileDevice Yes\n"
               "SystemGroup root\n");
    // cupsd listens only on the private socket, asks for no authentication, and keeps job history
    // so job_count() still sees completed jobs.
    write_file(root_ / "etc" / "cupsd.conf",
               "LogLevel warn\n"
               "Listen " + socket_.string() + "\n"
               "Browsing No\n"
               "BrowseLocalProtocols none\n"
               "WebInterface No\n"
               "DefaultAuthType None\n"
               "PreserveJobHistory Yes\n"
               "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
               "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");

    // The old value is saved before it is overwritten. env_set_ tells stop() there is something to
    // restore, or to unset if there was no old value.
    if (const char* old = std::getenv("CUPS_SERVER")) old_cups_server_ = old;
    env_set_ = true;
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    forget_cups_server_choice();

    // -f keeps cupsd in the foreground, so pid_ is the scheduler itself and stop() can signal it
    // and reap it.
    pid_ = spawn({cupsd.string(), "-f", "-c", r + "/etc/cupsd.conf", "-s", r + "/etc/cups-files.conf"},
                 root_ / "log" / "stdout", root_ / "log" / "stderr");
    // Polls every 20 ms. If the child exits early it is reaped and pid_ is cleared, so stop() does
    // not signal a pid that has already been reaped.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!answers(socket_)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("cupsd stopped at start-up:\n" + error_log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("cupsd did not answer within 15 s:\n" + error_log());
        }
        std::this_thread::sleep_for(20ms);
    }
}

CupsServer::~CupsServer() { stop(); }

void CupsServer::stop() {
    // Sends SIGTERM and polls for up to 10 s, then sends SIGKILL and waits blocking, so the child
    // is reaped and not left as a zombie.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + 10s;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        pid_ = -1;
    }
    if (env_set_) {
        if (old_cups_server_) {
            setenv("CUPS_SERVER", old_cups_server_->c_str(), 1);
        } else {
            unsetenv("CUPS_SERVER");
        }
        env_set_ = false;
        old_cups_server_.reset();
        forget_cups_server_choice();
    }
    // Removal errors are swallowed through ec, because stop() runs from the destructor and from a
    // catch block.
    if (!root_.empty()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
        root_.clear();
    }
}

// The "-h <socket>" flag goes right after the command name. For example {"lpadmin","-x","Receipt"}
// runs as lpadmin -h <root>/run/cups.sock -x Receipt. Every call reuses the same two output files,
// so calls must not overlap.
int CupsServer::run(const std::vector<std::string>& argv, std::string* out) const {
    fs::path out_file = root_ / "tmp" / "command.out";
    fs::path err_file = root_ / "tmp" / "command.err";
    std::vector<std::string> args = {argv[0], "-h", socket_.string()};
    args.insert(args.end(), argv.begin() + 1, argv.end());
    pid_t pid = spawn(args, out_file, err_file);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out) *out = read_file(out_file);
    // A command ended by a signal counts as 128. A nonzero code throws with the command's stderr
    // only when no output was asked for; callers passing out check the code themselves.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (code != 0 && !out) {
        std::string command;
        for (const auto& a : argv) command += a + " ";
        throw std::runtime_error(command + "failed: " + read_file(err_file));
    }
    return code;
}

std::string CupsServer::error_log() const { return read_file(root_ / "log" / "error_log") + read_file(root_ / "log" / "stderr"); }

void CupsServer::add_raw_queue(const std::string& name) {
    // The backend strips the "capture:" prefix from the device URI to get the absolute destination
    // path.
    run({"lpadmin", "-p", name, "-E", "-v", "capture:" + capture_file(name).string()});
}

void CupsServer::remove_queue(const std::string& name) { run({"lpadmin", "-x", name}); }

void CupsServer::reject_jobs(const std::string& name) { run({"cupsreject", name}); }

void CupsServer::set_default(const std::string& name) { run({"lpadmin", "-d", name}); }

fs::path CupsServer::capture_file(const std::string& name) const { return root_ / "out" / (name + ".bin"); }

// Polls every 20 ms. The backend writes a .part file and renames it, so once the name exists its
// contents are whole, holding the latest job's bytes.
std::string CupsServer::wait_for_capture(const std::string& name, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    fs::path file = capture_file(name);
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("no job reached the queue " + name + "\n" + error_log());
        std::this_thread::sleep_for(20ms);
    }
    return read_file(file);
}

namespace {
// lpstat -o prints one line per job, so newlines count jobs; empty output gives 0.
int count_lines(const std::string& text) {
    int n = 0;
    for (char c : text)
        if (c == '\n') ++n;
    return n;
}
}  // namespace

// "-W all" also lists completed jobs, which PreserveJobHistory keeps.
int CupsServer::job_count() const {
    std::string out;
    if (run({"lpstat", "-W", "all", "-o"}, &out) != 0) throw std::runtime_error("lpstat failed");
    return count_lines(out);
}

int CupsServer::unfinished_job_count() const {
    std::string out;
    if (run({"lpstat", "-W", "not-completed", "-o"}, &out) != 0) throw std::runtime_error("lpstat failed");
    return count_lines(out);
}

// If lpstat fails, this throws instead of returning false.
bool CupsServer::wait_until_idle(std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (unfinished_job_count() > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// GTEST_SKIP and FAIL return from SetUp and leave server_ empty; GoogleTest does not run the test
// body after a skip or a fatal failure.
void CupsServerTest::SetUp() {
    try {
        server_ = std::make_unique<CupsServer>();
    } catch (const CupsUnavailable& e) {
        GTEST_SKIP() << e.what();
    } catch (const std::exception& e) {
        FAIL() << "the private cupsd did not start: " << e.what();
    }
}

// Resetting stops cupsd and removes its folder before the next test starts its own.
void CupsServerTest::TearDown() { server_.reset(); }

}  // namespace testsupport
