#pragma once
// The vertically scrollable container of the dialogs: build into `content`; once it is
// taller than the visible area it scrolls by the scrollbar or the mouse wheel.
#include <string>

#include "app/ui/tk/tk.h"

namespace app::ui {

class ScrollableFrame : public tk::Widget {
public:
    // A ttk frame inside parent; content_options go unchanged to `content`. The caller
    // places the container (dialogs pack it with fill both, expand).
    explicit ScrollableFrame(const tk::Widget& parent, const tk::Options& content_options = {});

    tk::Widget canvas;   // what scrolls; shows part of content
    tk::Widget content;  // the caller's widgets go here
    long long window_id = 0;  // the canvas item holding content

    // Wheel steps for a <MouseWheel> delta: delta/120, negated, truncated toward zero
    // (a positive delta scrolls up).
    static long long wheel_steps(long long delta);

private:
    // The handlers hold paths and ids, not this object, so a container whose C++ object
    // has gone can never be reached through a stale pointer.
    static void _sync_scrollregion(const tk::Widget& canvas);
    static void _sync_content_width(const tk::Widget& canvas, long long window_id);
    static void _bind_wheel(const std::string& wheel_cmd, const std::string& up_cmd, const std::string& down_cmd);
    static void _unbind_wheel();
    static void _on_mousewheel(const tk::Widget& canvas, long long steps);
};

// The grid of a dialog's form: a ScrollableFrame filling window, and inside its content a
// frame with this padding, filling it, whose column 0 takes the free width.
tk::Widget scrollable_form(const tk::Widget& window, int padding = 16);

}  // namespace app::ui
