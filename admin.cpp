// quorvel-pos-admin: sets or clears one setting of the shop's database (in the data
// directory the program itself would use). Secrets are read from standard input only,
// so they never show in the process list or the shell history, and are never printed.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "app/config.h"
#include "app/db/database.h"

namespace {

const std::set<std::string> kKeys = {"shop_name", "api_base_url", "api_token", "receipt_printer_name"};
const std::set<std::string> kSecrets = {"api_token"};

int usage() {
    std::fprintf(stderr,
                 "usage: quorvel-pos-admin set KEY VALUE     store a setting\n"
                 "       quorvel-pos-admin set api_token     read the token from standard input\n"
                 "       quorvel-pos-admin clear KEY         remove a setting (its default applies)\n"
                 "keys: shop_name, api_base_url, api_token, receipt_printer_name\n");
    return 2;
}

// Typed at a terminal, the secret is not echoed either.
std::optional<std::string> read_secret() {
    termios saved{};
    // Input that is not a terminal (a pipe or a file) is read as it is, with no prompt and no echo
    // change.
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::fprintf(stderr, "Value (not shown): ");
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH drops anything typed before the prompt appeared.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        // Echo is restored before the read result is looked at, so it comes back even when nothing
        // was read.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!got) return std::nullopt;
    // A line ending in CR LF keeps no trailing CR in the stored value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    // Fewer than three arguments means the command or the key is missing.
    if (argc < 3) return usage();
    std::string command = argv[1];
    std::string key = argv[2];
    // The key is checked before the command, so an unknown key is reported even when the command
    // is wrong too.
    if (!kKeys.count(key)) {
        std::fprintf(stderr, "quorvel-pos-admin: unknown key '%s'\n", key.c_str());
        return usage();
    }
    try {
        // Clear takes exactly a key; "clear KEY VALUE" falls through to the check below and ends
        // in usage.
        if (command == "clear" && argc == 3) {
            app::db::delete_config(key);
            std::printf("%s cleared.\n", key.c_str());
            return 0;
        }
        if (command != "set") return usage();
        std::optional<std::string> value;
        if (kSecrets.count(key)) {
            // A secret given as an argument is refused rather than ignored, since it has already
            // reached the process list.
            if (argc != 3) {
                std::fprintf(stderr, "quorvel-pos-admin: %s is read from standard input, not the command line\n",
                             key.c_str());
                return 2;
            }
            value = read_secret();
            // An empty line counts as no value; removing the secret is what "clear" is for.
            if (!value || value->empty()) {
                std::fprintf(stderr, "quorvel-pos-admin: no value given on standard input\n");
                return 2;
            }
        } else {
            if (argc != 4) return usage();
            value = argv[3];
        }
        app::db::set_config(key, value);
        // For a secret only the key is echoed back, never the value.
        if (kSecrets.count(key)) {
            std::printf("%s stored.\n", key.c_str());
        } else {
            std::printf("%s set to '%s'.\n", key.c_str(), value->c_str());
        }
        // The path shows which database was written, since it depends on the data directory.
        std::printf("Database: %s\n", app::config::get_db_path().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-pos-admin: %s\n", e.what());
        return 1;
    }
}
