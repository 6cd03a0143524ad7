#include "media/manager/MacroLayoutRules.h"

#include "composer/layout/VideoComposerLayout.h"

namespace macro_layout {

UniStr selectableSourceAt(const VideoComposerLayout& layout, bool enabledOnly, double x, double y) {
    UniStr best;
    int32_t bestPriority = 0;
    for (int i = 0; i < layout.getNumSources(); ++i) {
        UniStr name;
        VideoSourceLayoutEntry entry;
        if (!layout.getSource(i, name, entry)) continue;
        if (!entry.has(VideoSourceLayoutEntry::MOUSE_SELECTABLE) || (enabledOnly && !entry.enabled))
            continue;
        if (x < entry.x || x >= entry.x + entry.scale || y < entry.y || y >= entry.y + entry.scale)
            continue;
        if (entry.priority > bestPriority) {
            best = name;
            bestPriority = entry.priority;
        }
    }
    return best;
}

bool sourceRect(const VideoComposerLayout& layout, const UniStrAbstract& name, double* x, double* y,
                double* width, double* height) {
    VideoSourceLayoutEntry entry;
    if (!layout.getSource(name, entry)) return false;
    *x = entry.x;
    *y = entry.y;
    *width = entry.scale;
    *height = entry.scale;
    return true;
}

bool moveSource(VideoComposerLayout& layout, const UniStrAbstract& name, double* x, double* y,
                double width, double height, bool bringToFront) {
    VideoSourceLayoutEntry entry;
    if (!layout.getSource(name, entry)) return false;
    using E = VideoSourceLayoutEntry;
    if (!entry.has(E::IGNORE_HCONSTRAINTS)) {
        if (*x < 0) {
            *x = 0;
            entry.flags &= ~static_cast<uint32_t>(E::HALIGN_MASK);
            entry.given |= E::HALIGN_MASK;
        } else if (*x > 1 - width) {
            *x = 1 - width;
            entry.flags = (entry.flags & ~static_cast<uint32_t>(E::HALIGN_MASK)) | E::HALIGN_RIGHT;
            entry.given |= E::HALIGN_MASK;
        }
    }
    entry.x = *x;
    if (!entry.has(E::IGNORE_VCONSTRAINTS)) {
        if (*y < 0) {
            *y = 0;
            entry.flags &= ~static_cast<uint32_t>(E::VALIGN_MASK);
            entry.given |= E::VALIGN_MASK;
        } else if (*y > 1 - height) {
            *y = 1 - height;
            entry.flags = (entry.flags & ~static_cast<uint32_t>(E::VALIGN_MASK)) | E::VALIGN_BOTTOM;
            entry.given |= E::VALIGN_MASK;
        }
    }
    entry.y = *y;
    entry.scale = width;
    if (entry.has(E::MOUSE_MOVE_TO_TOP) && bringToFront) {
        int32_t top = entry.priority;
        for (int i = 0; i < layout.getNumSources(); ++i) {
            UniStr otherName;
            VideoSourceLayoutEntry other;
            if (!layout.getSource(i, otherName, other) || otherName == name) continue;
            if (!other.has(E::MOUSE_MOVE_TO_TOP) || other.priority <= top) continue;
            top = other.priority;
            other.priority -= 1;
            layout.setSource(otherName, other);
        }
        entry.priority = top;
    }
    layout.setSource(name, entry);
    return true;
}

}  // namespace macro_layout
