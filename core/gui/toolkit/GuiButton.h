#pragma once

#include "gui/toolkit/GuiComponent.h"

// A button of the toolkit: a leaf with a caption text. The drawing subclass
// supplies visibility, enabling and the surface.
class GuiButton : public GuiComponent {
public:
    int32_t getAcceptedChildTypes() override { return 0; }
    // This layer's buttons keep the parent they were given.
    bool onParentChanging(GuiComponent* newParent) override;
    bool applyVisible(bool show) override;
    bool draw(uint32_t nowMs, bool topPass, bool drawChildren) override;
    void onEvent(GuiEvent& event) override;

    UniStr getText();
    void setText(const UniStrAbstract& text);
    // 1 centres the text horizontally.
    int32_t getTextCentered();
    void setTextCentered(int32_t centered);
    // Kept for callers; drawing does not look at it.
    int32_t getTextMultiline();
    void setTextMultiline(int32_t multiline);

protected:
    GuiButton();

private:
    // Under the tree's lock, like the component's own fields.
    UniStr text_;
    int32_t textCentered_ = 0;
    int32_t textMultiline_ = 1;
};
