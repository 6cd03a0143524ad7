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
    // A copy of the other's record where it has one: querying would acquire
    // the context, which a drawing thread may hold while it waits for the
    // tree's lock that the caller (a component changing parent) holds.
    info_ = other->info_ != nullptr ? new GLInfo(*other->info_) : new GLInfo(ctx_);
}

GLRenderCtx* GuiCompGLAux::getGLRenderCtx() const {
    if (ctx_ != nullptr) ctx_->addRef();
    return ctx_;
}
