#pragma once

// The window server's list of windows, front to back, for the list of
// shareable applications. The X11 source reads it over EWMH: the window
// manager's _NET_CLIENT_LIST_STACKING (bottom to top, so reversed), with the
// desktop and dock windows (_NET_WM_WINDOW_TYPE) left out, and per window its
// attributes (viewable or not), _NET_WM_PID, _NET_WM_NAME and WM_NAME.
//
// One source is used by one thread at a time; it keeps its display
// connection between calls and opens it again when it was lost.

#include <functional>
#include <memory>

#include "platform/coregraphics/WindowReplies.h"

namespace coregraphics {

class WindowListSource {
public:
    virtual ~WindowListSource() = default;
    // False, with nothing called, when there is no list: no display, or no
    // window manager that keeps one. Otherwise counted(n) with the number of
    // windows, then visit once per window in front-to-back order; the
    // replies' bytes live until visit returns.
    virtual bool forEachWindow(const std::function<void(int count)>& counted,
                               const std::function<void(const WindowReplies&)>& visit) = 0;
    virtual const WindowAtoms& atoms() const = 0;
};

// The source over $DISPLAY (or display, when not empty).
std::unique_ptr<WindowListSource> createX11WindowListSource(const char* display = nullptr);

}  // namespace coregraphics
