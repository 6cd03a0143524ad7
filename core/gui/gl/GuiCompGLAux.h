#pragma once

class GLInfo;
class GLRenderCtx;

// The context and capability record that a GUI component draws with. A
// window that makes a context fills both itself; a button takes its parent
// window's with attachFrom().
class GuiCompGLAux {
public:
    GuiCompGLAux() = default;
    virtual ~GuiCompGLAux();
    GuiCompGLAux(const GuiCompGLAux&) = delete;
    GuiCompGLAux& operator=(const GuiCompGLAux&) = delete;

    // Drops the record and the context reference.
    void detach();
    // Detaches, then shares other's context (one more reference) with a
    // record of its own: a copy of other's when it has one (without
    // acquiring the context), else one read from the driver.
    void attachFrom(const GuiCompGLAux* other);
    // The context with a new reference, or null.
    GLRenderCtx* getGLRenderCtx() const;
    GLInfo* getGLInfo() const { return info_; }

protected:
    GLRenderCtx* ctx_ = nullptr;
    GLInfo* info_ = nullptr;
};
