// DEFAULT_API_BASE_URL is fixed when the program starts, so it is checked by starting a
// process with a given environment.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/config.h"

namespace {

// Runs this test binary's own probe (see below) under the given environment.
std::string probe(const char* assignment) {
    std::string cmd = std::string("env -u QUORVEL_API_BASE_URL ") + (assignment ? assignment : "") + " '" +
                      (app::config::executable_dir() / "test_config").string() +
                      "' --gtest_filter=ApiBaseUrlProbe.DISABLED_Print --gtest_also_run_disabled_tests 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    auto a = out.find("<<"), b = out.find(">>");
    return a == std::string::npos || b == std::string::npos ? "?" : out.substr(a + 2, b - a - 2);
}

// Not a test of its own: the probe the test below runs in a child process, by name.
TEST(ApiBaseUrlProbe, DISABLED_Print) {
    std::printf("<<%s>>\n", app::config::DEFAULT_API_BASE_URL.c_str());
    // A change after start-up has no effect.
    setenv("QUORVEL_API_BASE_URL", "https://changed.example", 1);
    std::printf("<<%s>>\n", app::config::DEFAULT_API_BASE_URL.c_str());
}

TEST(ApiBaseUrl, PresenceOfTheVariableDecides) {
    EXPECT_EQ(probe(nullptr), app::config::BUILT_IN_API_ORIGIN);
    EXPECT_EQ(probe("QUORVEL_API_BASE_URL=https://shop.example"), "https://shop.example");
    EXPECT_EQ(probe("QUORVEL_API_BASE_URL="), "");
}

}  // namespace
