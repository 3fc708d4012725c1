#pragma once
// A small modal prompt for one number: a text, an entry, OK and Cancel. OK or Enter hands
// the number on and closes; text that reads as no number is warned about and the prompt
// stays for another try. Cancel, Escape or the window's close box hand nothing on.
#include <functional>
#include <memory>
#include <string>

#include "app/ui/tk/tk.h"

namespace app::ui {

class NumberPromptDialog {
    struct Key {
        explicit Key() = default;
    };

public:
    using OnNumber = std::function<void(double number)>;

    // Opens the prompt over parent and returns at once; on_number runs once the prompt
    // has closed with a number. The pointer only looks at the prompt.
    static std::weak_ptr<NumberPromptDialog> open(const tk::Widget& parent, const std::string& title,
                                                  const std::string& prompt, OnNumber on_number);
    NumberPromptDialog(Key, const tk::Widget& parent, const std::string& title, const std::string& prompt,
                       OnNumber on_number);

    tk::OwnedWidget _window;
    OnNumber on_number;
    tk::Var value_var;
    tk::Widget entry;

    void _build(const std::string& prompt);
    void _ok();
    void _cancel();
};

}  // namespace app::ui
