#pragma once

#include "gui/gl/GLNativeSurface.h"
#include "gui/toolkit/UniWin.h"

class DesktopWindow;
class UniLogger;

// The native window behind the OpenGL GUI windows: our borderless desktop
// window (platform/appkit) of the requested content size, shown at the
// screen origin from creation on. Drawing happens in the OpenGL code through
// the window's context; the native operations answer with fixed values
// (nothing moves, hosts or retitles the window), the handle is the desktop
// window.
class UniWinOSX : public UniWin, public GLNativeSurface {
public:
    // The last two arguments are taken for the callers' sake; this window
    // does not use them. Without a display the object still exists, with a
    // null handle and an error line.
    UniWinOSX(const UniStrAbstract& name, int width, int height, bool nativeFlag = false,
              void* parentHandle = nullptr);

    bool showNative(bool show, double x = -1.0, double y = -1.0) override;
    // The DesktopWindow, or null when it could not be made.
    void* getNativeHandle() override;
    int32_t getNativeLeft() override { return 0; }
    int32_t getNativeTop() override { return 0; }
    int32_t getNativeRight() override { return 0; }
    int32_t getNativeBottom() override { return 0; }
    bool moveNative(int x, int y) override;
    bool getNativePlacement(int width, int height, double& x, double& y) override;
    bool setHostWindow(UniWin* host) override;
    bool setTopMost(bool topMost) override;
    bool setNativeTitle(const UniStrAbstract& title) override;
    bool setFullScreen(bool fullScreen) override;
    bool isFullScreen() override { return false; }
    bool isNativeVisible() override { return false; }

    DesktopWindow* getDesktopWindow() const override { return desktop_; }

protected:
    ~UniWinOSX() override;

private:
    UniLogger* logger_;
    DesktopWindow* desktop_ = nullptr;  // one reference, for the object's life
};
