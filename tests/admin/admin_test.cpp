// The companion command that sets the settings nothing in the program writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/config.h"
#include "app/db/database.h"
#include "tests/support/data_dir.h"

namespace {

struct CommandRun {
    int status;
    std::string out;
};

class AdminCommand : public testsupport::DataDirTest {
protected:
    // Runs the command with the test's data directory; stdin_text is fed to it.
    CommandRun admin(const std::string& args, const std::string& stdin_text = "") {
        std::string input = (dir_.path() / "stdin.txt").string();
        if (FILE* f = std::fopen(input.c_str(), "w")) {
            std::fputs(stdin_text.c_str(), f);
            std::fclose(f);
        }
        std::string cmd = "QUORVEL_DATA_DIR='" + data_dir().string() + "' '" +
                          (app::config::executable_dir() / "quorvel-pos-admin").string() + "' " + args + " < '" +
                          input + "' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        CommandRun r{};
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) r.out += buf;
        r.status = pclose(p);
        app::db::close_connection();  // see what the command stored, afresh
        return r;
    }
};

TEST_F(AdminCommand, SetsAndClearsAPlainSetting) {
    CommandRun r = admin("set shop_name 'Corner Shop'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(app::db::get_config("shop_name", "Quorvel POS"), "Corner Shop");
    r = admin("clear shop_name");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(app::db::get_config("shop_name", "Quorvel POS"), "Quorvel POS");
}

TEST_F(AdminCommand, TakesTheTokenFromStandardInputOnlyAndNeverShowsIt) {
    CommandRun r = admin("set api_token", "s3cret-token-value\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
    EXPECT_EQ(app::db::get_config("api_token"), "s3cret-token-value");

    r = admin("set api_token on-the-command-line");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(app::db::get_config("api_token"), "s3cret-token-value") << "unchanged";

    r = admin("set api_token", "");
    EXPECT_NE(r.status, 0) << "an empty token is not stored";
}

TEST_F(AdminCommand, RefusesUnknownKeysAndCommands) {
    EXPECT_NE(admin("set last_pull_at 2020").status, 0);
    EXPECT_NE(admin("drop shop_name").status, 0);
    EXPECT_NE(admin("set").status, 0);
}

}  // namespace
