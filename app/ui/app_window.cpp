#include "app/ui/app_window.h"

#include <exception>

#include "app/config.h"
#include "app/db/database.h"
#include "app/ui/printer_settings_dialog.h"
#include "app/ui/styles.h"

namespace app::ui {

AppWindow::AppWindow() : tk::Widget(tk::root()) {
    tk::call("wm", "title", *this, "Quorvel POS");
    tk::call("wm", "geometry", *this, "1100x700");
    tk::call("wm", "minsize", *this, 900, 600);
    _set_icons(config::ICON_PATH, config::ICON_PNG_PATHS);
    apply_theme(*this);
    container = tk::OwnedWidget(tk::Frame(*this));
    container.pack({{"-fill", "both"}, {"-expand", true}});
    _build_main_app();
}

AppWindow::~AppWindow() {
    try {
        container.destroy();
        for (const std::string& image : _icon_images.value_or(std::vector<std::string>{})) {
            tk::call("image", "delete", image);
        }
    } catch (...) {
        // Tk has gone already: nothing left to take down.
    }
}

void AppWindow::mainloop() { tk::mainloop(); }

void AppWindow::_set_icons(const std::filesystem::path& ico_path,
                           const std::vector<std::filesystem::path>& png_paths) {
    // X11 knows no ICO icons, so there this always fails; Windows' window managers use it.
    try {
        tk::call("wm", "iconbitmap", *this, ico_path.string());
    } catch (const std::exception&) {
    }
    std::vector<std::string> images;
    try {
        for (const auto& path : png_paths) {
            images.push_back(tk::call("image", "create", "photo", "-file", path.string()).str());
        }
        std::vector<tk::Obj> words{"wm", "iconphoto", *this, "-default"};
        words.insert(words.end(), images.begin(), images.end());
        tk::eval(words);
        _icon_images = std::move(images);
    } catch (const std::exception&) {
        for (const std::string& image : images) {
            try {
                tk::call("image", "delete", image);
            } catch (const std::exception&) {
            }
        }
    }
}

void AppWindow::_clear() {
    for (const tk::Widget& child : container.children()) child.destroy();
}

void AppWindow::_build_main_app() {
    _clear();
    container.columnconfigure(0, {{"-weight", 1}});
    container.rowconfigure(2, {{"-weight", 1}});

    auto header = tk::Frame(container, {{"-style", "Header.TFrame"}, {"-padding", {16, 10}}});
    header.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
    // The shop name and the status share the width the buttons leave, each cut at the
    // edge of its half: either may be of any length (a name typed in the settings, an
    // error text sent by the server) and must not push the buttons out of the window.
    header.columnconfigure(0, {{"-weight", 1}});
    header.columnconfigure(1, {{"-weight", 1}});

    // The program's first use of the database: it opens (and if need be creates) the data
    // directory, the file and the schema before any screen reads from it.
    std::string shop_name = db::get_config("shop_name", "Quorvel POS").value_or("");
    clipped_label(header, {{"-text", shop_name}, {"-style", "Header.TLabel"}})
        .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}, {"-padx", {0, 12}}});
    sync_status_var.set("");
    // Right-aligned in its half, so a short status sits against the buttons.
    clipped_label(header, {{"-textvariable", sync_status_var},
                           {"-style", "Header.TLabel"},
                           {"-font", tk::font(FONT_FAMILY, 9)},
                           {"-anchor", "e"}})
        .grid({{"-row", 0}, {"-column", 1}, {"-sticky", "ew"}, {"-padx", {0, 12}}});
    tk::Button(header, {{"-text", "Printer Settings"}, {"-command", [this] { _open_printer_settings(); }}})
        .grid({{"-row", 0}, {"-column", 2}, {"-padx", {0, 8}}});
    sync_button = tk::Button(header, {{"-text", "Sync Now"}, {"-command", [this] { _sync_now(); }}});
    sync_button.grid({{"-row", 0}, {"-column", 3}});

    _sync_in_progress = false;

    body = tk::Frame(container);
    body.grid({{"-row", 2}, {"-column", 0}, {"-sticky", "nsew"}});
    body.columnconfigure(0, {{"-weight", 1}});
    body.rowconfigure(0, {{"-weight", 1}});

    _show_notebook();
    _start_auto_sync();
}

void AppWindow::_show_notebook() {
    for (const tk::Widget& child : body.children()) child.destroy();
    auto notebook = tk::Notebook(body);
    notebook.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});

    // Each screen is built (and loads its data) before the next one is made.
    pos_screen = std::make_unique<PosScreen>(notebook);
    notebook.call("add", *pos_screen, "-text", "Sales");
    inventory_screen = std::make_unique<InventoryScreen>(notebook);
    notebook.call("add", *inventory_screen, "-text", "Inventory");
    sales_history_screen = std::make_unique<SalesHistoryScreen>(notebook);
    notebook.call("add", *sales_history_screen, "-text", "Sales History");

    // The screen that comes into view refreshes; nothing else runs on a tab change.
    notebook.bind("<<NotebookTabChanged>>", [this, notebook] {
        tk::Widget current(notebook.call("select").str());
        if (inventory_screen && current == *inventory_screen) {
            inventory_screen->_refresh();
        } else if (sales_history_screen && current == *sales_history_screen) {
            sales_history_screen->_refresh();
        } else if (pos_screen && current == *pos_screen) {
            // The focus goes to the barcode entry, so that a scan goes straight into it.
            pos_screen->_reload_customers();
            pos_screen->_barcode_entry.focus();
        }
    });
}

void AppWindow::_open_printer_settings() { PrinterSettingsDialog::open(*this); }

void AppWindow::_start_auto_sync() {
    const int delay_ms = config::AUTO_SYNC_INTERVAL_SECONDS * 1000;
    _auto_sync_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
    // Owned by the container: a window taken down takes its timer with it.
    _auto_sync_timer = tk::after(delay_ms, [this] { _auto_sync_tick(); }, container);
}

void AppWindow::_auto_sync_tick() {
    // The next tick comes one interval after this one, whatever this one's run does.
    try {
        _sync_now(true);
    } catch (...) {
        _start_auto_sync();
        throw;
    }
    _start_auto_sync();
}

void AppWindow::_sync_now(bool silent) {
    if (_sync_in_progress) return;
    _sync_in_progress = true;
    sync_button.configure({{"-state", "disabled"}});
    if (!silent) sync_status_var.set("Syncing...");

    // The worker holds plain data only: the run, the flag, and the path of the container,
    // whose destruction (the window closed) drops the result instead of delivering it.
    const tk::Widget owner = container;
    auto run = _run_sync;
    try {
        _start_worker([this, owner, run, silent] {
            api::sync::SyncResult result;
            try {
                result = run();
            } catch (...) {
                result = api::sync::SyncResult{};  // failed, without a text of its own
            }
            try {
                tk::post(owner, [this, result = std::move(result), silent] { _handle_sync_result(result, silent); });
            } catch (...) {
                // Out of memory while handing back: the process has bigger trouble.
            }
        });
    } catch (const std::exception&) {
        // The system refused a new thread: the run never started, so it ends here.
        _handle_sync_result(api::sync::SyncResult{}, silent);
    }
}

void AppWindow::_handle_sync_result(const api::sync::SyncResult& result, bool silent) {
    _sync_in_progress = false;
    sync_button.configure({{"-state", "normal"}});
    if (result.ok) {
        sync_status_var.set("Last synced: just now");
        if (inventory_screen) inventory_screen->_refresh();
        // Pulled customers show at once; the customer chosen for the sale being rung up
        // stays chosen while it exists, so a credit sale keeps its customer.
        if (pos_screen) pos_screen->_reload_customers(pos_screen->_selected_customer_id());
    } else if (!silent) {
        sync_status_var.set(result.error && !result.error->empty() ? *result.error : "Sync failed");
    }
}

}  // namespace app::ui
