#include "testsupport/VideoTestPattern.h"

#include <cstring>

#include <cmath>
#include <vector>

namespace video_test_pattern {

void draw(int n, int w, int h, uint8_t* out) {
    std::vector<int> column(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) column[static_cast<size_t>(x)] = (x + 3 * n) * 255 / (w + 1);
    const int bx = (w / 4 + 2 * n) % w;
    const int by = (h / 3 + n) % h;
    for (int y = 0; y < h; ++y) {
        const int row = y * 128 / h;
        uint8_t* line = out + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            line[x] = static_cast<uint8_t>((column[static_cast<size_t>(x)] + row) & 0xFF);
        if (y >= by && y < by + h / 8) {
            for (int x = bx; x < bx + w / 8 && x < w; ++x) line[x] = 235;
        }
    }
    uint8_t* u = out + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(w) * h / 4;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            u[static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(96 + (x + n) % 64);
            v[static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(160 - (y % 64));
        }
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    // Squared differences summed exactly in integers (vectorised); a picture
    // of 2^20 bytes stays far below 2^63.
    uint64_t err = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = static_cast<int>(a[i]) - static_cast<int>(b[i]);
        err += static_cast<uint32_t>(d * d);
    }
    if (err == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / static_cast<double>(err));
}

void FrameCounter::draw(int n, uint8_t* luma, int width) const {
    for (int bit = 0; bit < kBits; ++bit) {
        const uint8_t value = ((n >> bit) & 1) != 0 ? 235 : 16;
        for (int y = top; y < top + block; ++y)
            std::memset(luma + size_t(y) * size_t(width) + size_t(blockLeft(bit)), value,
                        size_t(block));
    }
}

int FrameCounter::read(const uint8_t* luma, int width) const {
    int n = 0;
    const int from = block / 4;
    const int to = block * 3 / 4;
    for (int bit = 0; bit < kBits; ++bit) {
        long sum = 0;
        for (int y = top + from; y < top + to; ++y)
            for (int x = blockLeft(bit) + from; x < blockLeft(bit) + to; ++x)
                sum += luma[size_t(y) * size_t(width) + size_t(x)];
        if (sum > 128L * (to - from) * (to - from)) n |= 1 << bit;
    }
    return n;
}

}  // namespace video_test_pattern
