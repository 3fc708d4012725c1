#include "bench/tk_session.h"

#include <exception>
#include <string>

#include "app/ui/styles.h"
#include "app/ui/tk/tk.h"

namespace benchdata {

namespace tk = app::ui::tk;

bool start_tk(benchmark::State& state) {
    static bool started = false;
    static std::string failure;
    if (!started && failure.empty()) {
        try {
            tk::init();
            app::ui::apply_theme(tk::root());
            tk::call("wm", "geometry", tk::root(), "1100x700");
            started = true;
        } catch (const std::exception& e) {
            failure = std::string("Tk cannot start: ") + e.what();
        }
    }
    if (!started) state.SkipWithError(failure.c_str());
    return started;
}

}  // namespace benchdata
