// The program: opens the shop's database and, from there, its main window.
#include <cstdio>
#include <exception>

#include "app/db/database.h"

int main() {
    try {
        app::db::get_config("shop_name", "Quorvel POS");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-pos: %s\n", e.what());
        return 1;
    }
    return 0;
}
