/*
 * Creates an X11 desktop window together with an OpenGL context for it and passes visibility and
 * size requests through to the window. Creation either yields both objects or releases what it
 * made and returns null.
 */
#include "gui/composer/ComposerWindow.h"

#include <X11/Xlib.h>

#include "gui/gl/GLRenderCtx.h"
#include "platform/appkit/DesktopWindow.h"

DesktopComposerWindow* DesktopComposerWindow::create(int width, int height, const char* title,
                                                     std::string* error) {
    DesktopWindow* window = DesktopWindow::create(width, height, title, error);
    if (window == nullptr) return nullptr;
    auto* ctx = new GLRenderCtx(window);
    if (!ctx->hasContext()) {
        if (error != nullptr) *error = "no OpenGL context for the window";
        ctx->release();
        window->release();
        return nullptr;
    }
    return new DesktopComposerWindow(window, ctx);
}

DesktopComposerWindow::DesktopComposerWindow(DesktopWindow* window, GLRenderCtx* ctx)
    : window_(window), ctx_(ctx) {}

DesktopComposerWindow::~DesktopComposerWindow() {
    // The context was made from the window, so its reference goes first.
    uniReleaseAndClear(ctx_);
    uniReleaseAndClear(window_);
}

bool DesktopComposerWindow::isShown() {
    return window_->isVisible();
}

bool DesktopComposerWindow::show(bool shown) {
    Display* display = window_->getDisplay();
    if (shown) {
        XMapRaised(display, window_->getWindow());
    } else {
        XUnmapWindow(display, window_->getWindow());
    }
    // Waits until the server has handled the map or unmap request, so that the visibility read
    // next reflects it.
    XSync(display, False);
    return window_->isVisible() == shown;
}

bool DesktopComposerWindow::getContentSize(int* width, int* height) {
    return window_->getContentSize(width, height);
}

bool DesktopComposerWindow::resize(int width, int height) {
    if (width < 1 || height < 1) return false;
    XResizeWindow(window_->getDisplay(), window_->getWindow(), static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    XSync(window_->getDisplay(), False);
    int w = 0;
    int h = 0;
    // The server or a window manager may grant another size, so only an exact match counts as
    // success.
    return window_->getContentSize(&w, &h) && w == width && h == height;
}
