// The companion command that sets the settings nothing in the program writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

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
    // Runs the command with the test's data directory; stdin_text is fed to it. Unless
    // keep_open, the test's connection is closed afterwards, to read what was stored afresh.
    CommandRun admin(const std::string& args, const std::string& stdin_text = "", bool keep_open = false) {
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
        if (!keep_open) app::db::close_connection();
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

// The program keeps the database open all day: the command works beside it, and the
// program reads the new value at once, without opening the database again.
TEST_F(AdminCommand, WorksBesideTheRunningProgram) {
    using namespace std::chrono_literals;
    app::db::set_config("receipt_printer_name", "POS-80");  // the program's connection, kept open
    CommandRun r = admin("set shop_name 'Corner Shop'", "", true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(app::db::get_config("shop_name", "Quorvel POS"), "Corner Shop");

    // A write of the program under way: the command waits for its commit, then stores.
    std::future<CommandRun> during;
    {
        auto lock = app::db::unit_of_work();
        app::db::get_connection().execute("INSERT INTO app_config (key, value) VALUES ('last_sync_at', 'now')");
        during = std::async(std::launch::async, [&] { return admin("set shop_name 'Second Shop'", "", true); });
        std::this_thread::sleep_for(300ms);
        app::db::get_connection().commit();
    }
    r = during.get();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(app::db::get_config("shop_name"), "Second Shop");
    EXPECT_EQ(app::db::get_config("last_sync_at"), "now");
    EXPECT_EQ(app::db::get_config("receipt_printer_name"), "POS-80");
    for (const char* name : {"pos.db", "pos.db-wal", "pos.db-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((data_dir() / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

TEST_F(AdminCommand, RefusesUnknownKeysAndCommands) {
    EXPECT_NE(admin("set last_pull_at 2020").status, 0);
    EXPECT_NE(admin("drop shop_name").status, 0);
    EXPECT_NE(admin("set").status, 0);
}

}  // namespace
