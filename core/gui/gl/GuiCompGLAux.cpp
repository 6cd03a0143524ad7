#include "gui/gl/GuiCompGLAux.h"

#include "gui/gl/GLInfo.h"
#include "gui/gl/GLRenderCtx.h"

GuiCompGLAux::~GuiCompGLAux() {
    detach();
}

void GuiCompGLAux::detach() {
    delete info_;
    info_ = nullptr;
    uniReleaseAndClear(ctx_);
}

void GuiCompGLAux::attachFrom(const GuiCompGLAux* other) {
    detach();
    if (other == nullptr || other->ctx_ == nullptr) return;
    ctx_ = other->ctx_;
    ctx_->addRef();
    info_ = new GLInfo(ctx_);
}

GLRenderCtx* GuiCompGLAux::getGLRenderCtx() const {
    if (ctx_ != nullptr) ctx_->addRef();
    return ctx_;
}
