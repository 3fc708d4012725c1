/*
 * Checks the function that hands a saved receipt to the desktop opener. Each test puts a shell
 * script named xdg-open first on PATH. The script records its argument count, its arguments and
 * where its stdout and stderr point, then keeps running until a release file appears. The fixture
 * lists this process's children before each test, so spawned() reports only processes started
 * during the test. TearDown writes the release file and waits until those processes are reaped.
 * The ScopedEnv members are built in declaration order after dir_, so bin(), out() and release()
 * already name paths inside the temporary directory when the variables are set.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/printing/pdf_receipt.h"
#include "tests/printing/pdf_test_util.h"
#include "tests/support/data_dir.h"

namespace fs = std::filesystem;
namespace pr = app::printing;

namespace {

// The processes whose parent is this one, zombies included.
std::vector<int> children() {
    std::vector<int> out;
    const int self = ::getpid();
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // Skips /proc entries that are not process IDs, such as "self" or "sys".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = pdftest::read_bytes(e.path() / "stat");
        // The command name in parentheses may contain spaces or ')', so parsing starts after the
        // last ')', where the state and parent PID follow. A process that exits mid-scan leaves an
        // empty read, so rfind gives npos and the entry is skipped.
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        // A zombie still has a stat file with state Z, so it counts here until its parent reaps
        // it.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self)
            out.push_back(std::stoi(name));
    }
    return out;
}

template <class Pred>
bool eventually(Pred pred) {
    // Polls up to 400 times, 25 ms apart, which is about 10 seconds, then makes one last check so
    // a condition met during the final sleep still counts.
    for (int i = 0; i < 400; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return pred();
}

// A stand-in for the desktop opener on PATH: it writes its arguments to a file, then
// stays until the test releases it (or gives up after about 20 seconds).
class DesktopOpener : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = children();
        fs::create_directory(bin());
        // The script writes the argument list to a .tmp file and renames it, so out() appears only
        // once it is complete and a test waiting on fs::exists never reads half of it. The wait
        // loop runs at most 400 × 0.05 s = 20 s.
        std::ofstream(bin() / "xdg-open") << "#!/bin/sh\n"
                                             "echo 'xdg-open: no method available' >&2\n"
                                             "echo 'gio: not found'\n"
                                             "fds=\"$(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"\n"
                                             "echo \"$fds\" > \"$OPENER_OUT.fds\"\n"
                                             "printf '%s\\n' \"$#\" \"$@\" > \"$OPENER_OUT.tmp\"\n"
                                             "mv \"$OPENER_OUT.tmp\" \"$OPENER_OUT\"\n"
                                             "i=0\n"
                                             "while [ ! -e \"$OPENER_RELEASE\" ] && [ $i -lt 400 ]; do\n"
                                             "  sleep 0.05; i=$((i+1))\n"
                                             "done\n";
        // Without the execute bit, a PATH lookup would pass over the script.
        fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
    }
    void TearDown() override {
        // Releases any script still waiting, for example after a failed assertion, so it exits now
        // instead of after 20 s. The wait then keeps it from lingering into the next test.
        std::ofstream(release()) << "";
        eventually([this] { return spawned().empty(); });
    }
    // Children started since the test began (a test process may have others of its own).
    std::vector<int> spawned() const {
        std::vector<int> out;
        for (int pid : children())
            if (std::find(before_.begin(), before_.end(), pid) == before_.end()) out.push_back(pid);
        return out;
    }
    fs::path bin() const { return dir_.path() / "bin"; }
    fs::path out() const { return dir_.path() / "args"; }
    fs::path release() const { return dir_.path() / "release"; }

    std::vector<int> before_;
    testsupport::TempDir dir_;
    // The system directories stay on PATH so the script can still find sh, readlink, sleep and mv.
    testsupport::ScopedEnv path_{"PATH", (bin().string() + ":/usr/bin:/bin").c_str()};
    testsupport::ScopedEnv out_{"OPENER_OUT", out().c_str()};
    testsupport::ScopedEnv release_{"OPENER_RELEASE", release().c_str()};
};

}  // namespace

TEST_F(DesktopOpener, ExportsUseTheDesktopOpenerByDefault) {
    // target<> returns null when the std::function holds anything other than this exact
    // function-pointer type, such as a lambda, so the ASSERT guards the dereference.
    auto* target = pr::_open_saved_file.target<void (*)(const std::string&)>();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(*target, &pr::_open_with_desktop);
}

TEST_F(DesktopOpener, PathIsOneArgumentAndNothingWaitsForTheViewer) {
    // The name holds a quote, spaces, a semicolon and a command substitution. If it passed through
    // a shell, the substitution would create "pwned" in the working directory, and the recorded
    // argument count would not be 1.
    const fs::path receipt = dir_.path() / "my receipt's $(touch pwned); x.pdf";
    pr::_open_with_desktop(receipt.string());
    ASSERT_TRUE(eventually([&] { return fs::exists(out()); }));
    EXPECT_EQ(pdftest::read_bytes(out()), "1\n" + receipt.string() + "\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    // Its chatter goes nowhere, not into the program's own output.
    EXPECT_EQ(pdftest::read_bytes(out().string() + ".fds"), "/dev/null /dev/null\n");
    // The opener is still running: the call returned without waiting for it.
    EXPECT_EQ(spawned().size(), 1u);
    // Lets the script finish, so the next check can see it reaped.
    std::ofstream(release()) << "";
    // Once it ends it is reaped: no zombie stays behind.
    EXPECT_TRUE(eventually([this] { return spawned().empty(); }));
}

TEST_F(DesktopOpener, RelativePathGoesOutAbsoluteSoItIsNeverAnOption) {
    // Given as is, "-v.pdf" would read as an option. The expected argument is the working
    // directory joined with it.
    pr::_open_with_desktop("-v.pdf");
    ASSERT_TRUE(eventually([&] { return fs::exists(out()); }));
    EXPECT_EQ(pdftest::read_bytes(out()), "1\n" + (fs::current_path() / "-v.pdf").string() + "\n");
}

TEST_F(DesktopOpener, MissingOpenerIsIgnored) {
    // This PATH holds only dir_, and the script lives in dir_/bin, so the lookup finds no opener
    // for this test.
    testsupport::ScopedEnv path("PATH", dir_.path().c_str());
    EXPECT_NO_THROW(pr::_open_with_desktop((dir_.path() / "r.pdf").string()));
    EXPECT_TRUE(eventually([this] { return spawned().empty(); }));
    EXPECT_FALSE(fs::exists(out()));
}
