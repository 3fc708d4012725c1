// The program: its main window and the event loop, until the window is closed.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "app/ui/app_window.h"
#include "app/ui/tk/tk.h"

int main(int /*argc*/, char** argv) {
    std::unique_ptr<app::ui::AppWindow> window;
    try {
        app::ui::tk::init(argv[0]);
        window = std::make_unique<app::ui::AppWindow>();
    } catch (const std::exception& e) {
        // Nothing has been shown yet: the window maps only when the event loop runs.
        std::fprintf(stderr, "quorvel-pos: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "quorvel-pos: unknown error\n");
        return 1;
    }
    window->mainloop();
    // The window is closed: end at once. A sync run still on its worker thread is
    // abandoned with the process, and nothing it could touch is torn down before that.
    std::fflush(nullptr);
    _exit(0);
}
