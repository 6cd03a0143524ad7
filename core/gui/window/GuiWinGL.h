#pragma once

#include "gui/gl/GuiCompGLAux.h"
#include "gui/toolkit/GuiListener.h"
#include "gui/toolkit/GuiWin.h"

class UniWin;

// The root window of an OpenGL GUI tree: it owns a native window of
// 704 x 576 pixels, the context made on it and the context's capability
// record, and it hears the native window's events and dispatches them into
// its own tree.
class GuiWinGL : public GuiWin, public GuiCompGLAux, public GuiListener {
public:
    static constexpr int kNativeWidth = 704;
    static constexpr int kNativeHeight = 576;

    // nativeFlag is handed on to the native window.
    GuiWinGL(const UniStrAbstract& name, bool nativeFlag);

    int32_t getAcceptedChildTypes() override { return -1; }
    // A native window as parent hosts this window's native window; null
    // detaches it; any other parent is refused.
    bool onParentChanging(GuiComponent* newParent) override;
    bool applyVisible(bool show) override;
    bool isVisible() override;
    bool setEnabled(bool enabled) override;
    bool isEnabled() override { return true; }
    double getSurfaceWidth() override;
    double getSurfaceHeight() override;
    bool draw(uint32_t nowMs, bool topPass, bool drawChildren) override;
    void onEvent(GuiEvent& event) override;
    void* getNativeHandle() override;

    // The native window with a new reference, or null.
    UniWin* getNativeWindow();
    void handleEvent(GuiEvent& event) { dispatchEvent(event); }
    void onGuiEvent(GuiComponent* source, GuiEvent& event) override;
    // The context with a new reference, or null.
    GLRenderCtx* getGLRenderCtx();

protected:
    ~GuiWinGL() override;

private:
    UniWin* nativeWindow_;  // one reference
};
