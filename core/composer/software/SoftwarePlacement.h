#pragma once

#include <cstdint>

// Where the software composer draws one source, in output pixels, computed
// from its layout values, the output size and the picture's shape.
//
// The box is x, y and scale of the layout entry: scale is a fraction of the
// output width, and the box always has the output's shape (scaleY is not
// used here). The picture is scaled to scaledWidth x scaledHeight; the part
// drawn starts at (srcX, srcY) of that scaled copy and is drawWidth x
// drawHeight, at (dstX, dstY) of the output. Every value is even, so the
// half-size chroma planes line up.
//
// Boxes that reach beyond the output are clipped to it: the part outside is
// cut from the picture, the rest keeps its scale.
struct SoftwarePlacement {
    // Nothing to draw (empty box, or a box wholly outside the output).
    bool empty = true;
    int scaledWidth = 0;
    int scaledHeight = 0;
    int srcX = 0;
    int srcY = 0;
    int dstX = 0;
    int dstY = 0;
    int drawWidth = 0;
    int drawHeight = 0;
};

struct SoftwarePlacementInput {
    int outputWidth = 0;
    int outputHeight = 0;
    double x = 0;
    double y = 0;
    double scale = 1.0;
    uint32_t flags = 0;  // VideoSourceLayoutEntry option bits
    // The picture; a width or height of 0 (or a non-positive aspect ratio)
    // means no valid picture: the whole box is placed for the background.
    int pictureWidth = 0;
    int pictureHeight = 0;
    double pixelAspectRatio = 1.0;
};

// The placement of a valid picture (fit, crop and alignment applied), or of
// the whole box when the picture is not valid.
SoftwarePlacement placeSoftwareSource(const SoftwarePlacementInput& in);
// Whether the input describes a valid picture.
bool isValidSoftwarePicture(const SoftwarePlacementInput& in);
