// The "New Customer" dialog over a real database, typed into and saved as a cashier does.
#include "app/ui/customer_form.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/db/database.h"
#include "app/db/repositories/customers.h"
#include "app/ui/scrollable.h"
#include "tests/ui/counter_fixture.h"

namespace {

namespace tk = app::ui::tk;
namespace customers = app::db::repositories::customers;
using app::ui::CustomerFormDialog;
using Strings = std::vector<std::string>;

// Fixture for the "New Customer" dialog. Each open_form call builds a new opener frame, and every
// id the dialog hands back is appended to saved in the order it arrives.
class CustomerFormTest : public testsupport::CounterTest {
protected:
    // Opens the form over a frame of the main window, as the counter screen does.
    std::shared_ptr<CustomerFormDialog> open_form() {
        // The frame is made afresh on each call, and the dialog is opened over it; the first test
        // checks that the dialog window's parent is this frame's path.
        opener = tk::Frame(root());
        opener.pack();
        // open gives back a weak pointer, and the lock here is what keeps the dialog alive for the
        // test. ClosingTheWindowStoresNothing checks that the dialog is gone once this pointer is
        // released and its window destroyed.
        auto dialog = CustomerFormDialog::open(opener, [this](const std::string& id) { saved.push_back(id); }).lock();
        // Lets the window map, take its size, grab and focus before any test reads them.
        update();
        return dialog;
    }
    // Entries are found by the variable they show, not by their place in the grid, so a layout
    // change does not point these helpers at the wrong field.
    static tk::Widget name_entry(CustomerFormDialog& d) { return entry_on(d._window, d.name_var); }
    static tk::Widget phone_entry(CustomerFormDialog& d) { return entry_on(d._window, d.phone_var); }
    // Reads rows 0 to 4 of column 0. An entry has no fixed text, so it is recorded by its vertical
    // padding, for example "TEntry:2 12". Any other widget is recorded by its text. An empty row
    // is reported as a failure by cell.
    static std::vector<std::string> grid_texts(const tk::Widget& form) {
        std::vector<std::string> out;
        for (int row = 0; row < 5; ++row) {
            tk::Widget w = cell(form, row);
            std::string cls = tk::call("winfo", "class", w).str();
            out.push_back(cls + ":" + (cls == "TEntry" ? placement(w, "-pady") : text_of(w)));
        }
        return out;
    }

    tk::Widget opener;
    // The ids passed to the save callback, oldest first; empty means the callback never ran.
    Strings saved;
};

TEST_F(CustomerFormTest, OpensModalOverItsOpenerWithTheNameEntryFocused) {
    auto form = open_form();
    ASSERT_TRUE(form);
    tk::Widget window = form->_window;
    EXPECT_EQ(tk::call("winfo", "parent", window).str(), opener.path());
    EXPECT_EQ(tk::call("wm", "title", window).str(), "New Customer");
    // The dialog is transient for the main window ".", not for the opener frame it was made in.
    EXPECT_EQ(tk::call("wm", "transient", window).str(), ".");
    EXPECT_EQ(tk::call("wm", "minsize", window).strings(), (Strings{"280", "180"}));
    // Width and height are read after update, so they are the size the window actually got, which
    // is above the minimum set on the line before.
    EXPECT_EQ(tk::call("winfo", "width", window).to_int(), 320);
    EXPECT_EQ(tk::call("winfo", "height", window).to_int(), 220);
    EXPECT_EQ(tk::call("grab", "current").str(), window.path());
    EXPECT_EQ(focused(window), name_entry(*form));

    // Built into the scrollable container: a padded form of one stretched column.
    tk::Widget container = window.children().at(0);
    EXPECT_EQ(placement(container, "-fill"), "both");
    // The form frame is taken to be the last TFrame found depth-first in creation order inside the
    // scrollable container.
    tk::Widget form_frame = of_class(container, "TFrame").back();
    EXPECT_EQ(option(form_frame, "-padding"), "16");
    EXPECT_EQ(tk::call("grid", "columnconfigure", form_frame, 0, "-weight").str(), "1");
    // Name label, name entry, phone label, phone entry, Save button, each in its own row of the
    // single column. Both entries are padded 2 above and 12 below.
    EXPECT_EQ(grid_texts(form_frame),
              (Strings{"TLabel:Name *", "TEntry:2 12", "TLabel:Phone number", "TEntry:2 12", "TButton:Save"}));
    tk::Widget save = button(window, "Save");
    EXPECT_EQ(option(save, "-style"), "Brand.TButton");
    EXPECT_EQ(placement(save, "-ipady"), "4");
    EXPECT_EQ(placement(save, "-sticky"), "ew");
    EXPECT_EQ(of_class(window, "TButton").size(), 1u);  // no Cancel: the close box cancels
}

TEST_F(CustomerFormTest, ABlankNameIsRefusedAndTheDialogStaysWithItsInput) {
    auto form = open_form();
    // The phone is typed first so the test can check it survives the refusal. A name of only
    // blanks trims to nothing and counts as blank.
    type_text(phone_entry(*form), "017");
    type_text(name_entry(*form), "   ");
    click(button(form->_window, "Save"));

    ASSERT_EQ(message_boxes().size(), 1u);
    EXPECT_EQ(message_boxes()[0].icon, "error");
    EXPECT_EQ(message_boxes()[0].title, "Invalid input");
    EXPECT_EQ(message_boxes()[0].message, "Enter the customer's name.");
    // The error box is recorded with no parent.
    EXPECT_EQ(message_boxes()[0].parent, "");
    EXPECT_TRUE(form->_window.exists());
    EXPECT_EQ(text_of(phone_entry(*form)), "017");
    // A refusal stores no row and never calls back.
    EXPECT_TRUE(customers::list_customers().empty());
    EXPECT_TRUE(saved.empty());
}

TEST_F(CustomerFormTest, SavesTheTrimmedTextsHandsTheIdOnAndCloses) {
    struct Case {
        std::string name, phone;
        std::string stored_name;
        std::optional<std::string> stored_phone;
    } cases[] = {
        {"  Rahim Uddin ", "", "Rahim Uddin", std::nullopt},
        {"Karim", "   ", "Karim", std::nullopt},
        {"Nasima", " 01711-000000 ", "Nasima", "01711-000000"},
        {"করিম [set x] {$y \\", "০১৭", "করিম [set x] {$y \\", "০১৭"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored_name);
        // Cleared per case, so saved[0] is this case's id. Each case needs a new form because Save
        // closes the one before.
        saved.clear();
        auto form = open_form();
        type_text(name_entry(*form), c.name);
        type_text(phone_entry(*form), c.phone);
        click(button(form->_window, "Save"));
        ASSERT_EQ(saved.size(), 1u);
        // The stored row is read back by the id the dialog handed on, so the callback's id and the
        // stored row are checked to agree.
        std::optional<app::db::Row> row = customers::get_by_id(saved[0]);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ((*row)["name"].as_text(), c.stored_name);
        EXPECT_EQ((*row)["phone"].as_optional_text(), c.stored_phone);
        EXPECT_FALSE(form->_window.exists());
        // Closing on save also releases the modal grab.
        EXPECT_EQ(tk::call("grab", "current").str(), "");
    }
    EXPECT_TRUE(message_boxes().empty());
}

// An emoji pasted into the form (Tk holds it as a surrogate pair) is stored as standard
// UTF-8, the bytes a sync can send, and the counter's customer list shows it as Tk's own.
TEST_F(CustomerFormTest, TextBeyondTheBasicPlaneIsStoredAsStandardUtf8AndListed) {
    auto screen = open_screen();
    // Opened from the counter screen's own button. The dialog is then found by its title, because
    // the screen keeps no handle the test can use.
    click(button(*screen, "+ New"));
    tk::Widget window = windows_titled("New Customer").at(0);
    // By creation order, entries[0] is the name and entries[1] is the phone.
    std::vector<tk::Widget> entries = of_class(window, "TEntry");
    ASSERT_EQ(entries.size(), 2u);
    type_text(entries[0], "Rahim ");
    paste(entries[0], tcl_text("\\uD83D\\uDE00"));  // U+1F600
    paste(entries[1], tcl_text("01711 \\uD83D\\uDCDE"));  // U+1F4DE
    click(button(window, "Save"));
    ASSERT_TRUE(windows_titled("New Customer").empty());

    // The new customer is expected at index 1 of the screen's list of customer ids, which means
    // the list was reloaded after the save.
    std::optional<std::string> id = screen->_customer_ids.at(1);
    ASSERT_TRUE(id.has_value());
    // The raw stored bytes must be the four-byte UTF-8 form of the character, not each surrogate
    // half encoded on its own.
    EXPECT_EQ(file_bytes("customers", "name", *id), "Rahim \xF0\x9F\x98\x80");
    EXPECT_EQ(file_bytes("customers", "phone", *id), "01711 \xF0\x9F\x93\x9E");
    // Compared as Tcl's own bytes: the combobox holds the same text Tk makes of the surrogate
    // pair, while text_of gives it back as standard UTF-8.
    EXPECT_EQ(tcl_bytes(screen->customer_combo.call("get")), tcl_bytes(tcl_text("Rahim \\uD83D\\uDE00")));
    EXPECT_EQ(text_of(screen->customer_combo), "Rahim \xF0\x9F\x98\x80");
    EXPECT_TRUE(message_boxes().empty());
}

TEST_F(CustomerFormTest, ReturnSavesFromTheNameEntryOnly) {
    auto form = open_form();
    type_text(name_entry(*form), "Salma");
    // Return in the phone entry neither saves nor closes; only the name entry's Return does.
    press_key(phone_entry(*form), "Return");
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(form->_window.exists());

    press_key(name_entry(*form), "Return");
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_FALSE(form->_window.exists());
    EXPECT_EQ(customers::list_customers().size(), 1u);
}

TEST_F(CustomerFormTest, ClosingTheWindowStoresNothing) {
    std::weak_ptr<CustomerFormDialog> watched;
    {
        auto form = open_form();
        // Only a weak pointer outlives the scope, so the test can see whether the dialog outlives
        // its window.
        watched = form;
        type_text(name_entry(*form), "Salma");
        tk::call("destroy", form->_window);  // what the close box does
    }
    // Runs the destroy events before anything is checked.
    update();
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(customers::list_customers().empty());
    EXPECT_TRUE(watched.expired());  // the dialog went with its window
}

TEST_F(CustomerFormTest, AFailedStoreKeepsTheDialogOpenWithoutCallingBack) {
    auto form = open_form();
    type_text(name_entry(*form), "Salma");
    {
        // The customers table is dropped and committed under the unit of work, so the dialog's
        // next store fails.
        auto lock = app::db::unit_of_work();
        app::db::get_connection().execute("DROP TABLE customers");
        app::db::get_connection().commit();
    }
    // The failure is expected on stderr, not in a message box, so stderr is captured around the
    // click.
    testing::internal::CaptureStderr();
    click(button(form->_window, "Save"));
    std::string reported = testing::internal::GetCapturedStderr();
    // The report must name the table that failed.
    EXPECT_NE(reported.find("customers"), std::string::npos) << reported;
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(form->_window.exists());
    // The typed name is still there for another try.
    EXPECT_EQ(text_of(name_entry(*form)), "Salma");
    EXPECT_TRUE(message_boxes().empty());
}

}  // namespace
