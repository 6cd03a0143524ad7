#pragma once

#include "base/text/UniStr.h"

class VideoComposerLayout;

// The picture-in-picture rules of the main view's layout, on a layout copy:
// which selectable entry lies under a point, where an entry lies, and moving
// an entry inside the view (held within it unless the entry ignores the
// constraints, its alignment following the edge it touches), optionally on
// top of the other movable entries. An entry's box is x, y and its scale in
// both directions, in fractions of the view.
namespace macro_layout {

// Among the entries that are mouse-selectable (and enabled, with
// enabledOnly) and whose box holds the point, the one of the highest
// priority above 0 (the first of equal ones); empty when none.
UniStr selectableSourceAt(const VideoComposerLayout& layout, bool enabledOnly, double x, double y);

// The entry's box; false without the entry.
bool sourceRect(const VideoComposerLayout& layout, const UniStrAbstract& name, double* x, double* y,
                double* width, double* height);

// Moves the entry to (x, y) with the given width as its scale; x and y come
// back as placed. With bringToFront and a move-to-top entry, every other
// move-to-top entry above it steps down by one and the entry takes the
// highest priority there was. False without the entry.
bool moveSource(VideoComposerLayout& layout, const UniStrAbstract& name, double* x, double* y,
                double width, double height, bool bringToFront);

}  // namespace macro_layout
