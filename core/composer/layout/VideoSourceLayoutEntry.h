#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "base/time/MillisecondClock.h"

// Where a composer shows one source, at one moment: a box in the output and the
// opacity. Positions and sizes are in output units (pixels of the output, or
// fractions of it when the output is taken as 1 x 1).
struct SourcePlacement {
    uint32_t timeMs = 0;  // monotonic milliseconds when computed
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    float opacity = 0;
};

// The layout values of one composer source: its box as fractions of the
// output, its draw priority, option bits and visibility, plus the animated
// placement of the composers that move sources smoothly (600 ms sine ease
// between two placements).
//
// A plain record copied by value; the composer's mutex guards the entries of
// its sources.
class VideoSourceLayoutEntry {
public:
    // Option bits of `flags` and `given`; the names are the layout text's keys.
    enum Option : uint32_t {
        HALIGN_MASK = 0x3,
        HALIGN_RIGHT = 0x1,
        HALIGN_CENTER = 0x2,
        VALIGN_MASK = 0xC,
        VALIGN_BOTTOM = 0x4,
        VALIGN_CENTER = 0x8,
        KEEP_ASPECT_RATIO = 0x10,
        CROP_X = 0x20,
        CROP_Y = 0x40,
        IGNORE_IF_INVALID = 0x80,
        BORDER = 0x100,
        MOUSE_SELECTABLE = 0x200,
        MOUSE_MOVE_TO_TOP = 0x400,
        MOUSE_DRAGGABLE = 0x800,
        IGNORE_HCONSTRAINTS = 0x1000,
        IGNORE_VCONSTRAINTS = 0x2000,
    };
    static constexpr uint32_t kDefaultFlags = KEEP_ASPECT_RATIO;

    enum Transition : int32_t {
        TRANSITION_NONE = 0,       // no layout given yet
        TRANSITION_ANIMATING = 1,  // moving from start to target
        TRANSITION_SETTLED = 2,    // at the target
    };

    // Starts a transition towards e's values (x, y, scale, scaleY, priority,
    // enabled, hideWhenSettled; the options e gives). The first one settles at
    // once; later ones animate for durationMs (settle at once when <= 0).
    void setTarget(const VideoSourceLayoutEntry& e, int durationMs, uint32_t nowMs);
    void setTarget(const VideoSourceLayoutEntry& e, int durationMs) {
        setTarget(e, durationMs, MillisecondClock::monotonicNowMs());
    }
    // A box with a border, left and top aligned, keeping the aspect ratio, on
    // top of the ordinary sources (priority 10).
    void setRect(double left, double top, double width, double height);
    // The placement for now in an output of outW x outH showing a picture of
    // imageW x imageH.
    SourcePlacement animate(double outW, double outH, double imageW, double imageH, uint32_t nowMs);
    SourcePlacement animate(double outW, double outH, double imageW, double imageH) {
        return animate(outW, outH, imageW, imageH, MillisecondClock::monotonicNowMs());
    }

    // The layout values (x, y, scale, scaleY, priority, flags, given, enabled,
    // hideWhenSettled, name) of other; the transition state stays.
    void copyValuesFrom(const VideoSourceLayoutEntry& other);
    // This entry's layout values with no transition state.
    VideoSourceLayoutEntry valuesOnly() const;

    bool has(uint32_t option) const { return (flags & option) != 0; }
    void setOption(uint32_t option, bool on) { flags = on ? (flags | option) : (flags & ~option); }

    double x = 0;
    double y = 0;
    double scale = 1.0;
    double scaleY = 0;
    int32_t priority = 0;
    uint32_t flags = kDefaultFlags;
    uint32_t given = 0;
    int32_t transition = TRANSITION_NONE;
    bool enabled = true;
    bool hideWhenSettled = false;
    SourcePlacement start;
    SourcePlacement current;
    uint32_t endTimeMs = 0;
    SourcePlacement target;
    UniStr name;
};
