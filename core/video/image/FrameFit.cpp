// The in-place family of FrameRescaler: per-plane rescaling inside one
// buffer, fitting with bars, crop-or-pad.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "video/frame/PixelFormat.h"
#include "video/image/FrameRescaler.h"

namespace {

// The shared rule. Output column x reads P = x*step (forward) or
// (sw-1)*256 - (dw-1-x)*step (backward), sample P >> 8; averaged reads the
// mean of P >> 8 and (P + step/2) >> 8 (kept inside the row). Row y reads
// (y*(sh-1))/(dh-1).
struct PlaneMap {
    // Sizes are in samples of a single plane, and its rows are packed without padding, so sw and
    // dw also serve as row strides. step is the horizontal advance in 1/256 sample; rows need no
    // such field because each row is computed directly from the heights.
    int sw, sh, dw, dh, step;
};

// A size of 1 would make makePlaneMap divide by dw - 1 = 0, or the row formula divide by dh - 1 =
// 0, so every path tests this before building a map.
bool planeMapValid(int sw, int sh, int dw, int dh) {
    return sw >= 2 && sh >= 2 && dw >= 2 && dh >= 2;
}

// The second sample lies half a step further on, and near the right edge it can fall outside the
// row. With sw = 8, step = 597 and p = 1791, a is 6 and (1791 + 298) >> 8 is 8, which is clamped
// to 7. The mean is rounded down.
inline uint8_t fitSample(const uint8_t* row, int sw, int p, int step, bool average) {
    const int a = p >> 8;
    if (!average) return row[a];
    const int b = std::min((p + step / 2) >> 8, sw - 1);
    return static_cast<uint8_t>((row[a] + row[b]) >> 1);
}

// Writes in ascending address order. When neither dimension grows, step is at least 256 and sy is
// at least y, so a write lands at or before the sample it reads; this is what lets src and dst
// share a start.
void planeForward(const uint8_t* src, const PlaneMap& m, uint8_t* dst, bool average) {
    for (int y = 0; y < m.dh; ++y) {
        // First and last rows map exactly onto each other: for sh = 10 and dh = 4 the source rows
        // are 0, 3, 6 and 9. The product is taken in 64 bits so that it cannot overflow for large
        // heights.
        const int sy = static_cast<int>((static_cast<int64_t>(y) * (m.sh - 1)) / (m.dh - 1));
        const uint8_t* row = src + static_cast<ptrdiff_t>(sy) * m.sw;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * m.dw;
        int p = 0;
        for (int x = 0; x < m.dw; ++x, p += m.step)
            out[x] = fitSample(row, m.sw, p, m.step, average);
    }
}

// Writes in descending address order, for enlarging within one buffer. Going upward, the first
// output row, being wider than its source row, would overwrite the second source row before it was
// read.
void planeBackward(const uint8_t* src, const PlaneMap& m, uint8_t* dst, bool average) {
    for (int y = m.dh - 1; y >= 0; --y) {
        const int sy = static_cast<int>((static_cast<int64_t>(y) * (m.sh - 1)) / (m.dh - 1));
        const uint8_t* row = src + static_cast<ptrdiff_t>(sy) * m.sw;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * m.dw;
        // Starts exactly on the last source column and steps left. The rounding of step therefore
        // collects at the left edge, whereas planeForward lets it collect at the right, so the two
        // directions can pick different columns.
        int p = (m.sw - 1) * 256;
        for (int x = m.dw - 1; x >= 0; --x, p -= m.step) {
            out[x] = fitSample(row, m.sw, std::max(p, 0), m.step, average);
        }
    }
}

PlaneMap makePlaneMap(int sw, int sh, int dw, int dh) {
    // Rounding down keeps (dw - 1) * step within (sw - 1) * 256, so neither direction leaves the
    // row. For 640 to 320, 639 * 256 / 319 gives 512; the last output column then reads column 638
    // going forward and 639 going backward.
    return PlaneMap{sw, sh, dw, dh, ((sw - 1) * 256) / (dw - 1)};
}

// Rescales the three planes of an I420/YV12 frame inside buffer.
bool rescaleI420InPlace(uint8_t* buffer, int sw, int sh, int dw, int dh, bool average) {
    // The chroma planes must pass the same test at half size, so the smallest frame accepted on
    // either side is 4 x 4. Nothing has been written when this returns false.
    if (!planeMapValid(sw, sh, dw, dh) || !planeMapValid(sw / 2, sh / 2, dw / 2, dh / 2))
        return false;
    const int sn = sw * sh;
    const int dn = dw * dh;
    // Both chroma planes get the same treatment, so it does not matter whether U or V comes first,
    // and one routine serves I420 and YV12.
    uint8_t* planesSrc[3] = {buffer, buffer + sn, buffer + sn + sn / 4};
    uint8_t* planesDst[3] = {buffer, buffer + dn, buffer + dn + dn / 4};
    const PlaneMap maps[3] = {makePlaneMap(sw, sh, dw, dh),
                              makePlaneMap(sw / 2, sh / 2, dw / 2, dh / 2),
                              makePlaneMap(sw / 2, sh / 2, dw / 2, dh / 2)};
    if (dw < sw || dh < sh) {
        // Luma goes first: when the frame shrinks in both directions, its output ends at or before
        // the old chroma, which is still to be read.
        for (int p = 0; p < 3; ++p) planeForward(planesSrc[p], maps[p], planesDst[p], average);
    } else {
        // The last plane goes first, because its destination lies furthest out. From 4 x 4 to 8 x
        // 8, luma fills bytes 0 to 63 while the source chroma still sits at 16 to 23. Equal sizes
        // also come here: step is 256 and every sample maps onto itself.
        for (int p = 2; p >= 0; --p) planeBackward(planesSrc[p], maps[p], planesDst[p], average);
    }
    return true;
}

// A zero or negative count writes nothing, so callers can pass the width of a bar that does not
// exist without testing for it.
void fillBytes(uint8_t* at, int64_t count, int fill) {
    if (count > 0) std::memset(at, fill, static_cast<size_t>(count));
}

}  // namespace

// Nearest-sample form. On a null pointer or a size below 2 it returns false with dst untouched.
bool FrameRescaler::rescalePlaneForward(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw,
                                        int dh) {
    if (src == nullptr || dst == nullptr || !planeMapValid(sw, sh, dw, dh)) return false;
    planeForward(src, makePlaneMap(sw, sh, dw, dh), dst, false);
    return true;
}

bool FrameRescaler::rescalePlaneForwardAveraged(const uint8_t* src, int sw, int sh, uint8_t* dst,
                                                int dw, int dh) {
    if (src == nullptr || dst == nullptr || !planeMapValid(sw, sh, dw, dh)) return false;
    planeForward(src, makePlaneMap(sw, sh, dw, dh), dst, true);
    return true;
}

// Counterpart of rescalePlaneForward for a dst that shares its start with a smaller src.
bool FrameRescaler::rescalePlaneBackward(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw,
                                         int dh) {
    if (src == nullptr || dst == nullptr || !planeMapValid(sw, sh, dw, dh)) return false;
    planeBackward(src, makePlaneMap(sw, sh, dw, dh), dst, false);
    return true;
}

bool FrameRescaler::rescalePlaneBackwardAveraged(const uint8_t* src, int sw, int sh, uint8_t* dst,
                                                 int dw, int dh) {
    if (src == nullptr || dst == nullptr || !planeMapValid(sw, sh, dw, dh)) return false;
    planeBackward(src, makePlaneMap(sw, sh, dw, dh), dst, true);
    return true;
}

// The buffer must have room for the larger of the two frames. The three-plane formats are rescaled
// within it, while I420A goes through scale from a temporary copy, where a non-zero average
// selects index 1 and zero selects index 0.
bool FrameRescaler::rescaleInPlace(uint8_t* buffer, int format, int sw, int sh, int dw, int dh,
                                   int average) {
    if (buffer == nullptr) return false;
    if (format == PIXEL_FORMAT_I420 || format == PIXEL_FORMAT_YV12) {
        return rescaleI420InPlace(buffer, sw, sh, dw, dh, average != 0);
    }
    if (format != PIXEL_FORMAT_I420A) return false;
    if (!planeMapValid(sw / 2, sh / 2, dw / 2, dh / 2) || sw < 2 || sh < 2 || dw < 2 || dh < 2)
        return false;
    // The parts are scaled from a copy of the source frame, so that no read
    // meets a sample already written.
    const int sourceBytes = computeFrameSize(PIXEL_FORMAT_I420A, sw, sh);
    if (sourceBytes <= 0) return false;
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[static_cast<size_t>(sourceBytes)]);
    if (!copy) return false;
    std::memcpy(copy.get(), buffer, static_cast<size_t>(sourceBytes));
    // I420A holds the colour planes in 3/2 sn bytes, then full-size alpha, then quarter-size
    // alpha. For 8 x 8, sn is 64, alpha starts at 96, the small alpha at 160, and the frame ends
    // at 176.
    const int sn = sw * sh;
    const int dn = dw * dh;
    const int index = average != 0 ? 1 : 0;
    // The output goes straight into buffer, so a failure in a later part leaves the earlier parts
    // already overwritten.
    if (!scale(copy.get(), PIXEL_FORMAT_I420, sw, sh, buffer, dw, dh, index)) return false;
    if (!scale(copy.get() + sn + sn / 2, PIXEL_FORMAT_MONO, sw, sh, buffer + dn + dn / 2, dw, dh,
               index)) {
        return false;
    }
    return scale(copy.get() + 2 * sn + sn / 2, PIXEL_FORMAT_MONO, sw / 2, sh / 2,
                 buffer + 2 * dn + dn / 2, dw / 2, dh / 2, index);
}

// Keeps the source proportions and centres the picture between bars. The buffer must hold both the
// source frame and the fw x fh frame. Every refusal comes before the first write, so false means
// the buffer is unchanged.
bool FrameRescaler::fitInPlace(uint8_t* buffer, int format, int sw, int sh, int fw, int fh,
                               bool average) {
    if (buffer == nullptr || (format != PIXEL_FORMAT_I420 && format != PIXEL_FORMAT_YV12))
        return false;
    if (sw < 2 || sh < 2 || fw < 2 || fh < 2) return false;
    const float aspect = static_cast<float>(sw) / static_cast<float>(sh);
    // Height the picture would take at full frame width; comparing it with fh decides between side
    // bars and bars above and below.
    int ih = static_cast<int>(static_cast<float>(fw) / aspect);
    int iw = fw;
    int g = 0;
    int t = 0;
    // Too tall by more than one row means side bars; an excess of a single row is just cut off in
    // the other branch. A 640 x 480 source in 1280 x 720 would need 960 rows, so g becomes (1280 -
    // 960) / 2 = 160 and the picture 960 x 720.
    if (fh - ih < -1) {
        // Clearing the low bit makes g even, so that the chroma bar of g / 2 samples matches the
        // luma bar exactly.
        g = ((fw - static_cast<int>(aspect * static_cast<float>(fh))) / 2) & ~1;
        iw = fw - 2 * g;
        ih = fh;
    } else {
        // A 1920 x 1080 source in 640 x 480 gives 360 rows and t = 60.
        ih = std::min(ih, fh);
        t = (fh - ih) / 2;
    }
    if (iw < 4 || ih < 4) return false;
    // 1. The picture at its image size, packed at the start of the buffer.
    if (!rescaleI420InPlace(buffer, sw, sh, iw, ih, average)) return false;
    // 2. Each image row to its place in the frame, from the last row of the
    //    last plane backward: every destination lies at or after its source.
    const int in = iw * ih;
    const int fn = fw * fh;
    struct PlanePlace {
        // imgOffset locates the packed plane left by step 1 and frameOffset its final place. The
        // other sizes are in samples of that plane, so chroma entries carry halved values.
        int imgOffset, frameOffset, w, h, fw, rows, left, top, fill;
    };
    // Luma 0 with chroma 128 makes the bars black; 0 in the chroma planes would tint them green.
    const PlanePlace planes[3] = {
        {0, 0, iw, ih, fw, fh, g, t, 0},
        {in, fn, iw / 2, ih / 2, fw / 2, fh / 2, g / 2, t / 2, 128},
        {in + in / 4, fn + fn / 4, iw / 2, ih / 2, fw / 2, fh / 2, g / 2, t / 2, 128},
    };
    for (int p = 2; p >= 0; --p) {
        const PlanePlace& pl = planes[p];
        for (int row = pl.h - 1; row >= 0; --row) {
            // A row may overlap its own destination, for example when the first luma row only
            // shifts right by g, so memcpy would not do.
            std::memmove(
                buffer + pl.frameOffset + static_cast<ptrdiff_t>(pl.top + row) * pl.fw + pl.left,
                buffer + pl.imgOffset + static_cast<ptrdiff_t>(row) * pl.w,
                static_cast<size_t>(pl.w));
        }
    }
    // 3. Bars around the picture in every plane.
    for (const PlanePlace& pl : planes) {
        uint8_t* base = buffer + pl.frameOffset;
        const int frameRows = pl.rows;
        // The bars are painted after all rows have moved, because their area still held packed
        // picture data until then.
        fillBytes(base, static_cast<int64_t>(pl.top) * pl.fw, pl.fill);
        for (int row = 0; row < pl.h; ++row) {
            uint8_t* line = base + static_cast<ptrdiff_t>(pl.top + row) * pl.fw;
            fillBytes(line, pl.left, pl.fill);
            fillBytes(line + pl.left + pl.w, pl.fw - pl.left - pl.w, pl.fill);
        }
        // The bottom bar takes whatever is left over, including the odd row: with five spare rows,
        // two lie above the picture and three below.
        fillBytes(base + static_cast<ptrdiff_t>(pl.top + pl.h) * pl.fw,
                  static_cast<int64_t>(frameRows - pl.top - pl.h) * pl.fw, pl.fill);
    }
    return true;
}

// Copies without scaling: a larger source is cropped, a smaller one surrounded by fill, each
// direction decided separately. Refused arguments also return true and leave dst as it was, so the
// result does not tell whether anything was written. src and dst must not overlap, since rows go
// through memcpy.
bool FrameRescaler::cropOrPadPlaneEx(bool alignLeft, const uint8_t* src, int sw, int sh,
                                     int srcExtraStride, uint8_t* dst, int dw, int dh, int fill) {
    if (src == nullptr || dst == nullptr || sw < 0 || sh < 0 || dw < 1 || dh < 1) return true;
    // srcExtraStride is the number of padding bytes after each source row; a negative value counts
    // as none.
    const int srcStep = sw + std::max(srcExtraStride, 0);
    // Horizontal placement: where the copied part starts in a source row and
    // in a destination row, and how many samples are copied.
    int srcX = 0;
    int dstX = 0;
    int copyW = sw;
    // For sw = 10 and dw = 6, srcX becomes 2 and columns 2 to 7 are copied. With alignLeft the
    // copy starts at column 0 on both sides.
    if (sw < dw) {
        dstX = alignLeft ? 0 : (dw - sw) / 2;
    } else if (sw > dw) {
        srcX = alignLeft ? 0 : (sw - dw) / 2;
        copyW = dw;
    }
    int srcY = 0;
    int dstY = 0;
    int copyH = sh;
    // Rows are centred even when alignLeft is set. For sh = 5 and dh = 8, one filled row lies
    // above and two below.
    if (sh < dh) {
        dstY = (dh - sh) / 2;
    } else if (sh > dh) {
        srcY = (sh - dh) / 2;
        copyH = dh;
    }
    // An empty source needs no special case: with sh = 0 no row is copied, and this fill and the
    // last one meet at dh / 2 to cover the plane.
    fillBytes(dst, static_cast<int64_t>(dstY) * dw, fill);
    for (int row = 0; row < copyH; ++row) {
        uint8_t* line = dst + static_cast<ptrdiff_t>(dstY + row) * dw;
        fillBytes(line, dstX, fill);
        std::memcpy(line + dstX, src + static_cast<ptrdiff_t>(srcY + row) * srcStep + srcX,
                    static_cast<size_t>(copyW));
        fillBytes(line + dstX + copyW, dw - dstX - copyW, fill);
    }
    fillBytes(dst + static_cast<ptrdiff_t>(dstY + copyH) * dw,
              static_cast<int64_t>(dh - dstY - copyH) * dw, fill);
    return true;
}

bool FrameRescaler::cropOrPadPlane(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh,
                                   int fill) {
    return cropOrPadPlaneEx(false, src, sw, sh, 0, dst, dw, dh, fill);
}

bool FrameRescaler::cropOrPadPlaneLeft(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw,
                                       int dh, int fill) {
    return cropOrPadPlaneEx(true, src, sw, sh, 0, dst, dw, dh, fill);
}

// The source planes may lie anywhere, but dst is written as one packed frame. Each plane is
// handled separately, so a null source plane leaves just its own part of dst unwritten.
bool FrameRescaler::cropOrPadI420Planes(const uint8_t* srcY, const uint8_t* srcU,
                                        const uint8_t* srcV, int sw, int sh, uint8_t* dst, int dw,
                                        int dh, int fillY, int fillU, int fillV) {
    if (dst == nullptr) return true;
    const int dn = dw * dh;
    cropOrPadPlane(srcY, sw, sh, dst, dw, dh, fillY);
    cropOrPadPlane(srcU, sw / 2, sh / 2, dst + dn, dw / 2, dh / 2, fillU);
    cropOrPadPlane(srcV, sw / 2, sh / 2, dst + dn + dn / 4, dw / 2, dh / 2, fillV);
    return true;
}

bool FrameRescaler::cropOrPadI420(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh,
                                  int fillY, int fillU, int fillV) {
    if (src == nullptr) return true;
    const int sn = sw * sh;
    return cropOrPadI420Planes(src, src + sn, src + sn + sn / 4, sw, sh, dst, dw, dh, fillY, fillU,
                               fillV);
}

// One fill byte serves the whole interleaved plane, so U and V get the same value in the bars.
bool FrameRescaler::cropOrPadNV12Planes(const uint8_t* srcY, const uint8_t* srcUV, int sw, int sh,
                                        uint8_t* dst, int dw, int dh, int fillY, int fillC) {
    if (dst == nullptr) return true;
    cropOrPadPlane(srcY, sw, sh, dst, dw, dh, fillY);
    // The interleaved plane as sw bytes x sh/2 rows; pairs stay whole when the
    // offsets are even, which even sizes give.
    cropOrPadPlane(srcUV, sw, sh / 2, dst + dw * dh, dw, dh / 2, fillC);
    return true;
}

bool FrameRescaler::cropOrPadNV12(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh,
                                  int fillY, int fillC) {
    if (src == nullptr) return true;
    return cropOrPadNV12Planes(src, src + sw * sh, sw, sh, dst, dw, dh, fillY, fillC);
}

// fill is a byte value, repeated in all four channels of a padded pixel, alpha included.
bool FrameRescaler::cropOrPadRGB32(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh,
                                   int fill) {
    if (src == nullptr || dst == nullptr || sw < 0 || sh < 0 || dw < 1 || dh < 1) return true;
    // Whole pixels: the offsets are computed in pixels, then the rows copied
    // as bytes.
    int srcX = 0, dstX = 0, copyW = sw;
    // Halving byte widths could split a pixel: going from 5 to 4 pixels gives (20 - 16) / 2 = 2
    // bytes, whereas in pixels the offset is 0.
    if (sw < dw)
        dstX = (dw - sw) / 2;
    else if (sw > dw) {
        srcX = (sw - dw) / 2;
        copyW = dw;
    }
    int srcY = 0, dstY = 0, copyH = sh;
    if (sh < dh)
        dstY = (dh - sh) / 2;
    else if (sh > dh) {
        srcY = (sh - dh) / 2;
        copyH = dh;
    }
    const int dStep = 4 * dw;
    fillBytes(dst, static_cast<int64_t>(dstY) * dStep, fill);
    for (int row = 0; row < copyH; ++row) {
        uint8_t* line = dst + static_cast<ptrdiff_t>(dstY + row) * dStep;
        fillBytes(line, 4 * dstX, fill);
        std::memcpy(line + 4 * dstX, src + (static_cast<ptrdiff_t>(srcY + row) * sw + srcX) * 4,
                    static_cast<size_t>(4 * copyW));
        fillBytes(line + 4 * (dstX + copyW), 4 * (dw - dstX - copyW), fill);
    }
    fillBytes(dst + static_cast<ptrdiff_t>(dstY + copyH) * dStep,
              static_cast<int64_t>(dh - dstY - copyH) * dStep, fill);
    return true;
}
