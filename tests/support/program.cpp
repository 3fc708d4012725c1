/*
 * Starts the app as a child process with an edited environment and inspects its windows from
 * outside through X11. ProgramProcess copies the current environment into a map, applies the
 * requested sets and removals, and spawns the program with stderr captured to a temporary file.
 * wait_exit reaps the child and caches its status, and the destructor kills it only if no status
 * was collected. Each window helper opens its own display connection and finds windows by name at
 * most two levels below the root. The helpers then read sizes, send a close request or sample a
 * pixel column.
 */
#include "tests/support/program.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

// The file is created here and its descriptor closed, so the child's later open, which has no
// O_CREAT, finds it.
std::filesystem::path temp_file(const char* stem) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return tmpl;
}

// Looks through the window tree below window for one named title.
Window find_named(Display* display, Window window, const std::string& title, int depth) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        bool match = title == name;
        XFree(name);
        if (match) return window;
    }
    if (depth == 0) return 0;
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root_return, &parent_return, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) found = find_named(display, children[i], title, depth - 1);
    if (children) XFree(children);
    return found;
}

// Closes the display on every path, including exceptions.
struct DisplayConnection {
    DisplayConnection() : display(XOpenDisplay(nullptr)) {
        if (!display) throw std::runtime_error("cannot open the X display");
    }
    ~DisplayConnection() { XCloseDisplay(display); }
    Display* display;
};

}  // namespace

std::filesystem::path ProgramProcess::default_program() {
    return std::filesystem::path(QUORVEL_BIN_DIR) / "quorvel-pos";
}

ProgramProcess::ProgramProcess(const std::vector<EnvChange>& env, const std::filesystem::path& program)
    : stderr_path_(temp_file("quorvel-stderr")) {
    // Keying a map by name makes a requested entry replace an inherited one, and an entry without
    // a value removes the variable. The result is passed to the child sorted by name.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp points into the entries' buffers, which live until posix_spawn has returned.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string path = program.string();
    std::vector<char*> argv{path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stderr is redirected; stdin and stdout are inherited.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(), O_WRONLY | O_TRUNC, 0);
    // posix_spawn uses the path as given and does not search PATH.
    int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
}

ProgramProcess::~ProgramProcess() {
    // A collected status means the child was already reaped, so its pid is not signalled again.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove(stderr_path_, ec);
}

// Polls every 10 ms. The result is the exit code, or 128 plus the signal number, so SIGKILL (9)
// gives 137. It is empty when the child still runs at the deadline, and a later call can still
// collect it.
std::optional<int> ProgramProcess::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

std::string ProgramProcess::stderr_text() const {
    std::ifstream in(stderr_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

// Searches before checking the deadline, so even a zero timeout gets one look. mapped also
// requires the window to be IsViewable; the result is 0 at timeout.
Window wait_for(const std::string& title, std::chrono::milliseconds timeout, bool mapped,
                std::chrono::milliseconds poll) {
    DisplayConnection connection;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Window found = find_named(connection.display, DefaultRootWindow(connection.display), title, 2);
        if (found && mapped) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(connection.display, found, &attributes) || attributes.map_state != IsViewable)
                found = 0;
        }
        if (found || std::chrono::steady_clock::now() >= deadline) return found;
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace

unsigned long wait_for_window(const std::string& title, std::chrono::milliseconds timeout) {
    return wait_for(title, timeout, false, std::chrono::milliseconds(20));
}

unsigned long wait_for_mapped_window(const std::string& title, std::chrono::milliseconds timeout) {
    return wait_for(title, timeout, true, std::chrono::milliseconds(2));
}

// Sends the WM_PROTOCOLS / WM_DELETE_WINDOW client message that a window manager sends on close.
// XSync flushes it before the connection closes.
void close_window(unsigned long window) {
    DisplayConnection connection;
    Display* display = connection.display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

WindowSize window_size(unsigned long window) {
    DisplayConnection connection;
    XWindowAttributes attributes{};
    // A failed query returns a default WindowSize.
    if (!XGetWindowAttributes(connection.display, window, &attributes)) return WindowSize{};
    return WindowSize{attributes.width, attributes.height, WidthOfScreen(attributes.screen),
                      HeightOfScreen(attributes.screen)};
}

namespace {
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

// Samples the one-pixel column at x and counts rows from the top that match the top pixel. If 40
// rows share that colour and row 41 differs, the result is 40. An x outside the width, or a
// vanished window, gives 0.
int top_band_height(unsigned long window, int x) {
    DisplayConnection connection;
    Display* display = connection.display;
    // A window that has gone (its program ended) is an X error, which by default ends
    // this process too: it reads as no band instead.
    auto* previous = XSetErrorHandler(ignore_x_error);
    XWindowAttributes attributes{};
    XImage* image = nullptr;
    if (XGetWindowAttributes(display, window, &attributes) && x >= 0 && x < attributes.width) {
        image = XGetImage(display, window, x, 0, 1, attributes.height, AllPlanes, ZPixmap);
    }
    // XSync makes any error from the calls above arrive while the ignoring handler is still
    // installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!image) return 0;
    const unsigned long top = XGetPixel(image, 0, 0);
    int rows = 1;
    while (rows < attributes.height && XGetPixel(image, 0, rows) == top) ++rows;
    XDestroyImage(image);
    return rows;
}

}  // namespace testsupport
