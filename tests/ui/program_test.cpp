// The real program in its own process: how it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <fstream>

#include "tests/support/data_dir.h"
#include "tests/support/program.h"
#include "tests/support/sync_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ProgramProcess;

class ProgramTest : public ::testing::Test {
protected:
    testsupport::TempDir dir_;
};

TEST_F(ProgramTest, ClosingTheWindowEndsTheProcessWithStatus0) {
    fs::path data = dir_.path() / "data";
    ProgramProcess program({{"QUORVEL_DATA_DIR", data.string()}});
    unsigned long window = testsupport::wait_for_window("Quorvel POS", 30s);
    ASSERT_NE(window, 0u) << program.stderr_text();
    EXPECT_TRUE(fs::exists(data / "pos.db"));
    testsupport::close_window(window);
    EXPECT_EQ(program.wait_exit(20s), 0) << program.stderr_text();
    EXPECT_EQ(program.stderr_text(), "");
}

TEST_F(ProgramTest, ClosingTheWindowDuringASyncRunEndsAtOnceWithStatus0) {
    testsupport::SilentListener web_app;  // takes the connection and never answers
    fs::path data = dir_.path() / "data";
    ProgramProcess program({{"QUORVEL_DATA_DIR", data.string()},
                            {"QUORVEL_API_BASE_URL", "https://127.0.0.1:" + std::to_string(web_app.port())}});
    unsigned long window = testsupport::wait_for_window("Quorvel POS", 30s);
    ASSERT_NE(window, 0u) << program.stderr_text();
    // "Sync Now", the rightmost button of the header, clicked as a user does.
    const std::string click = "xdotool mousemove --window " + std::to_string(window) + " 1030 28 click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    ASSERT_TRUE(web_app.wait_for_connection(10s)) << "the run did not start";

    const auto closed = std::chrono::steady_clock::now();
    testsupport::close_window(window);
    EXPECT_EQ(program.wait_exit(5s), 0) << program.stderr_text();
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s);
    EXPECT_EQ(program.stderr_text(), "");
}

TEST_F(ProgramTest, ADataDirectoryThatCannotBeMadeEndsWithStatus1) {
    fs::path blocker = dir_.path() / "file";
    std::ofstream(blocker) << "not a folder";
    ProgramProcess program({{"QUORVEL_DATA_DIR", (blocker / "data").string()}});
    EXPECT_EQ(program.wait_exit(20s), 1);
    EXPECT_NE(program.stderr_text().find(blocker.string()), std::string::npos) << program.stderr_text();
}

TEST_F(ProgramTest, NoDisplayEndsWithStatus1) {
    ProgramProcess program({{"QUORVEL_DATA_DIR", (dir_.path() / "data").string()}, {"DISPLAY", std::nullopt}});
    EXPECT_EQ(program.wait_exit(20s), 1);
    EXPECT_NE(program.stderr_text().find("display"), std::string::npos) << program.stderr_text();
    // Tk failed before the window was built: the database was never opened.
    EXPECT_FALSE(fs::exists(dir_.path() / "data" / "pos.db"));
}

}  // namespace
