/*
 * Keeps the surface size of a native window and the two-way link between a host and its attached
 * windows. The size is guarded by the tree's lock, the links by windowsMutex_, and native calls
 * and releases are made outside that mutex. attachToHost ties both ends of a link, while the
 * destructor undoes the links that still point to this window.
 */
#include "gui/toolkit/UniWin.h"

#include <utility>

UniWin::UniWin(const char* name, int width, int height)
    : GuiComponent(GUI_TYPE_WIN), nativeWidth_(width), nativeHeight_(height) {
    setName(name ? name : "");
}

UniWin::~UniWin() {
    TUniVector<UniWin*> attached;
    {
        std::lock_guard<std::mutex> guard(windowsMutex_);
        // Emptying the list under the mutex leaves the loops below a private copy, whose
        // references keep the windows alive until the last loop.
        std::swap(attached, childWindows_);
    }
    // Each attached window once, outside this window's list mutex.
    for (int i = 0; i < attached.size(); ++i) {
        UniWin* window = attached[i];
        // The list may hold a window twice: for A, B, A the second A is skipped here, but A is
        // still released twice below, once for each reference taken.
        if (attached.indexOf(window) != i) continue;
        {
            std::lock_guard<std::mutex> guard(window->windowsMutex_);
            // The window may have moved to another host meanwhile, so only a link to this one is
            // cleared.
            if (window->hostWindow_ == this) window->hostWindow_ = nullptr;
        }
        window->setHostWindow(nullptr);
    }
    for (UniWin* window : attached) window->release();
}

bool UniWin::onParentChanging(GuiComponent* newParent) {
    (void)newParent;
    return false;
}

bool UniWin::setEnabled(bool enabled) {
    (void)enabled;
    return true;
}

double UniWin::getSurfaceWidth() {
    std::lock_guard<GuiComponent> guard(*this);
    return nativeWidth_;
}

double UniWin::getSurfaceHeight() {
    std::lock_guard<GuiComponent> guard(*this);
    return nativeHeight_;
}

bool UniWin::draw(uint32_t nowMs, bool topPass, bool drawChildren) {
    (void)nowMs;
    (void)topPass;
    return drawChildren;
}

void UniWin::onEvent(GuiEvent& event) {
    (void)event;
}

bool UniWin::addChildWindow(UniWin* window) {
    if (!window) return false;
    std::lock_guard<std::mutex> guard(windowsMutex_);
    if (!childWindows_.add(window)) return false;
    // The reference is taken only after the append succeeded, and still under the mutex, so that a
    // concurrent removal cannot release it first.
    window->addRef();
    return true;
}

bool UniWin::removeChildWindow(UniWin* window) {
    int removed = 0;
    {
        std::lock_guard<std::mutex> guard(windowsMutex_);
        removed = childWindows_.removeAll(window);
    }
    // One release for each entry removed, outside the mutex because a last release can run a
    // destructor.
    for (int i = 0; i < removed; ++i) window->release();
    return removed > 0;
}

int UniWin::getChildWindowCount() {
    std::lock_guard<std::mutex> guard(windowsMutex_);
    return childWindows_.size();
}

UniRef<UniWin> UniWin::getHostWindow() {
    std::lock_guard<std::mutex> guard(windowsMutex_);
    return UniRef<UniWin>(hostWindow_);
}

bool UniWin::attachToHost(UniWin* newHost) {
    UniWin* oldHost = nullptr;
    {
        std::lock_guard<std::mutex> guard(windowsMutex_);
        // The old link is cleared before the old host is told. removeChildWindow then drops the
        // host's reference, so the caller must hold one of its own for this window to survive the
        // call.
        oldHost = std::exchange(hostWindow_, nullptr);
    }
    if (oldHost) oldHost->removeChildWindow(this);
    if (setHostWindow(newHost) && newHost && newHost->addChildWindow(this)) {
        std::lock_guard<std::mutex> guard(windowsMutex_);
        hostWindow_ = newHost;
    }
    return true;
}

void UniWin::onNativeResize(int width, int height) {
    {
        std::lock_guard<GuiComponent> guard(*this);
        nativeWidth_ = width;
        nativeHeight_ = height;
    }
    // The tree's lock taken above is released before dispatching. The event's rectangle is in
    // fractions of the surface, so 0, 0, 1, 1 covers it at any pixel size.
    GuiEvent resize(GuiEvent::RESIZE);
    resize.x = 0.0;
    resize.y = 0.0;
    resize.width = 1.0;
    resize.height = 1.0;
    dispatchEvent(resize);
}
