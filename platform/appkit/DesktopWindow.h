#pragma once

#include <X11/Xlib.h>

#include <string>

#include "base/object/ReferencedObject.h"

// GLX's frame-buffer configuration handle, declared as <GL/glx.h> does: the
// header is not included here, since it brings <GL/gl.h>, which must follow
// GLEW's header in the files of the drawing code.
typedef struct __GLXFBConfigRec* GLXFBConfig;

// One desktop window of the drawing surface: an X11 window on its own display
// connection, borderless (override-redirect, so no window manager frames or
// moves it), of the requested content size at the screen origin, with a
// double-buffered RGBA visual that GLX can draw into. It is mapped and raised
// at creation and stays so for its life; it reads no events, since nothing
// above it maps X input yet.
//
// The connection is opened with Xlib's thread support, so that the contexts
// made on it may be used from any thread.
class DesktopWindow : public ReferencedObject {
public:
    // A new window with one reference, or null with the reason in *error
    // (when given): no display, no GLX, no suitable visual, or a size that is
    // not positive or larger than the X protocol allows.
    static DesktopWindow* create(int width, int height, const char* title, std::string* error);

    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    Display* getDisplay() const { return display_; }
    Window getWindow() const { return window_; }
    // The frame-buffer configuration the window's visual came from; contexts
    // for the window are made with it.
    GLXFBConfig getFBConfig() const { return fbConfig_; }
    // Bits of alpha of the visual (0 on an opaque-only visual).
    int getAlphaBits() const { return alphaBits_; }

    // The content area as the X server has it now.
    bool getContentSize(int* width, int* height) const;
    // Where the window's top-left corner lies on its screen.
    bool getPosition(int* x, int* y) const;
    // Mapped and viewable.
    bool isVisible() const;
    // Whether the window manager may frame the window (never, for this one).
    bool hasFrame() const;

private:
    DesktopWindow(Display* display, Window window, GLXFBConfig config, Colormap colormap,
                  int alphaBits);
    ~DesktopWindow() override;

    Display* display_;
    Window window_;
    GLXFBConfig fbConfig_;
    Colormap colormap_;
    int alphaBits_;
};
