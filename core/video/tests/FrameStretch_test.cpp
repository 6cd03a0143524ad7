#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "video/frame/PixelFormat.h"
#include "video/image/FrameRescaler.h"

namespace frame_stretch_test {

using Bytes = std::vector<uint8_t>;

// A seam stretch, written the other way round from the library: each
// destination pixel asks where it comes from. Pixels are b-byte units.
class StretchModel {
public:
    StretchModel(const Bytes& src, int b, int sw, int sh, int dw, int dh, int y1, int x1, int y2,
                 int x2)
        : src_(src),
          b_(b),
          sw_(sw),
          sh_(sh),
          v_(dw - sw),
          n_(dh - sh),
          x1_(x1),
          y1_(y1),
          x2_(x2),
          y2_(y2),
          rx_(std::min(x1, x2)),
          bigX_(std::max(x1, x2)),
          ry_(std::min(y1, y2)),
          bigY_(std::max(y1, y2)) {}

    // Source pixel index (column, row) of destination pixel (x, y).
    std::pair<int, int> from(int x, int y) const {
        if (x < rx_) {
            // Left band: rows open at y1; the gap repeats source row y1.
            if (y < y1_) return {x, y};
            if (y >= y1_ + n_) return {x, y - n_};
            return {x, std::min(y1_, sh_ - 1)};
        }
        if (x >= bigX_ + v_) {
            // Right band: rows open at y2; the gap repeats the row above.
            if (y < y2_) return {x - v_, y};
            if (y >= y2_ + n_) return {x - v_, y - n_};
            return {x - v_, std::max(y2_ - 1, 0)};
        }
        // Middle band with its column gap: rows open at Ry.
        if (y >= bigY_ && y < bigY_ + n_) return from(x, bigY_ > 0 ? bigY_ - 1 : bigY_ + n_);
        const int s = y < bigY_ ? y : y - n_;
        bool movedRight;
        if (s < ry_)
            movedRight = x2_ >= x1_;
        else if (s < bigY_)
            movedRight = false;
        else
            movedRight = x1_ >= x2_;
        const int gap = movedRight ? rx_ : bigX_;
        if (x >= gap && x < gap + v_) return from(gap > 0 ? gap - 1 : gap + v_, y);
        return {movedRight ? x - v_ : x, s};
    }

    Bytes image(int dw, int dh) const {
        Bytes out(static_cast<size_t>(dw) * dh * b_);
        for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < dw; ++x) {
                const auto [sx, sy] = from(x, y);
                for (int k = 0; k < b_; ++k) {
                    out[(static_cast<size_t>(y) * dw + x) * b_ + k] =
                        src_[(static_cast<size_t>(sy) * sw_ + sx) * b_ + k];
                }
            }
        }
        return out;
    }

private:
    const Bytes& src_;
    int b_, sw_, sh_, v_, n_, x1_, y1_, x2_, y2_, rx_, bigX_, ry_, bigY_;
};

// Source 4 x 3: row r, column c holds 10 * (r + 1) + c.
Bytes numberedImage() {
    return {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
}

TEST(FrameStretch, SeamsWorkedByHand) {
    struct Case {
        const char* name;
        int dw, dh, y1, x1, y2, x2;
        Bytes expected;
    };
    const Case cases[] = {
        // Seam from upper left to lower right: columns open at x1 = 1 (top
        // row), at Rx = 3 (centre) and x2 = 3 (bottom); rows open at y1 = 1
        // left of column 1 (repeating source row 1) and at 2 elsewhere.
        {"down-right", 6, 5, 1, 1, 2, 3, {10, 10, 10, 11, 12, 13,  //
                                          20, 21, 22, 22, 22, 23,  //
                                          20, 21, 22, 22, 22, 23,  //
                                          20, 21, 22, 22, 22, 23,  //
                                          30, 31, 32, 32, 32, 33}},
        // Point 1 lower right, point 2 upper left: the right band opens at
        // y2 = 1 (repeating row 0), the left band at y1 = 2 (repeating source
        // row 2), the bottom rows' columns open at x2 = 1.
        {"points swapped", 6, 5, 2, 3, 1, 1, {10, 11, 12, 12, 12, 13,  //
                                              20, 21, 22, 22, 22, 13,  //
                                              30, 21, 22, 22, 22, 13,  //
                                              30, 21, 22, 22, 22, 23,  //
                                              30, 30, 30, 31, 32, 33}},
        // A vertical seam at column 2 over the whole height: one column.
        {"vertical",
         5,
         3,
         0,
         2,
         3,
         2,
         {10, 11, 11, 12, 13, 20, 21, 21, 22, 23, 30, 31, 31, 32, 33}},
        // A horizontal seam across the whole width: row 1 repeats row 0.
        {"horizontal",
         4,
         4,
         1,
         0,
         1,
         4,
         {10, 11, 12, 13, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}},
        // Seam on the left edge: no pixel left of the gap, the one right of it repeats.
        {"left edge",
         5,
         3,
         0,
         0,
         3,
         0,
         {10, 10, 11, 12, 13, 20, 20, 21, 22, 23, 30, 30, 31, 32, 33}},
        // Rows opened at the bottom edge (y1 = sh) repeat the last row.
        {"bottom edge",
         4,
         4,
         3,
         4,
         3,
         4,
         {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33, 30, 31, 32, 33}},
        {"unchanged", 4, 3, 1, 1, 2, 3, numberedImage()},
    };
    const Bytes src = numberedImage();
    for (const Case& c : cases) {
        Bytes dst(c.expected.size(), 0xEE);
        ASSERT_TRUE(FrameRescaler::stretchPacked(src.data(), PIXEL_FORMAT_MONO, 4, 3, dst.data(),
                                                 c.dw, c.dh, c.y1, c.x1, c.y2, c.x2))
            << c.name;
        EXPECT_EQ(dst, c.expected) << c.name;
        const StretchModel model(src, 1, 4, 3, c.dw, c.dh, c.y1, c.x1, c.y2, c.x2);
        EXPECT_EQ(model.image(c.dw, c.dh), c.expected) << c.name;
    }
}

TEST(FrameStretch, EveryFormatAndSeamMatchesTheModelByteForByte) {
    std::mt19937 rng(32);
    const int formats[] = {PIXEL_FORMAT_MONO, PIXEL_FORMAT_RGB16, PIXEL_FORMAT_RGB24,
                           PIXEL_FORMAT_RGB32, PIXEL_FORMAT_YUY2};
    for (int round = 0; round < 400; ++round) {
        const int format = formats[round % 5];
        const int b = pixelFormatBitsPerPixel(format) / 8;
        const int sw = 1 + static_cast<int>(rng() % 9);
        const int sh = 1 + static_cast<int>(rng() % 7);
        const int dw = sw + static_cast<int>(rng() % 6);
        const int dh = sh + static_cast<int>(rng() % 6);
        const int x1 = static_cast<int>(rng() % (sw + 1)), x2 = static_cast<int>(rng() % (sw + 1));
        const int y1 = static_cast<int>(rng() % (sh + 1)), y2 = static_cast<int>(rng() % (sh + 1));
        Bytes src(static_cast<size_t>(sw) * sh * b);
        for (auto& x : src) x = static_cast<uint8_t>(rng());
        // Two different initial fills: every destination byte must be written.
        Bytes a(static_cast<size_t>(dw) * dh * b, 0x00), z(a.size(), 0xFF);
        ASSERT_TRUE(FrameRescaler::stretchPacked(src.data(), format, sw, sh, a.data(), dw, dh, y1,
                                                 x1, y2, x2));
        ASSERT_TRUE(FrameRescaler::stretchPacked(src.data(), format, sw, sh, z.data(), dw, dh, y1,
                                                 x1, y2, x2));
        const StretchModel model(src, b, sw, sh, dw, dh, y1, x1, y2, x2);
        ASSERT_EQ(a, model.image(dw, dh))
            << pixelFormatName(format) << " " << sw << "x" << sh << " -> " << dw << "x" << dh
            << " seam (" << y1 << "," << x1 << ")-(" << y2 << "," << x2 << ")";
        ASSERT_EQ(a, z);
    }
}

TEST(FrameStretch, RefusalsLeaveTheDestinationUntouched) {
    struct Case {
        const char* name;
        int format, sw, sh, dw, dh, y1, x1, y2, x2;
    };
    const Case cases[] = {
        {"I420", PIXEL_FORMAT_I420, 4, 4, 6, 6, 1, 1, 2, 2},
        {"I420A", PIXEL_FORMAT_I420A, 4, 4, 6, 6, 1, 1, 2, 2},
        {"YV12", PIXEL_FORMAT_YV12, 4, 4, 6, 6, 1, 1, 2, 2},
        {"NV12", PIXEL_FORMAT_NV12, 4, 4, 6, 6, 1, 1, 2, 2},
        {"NV21", PIXEL_FORMAT_NV21, 4, 4, 6, 6, 1, 1, 2, 2},
        {"MJPG", PIXEL_FORMAT_MJPG, 4, 4, 6, 6, 1, 1, 2, 2},
        {"two bits", PIXEL_FORMAT_MONO | PIXEL_FORMAT_RGB32, 4, 4, 6, 6, 1, 1, 2, 2},
        {"narrower destination", PIXEL_FORMAT_MONO, 4, 4, 3, 6, 1, 1, 2, 2},
        {"shorter destination", PIXEL_FORMAT_MONO, 4, 4, 6, 3, 1, 1, 2, 2},
        {"empty source", PIXEL_FORMAT_MONO, 0, 4, 6, 6, 0, 0, 0, 0},
        {"x past the source", PIXEL_FORMAT_MONO, 4, 4, 6, 6, 1, 5, 2, 2},
        {"negative y", PIXEL_FORMAT_MONO, 4, 4, 6, 6, 1, 1, -1, 2},
        {"y past the source", PIXEL_FORMAT_MONO, 4, 4, 6, 6, 5, 1, 2, 2},
        {"frame beyond 32 bits", PIXEL_FORMAT_RGB32, 4, 4, 65536, 8192, 1, 1, 2, 2},
    };
    const Bytes src(64, 7);
    for (const Case& c : cases) {
        Bytes dst(256, 0xEE);
        EXPECT_FALSE(FrameRescaler::stretchPacked(src.data(), c.format, c.sw, c.sh, dst.data(),
                                                  c.dw, c.dh, c.y1, c.x1, c.y2, c.x2))
            << c.name;
        EXPECT_EQ(dst, Bytes(256, 0xEE)) << c.name;
    }
    Bytes dst(16);
    EXPECT_FALSE(FrameRescaler::stretchPacked(nullptr, PIXEL_FORMAT_MONO, 2, 2, dst.data(), 2, 2, 0,
                                              0, 0, 0));
    EXPECT_FALSE(FrameRescaler::stretchPacked(src.data(), PIXEL_FORMAT_MONO, 2, 2, nullptr, 2, 2, 0,
                                              0, 0, 0));
}

}  // namespace frame_stretch_test
