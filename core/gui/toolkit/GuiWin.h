#pragma once

#include "gui/toolkit/GuiComponent.h"

// A window of the toolkit: takes children of every type. The drawing
// subclass supplies visibility, enabling, the surface and the native handle.
class GuiWin : public GuiComponent {
public:
    int32_t getAcceptedChildTypes() override { return -1; }
    // This layer's windows keep the parent they were given.
    bool onParentChanging(GuiComponent* newParent) override;
    bool applyVisible(bool show) override;
    bool draw(uint32_t nowMs, bool topPass, bool drawChildren) override;
    void onEvent(GuiEvent& event) override;
    virtual void* getNativeHandle() = 0;

protected:
    explicit GuiWin(const UniStrAbstract& name);
};
