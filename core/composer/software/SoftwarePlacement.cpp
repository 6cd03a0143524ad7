#include "composer/software/SoftwarePlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "composer/layout/VideoSourceLayoutEntry.h"

namespace {

// Truncated towards zero, then even (lowest bit cleared), as every position
// and size of the software composer. Values beyond int are held at its limits.
int evenPixels(double value) {
    if (!(value > -1e9 && value < 1e9)) return 0;
    const auto truncated = static_cast<int>(std::trunc(value));
    return truncated & ~1;
}

}  // namespace

bool isValidSoftwarePicture(const SoftwarePlacementInput& in) {
    return in.pictureWidth > 0 && in.pixelAspectRatio * in.pictureHeight > 0;
}

SoftwarePlacement placeSoftwareSource(const SoftwarePlacementInput& in) {
    SoftwarePlacement p;
    const int W = in.outputWidth;
    const double aOut = static_cast<double>(in.outputHeight) / std::max(in.outputWidth, 1);
    double left = in.x;
    double top = in.y * aOut;
    // Drawn width b and height u as fractions of the box width; a: rows cut
    // at the top, as a fraction of the box width.
    double b = 1.0;
    double u = aOut;
    double a = 0.0;
    if (isValidSoftwarePicture(in)) {
        const double aPic = in.pixelAspectRatio * in.pictureHeight / in.pictureWidth;
        const uint32_t f = in.flags;
        if ((f & VideoSourceLayoutEntry::KEEP_ASPECT_RATIO) == 0) {
            // stretched over the box
        } else if ((f & VideoSourceLayoutEntry::CROP_Y) == 0 && aOut < aPic) {
            // taller than the box: narrower, full height
            b = aOut / aPic;
            u = aOut;
        } else if ((f & VideoSourceLayoutEntry::CROP_X) == 0) {
            // full width; a taller picture is cut equally at top and bottom
            u = std::min(aOut, aPic);
            if (aOut < aPic) a = (aPic - aOut) / 2;
        } else if (aOut > aPic) {
            // wider than the box: full height, cut left and right
            b = aOut / aPic;
        } else {
            a = (aPic - aOut) / 2;
        }
        if ((f & VideoSourceLayoutEntry::HALIGN_CENTER) != 0) {
            left += (1 - b) * 0.5 * in.scale;
        } else if ((f & VideoSourceLayoutEntry::HALIGN_RIGHT) != 0) {
            left += (1 - b) * in.scale;
        }
        if ((f & VideoSourceLayoutEntry::VALIGN_CENTER) != 0) {
            top += (aOut - u) * 0.5 * in.scale;
        } else if ((f & VideoSourceLayoutEntry::VALIGN_BOTTOM) != 0) {
            top += (aOut - u) * in.scale;
        }
    }
    int X = evenPixels(left * W);
    int Y = evenPixels(top * W);
    const int D = evenPixels(b * W * in.scale);
    int E = evenPixels(u * W * in.scale);
    const int A = std::max(evenPixels(a * W * in.scale), 0);
    int V = std::min(evenPixels(in.scale * W), D);
    const int F = std::max((D - V) / 2, 0) & ~1;
    const int H = E + 2 * A;
    if (D <= 0 || E <= 0 || V <= 0) return p;
    p.scaledWidth = D;
    p.scaledHeight = H;
    int srcX = F;
    int srcY = A;
    // Clip to the output (its even part): what lies outside is cut away.
    const int outW = in.outputWidth & ~1;
    const int outH = in.outputHeight & ~1;
    if (X < 0) {
        srcX -= X;
        V += X;
        X = 0;
    }
    if (Y < 0) {
        srcY -= Y;
        E += Y;
        Y = 0;
    }
    if (X + V > outW) V = outW - X;
    if (Y + E > outH) E = outH - Y;
    if (V <= 0 || E <= 0) return p;
    p.empty = false;
    p.srcX = srcX;
    p.srcY = srcY;
    p.dstX = X;
    p.dstY = Y;
    p.drawWidth = V;
    p.drawHeight = E;
    return p;
}
