#pragma once

class DesktopWindow;

// What an OpenGL context asks of the native window it is made for: the
// desktop window behind it (platform/appkit), whose X window and frame-buffer
// configuration the context draws on. The GUI's native window (window/
// UniWinOSX) implements it; a native window that does not has no drawing
// surface for a context.
class GLNativeSurface {
public:
    virtual ~GLNativeSurface() = default;

    // The desktop window, or null when it could not be made.
    virtual DesktopWindow* getDesktopWindow() const = 0;
};
