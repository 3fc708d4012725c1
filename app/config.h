#pragma once
// Where the program keeps its data and finds its installed files, and the program-wide
// constants other modules read.
#include <filesystem>
#include <string>
#include <vector>

namespace app::config {

inline constexpr const char* APP_NAME = "QuorvelPOS";
// The built-in origin of the shop's web application.
inline constexpr const char* BUILT_IN_API_ORIGIN = "https://app.quorvel.com";
inline constexpr int AUTO_SYNC_INTERVAL_SECONDS = 600;

// The folder of the running executable: the installed program's root.
std::filesystem::path executable_dir();

// "app/assets" beside the executable.
extern const std::filesystem::path _ASSETS_DIR;
extern const std::filesystem::path ICON_PATH;
// The PNG icons in the order 256, 48, 32, 16.
extern const std::vector<std::filesystem::path> ICON_PNG_PATHS;
// QUORVEL_API_BASE_URL when present in the environment at start-up (even empty),
// else the built-in origin.
extern const std::string DEFAULT_API_BASE_URL;

// Makes dir and every missing parent; an existing folder is no error. New folders are the
// owner's alone: they hold the shop's books, its web token and its receipts. Raises
// OsError when a level cannot be made (a file in the way, no permission).
void make_private_dirs(const std::filesystem::path& dir);

// The data directory by the environment of this moment, created with its parents. The
// home folder is HOME, or the account's entry in the password database where HOME is
// unset or empty. Raises OsError when it cannot be made.
std::filesystem::path get_app_data_dir();
// "pos.db" in the data directory.
std::filesystem::path get_db_path();

}  // namespace app::config
