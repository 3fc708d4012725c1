#include "app/ui/scrollable.h"

#include <cmath>
#include <vector>

namespace app::ui {

namespace {
// X11 sends the wheel as buttons 4 and 5; other systems as <MouseWheel> with a delta.
// The delta reaches the handler as "%D", which Tk fills in as a number, and the handler
// reads it strictly as an integer.
const char* const WHEEL = "<MouseWheel>";
const char* const WHEEL_UP = "<Button-4>";
const char* const WHEEL_DOWN = "<Button-5>";
}  // namespace

ScrollableFrame::ScrollableFrame(const tk::Widget& parent, const tk::Options& content_options)
    : tk::Widget(tk::Frame(parent)) {
    canvas = tk::Canvas(*this, {{"-highlightthickness", 0}, {"-background", "white"}});
    auto scrollbar = tk::Scrollbar(*this, {{"-orient", "vertical"}, {"-command", tk::list({canvas, "yview"})}});
    canvas.configure({{"-yscrollcommand", tk::list({scrollbar, "set"})}});
    // The scrollbar is packed first: the canvas asks for more width than a narrow dialog
    // has, and packed first it would squeeze the scrollbar out of sight.
    scrollbar.pack({{"-side", "right"}, {"-fill", "y"}});
    canvas.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
    content = tk::Frame(canvas, content_options);
    window_id = canvas.call("create", "window", 0, 0, "-window", content, "-anchor", "nw").to_int();

    tk::Widget view = canvas;
    long long item = window_id;
    content.bind("<Configure>", [view] { _sync_scrollregion(view); });
    canvas.bind("<Configure>", [view, item] { _sync_content_width(view, item); });

    std::string wheel_cmd = tk::command(*this, tk::ArgsHandler([view](const std::vector<tk::Obj>& args) {
        if (args.size() != 1) return;
        _on_mousewheel(view, wheel_steps(args[0].to_int()));
    }));
    std::string up_cmd = tk::command(*this, tk::Handler([view] { _on_mousewheel(view, -1); }));
    std::string down_cmd = tk::command(*this, tk::Handler([view] { _on_mousewheel(view, 1); }));
    canvas.bind("<Enter>", [wheel_cmd, up_cmd, down_cmd] { _bind_wheel(wheel_cmd, up_cmd, down_cmd); });
    canvas.bind("<Leave>", [] { _unbind_wheel(); });
    // Destroyed with the pointer over it, the container gets no <Leave>: take its
    // application-wide binding away with it rather than leave it calling a dead command.
    on_destroy([wheel_cmd] {
        if (tk::bound_script("all", WHEEL) == wheel_cmd + " %D") _unbind_wheel();
    });
}

long long ScrollableFrame::wheel_steps(long long delta) {
    return static_cast<long long>(std::trunc(-(static_cast<double>(delta) / 120.0)));
}

void ScrollableFrame::_sync_scrollregion(const tk::Widget& canvas) {
    canvas.configure({{"-scrollregion", canvas.call("bbox", "all")}});
}

void ScrollableFrame::_sync_content_width(const tk::Widget& canvas, long long window_id) {
    canvas.call("itemconfigure", window_id, "-width", tk::call("winfo", "width", canvas));
}

void ScrollableFrame::_bind_wheel(const std::string& wheel_cmd, const std::string& up_cmd,
                                  const std::string& down_cmd) {
    tk::bind_tag("all", WHEEL, wheel_cmd + " %D");
    tk::bind_tag("all", WHEEL_UP, up_cmd);
    tk::bind_tag("all", WHEEL_DOWN, down_cmd);
}

void ScrollableFrame::_unbind_wheel() {
    for (const char* sequence : {WHEEL, WHEEL_UP, WHEEL_DOWN}) tk::bind_tag("all", sequence, "");
}

void ScrollableFrame::_on_mousewheel(const tk::Widget& canvas, long long steps) {
    if (steps == 0 || !canvas.exists()) return;
    canvas.call("yview", "scroll", steps, "units");
}

tk::Widget scrollable_form(const tk::Widget& window, int padding) {
    ScrollableFrame scroll(window);
    scroll.pack({{"-fill", "both"}, {"-expand", true}});
    auto form = tk::Frame(scroll.content, {{"-padding", padding}});
    form.pack({{"-fill", "both"}, {"-expand", true}});
    form.columnconfigure(0, {{"-weight", 1}});
    return form;
}

}  // namespace app::ui
