#include "gui/toolkit/GuiEvent.h"

#include <cstdio>

namespace {

struct GuiEventTypeName {
    int type;
    const char* name;
};

constexpr GuiEventTypeName kGuiEventTypeNames[] = {
    {GuiEvent::MOUSE_PRESS_L, "MOUSE_PRESS_L"},
    {GuiEvent::MOUSE_RELEASE_L, "MOUSE_RELEASE_L"},
    {GuiEvent::MOUSE_PRESS_M, "MOUSE_PRESS_M"},
    {GuiEvent::MOUSE_RELEASE_M, "MOUSE_RELEASE_M"},
    {GuiEvent::MOUSE_PRESS_R, "MOUSE_PRESS_R"},
    {GuiEvent::MOUSE_RELEASE_R, "MOUSE_RELEASE_R"},
    {GuiEvent::MOUSE_POS, "MOUSE_POS"},
    {GuiEvent::MOVE, "MOVE"},
    {GuiEvent::RESIZE, "RESIZE"},
    {GuiEvent::MOUSE_ENTER, "MOUSE_ENTER"},
    {GuiEvent::MOUSE_LEAVE, "MOUSE_LEAVE"},
    {GuiEvent::CLOSE_REQUESTED, "CLOSE_REQUESTED"},
    {GuiEvent::RESTORE_REQUESTED, "RESTORE_REQUESTED"},
    {GuiEvent::MAXIMIZE_REQUESTED, "MAXIMIZE_REQUESTED"},
    {GuiEvent::MINIMIZE_REQUESTED, "MINIMIZE_REQUESTED"},
    {GuiEvent::EVENT_TYPE_VISIBLE, "EVENT_TYPE_VISIBLE"},
    {GuiEvent::EVENT_TYPE_MINIMIZED, "EVENT_TYPE_MINIMIZED"},
    {GuiEvent::EVENT_TYPE_HIDDEN, "EVENT_TYPE_HIDDEN"},
    {GuiEvent::KEY_PRESS, "KEY_PRESS"},
    {GuiEvent::KEY_RELEASE, "KEY_RELEASE"},
    {GuiEvent::CHAR, "CHAR"},
    {GuiEvent::MOUSE_DOUBLECLICK_L, "MOUSE_DOUBLECLICK_L"},
    {GuiEvent::MOUSE_DOUBLECLICK_R, "MOUSE_DOUBLECLICK_R"},
    {GuiEvent::MOUSE_DOUBLECLICK_M, "MOUSE_DOUBLECLICK_M"},
    {GuiEvent::ORIENTATION_CHANGED, "ORIENTATION_CHANGED"},
    {GuiEvent::MOUSE_WHEEL, "MOUSE_WHEEL"},
};

// The types whose text carries the pointer position.
constexpr int kPositionedTypes = GuiEvent::MOUSE_PRESS_L | GuiEvent::MOUSE_RELEASE_L |
                                 GuiEvent::MOUSE_PRESS_M | GuiEvent::MOUSE_RELEASE_M |
                                 GuiEvent::MOUSE_PRESS_R | GuiEvent::MOUSE_RELEASE_R |
                                 GuiEvent::MOUSE_POS | GuiEvent::MOVE;

// A single bit of `mask`: a combination of types is no type.
bool isOneOf(int type, int mask) {
    return type != 0 && (type & (type - 1)) == 0 && (type & mask);
}

// Wheel steps print signed, with a "+" before positive values.
void appendWheelStep(char* out, size_t size, int32_t steps) {
    std::snprintf(out, size, steps > 0 ? "+%d" : "%d", static_cast<int>(steps));
}

}  // namespace

void GuiEvent::setConsumed(bool consumed) {
    if (isOneOf(type, kInputTypes)) pending = !consumed;
}

const char* GuiEvent::getTypeName(int eventType) {
    for (const GuiEventTypeName& entry : kGuiEventTypeNames) {
        if (entry.type == eventType) return entry.name;
    }
    return "[UNKNOWN_EVENT_TYPE]";
}

UniStr GuiEvent::toString() const {
    UniStr text(getTypeName(type));
    // Room for two doubles of any size in "%f".
    char buffer[768];
    if (isOneOf(type, kPositionedTypes)) {
        std::snprintf(buffer, sizeof buffer, "[%fx%f]", x, y);
        text += buffer;
    } else if (type == RESIZE) {
        std::snprintf(buffer, sizeof buffer, "[%fx%f]", width, height);
        text += buffer;
    } else if (type == MOUSE_WHEEL) {
        char stepsX[16];
        char stepsY[16];
        appendWheelStep(stepsX, sizeof stepsX, wheelX);
        appendWheelStep(stepsY, sizeof stepsY, wheelY);
        std::snprintf(buffer, sizeof buffer, "[%fx%f,%s,%s]", x, y, stepsX, stepsY);
        text += buffer;
    }
    if (pending) text += "&";
    return text;
}
