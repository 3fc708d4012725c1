#pragma once
// The program's main window: a dark header (shop name, sync status, "Printer Settings",
// "Sync Now") over the tabs "Sales", "Inventory" and "Sales History".
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // The sync driver: arms the automatic sync and starts runs from the button and timer.
    void _start_auto_sync();
    void _sync_now(bool silent = false);
};

}  // namespace app::ui
