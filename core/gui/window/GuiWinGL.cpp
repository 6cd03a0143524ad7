/*
 * Ties a component tree to a native window and its OpenGL context: visibility, size and hosting
 * are passed down to the native window, and its events come back through onGuiEvent into this
 * tree. Construction runs from window to context to capability record, and destruction lets go of
 * them before the window.
 */
#include "gui/window/GuiWinGL.h"

#include <mutex>

#include "gui/gl/GLInfo.h"
#include "gui/gl/GLRenderCtx.h"
#include "gui/window/UniWinOSX.h"

GuiWinGL::GuiWinGL(const UniStrAbstract& name, bool nativeFlag)
    : GuiWin(name), nativeWindow_(new UniWinOSX(name, kNativeWidth, kNativeHeight, nativeFlag)) {
    ctx_ = new GLRenderCtx(nativeWindow_);
    info_ = new GLInfo(ctx_);
    // Listening starts last, so that an event arriving at once finds the context and its record in
    // place.
    nativeWindow_->setListener(this);
}

GuiWinGL::~GuiWinGL() {
    detach();
    // Someone else may still hold a reference on the native window, so it must forget this
    // listener before the release; otherwise it could call a destroyed object.
    nativeWindow_->setListener(nullptr);
    nativeWindow_->release();
    nativeWindow_ = nullptr;
}

bool GuiWinGL::onParentChanging(GuiComponent* newParent) {
    if (newParent == nullptr) return nativeWindow_->attachToHost(nullptr);
    // It is the inner native window that gets attached to the host, not this component.
    auto* host = dynamic_cast<UniWin*>(newParent);
    if (host == nullptr) return false;
    return nativeWindow_->attachToHost(host);
}

bool GuiWinGL::applyVisible(bool show) {
    return nativeWindow_->showNative(show);
}

bool GuiWinGL::isVisible() {
    return nativeWindow_->isNativeVisible();
}

bool GuiWinGL::setEnabled(bool enabled) {
    (void)enabled;
    return true;
}

double GuiWinGL::getSurfaceWidth() {
    return nativeWindow_->getSurfaceWidth();
}

double GuiWinGL::getSurfaceHeight() {
    return nativeWindow_->getSurfaceHeight();
}

bool GuiWinGL::draw(uint32_t nowMs, bool topPass, bool drawChildren) {
    (void)nowMs;
    (void)topPass;
    return drawChildren;
}

void GuiWinGL::onEvent(GuiEvent& event) {
    (void)event;
}

void* GuiWinGL::getNativeHandle() {
    return nativeWindow_->getNativeHandle();
}

UniWin* GuiWinGL::getNativeWindow() {
    std::lock_guard<GuiComponent> guard(*this);
    // The reference is added under the lock and belongs to the caller, who has to release it.
    if (nativeWindow_ != nullptr) nativeWindow_->addRef();
    return nativeWindow_;
}

void GuiWinGL::onGuiEvent(GuiComponent* source, GuiEvent& event) {
    (void)source;
    dispatchEvent(event);
}

GLRenderCtx* GuiWinGL::getGLRenderCtx() {
    std::lock_guard<GuiComponent> guard(*this);
    return GuiCompGLAux::getGLRenderCtx();
}
