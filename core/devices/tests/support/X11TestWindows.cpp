#include "support/X11TestWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11_test {

TestWindows::TestWindows() {
    display_ = XOpenDisplay(nullptr);
}

TestWindows::~TestWindows() {
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

uint64_t TestWindows::create(int x, int y, int width, int height, uint32_t rgb, long pid) {
    auto* display = static_cast<Display*>(display_);
    if (display == nullptr) return 0;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = rgb;
    const Window window =
        XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel, &attributes);
    if (pid != 0) {
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        const unsigned long value = static_cast<unsigned long>(pid);
        XChangeProperty(display, window, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    XMapRaised(display, window);
    XSync(display, False);
    return window;
}

void TestWindows::destroy(uint64_t window) {
    auto* display = static_cast<Display*>(display_);
    if (display == nullptr) return;
    XDestroyWindow(display, static_cast<Window>(window));
    XSync(display, False);
}

void TestWindows::sync() {
    if (display_ != nullptr) XSync(static_cast<Display*>(display_), False);
}

}  // namespace x11_test
