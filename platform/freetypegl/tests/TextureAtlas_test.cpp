/*
 * Exercises the atlas as a packer and as a texel store. Random regions are packed until the first
 * refusal and checked against the border, each other and the fill, then single sizes at the limits
 * are tried, and last a small bitmap is copied in and read back.
 */
#include "platform/freetypegl/TextureAtlas.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Edges are half-open, so regions that merely touch do not count as overlapping: x 1 to 17 and x
// 17 to 33 share no texel.
bool overlaps(const TextureAtlas::Region& a, const TextureAtlas::Region& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// Packs regions of the given sizes until the atlas refuses one: every region
// lies inside the border, none overlaps another, and the atlas is well
// filled when it gives up.
struct PackCase {
    // With 16 by 16 regions, 31 fit along 510 texels, so a full grid covers 961 * 256 / 260100,
    // about 0.946; the 0.94 demanded leaves hardly a region to waste.
    const char* name;
    int minSide;
    int maxSide;
    double minFill;  // share of the usable texels covered at the first refusal
};

TEST(TextureAtlasTest, PacksWithoutOverlapInsideTheBorderUntilFull) {
    const PackCase cases[] = {
        {"glyph-sized", 6, 24, 0.80},
        {"uniform", 16, 16, 0.94},
        {"mixed", 2, 90, 0.60},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        TextureAtlas atlas;
        ASSERT_EQ(atlas.getWidth(), 512);
        ASSERT_EQ(atlas.getHeight(), 512);
        // The fixed seed repeats the same sizes on every run, so a failure can be reproduced.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> side(c.minSide, c.maxSide);
        std::vector<TextureAtlas::Region> placed;
        int64_t covered = 0;
        for (;;) {
            const int w = side(random);
            const int h = side(random);
            const TextureAtlas::Region region = atlas.allocate(w, h);
            if (!region.valid()) break;
            ASSERT_EQ(region.width, w);
            ASSERT_EQ(region.height, h);
            ASSERT_GE(region.x, 1);
            ASSERT_GE(region.y, 1);
            ASSERT_LE(region.x + w, 511);
            ASSERT_LE(region.y + h, 511);
            for (const TextureAtlas::Region& other : placed) ASSERT_FALSE(overlaps(region, other));
            placed.push_back(region);
            covered += static_cast<int64_t>(w) * h;
            // Ends the loop should the atlas never refuse.
            ASSERT_LT(placed.size(), 100000u);
        }
        EXPECT_EQ(atlas.getUsed(), covered);
        EXPECT_GE(static_cast<double>(covered) / (510.0 * 510.0), c.minFill);
        // Once full for that size it stays full; a clear gives the room back.
        atlas.clear();
        EXPECT_EQ(atlas.getUsed(), 0);
        EXPECT_TRUE(atlas.allocate(c.maxSide, c.maxSide).valid());
    }
}

TEST(TextureAtlasTest, RefusesWhatCannotFitAndBadSizes) {
    // A 512 side less one border texel at each end leaves 510, so 511 is the first size refused.
    const struct {
        int width;
        int height;
        bool fits;
    } cases[] = {{510, 510, true}, {511, 1, false}, {1, 511, false},
                 {0, 5, false},    {5, -1, false},  {1, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        TextureAtlas atlas;
        EXPECT_EQ(atlas.allocate(c.width, c.height).valid(), c.fits);
    }
}

TEST(TextureAtlasTest, SetRegionCopiesRowsByStrideAndRefusesOutside) {
    TextureAtlas atlas(16, 16);
    // Rows are 3 texels wide but 4 bytes apart; the 99s are padding and must not reach the atlas.
    const uint8_t source[] = {1, 2, 3, 99, 4, 5, 6, 99};
    ASSERT_TRUE(atlas.setRegion(2, 5, 3, 2, source, 4));
    const uint8_t* texels = atlas.getData();
    EXPECT_EQ(texels[5 * 16 + 2], 1);
    EXPECT_EQ(texels[5 * 16 + 4], 3);
    EXPECT_EQ(texels[5 * 16 + 5], 0);
    EXPECT_EQ(texels[6 * 16 + 2], 4);
    EXPECT_EQ(texels[6 * 16 + 4], 6);
    // The refusals in turn: columns 14 to 16 pass the right edge, rows 15 to 16 pass the bottom,
    // and a stride of 2 is shorter than a row of 3.
    EXPECT_FALSE(atlas.setRegion(14, 0, 3, 1, source, 4));
    EXPECT_FALSE(atlas.setRegion(0, 15, 1, 2, source, 4));
    EXPECT_FALSE(atlas.setRegion(0, 0, 3, 1, source, 2));
}

}  // namespace
