#pragma once

#include <cstdint>

// What a drawn button's look depends on apart from OpenGL: the state index
// of its colour tables, the tables' starting colours, which events it takes
// and where its icon lies in the shared icon atlas.

// A colour with components 0..1; the tables hold single-precision values
// widened to double, as the interface's builders give them.
struct GuiRGBA {
    double r, g, b, a;
    friend bool operator==(const GuiRGBA&, const GuiRGBA&) = default;
};

// The three colour tables of a button, indexed by its state.
struct GuiButtonColors {
    static constexpr int kStates = 8;
    static constexpr int STATE_ENABLED = 0x1;
    static constexpr int STATE_PRESSED = 0x2;
    static constexpr int STATE_HOVERED = 0x4;

    // Bit 0 enabled, bit 1 pressed, bit 2 hovered: 3 is enabled and pressed.
    static int stateOf(bool enabled, bool pressed, bool hovered) {
        return (enabled ? STATE_ENABLED : 0) | (pressed ? STATE_PRESSED : 0) |
               (hovered ? STATE_HOVERED : 0);
    }

    // Dark blue text, white while enabled and pressed; a grey-green border;
    // a half-transparent dark blue background.
    GuiButtonColors();

    GuiRGBA text[kStates];
    GuiRGBA border[kStates];
    GuiRGBA background[kStates];
};

// Whether a button takes an event. A disabled button takes none; input
// (presses, releases, keys, characters, double clicks, the wheel) also
// needs the button visible and not every bit of the type in ignoredEvents.
bool guiButtonAcceptsEvent(int eventType, bool enabled, bool visible, int32_t ignoredEvents);

// An icon's rectangle in texture coordinates of a square atlas.
struct GuiTexRect {
    double u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;

    // The texel rectangle (x, y) w x h of an atlas atlasSize texels wide;
    // all 0 for an atlas without a positive size.
    static GuiTexRect inAtlas(int x, int y, int w, int h, double atlasSize);
    friend bool operator==(const GuiTexRect&, const GuiTexRect&) = default;
};
