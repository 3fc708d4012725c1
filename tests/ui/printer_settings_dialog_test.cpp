// The printer settings dialog over a private cupsd with a raw capture queue and a queue
// whose name marks a virtual document printer; without the CUPS library; and, for a
// listing order CUPS never gives, over the recording spooler.
#include "app/ui/printer_settings_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "app/printing/printers.h"
#include "tests/printing/pdf_test_util.h"
#include "tests/printing/receipts.h"
#include "tests/support/recording_spooler.h"
#include "tests/ui/back_office_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace tk = app::ui::tk;
namespace pr = app::printing;
using app::ui::PrinterSettingsDialog;
using Strings = std::vector<std::string>;

const char* const HINT =
    "This isn't a thermal printer \u2014 the receipt will be saved as a PDF named after the invoice number instead "
    "of printing directly.";
// Text of the note that fills grid row 2 when the spooler lists no printers and no hint is
// showing.
const char* const NO_PRINTERS = "No printers found \u2014 check that a printer is installed in CUPS.";

// lock() turns the weak handle from open into shared ownership for the test. tk::update runs the
// pending idle work, so geometry, mapping and the grab are settled before any winfo query.
std::shared_ptr<PrinterSettingsDialog> open_dialog() {
    auto dialog = PrinterSettingsDialog::open(tk::root()).lock();
    tk::update();
    return dialog;
}

// The stored choice as the config store holds it: a missing row reads "(no row)".
std::optional<std::string> stored_choice() { return app::db::get_config("receipt_printer_name", "(no row)"); }

// winfo ismapped is true only when the widget and every ancestor are mapped, so a label that has
// been taken out of the grid reads false.
bool shown(const tk::Widget& w) { return tk::call("winfo", "ismapped", w).to_bool(); }

// Adds nothing of its own; every helper used below comes from BackOfficeTest.
class PrinterSettingsTest : public testsupport::BackOfficeTest {};

TEST_F(PrinterSettingsTest, WithoutTheCupsLibraryOnlyTheNoteIsShown) {
    // Makes this library name fail to load for the scope of the test. The note quotes the same
    // name, so the two strings must match.
    testsupport::ScopedMissingSpoolerLibrary missing("libcups-gone.so.2");
    auto dialog = open_dialog();
    tk::Widget window = dialog->_window;
    EXPECT_EQ(tk::call("wm", "title", window).str(), "Printer Settings");
    EXPECT_EQ(tk::call("winfo", "width", window).to_int(), 380);
    EXPECT_EQ(tk::call("winfo", "height", window).to_int(), 220);
    EXPECT_EQ(tk::call("wm", "minsize", window).strings(), (Strings{"320", "200"}));
    // A transient of "." ties the dialog to the root window. A current grab equal to the dialog's
    // path shows that the dialog is modal.
    EXPECT_EQ(tk::call("wm", "transient", window).str(), ".");
    EXPECT_EQ(tk::call("grab", "current").str(), window.path());

    tk::Widget form = form_frame(window);
    // Without the library the form holds only the note: no list, no buttons, and the combo handle
    // is never created.
    ASSERT_EQ(form.children().size(), 1u);
    tk::Widget note = form.children()[0];
    EXPECT_EQ(text_of(note), "Printing support is not installed (libcups-gone.so.2).");
    EXPECT_EQ(option(note, "-style"), "Muted.TLabel");
    EXPECT_EQ(option(note, "-wraplength"), "320");
    EXPECT_EQ(placement(note, "-sticky"), "w");
    EXPECT_TRUE(of_class(window, "TButton").empty());
    EXPECT_TRUE(dialog->combo.is_null());
}

TEST_F(PrinterSettingsTest, PrintersAreListedInTheSpoolersOrderAndTheStoredOneIsChosen) {
    auto spooler = std::make_shared<testsupport::RecordingSpooler>();
    // A listing with duplicates and case variants, which CUPS never gives. The dialog must show it
    // exactly as given, with no removal of duplicates and no sorting.
    spooler->printers = {"Zeta Thermal", "Alpha PDF Writer", "Zeta Thermal", "zeta thermal"};
    testsupport::ScopedSpooler installed(spooler);
    struct Case {
        std::optional<std::string> stored;
        long long position;
        const char* hint;
    };
    // An exact match takes the first of the duplicates (0, not 2). "zeta thermal" matches only its
    // lowercase twin at 3, so matching is case-sensitive. A leading space matches nothing and,
    // like no stored value, falls back to position 0. Only "Alpha PDF Writer" brings up the hint.
    for (const Case& c : {Case{"Zeta Thermal", 0, ""}, Case{"zeta thermal", 3, ""}, Case{"Alpha PDF Writer", 1, HINT},
                          Case{" Zeta Thermal", 0, ""}, Case{std::nullopt, 0, ""}}) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        pr::set_configured_printer(c.stored);
        auto dialog = open_dialog();
        EXPECT_EQ(dialog->combo.cget("-values").strings(), spooler->printers);
        EXPECT_EQ(option(dialog->combo, "-state"), "readonly");
        EXPECT_EQ(dialog->combo.call("current").to_int(), c.position);
        EXPECT_EQ(dialog->printer_var.get(), spooler->printers[static_cast<std::size_t>(c.position)]);
        EXPECT_EQ(text_of(dialog->hint_label), c.hint);
        // Each case closes its dialog before the next one opens, so only one dialog and one grab
        // exist at a time.
        dialog->_window.destroy();
        update();
    }
}

TEST_F(PrinterSettingsTest, APrinterNameOfAnyLengthAndItsErrorKeepTheDialogOnTheScreen) {
    auto spooler = std::make_shared<testsupport::RecordingSpooler>();
    testsupport::ScopedSpooler installed(spooler);
    // Each name from long_texts is listed ahead of "POS-80" and nothing is stored, so the long
    // name is the one chosen by default.
    for (const std::string& name : testsupport::long_texts()) {
        SCOPED_TRACE(name.substr(0, 24));
        spooler->printers = {name, "POS-80"};
        pr::set_configured_printer(std::nullopt);
        auto dialog = open_dialog();
        EXPECT_TRUE(dialog->printer_var.get() == name);
        EXPECT_TRUE(within_screen(dialog->_window));
        EXPECT_TRUE(within_screen(form_frame(dialog->_window)));
        // The list drops down as wide as the box.
        click(dialog->combo);
        // Asks Tk for the path of the combobox's popdown toplevel. The click before this posts it,
        // so it can be checked for being mapped.
        const tk::Widget list(tk::call("ttk::combobox::PopdownWindow", dialog->combo).str());
        EXPECT_TRUE(shown(list));
        EXPECT_TRUE(within_screen(list));
        // The long name must not widen the dropdown beyond the box.
        EXPECT_LE(tk::call("winfo", "width", list).to_int(), tk::call("winfo", "width", dialog->combo).to_int());
        // The listbox inside the popdown, at .f.l, takes the Escape that unposts it.
        press_key(tk::Widget(list.path() + ".f.l"), "Escape");
        EXPECT_FALSE(shown(list));
        // The name is in the spooler's listing, so the recording spooler accepts the job.
        click(button(dialog->_window, "Test Print"));
        EXPECT_EQ(text_of(dialog->status_label), "Test print sent.");
        click(button(dialog->_window, "Save"));
        EXPECT_TRUE(stored_choice() == name);
        dialog->_window.destroy();
        update();

        // Gone from the spooler's list: the stored name stays in the box, and the error of a
        // test print, which quotes it, is cut to keep the dialog's form on the screen.
        spooler->printers = {};
        dialog = open_dialog();
        EXPECT_TRUE(text_of(dialog->combo) == name);
        click(button(dialog->_window, "Test Print"));
        const std::string status = text_of(dialog->status_label);
        // rfind(..., 0) == 0 is a prefix test. Only the first nine characters of the name are
        // expected before the cut, while the tail must still end with the spooler's reason. The
        // ellipsis checked below marks where the text was cut.
        EXPECT_EQ(status.rfind("Print failed: Device not found (Unable to start a print job for the printer " +
                                   name.substr(0, 9),
                               0),
                  0u)
            << status.substr(0, 100);
        EXPECT_TRUE(status.ends_with(":\nIncorrect printer name)")) << status.substr(status.size() - 100);
        EXPECT_NE(status.find("\u2026"), std::string::npos);
        EXPECT_TRUE(within_screen(form_frame(dialog->_window)));
        EXPECT_TRUE(stored_choice() == name);
        dialog->_window.destroy();
        update();
    }
}

// WithCups runs a private cupsd for each test, and cups() is how the test drives it: adding
// queues, reading captures and counting jobs.
class PrinterSettingsOnCups : public testsupport::WithCups<testsupport::BackOfficeTest> {
protected:
    void add_both_queues() {
        cups().add_raw_queue("Counter_Thermal");
        cups().add_raw_queue("Office_PDF");
        // Checks that CUPS lists the two queues in this order before any test relies on positions.
        ASSERT_EQ(pr::list_printer_names(), (Strings{"Counter_Thermal", "Office_PDF"}));
    }
    // Gives a name's position in the combo's -values. A name that is not listed gives the list's
    // size, not -1.
    static int index_of(const PrinterSettingsDialog& d, const std::string& name) {
        Strings values = d.combo.cget("-values").strings();
        return static_cast<int>(std::find(values.begin(), values.end(), name) - values.begin());
    }
};

// The form's grid: row 0 is the caption, row 1 the combo, row 2 the hint or the note, row 3 the
// button frame and row 4 the status.
TEST_F(PrinterSettingsOnCups, TheGridHoldsTheListTheHintTheButtonsAndTheStatus) {
    add_both_queues();
    auto dialog = open_dialog();
    tk::Widget form = form_frame(dialog->_window);
    EXPECT_EQ(text_of(cell(form, 0)), "Choose a receipt printer");
    EXPECT_EQ(cell(form, 1), dialog->combo);
    EXPECT_EQ(placement(dialog->combo, "-sticky"), "ew");
    EXPECT_EQ(placement(dialog->combo, "-pady"), "4");
    // winfo manager returns "" for a widget that no geometry manager holds, so an empty hint takes
    // no space.
    EXPECT_EQ(tk::call("winfo", "manager", dialog->hint_label).str(), "") << "an empty hint is out of the grid";
    tk::Widget buttons = cell(form, 3);
    EXPECT_EQ(placement(buttons, "-pady"), "16 0");
    EXPECT_EQ(placement(buttons, "-sticky"), "ew");
    tk::Widget save = button(buttons, "Save");
    tk::Widget test = button(buttons, "Test Print");
    EXPECT_EQ(option(save, "-style"), "Brand.TButton");
    // An empty -style means the Test Print button keeps the default ttk style.
    EXPECT_EQ(option(test, "-style"), "");
    EXPECT_EQ(placement(test, "-padx"), "8 0");
    EXPECT_EQ(cell(form, 4), dialog->status_label);
    EXPECT_EQ(placement(dialog->status_label, "-pady"), "8 0");
    EXPECT_EQ(text_of(dialog->status_label), "");
    for (const tk::Widget& label : {dialog->hint_label, dialog->status_label}) {
        EXPECT_EQ(option(label, "-style"), "Muted.TLabel");
        EXPECT_EQ(option(label, "-wraplength"), "320");
    }
}

TEST_F(PrinterSettingsOnCups, WithNoPrintersAndNothingStoredSaveStoresNoneAndTestPrintAsksForOne) {
    auto dialog = open_dialog();
    EXPECT_TRUE(dialog->combo.cget("-values").strings().empty());
    EXPECT_EQ(text_of(dialog->combo), "");
    // With no hint to show, row 2 belongs to the no-printers note.
    tk::Widget note = cell(form_frame(dialog->_window), 2);
    EXPECT_EQ(text_of(note), NO_PRINTERS);
    EXPECT_EQ(placement(note, "-pady"), "4 0");
    EXPECT_TRUE(shown(note));
    EXPECT_FALSE(shown(dialog->hint_label));

    click(button(dialog->_window, "Save"));
    // Save writes a row whose value is null. That is why the getter returns nullopt here rather
    // than the "(no row)" default.
    EXPECT_EQ(stored_choice(), std::nullopt) << "a null value under the key";
    EXPECT_EQ(text_of(dialog->status_label), "Saved.");

    click(button(dialog->_window, "Test Print"));
    // The fixture records message boxes instead of showing them. An empty parent means the box was
    // raised without a -parent.
    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].icon, "warning");
    EXPECT_EQ(message_boxes()[0].title, "No printer");
    EXPECT_EQ(message_boxes()[0].message, "Choose a printer first.");
    EXPECT_TRUE(message_boxes()[0].parent.empty());
    // The warning leaves the status from the earlier Save in place, and no job reaches CUPS.
    EXPECT_EQ(text_of(dialog->status_label), "Saved.");
    EXPECT_EQ(cups().job_count(), 0);
}

TEST_F(PrinterSettingsOnCups, WithNoPrintersAStoredNameStaysAndIsUsed) {
    // No queue exists for this stored name. It still fills the box, and Test Print sends to it and
    // reports the CUPS failure.
    pr::set_configured_printer(std::string("Gone_Thermal"));
    auto dialog = open_dialog();
    EXPECT_EQ(text_of(dialog->combo), "Gone_Thermal");
    click(button(dialog->_window, "Test Print"));
    EXPECT_EQ(text_of(dialog->status_label).rfind("Print failed: ", 0), 0u) << text_of(dialog->status_label);
    click(button(dialog->_window, "Save"));
    EXPECT_EQ(stored_choice(), "Gone_Thermal");
    dialog->_window.destroy();
    update();

    // A virtual document printer needs no queue: its hint lies over the note, and the test
    // receipt becomes a PDF.
    pr::set_configured_printer(std::string("Office_PDF"));
    dialog = open_dialog();
    EXPECT_EQ(text_of(dialog->hint_label), HINT);
    EXPECT_TRUE(shown(dialog->hint_label));
    EXPECT_EQ(placement(dialog->hint_label, "-row"), "2");
    click(button(dialog->_window, "Test Print"));
    // Test receipts are saved under the data directory's receipts folder, with the test invoice
    // number as the file name.
    const fs::path pdf = data_dir() / "receipts" / "TEST-0001.pdf";
    EXPECT_EQ(text_of(dialog->status_label), "PDF saved: " + pdf.string());
    EXPECT_TRUE(fs::exists(pdf));
}

// A stored name that is absent from the listing falls back to the first listed queue in the box.
// The config is not rewritten until Save.
TEST_F(PrinterSettingsOnCups, AStoredNameMissingFromTheListGivesWayToTheFirstPrinter) {
    add_both_queues();
    pr::set_configured_printer(std::string("Old_Printer"));
    auto dialog = open_dialog();
    EXPECT_EQ(text_of(dialog->combo), "Counter_Thermal");
    EXPECT_EQ(stored_choice(), "Old_Printer") << "only Save stores";
    click(button(dialog->_window, "Save"));
    EXPECT_EQ(stored_choice(), "Counter_Thermal");
    EXPECT_EQ(text_of(dialog->status_label), "Saved.");
    EXPECT_TRUE(dialog->_window.exists()) << "the dialog stays open";
}

TEST_F(PrinterSettingsOnCups, PickingAVirtualDocumentPrinterShowsTheHintAtOnce) {
    add_both_queues();
    auto dialog = open_dialog();
    EXPECT_EQ(text_of(dialog->hint_label), "");
    // choose() fires the combobox's selection event, and the hint is expected to update from that
    // event alone.
    choose(dialog->combo, index_of(*dialog, "Office_PDF"));
    EXPECT_EQ(text_of(dialog->hint_label), HINT);
    EXPECT_TRUE(shown(dialog->hint_label));
    choose(dialog->combo, index_of(*dialog, "Counter_Thermal"));
    EXPECT_EQ(text_of(dialog->hint_label), "");
    EXPECT_FALSE(shown(dialog->hint_label));
}

TEST_F(PrinterSettingsOnCups, TestPrintToTheRawQueueDeliversTheTestReceiptAndStoresNothing) {
    add_both_queues();
    // The stored choice differs from the queue that gets tested. The check after the window closes
    // shows that Test Print never saves the selection.
    pr::set_configured_printer(std::string("Office_PDF"));
    auto dialog = open_dialog();
    choose(dialog->combo, index_of(*dialog, "Counter_Thermal"));
    click(button(dialog->_window, "Test Print"));
    EXPECT_EQ(text_of(dialog->status_label), "Test print sent.");
    std::string printed = cups().wait_for_capture("Counter_Thermal");
    EXPECT_EQ(printed, receipts::test_receipt_bytes());
    // The test receipt's line must print the quantity as the integer 1, not as 1.0.
    EXPECT_NE(printed.find("1 x Tk 10.00"), std::string::npos) << "the quantity is the integer 1";
    // Waits for the job to finish so that job_count reflects the completed job.
    EXPECT_TRUE(cups().wait_until_idle());
    EXPECT_EQ(cups().job_count(), 1);
    dialog->_window.destroy();
    update();
    EXPECT_EQ(stored_choice(), "Office_PDF");
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(PrinterSettingsOnCups, TestPrintToThePdfQueueSavesTheTestReceiptAsAPdf) {
    add_both_queues();
    app::db::set_config("shop_name", "Rahim Store");
    auto dialog = open_dialog();
    choose(dialog->combo, index_of(*dialog, "Office_PDF"));
    click(button(dialog->_window, "Test Print"));
    const fs::path pdf = data_dir() / "receipts" / "TEST-0001.pdf";
    EXPECT_EQ(text_of(dialog->status_label), "PDF saved: " + pdf.string());
    // opened_ records the paths the app asked to open, so the saved PDF is expected to be opened
    // once.
    EXPECT_EQ(opened_, (Strings{pdf.string()}));
    EXPECT_EQ(cups().job_count(), 0) << "the virtual printer itself is not contacted";
    // A zero exit status from pdfinfo shows the saved file parses as a PDF.
    auto text = pdftest::run("pdfinfo " + pdftest::quoted(pdf));
    EXPECT_EQ(text.status, 0) << text.text;
    // Neither choosing a printer nor Test Print writes the key, so no row exists.
    EXPECT_EQ(stored_choice(), "(no row)");
}

}  // namespace
