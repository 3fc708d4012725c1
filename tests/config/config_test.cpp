/*
 * Tests how the app data directory is chosen and created. QUORVEL_DATA_DIR is used as given;
 * otherwise the path is APPDATA plus QuorvelPOS; otherwise AppData/Roaming/QuorvelPOS under HOME;
 * otherwise the same under the account's home folder from the password database. Each test sets
 * variables with ScopedEnv, where nullptr unsets one, and builds paths in a TempDir before calling
 * get_app_data_dir, which makes every missing level. Further tests check file paths beside the
 * executable and the sync interval constant.
 */
#include "app/config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "app/errors.h"
#include "tests/support/data_dir.h"

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

TEST(DataDir, OverrideIsUsedAsGivenWithEveryMissingLevelCreated) {
    TempDir tmp;
    fs::path deep = tmp.path() / "a" / "b" / "c";
    ScopedEnv data("QUORVEL_DATA_DIR", deep.c_str());
    EXPECT_EQ(app::config::get_app_data_dir(), deep);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(app::config::get_db_path(), deep / "pos.db");
    // The override is the folder itself, so no QuorvelPOS level is added below it as it is under
    // APPDATA.
    EXPECT_FALSE(fs::exists(deep / "QuorvelPOS"));
    EXPECT_EQ(app::config::get_app_data_dir(), deep) << "an existing directory is no error";
}

TEST(DataDir, NewFoldersAreTheOwnersAlone) {
    TempDir tmp;
    fs::path dir = tmp.path() / "new" / "data";
    ScopedEnv data("QUORVEL_DATA_DIR", dir.c_str());
    app::config::get_app_data_dir();
    // Checking the new parent as well as the final folder shows that every level the call creates
    // gets mode 0700, not only the last one.
    for (const fs::path& p : {dir, dir.parent_path()}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
}

TEST(DataDir, EmptyOverrideFallsBackToAppData) {
    TempDir tmp;
    // An empty override counts as absent and falls through to APPDATA.
    ScopedEnv data("QUORVEL_DATA_DIR", "");
    ScopedEnv appdata("APPDATA", tmp.path().c_str());
    EXPECT_EQ(app::config::get_app_data_dir(), tmp.path() / "QuorvelPOS");
}

TEST(DataDir, WithoutAppDataUsesRoamingInHome) {
    TempDir tmp;
    ScopedEnv data("QUORVEL_DATA_DIR", nullptr);
    // An empty APPDATA counts as absent, the same as an unset one.
    ScopedEnv appdata("APPDATA", "");
    ScopedEnv home("HOME", tmp.path().c_str());
    fs::path expected = tmp.path() / "AppData" / "Roaming" / "QuorvelPOS";
    EXPECT_EQ(app::config::get_app_data_dir(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
}

TEST(DataDir, WithoutHomeUsesTheAccountsHomeFolder) {
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    const fs::path home = account->pw_dir;
    const fs::path expected = home / "AppData" / "Roaming" / "QuorvelPOS";
    // The real home folder is used: leave it as it was found.
    std::vector<fs::path> made;
    // Levels that are missing now are recorded deepest first, so the removal loop below deletes
    // children before their parents.
    for (fs::path p = expected; p != home; p = p.parent_path())
        if (!fs::exists(p)) made.push_back(p);

    ScopedEnv data("QUORVEL_DATA_DIR", nullptr);
    ScopedEnv appdata("APPDATA", nullptr);
    // An unset HOME and an empty one both lead to the password database's home folder.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(value ? "HOME empty" : "HOME unset");
        ScopedEnv no_home("HOME", value);
        EXPECT_EQ(app::config::get_app_data_dir(), expected);
        EXPECT_TRUE(fs::is_directory(expected));
    }
    std::error_code ec;
    for (const fs::path& p : made) fs::remove(p, ec);  // only while empty
}

TEST(DataDir, ReadsTheEnvironmentAtEveryCall) {
    TempDir tmp;
    ScopedEnv data("QUORVEL_DATA_DIR", (tmp.path() / "one").c_str());
    EXPECT_EQ(app::config::get_app_data_dir(), tmp.path() / "one");
    // Nothing is cached, so a change after the first call is seen by the next one.
    setenv("QUORVEL_DATA_DIR", (tmp.path() / "two").c_str(), 1);
    EXPECT_EQ(app::config::get_app_data_dir(), tmp.path() / "two");
}

TEST(DataDir, AFileInTheWayIsAnError) {
    TempDir tmp;
    fs::path file = tmp.path() / "occupied";
    { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
    ScopedEnv data("QUORVEL_DATA_DIR", (file / "data").c_str());
    EXPECT_THROW(app::config::get_app_data_dir(), app::OsError);
}

TEST(InstalledFiles, LieBesideTheExecutable) {
    fs::path bin = app::config::executable_dir();
    EXPECT_EQ(app::config::ICON_PATH, bin / "app" / "assets" / "icon.ico");
    ASSERT_EQ(app::config::ICON_PNG_PATHS.size(), 4u);
    // The PNG list starts at the 256-pixel icon and ends at the 16-pixel one.
    EXPECT_EQ(app::config::ICON_PNG_PATHS[0].filename(), "icon-256.png");
    EXPECT_EQ(app::config::ICON_PNG_PATHS[3].filename(), "icon-16.png");
    EXPECT_TRUE(fs::exists(bin / "app" / "db" / "schema.sql"));
}

TEST(Constants, SyncIntervalIsTenMinutes) { EXPECT_EQ(app::config::AUTO_SYNC_INTERVAL_SECONDS, 600); }

}  // namespace
