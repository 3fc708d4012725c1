#pragma once
// The modal "New Customer" dialog of the counter: a name and an optional phone number,
// stored as a new customer whose id goes to the opener.
#include <functional>
#include <memory>
#include <string>

#include "app/ui/tk/tk.h"

namespace app::ui {

class CustomerFormDialog {
    struct Key {
        explicit Key() = default;
    };

public:
    using OnSaved = std::function<void(const std::string& customer_id)>;

    // Opens the dialog over parent and returns at once. The dialog lives until it has
    // saved (after on_saved ran) or the user closes it; the pointer only looks at it.
    static std::weak_ptr<CustomerFormDialog> open(const tk::Widget& parent, OnSaved on_saved);
    CustomerFormDialog(Key, const tk::Widget& parent, OnSaved on_saved);

    tk::OwnedWidget _window;
    OnSaved on_saved;
    tk::Var name_var;
    tk::Var phone_var;

    void _build();
    // Stores the customer from the trimmed texts, hands its id on and closes; a blank
    // name is refused with a message and the dialog stays.
    void _save();
};

}  // namespace app::ui
