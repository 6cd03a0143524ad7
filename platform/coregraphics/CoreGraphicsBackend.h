#pragma once

// The screen services of the screen grabber: a grab of the main screen
// without this process's own windows, or of one chosen window without the
// windows that cover it, as 32-bit pixels (blue, green, red, unused), top row
// first; and the pointer's position in the last grab's pixels.
//
// Two back-ends serve it: the X11 back-end (XShmGetImage of the root window,
// XQueryPointer, our own windows known by _NET_WM_PID) and FakeScreenSource
// (scripted pictures for the unit tests).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace coregraphics {

struct ScreenImage {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    const uint8_t* pixels = nullptr;  // valid until the next grab
};

// One connection to the display, used by one thread at a time.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // window 0, or fullScreen set: the whole screen, this process's windows
    // blanked. Else only that window's rectangle, every window above it
    // blanked. False when there is nothing to grab (window gone, display
    // lost).
    virtual bool grab(uint64_t window, bool fullScreen, ScreenImage* image) = 0;
    // The pointer relative to the last grab's top-left pixel; false when the
    // pointer is not on this screen.
    virtual bool pointerPosition(int* x, int* y) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Null (with the reason) when no display can be reached.
    virtual std::unique_ptr<ScreenSource> openScreen(std::string* error) = 0;
};

// The process-wide back-end: the one installed with setBackend, else the X11
// back-end on $DISPLAY. The caller keeps ownership of an installed back-end.
Backend* getBackend();
void setBackend(Backend* backend);
std::unique_ptr<Backend> createX11Backend();

// A rectangle of the screen, in pixels from the top-left corner.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Fills the parts of `rects` that lie inside the image with black.
void blankRects(uint8_t* pixels, int width, int height, int bytesPerRow,
                const std::vector<ScreenRect>& rects);

}  // namespace coregraphics
