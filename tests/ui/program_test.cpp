// The real program in its own process: how it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/data_dir.h"
#include "tests/support/program.h"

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
