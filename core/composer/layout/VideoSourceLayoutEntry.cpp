#include "composer/layout/VideoSourceLayoutEntry.h"

#include <cmath>

namespace {

// A quarter turn as the ease has always used it (a hair below pi / 2, so the
// last step before the end stops just short of the target).
constexpr double kEaseQuarterTurn = 1.57075;

double easeBetween(double from, double to, double c) {
    return from + (to - from) * c;
}

}  // namespace

void VideoSourceLayoutEntry::setTarget(const VideoSourceLayoutEntry& e, int durationMs,
                                       uint32_t nowMs) {
    if (transition != TRANSITION_NONE) {
        start = current;
        endTimeMs = start.timeMs + static_cast<uint32_t>(durationMs);
        transition = durationMs <= 0 ? TRANSITION_SETTLED : TRANSITION_ANIMATING;
    } else {
        // The first layout of a source is where it appears: nothing to move from.
        transition = TRANSITION_SETTLED;
        start.timeMs = current.timeMs = endTimeMs = nowMs;
    }
    x = e.x;
    y = e.y;
    scale = e.scale;
    scaleY = e.scaleY;
    priority = e.priority;
    enabled = e.enabled;
    hideWhenSettled = e.hideWhenSettled;
    flags = (flags & ~e.given) | (e.flags & e.given);
    given |= e.given;
}

void VideoSourceLayoutEntry::setRect(double left, double top, double width, double height) {
    enabled = true;
    priority = 10;
    x = left;
    y = top;
    scale = width;
    scaleY = height;
    constexpr uint32_t kPlacementOptions = HALIGN_MASK | VALIGN_MASK | KEEP_ASPECT_RATIO | BORDER;
    flags = (flags & ~kPlacementOptions) | KEEP_ASPECT_RATIO | BORDER;
    given |= HALIGN_MASK | VALIGN_MASK | KEEP_ASPECT_RATIO;
}

SourcePlacement VideoSourceLayoutEntry::animate(double outW, double outH, double imageW,
                                                double imageH, uint32_t nowMs) {
    current = start;
    const double left = x * outW;
    const double top = y * outH;
    const double boxW = scale * outW;
    const double boxH = (scaleY != 0 ? scaleY : scale) * outH;
    double w = boxW;
    double h = boxH;
    if (has(KEEP_ASPECT_RATIO) && imageW > 0 && imageH > 0) {
        const double t = imageH / imageW * boxW;
        if (t > boxH) {
            w = imageW / imageH * boxH;
            h = boxH;
        } else {
            h = t;
        }
    }
    double placedLeft = left;
    double placedTop = top;
    if (has(HALIGN_CENTER)) {
        placedLeft += (boxW - w) * 0.5;
    } else if (has(HALIGN_RIGHT)) {
        placedLeft += boxW - w;
    }
    if (has(VALIGN_CENTER)) {
        placedTop += (boxH - h) * 0.5;
    } else if (has(VALIGN_BOTTOM)) {
        placedTop += boxH - h;
    }
    target.x = placedLeft;
    target.y = placedTop;
    target.width = w;
    target.height = h;
    target.opacity = enabled ? 1.0f : 0.0f;

    if (transition == TRANSITION_ANIMATING) {
        // Unsigned differences: the millisecond clock may wrap mid-transition.
        const uint32_t span = endTimeMs - start.timeMs;
        const uint32_t passed = nowMs - start.timeMs;
        const double f = span == 0 ? 1.0 : static_cast<double>(passed) / static_cast<double>(span);
        if (f >= 1) {
            transition = TRANSITION_SETTLED;
            current = target;
        } else {
            const double c = std::sin(f * kEaseQuarterTurn);
            current.x = easeBetween(start.x, target.x, c);
            current.y = easeBetween(start.y, target.y, c);
            current.width = easeBetween(start.width, target.width, c);
            current.height = easeBetween(start.height, target.height, c);
            current.opacity = static_cast<float>(easeBetween(start.opacity, target.opacity, c));
        }
    } else if (transition == TRANSITION_SETTLED) {
        current = target;
        // A source that hides once settled fades out on its next placement.
        if (hideWhenSettled) enabled = false;
    }
    current.timeMs = nowMs;
    return current;
}

void VideoSourceLayoutEntry::copyValuesFrom(const VideoSourceLayoutEntry& other) {
    x = other.x;
    y = other.y;
    scale = other.scale;
    scaleY = other.scaleY;
    priority = other.priority;
    flags = other.flags;
    given = other.given;
    enabled = other.enabled;
    hideWhenSettled = other.hideWhenSettled;
    name = other.name;
}

VideoSourceLayoutEntry VideoSourceLayoutEntry::valuesOnly() const {
    VideoSourceLayoutEntry values;
    values.copyValuesFrom(*this);
    return values;
}
