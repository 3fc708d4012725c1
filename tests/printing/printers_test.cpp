// Printer choice: the spooler's list and default, the stored choice, the virtual
// document printer test, and a PC where the spooler library cannot be loaded.
#include <gtest/gtest.h>

#include "app/db/database.h"
#include "app/printing/printers.h"
#include "app/printing/spooler.h"
#include "tests/support/data_dir.h"
#include "tests/support/recording_spooler.h"

namespace {

using namespace app::printing;

// The cases show a marker is found inside a longer name with text around it, and ASCII case is
// ignored, while blanks between its letters or full-width look-alike letters stop the match; the
// empty name is never virtual.
TEST(VirtualDocumentPrinter, NameTellsItApart) {
    struct Case {
        std::string name;
        bool is_virtual;
    };
    const Case cases[] = {
        {"Microsoft Print to PDF", true},
        {"MICROSOFT PRINT TO PDF", true},
        {"Microsoft XPS Document Writer", true},
        {"Fax", true},
        {"Send To OneNote 2016", true},
        {"Receipt-PDFWriter 2", true},
        {"\u00C9pson FAX-\u09A6", true},
        {"POS-80 Thermal", false},
        {"", false},
        {"P D F", false},
        {"Microsoft Print to \uFF30\uFF24\uFF26", false},  // full-width letters are other letters
    };
    // Streaming the name after the check makes a failed expectation name the case that broke.
    for (const auto& c : cases) EXPECT_EQ(is_virtual_document_printer(c.name), c.is_virtual) << c.name;
}

class ConfiguredPrinter : public testsupport::DataDirTest {};

// The stored name is kept byte for byte, outer blanks included; the empty string is stored as
// itself but read back as no printer.
TEST_F(ConfiguredPrinter, StoredExactlyAndEmptyMeansNone) {
    EXPECT_EQ(get_configured_printer(), std::nullopt);
    set_configured_printer("  POS-80 ");
    EXPECT_EQ(get_configured_printer(), "  POS-80 ");
    set_configured_printer("");
    // The row really holds the empty string; only get_configured_printer turns it into no printer.
    EXPECT_EQ(app::db::get_config("receipt_printer_name"), "");
    EXPECT_EQ(get_configured_printer(), std::nullopt);
    set_configured_printer(std::nullopt);
    // The row stays, with a null value.
    EXPECT_EQ(app::db::get_config("receipt_printer_name", "missing"), std::nullopt);
    EXPECT_EQ(get_configured_printer(), std::nullopt);
    set_configured_printer("Microsoft Print to PDF");
    EXPECT_EQ(get_configured_printer(), "Microsoft Print to PDF");
}

TEST(PrinterList, ComesFromTheSpoolerInItsOrder) {
    auto spooler = std::make_shared<testsupport::RecordingSpooler>();
    // The duplicate and the unsorted order must come back unchanged, so the list is passed through
    // without sorting or removing repeats.
    spooler->printers = {"Zebra", "Alpha", "Zebra", "mid"};
    spooler->default_printer = "Alpha";
    testsupport::ScopedSpooler installed(spooler);
    EXPECT_TRUE(printing_available());
    EXPECT_EQ(list_printer_names(), (std::vector<std::string>{"Zebra", "Alpha", "Zebra", "mid"}));
    EXPECT_EQ(get_default_printer_name(), "Alpha");
    // Clearing the default after installing shows that the default is asked of the spooler at each
    // call, not kept from an earlier call.
    spooler->default_printer.reset();
    EXPECT_EQ(get_default_printer_name(), std::nullopt);
}

TEST(PrinterList, SpoolerErrorsAreSwallowed) {
    auto spooler = std::make_shared<testsupport::RecordingSpooler>();
    spooler->printers = {"Receipt"};
    spooler->default_printer = "Receipt";
    // Both spooler calls fail with an error; the public functions turn this into an empty list and
    // no default instead of throwing.
    spooler->fail("enum_printers", 1722, "The RPC server is unavailable.");
    spooler->fail("get_default_printer", 1722, "The RPC server is unavailable.");
    testsupport::ScopedSpooler installed(spooler);
    EXPECT_EQ(list_printer_names(), std::vector<std::string>{});
    EXPECT_EQ(get_default_printer_name(), std::nullopt);
}

TEST(PrinterList, WithoutTheSpoolerLibrary) {
    EXPECT_EQ(spooler_library_name(), "libcups.so.2");
    EXPECT_EQ(_printing_unavailable_text(), "Printing support is not installed (libcups.so.2).");
    // With a library name given, loading fails and the unavailable text names that library, as the
    // last expectation shows.
    testsupport::ScopedMissingSpoolerLibrary missing("libcups-gone.so.2");
    EXPECT_FALSE(printing_available());
    EXPECT_EQ(load_spooler(), nullptr);
    EXPECT_EQ(list_printer_names(), std::vector<std::string>{});
    EXPECT_EQ(get_default_printer_name(), std::nullopt);
    EXPECT_EQ(_printing_unavailable_text(), "Printing support is not installed (libcups-gone.so.2).");
}

TEST(PrinterList, LibraryIsTriedAgainAtEveryCall) {
    {
        // After this scope ends the library loads again, so a failed load is not remembered
        // between calls.
        testsupport::ScopedMissingSpoolerLibrary missing;
        EXPECT_FALSE(printing_available());
    }
    // Loading needs no scheduler: the library alone makes printing available.
    EXPECT_TRUE(printing_available());
}

}  // namespace
