#pragma once
// The real program (build/bin/quorvel-pos) in a child process, and its window seen from
// outside through X, as a window manager sees it. For tests of exit statuses and of what
// happens when the user closes the window.
//
//   testsupport::ProgramProcess program({{"QUORVEL_DATA_DIR", data_dir().string()}});
//   unsigned long window = testsupport::wait_for_window("Quorvel POS", 20s);
//   testsupport::close_window(window);
//   EXPECT_EQ(program.wait_exit(10s), 0);
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// An environment change for the child: a value sets the variable, none removes it.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

class ProgramProcess {
public:
    // Starts the program with this process's environment changed by env. Its standard
    // error goes to a file, readable with stderr_text().
    explicit ProgramProcess(const std::vector<EnvChange>& env,
                            const std::filesystem::path& program = default_program());
    ~ProgramProcess();  // a child still running is killed
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // The exit status once the child has exited within timeout; none while it still runs.
    // A child ended by a signal gives 128 + the signal's number.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    std::string stderr_text() const;
    pid_t pid() const { return pid_; }

    static std::filesystem::path default_program();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path stderr_path_;
};

// The X id of a window titled title on $DISPLAY, waiting up to timeout; 0 when none shows.
unsigned long wait_for_window(const std::string& title, std::chrono::milliseconds timeout);
// The same once the window is mapped on screen, looking every 2 ms: for timing start-up.
unsigned long wait_for_mapped_window(const std::string& title, std::chrono::milliseconds timeout);
// Sends the window WM_DELETE_WINDOW, as a window manager's close button does.
void close_window(unsigned long window);
// A window's size as the X server has it, and the size of its screen.
struct WindowSize {
    int width = 0, height = 0;
    int screen_width = 0, screen_height = 0;
};
WindowSize window_size(unsigned long window);
// How many rows down from the top of a window, as drawn on the screen, the colour of its
// pixel at (x, 0) goes on at column x: the height of a band of colour along its top edge,
// such as a header bar. 0 when the window is gone.
int top_band_height(unsigned long window, int x);

}  // namespace testsupport
