#pragma once

#include <cstdint>

#include "video/h261/H261Picture.h"

// Motion search of the H.261 encoder: per 16x16 macroblock of the luma plane a
// square spiral of integer displacements around the zero vector, with sums of
// absolute differences that stop once they can no longer win; for the chosen
// vector the match error and the variance of the matched reference area.
struct H261MotionResults {
    static constexpr int kMaxMacroblocks = 396;
    int32_t zeroSad[kMaxMacroblocks];
    int32_t bestSad[kMaxMacroblocks];
    int32_t mvX[kMaxMacroblocks];
    int32_t mvY[kMaxMacroblocks];
    int32_t matchError[kMaxMacroblocks];
    int32_t referenceVariance[kMaxMacroblocks];
};

// Calls visit(x, y) for every position the spiral tests around (x0, y0) in a
// plane of width x height, in order (the zero vector not included).
template <typename Visit>
void h261SpiralPositions(int32_t range, int32_t x0, int32_t y0, int32_t width, int32_t height,
                         Visit&& visit) {
    int32_t x = x0;
    int32_t y = y0;
    int32_t hs = 1;
    int32_t vs = 1;
    for (int32_t n = 1; n <= range - 1; ++n) {
        if (y >= 0) {
            for (int32_t j = 1; j <= n; ++j) {
                int32_t xt = x + j * hs;
                if (xt >= 0 && xt < width - 16 && y < height - 16) visit(xt, y);
            }
        }
        x += n * hs;
        if (x >= 0) {
            for (int32_t j = 1; j <= n; ++j) {
                int32_t yt = y + j * vs;
                if (yt >= 0 && yt <= height - 16 && x <= width - 16) visit(x, yt);
            }
        }
        y += n * vs;
        hs = -hs;
        vs = -vs;
    }
}

// Fills results for every macroblock of current (raster order) against reference.
void estimateMotion(const ImgMem& reference, const ImgMem& current, int32_t range,
                    H261MotionResults& results);
