#pragma once
// The modal "Printer Settings" dialog: the receipt printer picked among the CUPS queues of
// this PC, stored as the configured receipt printer, and a fixed test receipt printed on
// the printer picked. Without the CUPS client library it shows only a note.
#include <memory>
#include <optional>
#include <string>

#include "app/printing/records.h"
#include "app/ui/tk/tk.h"

namespace app::ui {

class PrinterSettingsDialog {
    struct Key {
        explicit Key() = default;
    };

public:
    // Opens the dialog over parent and returns at once; it hands nothing back and lives
    // until the user closes it. The pointer only looks at it.
    static std::weak_ptr<PrinterSettingsDialog> open(const tk::Widget& parent);
    PrinterSettingsDialog(Key, const tk::Widget& parent);

    // The receipt "Test Print" sends: one integer item, no customer, nothing due.
    static printing::ReceiptPayload _test_receipt(const std::string& shop_name);

    tk::OwnedWidget _window;
    // Made only when printing is available.
    tk::Var printer_var;
    tk::Widget combo;
    tk::Widget hint_label;
    tk::Widget status_label;

    void _build();
    // The picked printer's name; none when nothing is picked.
    std::optional<std::string> _selected_printer() const;
    // Shows the PDF hint while a virtual document printer is picked.
    void _update_hint();
    // Stores the picked printer (none when nothing is picked).
    void _save();
    // Prints the test receipt on the picked printer, stored or not, and shows the outcome.
    void _test_print();
};

}  // namespace app::ui
