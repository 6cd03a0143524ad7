#include <cstdint>
#include <cstring>

#include "video/frame/PixelFormat.h"
#include "video/image/FrameRescaler.h"

// stretchPacked grows a packed image by V = dw - sw columns and N = dh - sh
// rows along a stepped seam through (y1, x1) and (y2, x2). With
// rx = min(x1, x2), Rx = max(x1, x2), ry = min(y1, y2), Ry = max(y1, y2) the
// source is cut into 3 x 3 cells; each cell moves right by 0 or V and down by
// 0 or N:
//
//              top [0, ry)       centre [ry, Ry)        bottom [Ry, sh)
//   left       -                 down if y1 <= y2       down
//   middle     right if x2 >= x1 -                      down, right if x1 >= x2
//   right      right             right, down if y2 <= y1 right and down
//
// So each column band has one row gap (left at y1, middle at Ry, right at
// y2) and each dest row of the middle band one column gap (at rx when the
// middle cell of that row moved right, else at Rx). Gaps repeat a neighbour:
// a column gap the pixel left of it; the left band's row gap the source row
// y1 (below it); the middle and right bands' row gaps the dest row above them.
// A neighbour outside the image (a seam point on the edge) is replaced by the
// one on the other side of the gap.

namespace {

struct StretchGeometry {
    int bytes;  // per pixel
    int sw, sh, dw, dh;
    int x1, y1, x2, y2;
    int rx, bigX, ry, bigY;  // rx = min(x1, x2), bigX = Rx = max(x1, x2), ...
    int v, n;                // inserted columns and rows

    size_t srcRow() const { return static_cast<size_t>(sw) * bytes; }
    size_t dstRow() const { return static_cast<size_t>(dw) * bytes; }
    // Column shift of the middle band's source row s.
    int middleShift(int s) const {
        if (s < ry) return x2 >= x1 ? v : 0;
        if (s < bigY) return 0;
        return x1 >= x2 ? v : 0;
    }
};

// Copies columns [c0, c1) of source rows [r0, r1) moved by (dx, dy).
void stretchCopyCell(const StretchGeometry& g, const uint8_t* src, uint8_t* dst, int c0, int c1,
                     int r0, int r1, int dx, int dy) {
    if (c1 <= c0) return;
    const size_t len = static_cast<size_t>(c1 - c0) * g.bytes;
    for (int r = r0; r < r1; ++r) {
        std::memcpy(
            dst + static_cast<size_t>(r + dy) * g.dstRow() + static_cast<size_t>(c0 + dx) * g.bytes,
            src + static_cast<size_t>(r) * g.srcRow() + static_cast<size_t>(c0) * g.bytes, len);
    }
}

// Dest rows [first, first + n) of columns [c0, c1) repeat dest row from.
void stretchRepeatRows(const StretchGeometry& g, uint8_t* dst, int first, int from, int c0,
                       int c1) {
    if (c1 <= c0) return;
    const size_t off = static_cast<size_t>(c0) * g.bytes;
    const size_t len = static_cast<size_t>(c1 - c0) * g.bytes;
    for (int r = first; r < first + g.n; ++r) {
        std::memcpy(dst + static_cast<size_t>(r) * g.dstRow() + off,
                    dst + static_cast<size_t>(from) * g.dstRow() + off, len);
    }
}

bool stretchArgumentsHold(int format, int sw, int sh, int dw, int dh, int y1, int x1, int y2,
                          int x2) {
    if (isPlanarPixelFormat(format)) return false;
    const int bits = pixelFormatBitsPerPixel(format);
    if (bits <= 0 || bits % 8 != 0) return false;
    if (sw < 1 || sh < 1 || dw < sw || dh < sh) return false;
    // The frame's bytes must be countable in the int the pixel-format table uses.
    if (static_cast<int64_t>(dw) * dh * (bits / 8) > INT32_MAX) return false;
    const auto inside = [](int v, int limit) { return v >= 0 && v <= limit; };
    return inside(x1, sw) && inside(x2, sw) && inside(y1, sh) && inside(y2, sh);
}

}  // namespace

bool FrameRescaler::stretchPacked(const uint8_t* src, int pixelFormat, int sw, int sh, uint8_t* dst,
                                  int dw, int dh, int y1, int x1, int y2, int x2) {
    if (src == nullptr || dst == nullptr) return false;
    if (!stretchArgumentsHold(pixelFormat, sw, sh, dw, dh, y1, x1, y2, x2)) return false;
    StretchGeometry g{};
    g.bytes = pixelFormatBitsPerPixel(pixelFormat) / 8;
    g.sw = sw;
    g.sh = sh;
    g.dw = dw;
    g.dh = dh;
    g.x1 = x1;
    g.y1 = y1;
    g.x2 = x2;
    g.y2 = y2;
    g.rx = x1 < x2 ? x1 : x2;
    g.bigX = x1 < x2 ? x2 : x1;
    g.ry = y1 < y2 ? y1 : y2;
    g.bigY = y1 < y2 ? y2 : y1;
    g.v = dw - sw;
    g.n = dh - sh;

    // The nine cells (see the table above).
    const int colStart[3] = {0, g.rx, g.bigX};
    const int colEnd[3] = {g.rx, g.bigX, sw};
    const int rowStart[3] = {0, g.ry, g.bigY};
    const int rowEnd[3] = {g.ry, g.bigY, sh};
    const int dx[3][3] = {{0, 0, 0}, {x2 >= x1 ? g.v : 0, 0, x1 >= x2 ? g.v : 0}, {g.v, g.v, g.v}};
    const int dy[3][3] = {{0, y1 <= y2 ? g.n : 0, g.n}, {0, 0, g.n}, {0, y2 <= y1 ? g.n : 0, g.n}};
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            stretchCopyCell(g, src, dst, colStart[c], colEnd[c], rowStart[r], rowEnd[r], dx[c][r],
                            dy[c][r]);
        }
    }
    if (g.n > 0) {
        // Left band: the source row y1, or the row above at the bottom edge.
        stretchRepeatRows(g, dst, y1, y1 < sh ? y1 + g.n : y1 - 1, 0, g.rx);
        // Right band: the dest row above the gap, or the one below it at the
        // top edge. Before the column gaps, which may repeat its first pixel.
        stretchRepeatRows(g, dst, y2, y2 > 0 ? y2 - 1 : y2 + g.n, g.bigX + g.v, dw);
    }
    if (g.v > 0) {
        // Column gaps of every row that is not one of the middle band's inserted rows.
        const size_t b = static_cast<size_t>(g.bytes);
        for (int y = 0; y < dh; ++y) {
            if (y >= g.bigY && y < g.bigY + g.n) continue;
            const int s = y < g.bigY ? y : y - g.n;
            const int gap = g.middleShift(s) != 0 ? g.rx : g.bigX;
            uint8_t* row = dst + static_cast<size_t>(y) * g.dstRow();
            const uint8_t* pixel =
                row + (gap > 0 ? static_cast<size_t>(gap - 1) : static_cast<size_t>(g.v)) * b;
            for (int x = gap; x < gap + g.v; ++x)
                std::memcpy(row + static_cast<size_t>(x) * b, pixel, b);
        }
    }
    if (g.n > 0) {
        // Middle band with its column gap, last: its row above is complete now.
        stretchRepeatRows(g, dst, g.bigY, g.bigY > 0 ? g.bigY - 1 : g.bigY + g.n, g.rx,
                          g.bigX + g.v);
    }
    return true;
}
