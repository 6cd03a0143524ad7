#pragma once

#include <mutex>

#include "gui/toolkit/GuiComponent.h"

// A native desktop window as the root of a component tree: its surface is the
// window's content area in pixels, and it takes only windows as children.
// The platform subclass supplies the native operations.
//
// Native windows may be attached to a host window; the host keeps a
// reference on each attached window and detaches them all when it is
// destroyed. The host relation has its own mutex, never held while another
// window's is taken.
class UniWin : public GuiComponent {
public:
    int32_t getAcceptedChildTypes() override { return GUI_TYPE_WIN; }
    // A native window is a root and stays one.
    bool onParentChanging(GuiComponent* newParent) override;
    bool applyVisible(bool show) override { return showNative(show); }
    bool isVisible() override { return isNativeVisible(); }
    bool setEnabled(bool enabled) override;
    bool isEnabled() override { return true; }
    double getSurfaceWidth() override;
    double getSurfaceHeight() override;
    bool draw(uint32_t nowMs, bool topPass, bool drawChildren) override;
    void onEvent(GuiEvent& event) override;

    // The position, when given, is where the window is shown.
    virtual bool showNative(bool show, double x = -1.0, double y = -1.0) = 0;
    virtual void* getNativeHandle() = 0;
    virtual int32_t getNativeLeft() = 0;
    virtual int32_t getNativeTop() = 0;
    virtual int32_t getNativeRight() = 0;
    virtual int32_t getNativeBottom() = 0;
    virtual bool moveNative(int x, int y) = 0;
    // A position at which a window of that size is to be shown.
    virtual bool getNativePlacement(int width, int height, double& x, double& y) = 0;
    virtual bool setHostWindow(UniWin* host) = 0;
    virtual bool setTopMost(bool topMost) = 0;
    virtual bool setNativeTitle(const UniStrAbstract& title) = 0;
    virtual bool setFullScreen(bool fullScreen) = 0;
    virtual bool isFullScreen() = 0;
    virtual bool isNativeVisible() = 0;

    bool moveBy(int dx, int dy) { return moveNative(getNativeLeft() + dx, getNativeTop() + dy); }
    int32_t getNativeWidth() { return getNativeRight() - getNativeLeft(); }
    int32_t getNativeHeight() { return getNativeBottom() - getNativeTop(); }

    // Appends with a reference; false when the list cannot grow.
    bool addChildWindow(UniWin* window);
    // Removes every occurrence; true when one was found.
    bool removeChildWindow(UniWin* window);
    int getChildWindowCount();
    UniRef<UniWin> getHostWindow();
    // Leaves the current host, then joins the new one (null: none) when the
    // native side agrees.
    bool attachToHost(UniWin* newHost);
    // Stores the new surface size and dispatches a RESIZE of the whole
    // surface to the window itself.
    void onNativeResize(int width, int height);

protected:
    UniWin(const char* name, int width, int height);
    ~UniWin() override;

private:
    int32_t nativeWidth_;  // both under the tree's lock
    int32_t nativeHeight_;
    std::mutex windowsMutex_;  // guards the two below
    UniWin* hostWindow_ = nullptr;
    TUniVector<UniWin*> childWindows_;
};
