/*
 * Decides where the program keeps its data and finds its installed files. The data folder is
 * QUORVEL_DATA_DIR, else APPDATA, else the home folder's AppData/Roaming, and each call creates it
 * owner-only. Asset paths and the default API origin are fixed once, at start-up, relative to the
 * executable's folder.
 */
#include "app/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/errors.h"

namespace app::config {

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both give an empty string.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// HOME, or where it is unset or empty (a service account, a minimal start script) the
// home folder the password database gives the account.
fs::path home_dir() {
    std::string home = env("HOME");
    if (!home.empty()) return home;
    std::vector<char> buffer(4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // getpwuid_r answers ERANGE when the buffer is too small; the size doubles from 4096 and
        // stops growing at 1 MiB.
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // No entry, an error, or an empty home field all end in OsError.
        if (err == 0 && found && found->pw_dir && *found->pw_dir) return found->pw_dir;
        throw OsError("no home folder: HOME is not set and the password database has no entry for this account");
    }
}

std::string default_api_base_url() {
    // Unlike env(), an empty value is kept as the URL here.
    const char* v = std::getenv("QUORVEL_API_BASE_URL");
    return v ? std::string(v) : std::string(BUILT_IN_API_ORIGIN);
}

}  // namespace

void make_private_dirs(const fs::path& dir) {
    if (dir.empty()) return;
    struct stat st {};
    // An existing folder ends the recursion; a file in its place fails with EEXIST.
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        throw os_error(EEXIST, dir.string());
    }
    fs::path parent = dir.parent_path();
    // Parents come first; the check against dir stops at the root, whose parent is itself.
    if (!parent.empty() && parent != dir) make_private_dirs(parent);
    // EEXIST is accepted because another process may create the folder between the stat and the
    // mkdir.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw os_error(errno, dir.string());
}

fs::path executable_dir() {
    // Resolved on the first call only; the current folder serves when /proc/self/exe cannot be
    // read.
    static const fs::path dir = [] {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        return ec ? fs::current_path() : exe.parent_path();
    }();
    return dir;
}

const fs::path _ASSETS_DIR = executable_dir() / "app" / "assets";
const fs::path ICON_PATH = _ASSETS_DIR / "icon.ico";
const std::vector<fs::path> ICON_PNG_PATHS = {
    _ASSETS_DIR / "icon-256.png",
    _ASSETS_DIR / "icon-48.png",
    _ASSETS_DIR / "icon-32.png",
    _ASSETS_DIR / "icon-16.png",
};
const std::string DEFAULT_API_BASE_URL = default_api_base_url();

fs::path get_app_data_dir() {
    fs::path dir;
    std::string override_dir = env("QUORVEL_DATA_DIR");
    if (!override_dir.empty()) {
        dir = override_dir;
    } else {
        std::string appdata = env("APPDATA");
        fs::path base = appdata.empty() ? home_dir() / "AppData" / "Roaming" : fs::path(appdata);
        dir = base / APP_NAME;
    }
    make_private_dirs(dir);
    return dir;
}

fs::path get_db_path() { return get_app_data_dir() / "pos.db"; }

}  // namespace app::config
