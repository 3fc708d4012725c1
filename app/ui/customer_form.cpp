/*
 * Builds and runs the "New Customer" dialog. open makes a shared dialog that its own window keeps
 * alive, the constructor lays out a scrollable form with two entries, and saving (the button, or
 * Return in the name field) checks the name, stores the customer, passes its id on and closes the
 * window.
 */
#include "app/ui/customer_form.h"

#include <optional>
#include <utility>

#include "app/db/repositories/customers.h"
#include "app/ui/scrollable.h"
#include "app/utils/utf8.h"

namespace app::ui {

namespace customers = db::repositories::customers;

std::weak_ptr<CustomerFormDialog> CustomerFormDialog::open(const tk::Widget& parent, OnSaved on_saved) {
    auto dialog = std::make_shared<CustomerFormDialog>(Key{}, parent, std::move(on_saved));
    // The window keeps the dialog alive; the returned weak pointer does not, so the pointer
    // expires once the window is gone.
    dialog->_window.own(dialog);
    return dialog;
}

CustomerFormDialog::CustomerFormDialog(Key, const tk::Widget& parent, OnSaved on_saved_)
    : _window(tk::dialog_window(parent, "New Customer", "320x220")), on_saved(std::move(on_saved_)) {
    _build();
}

void CustomerFormDialog::_build() {
    tk::call("wm", "minsize", _window, 280, 180);
    auto form = scrollable_form(_window);

    tk::Label(form, {{"-text", "Name *"}}).grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
    auto name_entry = tk::Entry(form, {{"-textvariable", name_var}});
    name_entry.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", {2, 12}}});
    name_entry.focus();
    // Only the name field saves on Return; Return in the phone field does nothing.
    name_entry.bind("<Return>", [this] { _save(); });

    tk::Label(form, {{"-text", "Phone number"}}).grid({{"-row", 2}, {"-column", 0}, {"-sticky", "w"}});
    tk::Entry(form, {{"-textvariable", phone_var}})
        .grid({{"-row", 3}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", {2, 12}}});

    tk::Button(form, {{"-text", "Save"}, {"-style", "Brand.TButton"}, {"-command", [this] { _save(); }}})
        .grid({{"-row", 4}, {"-column", 0}, {"-sticky", "ew"}, {"-ipady", 4}});
}

void CustomerFormDialog::_save() {
    std::string name = utils::strip_white_space(name_var.get());
    if (name.empty()) {
        tk::show_error("Invalid input", "Enter the customer's name.");
        return;
    }
    std::string phone = utils::strip_white_space(phone_var.get());
    // A blank phone is stored as no phone, not as empty text.
    std::string customer_id =
        customers::create_customer(name, phone.empty() ? std::nullopt : std::optional<std::string>(phone));
    // The callback runs before the window is destroyed, so the dialog it belongs to still exists
    // while the callback runs.
    on_saved(customer_id);
    _window.destroy();
}

}  // namespace app::ui
