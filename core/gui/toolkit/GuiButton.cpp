#include "gui/toolkit/GuiButton.h"

#include <mutex>

GuiButton::GuiButton() : GuiComponent(GUI_TYPE_BUTTON) {}

bool GuiButton::onParentChanging(GuiComponent* newParent) {
    (void)newParent;
    return false;
}

bool GuiButton::applyVisible(bool show) {
    (void)show;
    return false;
}

bool GuiButton::draw(uint32_t nowMs, bool topPass, bool drawChildren) {
    (void)nowMs;
    (void)topPass;
    return drawChildren;
}

void GuiButton::onEvent(GuiEvent& event) {
    (void)event;
}

UniStr GuiButton::getText() {
    std::lock_guard<GuiComponent> guard(*this);
    return text_;
}

void GuiButton::setText(const UniStrAbstract& text) {
    std::lock_guard<GuiComponent> guard(*this);
    text_ = text;
}

int32_t GuiButton::getTextCentered() {
    std::lock_guard<GuiComponent> guard(*this);
    return textCentered_;
}

void GuiButton::setTextCentered(int32_t centered) {
    std::lock_guard<GuiComponent> guard(*this);
    textCentered_ = centered;
}

int32_t GuiButton::getTextMultiline() {
    std::lock_guard<GuiComponent> guard(*this);
    return textMultiline_;
}

void GuiButton::setTextMultiline(int32_t multiline) {
    std::lock_guard<GuiComponent> guard(*this);
    textMultiline_ = multiline;
}
