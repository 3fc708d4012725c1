/*
 * Builds the printer dialog and keeps its choice in printer_var. Picks in the combobox update the
 * hint, Save stores the choice, and Test Print prints a fixed receipt on it. open creates the
 * object and hands it to its own window, which keeps it alive, and the constructor builds
 * everything at once. When printing is unavailable only a note is built, so the combobox, the
 * labels and the buttons never exist and none of their handlers can run.
 */
#include "app/ui/printer_settings_dialog.h"

#include <algorithm>
#include <vector>

#include "app/db/database.h"
#include "app/printing/printers.h"
#include "app/printing/receipt_requests.h"
#include "app/ui/scrollable.h"

namespace app::ui {

namespace pr = printing;

namespace {

// An error text from the spooler, which may quote a printer's name, wraps to at most these.
constexpr int STATUS_LINES = 6;

}  // namespace

std::weak_ptr<PrinterSettingsDialog> PrinterSettingsDialog::open(const tk::Widget& parent) {
    // Key is private to the class, so open is the only way to construct one.
    auto dialog = std::make_shared<PrinterSettingsDialog>(Key{}, parent);
    // From here the window keeps the dialog alive; the caller holds only the weak pointer.
    dialog->_window.own(dialog);
    return dialog;
}

PrinterSettingsDialog::PrinterSettingsDialog(Key, const tk::Widget& parent)
    : _window(tk::dialog_window(parent, "Printer Settings", "380x220")) {
    _build();
}

void PrinterSettingsDialog::_build() {
    tk::call("wm", "minsize", _window, 320, 200);
    auto form = scrollable_form(_window);

    if (!pr::printing_available()) {
        tk::Label(form, {{"-text", pr::_printing_unavailable_text()}, {"-style", "Muted.TLabel"}, {"-wraplength", 320}})
            .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
        // The note is all the dialog shows; the members built below keep their default state.
        return;
    }

    // Read once: a printer added while the dialog is open shows at the next opening.
    std::vector<std::string> printers = pr::list_printer_names();
    std::optional<std::string> current = pr::get_configured_printer();

    tk::Label(form, {{"-text", "Choose a receipt printer"}}).grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
    // Set before the combobox exists, so with an empty list a stored printer the spooler no longer
    // lists still shows by name.
    printer_var.set(current.value_or(""));
    combo = tk::Combobox(form, {{"-textvariable", printer_var}, {"-values", tk::list(printers)}, {"-state", "readonly"}});
    combo.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", 4}});
    // Only the user's picks arrive through this binding; the preselection at the end calls
    // _update_hint itself.
    combo.bind("<<ComboboxSelected>>", [this] { _update_hint(); });

    if (printers.empty()) {
        tk::Label(form, {{"-text", "No printers found \u2014 check that a printer is installed in CUPS."},
                         {"-style", "Muted.TLabel"},
                         {"-wraplength", 320}})
            .grid({{"-row", 2}, {"-column", 0}, {"-sticky", "w"}, {"-pady", {4, 0}}});
    }
    hint_label = tk::Label(form, {{"-text", ""}, {"-style", "Muted.TLabel"}, {"-wraplength", 320}});
    hint_label.grid({{"-row", 2}, {"-column", 0}, {"-sticky", "w"}, {"-pady", {4, 0}}});

    auto button_row = tk::Frame(form);
    button_row.grid({{"-row", 3}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", {16, 0}}});
    tk::Button(button_row, {{"-text", "Save"}, {"-style", "Brand.TButton"}, {"-command", [this] { _save(); }}})
        .pack({{"-side", "left"}});
    tk::Button(button_row, {{"-text", "Test Print"}, {"-command", [this] { _test_print(); }}})
        .pack({{"-side", "left"}, {"-padx", {8, 0}}});

    // Receives "Saved." or the Test Print outcome; each new text replaces the last.
    status_label = tk::Label(form, {{"-text", ""}, {"-style", "Muted.TLabel"}, {"-wraplength", 320}});
    status_label.grid({{"-row", 4}, {"-column", 0}, {"-sticky", "w"}, {"-pady", {8, 0}}});

    // The stored printer when the list has it; else the first one listed; with no list
    // the stored name stays in the box as it is.
    auto found = current ? std::find(printers.begin(), printers.end(), *current) : printers.end();
    if (found != printers.end()) {
        // Example: with the list {"A", "B"}, a stored "B" selects index 1; a stored "C" falls to
        // index 0, so Save would then store "A".
        combo.call("current", static_cast<long long>(found - printers.begin()));
    } else if (!printers.empty()) {
        combo.call("current", 0);
    }
    // Sets the hint for the printer shown now, before any pick has been made.
    _update_hint();
}

std::optional<std::string> PrinterSettingsDialog::_selected_printer() const {
    std::string name = printer_var.get();
    if (name.empty()) return std::nullopt;
    return name;
}

void PrinterSettingsDialog::_update_hint() {
    std::optional<std::string> name = _selected_printer();
    if (name && pr::is_virtual_document_printer(*name)) {
        hint_label.configure({{"-text",
                               "This isn't a thermal printer \u2014 the receipt will be saved as a PDF named after the "
                               "invoice number instead of printing directly."}});
        // grid with no options restores the placement that grid remove remembered: row 2, column
        // 0.
        tk::call("grid", hint_label);
    } else {
        hint_label.configure({{"-text", ""}});
        // The hint shares its row with the no-printers note and lies over it: even empty
        // it would hide the note's first letters, so it leaves the grid until it has text.
        tk::call("grid", "remove", hint_label);
    }
}

void PrinterSettingsDialog::_save() {
    // Stores exactly what the box shows, and none when it is empty; nothing asks for confirmation.
    pr::set_configured_printer(_selected_printer());
    status_label.configure({{"-text", "Saved."}});
}

pr::ReceiptPayload PrinterSettingsDialog::_test_receipt(const std::string& shop_name) {
    // The figures agree: one unit at 10 gives a subtotal and total of 10, and paying 10 leaves 0
    // due.
    return pr::ReceiptPayload{
        .shop_name = shop_name,
        .invoice_no = "TEST-0001",
        .sold_at = "2026-01-01T00:00",
        .items = {{db::Value("Test Product"), db::Value(1), db::Value(10), db::Value(10)}},
        .subtotal = db::Value(10),
        .discount = db::Value(0),
        .total = db::Value(10),
        .paid_amount = db::Value(10),
        .due_amount = db::Value(0),
        .payment_method = "cash",
        .customer_name = std::nullopt,
    };
}

void PrinterSettingsDialog::_test_print() {
    std::optional<std::string> printer_name = _selected_printer();
    if (!printer_name) {
        tk::show_warning("No printer", "Choose a printer first.");
        return;
    }
    std::string shop_name = db::get_config("shop_name", "Quorvel POS").value_or("");
    // The picked name is passed directly, so a printer can be tested before it is saved.
    pr::PrintResult result = pr::print_receipt(_test_receipt(shop_name), printer_name);
    std::string status;
    // A saved path means the receipt went to a file, not to a printer queue.
    if (result.ok && result.saved_path) {
        status = "PDF saved: " + *result.saved_path;
    } else if (result.ok) {
        status = "Test print sent.";
    } else {
        status = result.error.value_or("");
    }
    // Wraps the text to the label's width within STATUS_LINES lines.
    tk::fit_wrapped_text(status_label, status, STATUS_LINES);
}

}  // namespace app::ui
