#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

// One mouse, key or window event of the toolkit drawn into video. A plain
// value: it is copied whenever it is handed on, and only the copy that a
// listener receives is moved into the listener's coordinates.
//
// Positions and extents are fractions of the window's surface (x from 0 at
// the left to 1 at the right, y from 0 at the top to 1 at the bottom),
// absolute within the window.
class GuiEvent {
public:
    // Each type is one bit, so that masks of types can be tested at once.
    static constexpr int MOUSE_PRESS_L = 0x1;
    static constexpr int MOUSE_RELEASE_L = 0x2;
    static constexpr int MOUSE_PRESS_M = 0x4;
    static constexpr int MOUSE_RELEASE_M = 0x8;
    static constexpr int MOUSE_PRESS_R = 0x10;
    static constexpr int MOUSE_RELEASE_R = 0x20;
    static constexpr int MOUSE_POS = 0x40;
    static constexpr int MOVE = 0x80;
    static constexpr int RESIZE = 0x100;
    static constexpr int MOUSE_ENTER = 0x200;
    static constexpr int MOUSE_LEAVE = 0x400;
    static constexpr int CLOSE_REQUESTED = 0x800;
    static constexpr int RESTORE_REQUESTED = 0x1000;
    static constexpr int MAXIMIZE_REQUESTED = 0x2000;
    static constexpr int MINIMIZE_REQUESTED = 0x4000;
    static constexpr int EVENT_TYPE_VISIBLE = 0x8000;
    static constexpr int EVENT_TYPE_MINIMIZED = 0x10000;
    static constexpr int EVENT_TYPE_HIDDEN = 0x20000;
    static constexpr int KEY_PRESS = 0x40000;
    static constexpr int KEY_RELEASE = 0x80000;
    static constexpr int CHAR = 0x100000;
    static constexpr int MOUSE_DOUBLECLICK_L = 0x200000;
    static constexpr int MOUSE_DOUBLECLICK_R = 0x400000;
    static constexpr int MOUSE_DOUBLECLICK_M = 0x800000;
    static constexpr int ORIENTATION_CHANGED = 0x1000000;
    static constexpr int MOUSE_WHEEL = 0x2000000;

    // Only input can be consumed: presses, releases, keys, characters, double
    // clicks and the wheel.
    static constexpr int kInputTypes = MOUSE_PRESS_L | MOUSE_RELEASE_L | MOUSE_PRESS_M |
                                       MOUSE_RELEASE_M | MOUSE_PRESS_R | MOUSE_RELEASE_R |
                                       KEY_PRESS | KEY_RELEASE | CHAR | MOUSE_DOUBLECLICK_L |
                                       MOUSE_DOUBLECLICK_R | MOUSE_DOUBLECLICK_M | MOUSE_WHEEL;
    // Window-state events reach every child wherever the pointer is.
    static constexpr int kWindowStateTypes = CLOSE_REQUESTED | RESTORE_REQUESTED |
                                             MAXIMIZE_REQUESTED | MINIMIZE_REQUESTED |
                                             EVENT_TYPE_VISIBLE | EVENT_TYPE_HIDDEN;
    static_assert(kWindowStateTypes == 0x2F800);

    explicit GuiEvent(int eventType) : type(eventType) {}
    GuiEvent(const GuiEvent&) = default;
    GuiEvent& operator=(const GuiEvent&) = default;
    virtual ~GuiEvent() = default;

    // For input types: pending = !consumed. Other types stay as they are, so
    // that position and window events go on to every listener up the tree.
    void setConsumed(bool consumed);

    // "MOUSE_PRESS_L[0.250000x0.500000]&": the type name, the position (the
    // extent for RESIZE, position and wheel steps for MOUSE_WHEEL) and a
    // final "&" while the event is pending.
    UniStr toString() const;

    // The type's name, "[UNKNOWN_EVENT_TYPE]" for any other value.
    static const char* getTypeName(int eventType);

    int type;
    double x = -1.0;
    double y = -1.0;
    // A RESIZE from a native window carries 1.0 x 1.0: the whole surface.
    double width = 0.0;
    double height = 0.0;
    int32_t wheelX = 0;
    int32_t wheelY = 0;
    uint32_t keyCode = 0;
    bool pending = true;
};
