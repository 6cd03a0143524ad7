/*
 * Supplies the plain defaults of a window: parent changes and visibility requests are refused,
 * events are ignored, and children are drawn just when the caller asks.
 */
#include "gui/toolkit/GuiWin.h"

GuiWin::GuiWin(const UniStrAbstract& name) : GuiComponent(GUI_TYPE_WIN) {
    setName(name);
}

bool GuiWin::onParentChanging(GuiComponent* newParent) {
    (void)newParent;
    return false;
}

bool GuiWin::applyVisible(bool show) {
    (void)show;
    return false;
}

bool GuiWin::draw(uint32_t nowMs, bool topPass, bool drawChildren) {
    (void)nowMs;
    (void)topPass;
    return drawChildren;
}

void GuiWin::onEvent(GuiEvent& event) {
    (void)event;
}
