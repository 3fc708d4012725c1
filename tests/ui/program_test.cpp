// The real program in its own process: how it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "app/db/database.h"
#include "app/db/repositories/customers.h"
#include "app/db/repositories/products.h"
#include "tests/support/data_dir.h"
#include "tests/support/program.h"
#include "tests/support/sync_server.h"
#include "tests/support/tk_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ProgramProcess;

// Each test gets its own temporary directory for the program's data.
class ProgramTest : public ::testing::Test {
protected:
    testsupport::TempDir dir_;
};

TEST_F(ProgramTest, ClosingTheWindowEndsTheProcessWithStatus0) {
    fs::path data = dir_.path() / "data";
    // The environment variable points the program at a data directory that does not exist yet.
    ProgramProcess program({{"QUORVEL_DATA_DIR", data.string()}});
    unsigned long window = testsupport::wait_for_window("Quorvel POS", 30s);
    ASSERT_NE(window, 0u) << program.stderr_text();
    // The database file exists once the window is up, so it is created during startup.
    EXPECT_TRUE(fs::exists(data / "pos.db"));
    testsupport::close_window(window);
    EXPECT_EQ(program.wait_exit(20s), 0) << program.stderr_text();
    // A clean exit writes nothing to stderr.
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
    // Waiting for the connection proves a sync run is in progress before the window is closed.
    ASSERT_TRUE(web_app.wait_for_connection(10s)) << "the run did not start";

    const auto closed = std::chrono::steady_clock::now();
    testsupport::close_window(window);
    EXPECT_EQ(program.wait_exit(5s), 0) << program.stderr_text();
    // The listener never answers, so the process must end without waiting for the run to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s);
    EXPECT_EQ(program.stderr_text(), "");
}

class ProgramOverDataTest : public testsupport::DataDirTest {};

TEST_F(ProgramOverDataTest, NamesOfAnyLengthLeaveTheProgramRunningWithItsWindowOnTheScreen) {
    namespace customers = app::db::repositories::customers;
    namespace products = app::db::repositories::products;
    // Each text serves at once as shop name, product name and customer name.
    for (const std::string& text : testsupport::long_texts()) {
        SCOPED_TRACE(text.substr(0, 24));
        app::db::set_config("shop_name", text);
        const std::string product = products::create_product(text, std::nullopt, "pcs", 30.0, 42.0, 10.0, 2.0);
        const std::string customer = customers::create_customer(text);
        // Closed so that the child process opens the database on its own.
        app::db::close_connection();

        ProgramProcess program({{"QUORVEL_DATA_DIR", data_dir().string()}});
        unsigned long window = testsupport::wait_for_mapped_window("Quorvel POS", 30s);
        ASSERT_NE(window, 0u) << program.stderr_text().substr(0, 500);
        // "Inventory", "Sales History" and "Sales" clicked in turn, as a user does.
        for (int x : {125, 245, 35}) {
            const std::string click =
                "xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " 78 click 1";
            ASSERT_EQ(std::system(click.c_str()), 0);
            // The pause gives each page time to draw before the next click.
            std::this_thread::sleep_for(300ms);
        }
        // std::nullopt means the process is still running after 500 ms.
        EXPECT_EQ(program.wait_exit(500ms), std::nullopt) << program.stderr_text().substr(0, 500);
        const testsupport::WindowSize size = testsupport::window_size(window);
        EXPECT_EQ(size.width, 1100);
        EXPECT_EQ(size.height, 700);
        EXPECT_LE(size.width, size.screen_width);
        EXPECT_LE(size.height, size.screen_height);
        testsupport::close_window(window);
        EXPECT_EQ(program.wait_exit(20s), 0);
        EXPECT_EQ(program.stderr_text().substr(0, 500), "");

        // Read back after the program has exited, to show that starting, browsing and closing left
        // each stored text unchanged.
        EXPECT_TRUE(app::db::get_config("shop_name") == text);
        EXPECT_TRUE(products::get_by_id(product).value()["name"] == app::db::Value(text));
        EXPECT_TRUE(customers::get_by_id(customer).value()["name"] == app::db::Value(text));
    }
}

TEST_F(ProgramOverDataTest, TextsOfManyLinesLeaveTheProgramRunningWithItsHeaderOnOneLine) {
    // Numbered lines joined by line_break.
    auto lines = [](int count, const std::string& line_break) {
        std::string text;
        for (int i = 1; i <= count; ++i) text += (i > 1 ? line_break : "") + "Line " + std::to_string(i);
        return text;
    };
    auto error_reply = [](const std::string& error) {
        // An HTTP 400 with a JSON body whose "error" field carries the message shown to the user.
        return testsupport::CannedReply{400, "application/json", nlohmann::json{{"error", error}}.dump()};
    };
    testsupport::SyncServer web_app(false);
    // The header's height as the first program shows it, with a one-line shop name and a
    // one-line error: the same with every text after.
    std::optional<int> one_line_header;

    // The program started over this shop name; Sync Now failing with a one-line error,
    // then with one of 2,000 lines.
    auto run_with = [&](const std::string& shop_name) {
        app::db::set_config("shop_name", shop_name);
        web_app.connect_program("test-token");
        web_app.clear_requests();
        web_app.set_reply("/api/sync/push", error_reply("Refused"));
        // Closed so that the program opens the database itself.
        app::db::close_connection();

        ProgramProcess program({{"QUORVEL_DATA_DIR", data_dir().string()}});
        unsigned long window = testsupport::wait_for_mapped_window("Quorvel POS", 30s);
        ASSERT_NE(window, 0u) << program.stderr_text().substr(0, 500);
        ASSERT_EQ(program.wait_exit(500ms), std::nullopt) << program.stderr_text().substr(0, 500);
        // "Sync Now", the rightmost button of the header, clicked as a user does; the
        // answer has been shown when the program has stayed up a while after it.
        std::size_t runs = 0;
        // Counts clicks and waits up to 10 s until the server has seen that many push requests. It
        // then requires the program to stay up 1.5 s, the time given for the error to be shown.
        auto sync_now = [&] {
            const std::string click = "xdotool mousemove --window " + std::to_string(window) + " 1030 28 click 1";
            ASSERT_EQ(std::system(click.c_str()), 0);
            ++runs;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (web_app.requests_to("/api/sync/push").size() < runs && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            ASSERT_EQ(web_app.requests_to("/api/sync/push").size(), runs) << "the run did not start";
            ASSERT_EQ(program.wait_exit(1500ms), std::nullopt) << program.stderr_text().substr(0, 500);
        };
        ASSERT_NO_FATAL_FAILURE(sync_now());
        const int header = testsupport::top_band_height(window, 5);
        // The first run's measurement becomes the baseline for every later run, so the header must
        // not grow with a long shop name or error.
        if (!one_line_header) {
            one_line_header = header;
            // A bar of one line of text, as drawn.
            EXPECT_GT(header, 20);
            EXPECT_LT(header, 100);
        }
        EXPECT_EQ(header, *one_line_header);

        // 2,000 lines joined by CRLF, so both carriage returns and newlines reach the error
        // display.
        web_app.set_reply("/api/sync/push", error_reply(lines(2000, "\r\n")));
        ASSERT_NO_FATAL_FAILURE(sync_now());
        EXPECT_EQ(testsupport::top_band_height(window, 5), *one_line_header);
        const testsupport::WindowSize size = testsupport::window_size(window);
        EXPECT_EQ(size.width, 1100);
        EXPECT_EQ(size.height, 700);

        testsupport::close_window(window);
        EXPECT_EQ(program.wait_exit(20s), 0);
        EXPECT_EQ(program.stderr_text().substr(0, 500), "");
    };
    // One run with a one-line shop name, then one with 1,500 newline-separated lines.
    for (const std::string& shop_name : {std::string("Rahim Store"), lines(1500, "\n")}) {
        SCOPED_TRACE(shop_name.substr(0, 24));
        run_with(shop_name);
        EXPECT_TRUE(app::db::get_config("shop_name") == shop_name);
    }
}

TEST_F(ProgramTest, ADataDirectoryThatCannotBeMadeEndsWithStatus1) {
    fs::path blocker = dir_.path() / "file";
    // A plain file where a directory must go, so the data directory beneath it cannot be created.
    std::ofstream(blocker) << "not a folder";
    ProgramProcess program({{"QUORVEL_DATA_DIR", (blocker / "data").string()}});
    EXPECT_EQ(program.wait_exit(20s), 1);
    // The error message names the failing path.
    EXPECT_NE(program.stderr_text().find(blocker.string()), std::string::npos) << program.stderr_text();
}

TEST_F(ProgramTest, NoDisplayEndsWithStatus1) {
    // DISPLAY is given no value, so the program has no display to open.
    ProgramProcess program({{"QUORVEL_DATA_DIR", (dir_.path() / "data").string()}, {"DISPLAY", std::nullopt}});
    EXPECT_EQ(program.wait_exit(20s), 1);
    EXPECT_NE(program.stderr_text().find("display"), std::string::npos) << program.stderr_text();
    // Tk failed before the window was built: the database was never opened.
    EXPECT_FALSE(fs::exists(dir_.path() / "data" / "pos.db"));
}

}  // namespace
