#pragma once
// The program's main window: a dark header (shop name, sync status, "Printer Settings",
// "Sync Now") over the tabs "Sales", "Inventory" and "Sales History".
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/api/sync.h"
#include "app/ui/inventory_screen.h"
#include "app/ui/pos_screen.h"
#include "app/ui/sales_history_screen.h"
#include "app/ui/tk/tk.h"

namespace app::ui {

class AppWindow : public tk::Widget {
public:
    // Starts Tk when needed and builds the whole window on the root window "."; it shows
    // when the event loop first runs. Anything that fails here leaves the constructor.
    AppWindow();
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // Runs the event loop until the window is closed.
    void mainloop();

    // Photo images of the PNG icons; set only when every PNG file loaded.
    std::optional<std::vector<std::string>> _icon_images;
    tk::OwnedWidget container;
    tk::Var sync_status_var;
    tk::Widget sync_button;
    bool _sync_in_progress = false;
    tk::Widget body;
    // The three screens, each a frame added to the notebook as its tab.
    std::unique_ptr<PosScreen> pos_screen;
    std::unique_ptr<InventoryScreen> inventory_screen;
    std::unique_ptr<SalesHistoryScreen> sales_history_screen;

    // The ICO icon, then the PNG icon set (also the default of later top-level windows).
    // Each kind fails on its own, silently.
    void _set_icons(const std::filesystem::path& ico_path, const std::vector<std::filesystem::path>& png_paths);
    void _clear();
    void _build_main_app();
    void _show_notebook();
    void _open_printer_settings();
    // The sync driver. One run at a time, each on a new worker thread that touches no Tk
    // object and hands its result back through tk::post. A run started by the timer
    // (silent) shows only its success.
    //
    // Arms _auto_sync_tick AUTO_SYNC_INTERVAL_SECONDS from now.
    void _start_auto_sync();
    // Starts a silent run (none if one is active) and arms the next tick.
    void _auto_sync_tick();
    // Starts a run unless one is active; returns at once.
    void _sync_now(bool silent = false);
    // Ends a run on the UI thread: flag, button, status text, and after a success the
    // lists that pulled rows may have changed.
    void _handle_sync_result(const api::sync::SyncResult& result, bool silent = false);

    // The pending automatic tick and when it is due.
    tk::Timer _auto_sync_timer;
    std::chrono::steady_clock::time_point _auto_sync_due;
    // What a worker runs, and how its thread is started. Tests put in runs that fail in
    // ways the real parts cannot be made to (a thread the system refuses).
    std::function<api::sync::SyncResult()> _run_sync = api::sync::sync_now;
    std::function<void(std::function<void()>)> _start_worker = [](std::function<void()> body) {
        std::thread(std::move(body)).detach();
    };
};

}  // namespace app::ui
