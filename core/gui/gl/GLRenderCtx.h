#pragma once

#include <cstddef>
#include <thread>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

class DesktopWindow;
class GlxContext;
class UniLogger;
class UniMutex;
class UniWin;

// The one rendering context of a native window. Threads take it with
// acquire() and give it back with releaseCtx() (release() stays the
// reference count's, which the context has as every core object): a thread
// may nest acquires,
// the context stays current in it until the outermost release, and the
// mutex keeps every other thread out meanwhile. Buffer swaps and the swap
// interval go through it too.
//
// The native window is our desktop window (platform/appkit); the context is
// a GLX compatibility context made for it. Without a window there is no
// context: acquire() then only serialises, and the GL calls go to whatever
// context the calling thread has current.
class GLRenderCtx : public ReferencedObject {
public:
    // Takes a reference on the window (may be null).
    explicit GLRenderCtx(DesktopWindow* window);
    // The context of a GUI window's native window: takes a reference on it
    // and draws into its desktop window. A native window of another kind (or
    // one without a desktop window) gives no context, with an error line.
    explicit GLRenderCtx(UniWin* nativeWindow);
    // No window: no context.
    explicit GLRenderCtx(std::nullptr_t) : GLRenderCtx(static_cast<DesktopWindow*>(nullptr)) {}

    // Locks the mutex and adds a reference, both held until the matching
    // releaseCtx().
    void acquire();
    void releaseCtx();
    // With true makes the context current in the calling thread (and, the
    // first time that succeeds, starts GLEW); with false leaves the thread
    // without one. False without a context or when GLX refuses.
    bool makeCurrent(bool on);
    // Acquires, swaps the window's buffers, releases; true.
    bool swapBuffers();
    // After the window changed size.
    void update();
    bool setTransparent(bool transparent);
    // The interval in effect after asking for one: 0 means none, the caller
    // paces its frames itself.
    int setSwapInterval(int interval);
    UniStr getLastError() const;

    bool hasContext() const { return context_ != nullptr; }
    bool isGlewReady() const { return glewReady_; }
    DesktopWindow* getWindow() const { return window_; }
    // The nesting count of the thread that holds the context (0: nobody);
    // meaningful to that thread only.
    int getDepth() const { return depth_; }

protected:
    ~GLRenderCtx() override;

private:
    void createContext();

    UniWin* nativeWindow_ = nullptr;  // one reference when given
    DesktopWindow* window_;
    UniLogger* logger_;
    UniMutex* mutex_;
    GlxContext* context_ = nullptr;
    std::thread::id ownerThread_;
    int depth_ = 0;
    bool glewReady_ = false;
};
