/*
 * Checks the format name and bits-per-pixel lookups against one table, including values that must
 * be rejected.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "video/frame/PixelFormat.h"

namespace {

struct FormatCase {
    // Each named format is a single bit, so 3 (1 | 2) matches none.
    int format;
    const char* name;
    // An average over all planes: I420 has 8 luma bits plus 2 + 2 for its quarter-size chroma
    // planes, 12; compressed formats give 0.
    int bitsPerPixel;
};

const FormatCase kFormats[] = {
    {1, "RGB15", 16},
    {2, "RGB16", 16},
    {4, "RGB24", 24},
    {8, "RGB32", 32},
    {16, "I420", 12},
    {32, "I420A", 22},
    {64, "YUY2", 16},
    {128, "UYVY", 16},
    {256, "HDYC", 16},
    {512, "YV12", 12},
    {1024, "MONO", 8},
    {2048, "NV21", 12},
    {4096, "NV12", 12},
    {8192, "MJPG", 0},
    {16384, "H264", 0},
    // Not one format: no name, no size.
    {0, "?", 0},
    {3, "?", 0},
    {32768, "?", 0},
    {-1, "?", 0},
};

TEST(PixelFormat, NamesAndBitsPerPixelFollowTheTable) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.format);
        EXPECT_STREQ(pixelFormatName(c.format), c.name);
        EXPECT_EQ(pixelFormatBitsPerPixel(c.format), c.bitsPerPixel);
    }
}

}  // namespace
