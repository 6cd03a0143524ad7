#pragma once

#include <string>

#include "base/object/ReferencedObject.h"

class DesktopWindow;
class GLRenderCtx;
class GuiComponent;

// The on-screen window the OpenGL composer draws into, as the composer needs
// it: its context, whether it is shown, its content size, and the component
// tree painted over the video (none yet). The composer makes one from its
// render thread through a factory, so the native window class of the desktop
// (or a test's own) can stand behind it.
class ComposerWindow : public ReferencedObject {
public:
    // The window's context; the window keeps its reference.
    virtual GLRenderCtx* getCtx() = 0;
    virtual bool isShown() = 0;
    virtual bool show(bool shown) = 0;
    virtual bool getContentSize(int* width, int* height) = 0;
    // Asks for a new content size; true when the window took it.
    virtual bool resize(int width, int height) = 0;
    virtual void* getNativeHandle() = 0;
    // The window's own GUI (null: none), painted over every source.
    virtual GuiComponent* getGuiRoot() { return nullptr; }

protected:
    ~ComposerWindow() override = default;
};

// A composer window over our desktop window (platform/appkit) and a context
// made for it.
class DesktopComposerWindow : public ComposerWindow {
public:
    // The size the composer's window has before anyone asks for another.
    static constexpr int kDefaultWidth = 704;
    static constexpr int kDefaultHeight = 576;

    // A new window with one reference, or null with the reason in *error.
    static DesktopComposerWindow* create(int width, int height, const char* title,
                                         std::string* error);

    GLRenderCtx* getCtx() override { return ctx_; }
    bool isShown() override;
    // Maps or unmaps the X window and waits for the server to have done it.
    bool show(bool shown) override;
    bool getContentSize(int* width, int* height) override;
    bool resize(int width, int height) override;
    void* getNativeHandle() override { return window_; }

    DesktopWindow* getDesktopWindow() const { return window_; }

protected:
    ~DesktopComposerWindow() override;

private:
    DesktopComposerWindow(DesktopWindow* window, GLRenderCtx* ctx);

    DesktopWindow* window_;  // one reference
    GLRenderCtx* ctx_;       // one reference
};
