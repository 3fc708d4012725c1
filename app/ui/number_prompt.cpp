#include "app/ui/number_prompt.h"

#include <optional>
#include <utility>

#include "app/utils/currency.h"

namespace app::ui {

namespace {

constexpr int PROMPT_LINES = 8;

}  // namespace

std::weak_ptr<NumberPromptDialog> NumberPromptDialog::open(const tk::Widget& parent, const std::string& title,
                                                           const std::string& prompt, OnNumber on_number) {
    auto dialog = std::make_shared<NumberPromptDialog>(Key{}, parent, title, prompt, std::move(on_number));
    dialog->_window.own(dialog);
    return dialog;
}

// No set size: the window takes the size of its text, entry and buttons.
NumberPromptDialog::NumberPromptDialog(Key, const tk::Widget& parent, const std::string& title,
                                       const std::string& prompt, OnNumber on_number_)
    : _window(tk::dialog_window(parent, title, "")), on_number(std::move(on_number_)) {
    _build(prompt);
}

void NumberPromptDialog::_build(const std::string& prompt) {
    auto form = tk::Frame(_window, {{"-padding", 16}});
    form.pack({{"-fill", "both"}, {"-expand", true}});
    form.columnconfigure(0, {{"-weight", 1}});

    auto text = tk::Label(form, {{"-justify", "left"}, {"-wraplength", 320}});
    text.grid({{"-row", 0}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "w"}});
    // The prompt may quote a name of any length; the window takes the size of its text.
    tk::fit_wrapped_text(text, prompt, PROMPT_LINES);
    entry = tk::Entry(form, {{"-textvariable", value_var}});
    entry.grid({{"-row", 1}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "ew"}, {"-pady", {8, 12}}});
    entry.focus();

    auto buttons = tk::Frame(form);
    buttons.grid({{"-row", 2}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "e"}});
    tk::Button(buttons, {{"-text", "OK"}, {"-default", "active"}, {"-command", [this] { _ok(); }}})
        .pack({{"-side", "left"}});
    tk::Button(buttons, {{"-text", "Cancel"}, {"-command", [this] { _cancel(); }}})
        .pack({{"-side", "left"}, {"-padx", {8, 0}}});

    // On the window, so the keys work wherever the focus is inside it; the keypad's Enter
    // is where numbers are typed.
    _window.bind("<Return>", [this] { _ok(); });
    _window.bind("<KP_Enter>", [this] { _ok(); });
    _window.bind("<Escape>", [this] { _cancel(); });
}

void NumberPromptDialog::_ok() {
    std::optional<double> number = utils::parse_number(value_var.get());
    if (!number) {
        tk::show_warning("Not a number", "Enter a number, for example -5 or 2.5.");
        // The prompt, or the whole main window, may have been closed while the box
        // waited: then there is nothing left to try again in.
        if (!_window.exists()) return;
        entry.focus();
        entry.call("selection", "range", 0, "end");
        return;
    }
    // Closed before the number is used, so that whatever comes of it happens without
    // the prompt's grab; this object lives until the handler returns.
    OnNumber hand_on = on_number;
    _window.destroy();
    hand_on(*number);
}

void NumberPromptDialog::_cancel() { _window.destroy(); }

}  // namespace app::ui
