// The H.261 codec's picture memory, block coding, transforms and code tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/stream/BitReaderMem.h"
#include "base/stream/BitWriterMem.h"
#include "video/h261/CodecH261QB.h"
#include "video/h261/H261Dct.h"
#include "video/h261/H261Huffman.h"
#include "video/h261/H261Picture.h"

namespace {

// ---- picture memory ----

TEST(H261Picture, LumaBlockPositionsByFormatGroupAndMacroblock) {
    // The expected positions follow from a group of 11 x 3 macroblocks, two groups side by side.
    // Group 11, macroblock 32 has column 32 % 11 + 11 = 21 and row 32 / 11 + 3 * 5 = 17; at two
    // blocks per macroblock with dx = dy = 1 that gives block (43, 35).
    struct Case {
        int32_t format, gob, mb, dx, dy, x, y;
    } cases[] = {
        {H261_FORMAT_CIF, 1, 0, 0, 0, 22, 0},     {H261_FORMAT_CIF, 2, 12, 0, 0, 2, 8},
        {H261_FORMAT_QCIF, 2, 32, 0, 0, 20, 16},  {H261_FORMAT_CIF, 11, 32, 1, 1, 43, 35},
        {H261_FORMAT_SIF240, 9, 0, 1, 0, 23, 24}, {H261_FORMAT_QCIF, 0, 10, 1, 1, 21, 1},
    };
    for (const Case& c : cases) {
        ImgComponent luma(352, 288);
        // Two blocks per macroblock in each direction make this a luma plane. The fields have to
        // be set before setBlockPosition, which scales the macroblock position by them.
        luma.blocksPerMbX = luma.blocksPerMbY = 2;
        luma.setBlockPosition(c.format, c.gob, c.mb, c.dx, c.dy);
        EXPECT_EQ(luma.blockX, c.x) << c.format << "/" << c.gob << "/" << c.mb;
        EXPECT_EQ(luma.blockY, c.y) << c.format << "/" << c.gob << "/" << c.mb;
    }
    ImgComponent luma(352, 288);
    luma.blockX = 5;
    luma.blockY = 6;
    luma.setBlockPosition(3, 1, 1, 0, 0);  // unknown format: unchanged
    EXPECT_EQ(luma.blockX, 5);
    EXPECT_EQ(luma.blockY, 6);
    // An unknown format gives index 0, which is also the index of the first macroblock of a known
    // format, so a caller can't use the result to detect a bad format.
    EXPECT_EQ(luma.getBlockIndex(3, 1, 1, 0, 0), 0);
}

// Here blocksPerMbX and blocksPerMbY keep their initial values, so one macroblock is one block and
// the index counts macroblocks along rows of 22.
TEST(H261Picture, ChromaBlockIndexIsTheMacroblockRasterIndex) {
    ImgComponent u(176, 144);
    // Group 2, macroblock 13 lies in row 13 / 11 + 3 = 4 and column 13 % 11 = 2, hence 4 * 22 + 2
    // = 90.
    EXPECT_EQ(u.getBlockIndex(H261_FORMAT_CIF, 2, 13, 0, 0), 90);
    for (int gob = 0; gob < 12; ++gob) {
        for (int mb = 0; mb < 33; ++mb) {
            // Groups are numbered left, right, then down: gob / 2 picks the band of three
            // macroblock rows, and an odd gob starts 11 columns further right.
            int row = mb / 11 + 3 * (gob / 2);
            int col = mb % 11 + (gob % 2) * 11;
            ASSERT_EQ(u.getBlockIndex(H261_FORMAT_CIF, gob, mb, 0, 0), 22 * row + col);
        }
    }
}

TEST(H261Picture, OffsetsOfBlocksAndDisplacedAreas) {
    ImgComponent y(176, 144);
    y.blocksPerMbX = y.blocksPerMbY = 2;
    y.setBlockPosition(H261_FORMAT_QCIF, 0, 0, 0, 0);
    EXPECT_EQ(y.getBlockOffset(), 0);
    EXPECT_EQ(y.getDisplacedOffset(-1, 0), -1);  // starts before the plane
    // One line up from the first block would be offset -176. The result is -1 all the same, so -1
    // is a marker for an area outside the plane and not an offset to be used.
    EXPECT_EQ(y.getDisplacedOffset(0, -1), -1);
    // One sample right and one line down is 1 + 176 = 177. The arguments are whole luma samples, x
    // first.
    EXPECT_EQ(y.getDisplacedOffset(1, 1), 177);
    y.setBlockPosition(H261_FORMAT_QCIF, 2, 32, 1, 1);  // last block
    // The last block is in block column 21 and block row 17. Its first sample lies 17 * 8 lines of
    // 176 samples down and 21 * 8 samples in, which is (176 * 17 + 21) * 8.
    EXPECT_EQ(y.getBlockOffset(), (176 * 17 + 21) * 8);
    EXPECT_EQ(y.getDisplacedOffset(0, 1), -1);  // ends beyond the plane
    // The last block ends on the plane's final byte, so a shift of a single sample to the right
    // already runs past the memory and is refused.
    EXPECT_EQ(y.getDisplacedOffset(1, 0), -1);
    EXPECT_EQ(y.getDisplacedOffset(-15, -15), (176 * 17 + 21) * 8 - 15 - 15 * 176);
    // Crossing the right edge inside the plane is not detected.
    y.setBlockPosition(H261_FORMAT_QCIF, 0, 10, 1, 0);
    // The block starts at column 168, so the displaced area starts at column 173 and its lines
    // reach beyond column 175. The offset stays within the memory, and that is what the check
    // looks at.
    EXPECT_GE(y.getDisplacedOffset(5, 0), 0);
    // A plane of 144 lines has block rows 0 to 17. With row 100 the offset is -1, and loadBlock
    // must leave the caller's block as it was, which the sevens show.
    y.blockY = 100;  // beyond the plane
    EXPECT_EQ(y.getBlockOffset(), -1);
    int16_t block[64];
    for (int16_t& v : block) v = 7;
    loadBlock(y, block);  // nothing happens
    storeBlock(y, block);
    EXPECT_EQ(block[0], 7);
}

// copyFrom copies bytes in a line and knows nothing of width or height: byte 63 is the last sample
// of the 8 x 8 memory but sits in the fourth line of a 16 x 16 one.
TEST(H261Picture, CopiesTheSmallerLengthAndClampsStoredBlocks) {
    ImgMem a(16, 16);
    ImgMem b(8, 8);
    std::memset(a.data(), 9, 256);
    b.copyFrom(a);
    EXPECT_EQ(b.data()[63], 9);
    ImgMem c(16, 16);
    c.copyFrom(b);
    EXPECT_EQ(c.data()[63], 9);
    // Only the 64 bytes that the source has are written. The rest keeps the zeros a new ImgMem
    // starts with.
    EXPECT_EQ(c.data()[64], 0);

    // The block position isn't set, so the component's first block is used: sample (7, 7) is byte
    // 7 * 16 + 7.
    ImgComponent comp(16, 16);
    int16_t block[64] = {};
    block[0] = -3;
    block[1] = 300;
    block[63] = 128;
    storeBlock(comp, block);
    EXPECT_EQ(comp.mem.data()[0], 0);
    EXPECT_EQ(comp.mem.data()[1], 255);
    EXPECT_EQ(comp.mem.data()[7 * 16 + 7], 128);
    int16_t back[64];
    loadBlock(comp, back);
    // Clamping happens on the way into the plane, so the stored 300 comes back as 255 and the
    // excess is lost.
    EXPECT_EQ(back[1], 255);
    EXPECT_EQ(back[63], 128);
}

// The one-step reconstruction and residual against prediction into a block
// followed by storeBlock / loadBlock, for every kind of prediction, vectors
// up to and past the plane's edges and residuals beyond 0..255.
TEST(H261Picture, ReconstructionAndResidualMatchTheBlockSteps) {
    // The fixed seed gives the same trials on each run, so a trial number printed by SCOPED_TRACE
    // is enough to find a failing case again.
    std::mt19937 rng(7);
    ImgComponent ref(176, 144);
    for (int32_t i = 0; i < ref.mem.length(); ++i) ref.mem.data()[i] = static_cast<uint8_t>(rng());
    ref.blocksPerMbX = ref.blocksPerMbY = 2;
    // With None no h261Predict function runs below, and the residual alone is stored.
    const H261Prediction kinds[] = {H261Prediction::None, H261Prediction::Colocated,
                                    H261Prediction::Motion, H261Prediction::Filtered};
    for (int trial = 0; trial < 2000; ++trial) {
        const int32_t gob = static_cast<int32_t>(rng() % 3), mb = static_cast<int32_t>(rng() % 33);
        const int32_t dx = static_cast<int32_t>(rng() % 2), dy = static_cast<int32_t>(rng() % 2);
        // Both vector components lie in -15..15. Together with blocks at the plane's edges this
        // also yields areas that start before or end after the reference plane.
        const int32_t mvX = static_cast<int32_t>(rng() % 31) - 15,
                      mvY = static_cast<int32_t>(rng() % 31) - 15;
        const bool chroma = rng() % 2 == 0;
        const H261Prediction kind = kinds[rng() % 4];
        SCOPED_TRACE(trial);
        ImgComponent one(176, 144), two(176, 144);
        one.blocksPerMbX = one.blocksPerMbY = two.blocksPerMbX = two.blocksPerMbY = 2;
        one.setBlockPosition(H261_FORMAT_QCIF, gob, mb, dx, dy);
        two.setBlockPosition(H261_FORMAT_QCIF, gob, mb, dx, dy);
        // Only the written pictures get the impossible row. The reference keeps a valid position,
        // so the trial isolates what happens when there is nowhere to store. Both pictures must
        // then stay as they were created.
        if (trial % 50 == 0) one.blockY = two.blockY = 100;  // beyond the plane
        ref.setBlockPosition(H261_FORMAT_QCIF, gob, mb, dx, dy);
        int16_t residual[64], block[64];
        // Residuals run from -400 to 399. Added to a prediction of 0..255 they go past both ends
        // of the sample range, so the clamping of the one-step form is compared too.
        for (int i = 0; i < 64; ++i)
            residual[i] = block[i] = static_cast<int16_t>(static_cast<int>(rng() % 800) - 400);
        h261StoreReconstructed(one, &ref, kind, mvX, mvY, chroma, residual);
        // The last argument picks the direction: true adds the prediction to the block, as in
        // decoding, and false, used further down, subtracts it, as in encoding.
        if (kind == H261Prediction::Colocated) h261PredictColocated(block, ref, true);
        if (kind == H261Prediction::Motion) h261PredictMotion(block, ref, mvX, mvY, chroma, true);
        if (kind == H261Prediction::Filtered)
            h261PredictFiltered(block, ref, mvX, mvY, chroma, true);
        storeBlock(two, block);
        ASSERT_EQ(
            std::memcmp(one.mem.data(), two.mem.data(), static_cast<size_t>(one.mem.length())), 0);
        // The residual of the picture just written against the same prediction.
        int16_t fast[64], steps[64] = {};
        // The steps array starts at zero because loadBlock writes nothing for a block beyond the
        // plane. In those trials the one-step form has to behave as if it had loaded zeros.
        h261LoadResidual(fast, one, &ref, kind, mvX, mvY, chroma);
        loadBlock(one, steps);
        if (kind == H261Prediction::Colocated) h261PredictColocated(steps, ref, false);
        if (kind == H261Prediction::Motion) h261PredictMotion(steps, ref, mvX, mvY, chroma, false);
        if (kind == H261Prediction::Filtered)
            h261PredictFiltered(steps, ref, mvX, mvY, chroma, false);
        ASSERT_EQ(std::memcmp(fast, steps, sizeof fast), 0);
    }
}

// The order matters: setGeometry fixes the format, createComponents then sizes the planes from it,
// and a FrameStore takes its sizes from a finished Frame. A refused format returns false.
TEST(H261Picture, FrameGeometryAndI420Copy) {
    Frame f(3);
    EXPECT_FALSE(f.setGeometry(3));
    ASSERT_TRUE(f.setGeometry(H261_FORMAT_QCIF));
    f.createComponents();
    EXPECT_EQ(f.components[0]->width, 176);
    EXPECT_EQ(f.components[1]->height, 72);
    EXPECT_EQ(f.components[0]->blocksPerMbX, 2);
    EXPECT_EQ(f.components[2]->blocksPerMbY, 1);
    f.components[1]->mem.data()[0] = 77;
    std::vector<uint8_t> out(static_cast<size_t>(f.i420Size()));
    f.copyPlanesTo(out.data());
    // The planes are packed without gaps, so component 1 begins right after the 176 * 144 luma
    // bytes.
    EXPECT_EQ(out[176 * 144], 77);
    FrameStore s(3);
    s.createComponents(f);
    s.copyFrom(f);
    EXPECT_EQ(s.components[1]->mem.data()[0], 77);
    s.clear();
    EXPECT_EQ(s.components[1]->mem.data()[0], 0);
}

// ---- block coding ----

TEST(H261Block, ErrorNamesAndMtypeProperties) {
    // Names belong to exact code values. A number without one gives a question mark, so the result
    // can always be printed.
    EXPECT_STREQ(CodecH261QB::getErrorName(0x4000), "ERR_DEC_UNEXPECTED_DATA");
    EXPECT_STREQ(CodecH261QB::getErrorName(3), "?");
    EXPECT_STREQ(CodecH261QB::getErrorName(0), "NO_ERROR");
    EXPECT_STREQ(CodecH261QB::getErrorName(H261_ERR_DEC_RUN_OVERFLOW), "ERR_DEC_RUN_OVERFLOW");
    EXPECT_STREQ(CodecH261QB::getErrorName(0x200000), "ERR_ENC_HUFF_CBP");
    EXPECT_TRUE(h261Mtype(1).intra && h261Mtype(1).mquant);
    EXPECT_TRUE(h261Mtype(7).fil && !h261Mtype(7).coefficients && !h261Mtype(7).cbp);
    EXPECT_TRUE(h261Mtype(9).mc && h261Mtype(9).mquant && h261Mtype(9).cbp);
    EXPECT_FALSE(h261Mtype(4).coefficients);
    EXPECT_FALSE(h261Mtype(10).coefficients);
    CodecH261QB codec;
    codec.gquant = 3;
    codec.cbp = 5;
    // init has to overwrite fields left by earlier use, which is why two of them are changed
    // first. A cbp of 63 has all six block bits set, one for each block of a macroblock.
    codec.init();
    EXPECT_EQ(codec.gquant, 8);
    EXPECT_EQ(codec.cbp, 63);
    EXPECT_EQ(codec.format, H261_FORMAT_CIF);
    EXPECT_EQ(codec.tr, 1);
}

// The first coefficient has rules of its own. Intra rounds to the nearest multiple of 8, so 4
// gives 1, 3 gives 0 and 1020 gives (1020 + 4) / 8 = 128. Inter has a narrower dead zone here than
// for the other coefficients: with q = 4, 7 already gives level 1, while at other positions 10 is
// needed.
TEST(H261Block, QuantisersOfFirstCoefficients) {
    struct Case {
        bool intra;
        int32_t q, c, level;
    } cases[] = {
        {true, 8, 4, 1},   {true, 8, -4, -1},    {true, 8, 3, 0},        {true, 8, 1020, 128},
        {false, 4, 7, 1},  {false, 4, -7, -1},   {false, 4, 6, 0},       {false, 5, 9, 0},
        {false, 5, 10, 1}, {false, 1, 800, 127}, {false, 1, -800, -127},
    };
    for (const Case& c : cases) {
        int16_t block[64] = {};
        block[0] = static_cast<int16_t>(c.c);
        c.intra ? quantiseIntraBlock(block, c.q) : quantiseInterBlock(block, c.q);
        EXPECT_EQ(block[0], c.level) << c.intra << " q=" << c.q << " c=" << c.c;
    }
}

// Position 5 stands for the coefficients after the first. Intra truncates |c| / (2q): 17 / 8 gives
// 2. Inter takes q / 2 off first: (26 - 2) / 8 = 3, and 9 leaves 7 / 8 = 0. The sign is put back
// afterwards and levels stop at 127.
TEST(H261Block, QuantisersOfOtherCoefficients) {
    struct Case {
        bool intra;
        int32_t q, c, level;
    } cases[] = {
        {true, 4, 7, 0},  {true, 4, 8, 1},   {true, 4, -17, -2},  {true, 1, 1000, 127},
        {false, 4, 9, 0}, {false, 4, 10, 1}, {false, 4, -26, -3}, {false, 1, -900, -127},
    };
    for (const Case& c : cases) {
        int16_t block[64] = {};
        block[5] = static_cast<int16_t>(c.c);
        c.intra ? quantiseIntraBlock(block, c.q) : quantiseInterBlock(block, c.q);
        EXPECT_EQ(block[5], c.level) << c.intra << " q=" << c.q << " c=" << c.c;
    }
}

// A level other than 0 becomes q * (2 * |level| + 1), less 1 when q is even, with the sign
// restored: -2 at q = 4 is -(4 * 5 - 1) = -19. The result is limited to -2048..2047, so 127 at q =
// 31, which would be 7905, gives 2047. Level 0 stays 0.
TEST(H261Block, ReconstructionLevels) {
    struct Case {
        int32_t level, q, value;
    } cases[] = {{1, 4, 11},        {-2, 4, -19}, {1, 5, 15}, {127, 31, 2047},
                 {-127, 31, -2048}, {0, 7, 0},    {-1, 1, -3}};
    for (const Case& c : cases)
        EXPECT_EQ(h261Reconstruct(c.level, c.q), c.value) << c.level << "," << c.q;
    int16_t intra[64] = {};
    // The first intra coefficient skips that rule and is multiplied by 8 whatever q is: 16 gives
    // 128 with q = 4. In an inter block the first coefficient follows the common rule.
    intra[0] = 16;
    intra[1] = 1;
    dequantiseIntraBlock(intra, 4);
    EXPECT_EQ(intra[0], 128);
    EXPECT_EQ(intra[1], 11);
    int16_t inter[64] = {};
    inter[0] = 1;
    dequantiseInterBlock(inter, 4);
    EXPECT_EQ(inter[0], 11);
}

// The encoder's reconstruction of quantised levels against the dequantisers,
// for every level the quantisers leave and every quantiser.
TEST(H261Block, EncoderReconstructionMatchesTheDequantisers) {
    std::mt19937 rng(5);
    for (int32_t q = 1; q <= 31; ++q) {
        for (int trial = 0; trial < 200; ++trial) {
            int16_t levels[64] = {};
            const int count =
                trial % 4 == 0 ? 1 : static_cast<int>(rng() % 64);  // some blocks: the first only
            for (int i = 0; i < count; ++i) {
                // Levels cover -127..127. Zero can be drawn and a position can be hit twice, so
                // the number of non-zero levels isn't known from count.
                levels[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % 255) - 127);
            }
            // Clearing positions 1 to 63 leaves at most the first coefficient, the case in which
            // h261ReconstructLevels must return false.
            if (trial % 4 == 0) std::fill(levels + 1, levels + 64, int16_t{0});
            for (bool intra : {false, true}) {
                int16_t fast[64], steps[64];
                std::memcpy(fast, levels, sizeof levels);
                std::memcpy(steps, levels, sizeof levels);
                // The function works in place and also reports whether a level after the first was
                // non-zero. That lets a caller choose the short inverse transform for a block with
                // the first coefficient alone.
                const bool ac = h261ReconstructLevels(fast, q, intra);
                intra ? dequantiseIntraBlock(steps, q) : dequantiseInterBlock(steps, q);
                ASSERT_EQ(std::memcmp(fast, steps, sizeof fast), 0)
                    << q << " " << trial << " " << intra;
                // The expected answer is taken from the untouched levels, not from the
                // reconstructed arrays.
                bool anyAc = false;
                for (int i = 1; i < 64; ++i) anyAc = anyAc || levels[i] != 0;
                ASSERT_EQ(ac, anyAc);
            }
        }
    }
}

TEST(H261Block, ZigzagRoundTripAndOrder) {
    int16_t raster[64];
    // Each entry holds its own raster index, so the scanned block directly lists the positions in
    // scan order.
    for (int i = 0; i < 64; ++i) raster[i] = static_cast<int16_t>(i);
    int16_t scanned[64];
    int16_t back[64];
    zigzagScan(raster, scanned);
    const int16_t head[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(scanned[i], head[i]);
    EXPECT_EQ(scanned[63], 63);
    zigzagUnscan(scanned, back);
    EXPECT_EQ(std::memcmp(raster, back, sizeof raster), 0);
    // Marking each position that the order table names shows that none of the 64 is left out; a
    // gap would lose a coefficient.
    bool seen[64] = {};
    for (uint8_t p : h261ZigzagOrder) seen[p] = true;
    for (bool s : seen) EXPECT_TRUE(s);
}

// Halving must be a division and not a right shift: -3 / 2 is -1, while an arithmetic shift would
// give -2 and move the chroma prediction by a sample.
TEST(H261Block, ChromaVectorTruncatesTowardZero) {
    EXPECT_EQ(h261ChromaVector(-3), -1);
    EXPECT_EQ(h261ChromaVector(5), 2);
    EXPECT_EQ(h261ChromaVector(-15), -7);
    EXPECT_EQ(h261ChromaVector(1), 0);
    // The prediction reads the area displaced by (-1, 2) for (-3, 5).
    ImgComponent u(32, 32);
    // The period 251 shares no factor with the line length 32, so no two samples in a column are
    // equal and a read from the wrong line is noticed.
    for (int i = 0; i < 32 * 32; ++i) u.mem.data()[i] = static_cast<uint8_t>(i % 251);
    u.blockX = 1;
    u.blockY = 1;
    int16_t block[64] = {};
    h261PredictMotion(block, u, -3, 5, true, true);
    EXPECT_EQ(block[0], u.mem.data()[(8 + 2) * 32 + 8 - 1]);
    int16_t none[64] = {};
    h261PredictMotion(none, u, -3, 5, false, true);  // luma: (-3, 5) from (8, 8)
    EXPECT_EQ(none[0], u.mem.data()[13 * 32 + 5]);
}

// Inside the block the filter weighs 1/4, 1/2, 1/4 in each direction. The weights add up to 1, so
// a flat area must come out unchanged, edges included.
TEST(H261Block, LoopFilterWeights) {
    uint8_t flat[64];
    std::memset(flat, 90, sizeof flat);
    uint8_t out[64];
    h261LoopFilter(flat, 8, out);
    EXPECT_EQ(std::memcmp(flat, out, 64), 0);

    uint8_t spot[64] = {};
    spot[3 * 8 + 3] = 160;
    h261LoopFilter(spot, 8, out);
    // The centre keeps 1/2 * 1/2 of 160, a direct neighbour gets 1/2 * 1/4 and a diagonal one 1/4
    // * 1/4. Two lines away nothing arrives.
    EXPECT_EQ(out[3 * 8 + 3], 40);  // 1/4
    EXPECT_EQ(out[3 * 8 + 2], 20);  // 1/8
    EXPECT_EQ(out[2 * 8 + 3], 20);
    EXPECT_EQ(out[2 * 8 + 2], 10);  // 1/16
    EXPECT_EQ(out[1 * 8 + 3], 0);
    // Edge samples are only filtered along the edge.
    uint8_t corner[64] = {};
    corner[0] = 160;
    h261LoopFilter(corner, 8, out);
    // A corner lies on two edges, so neither direction is filtered and the sample passes through
    // unchanged.
    EXPECT_EQ(out[0], 160);
    EXPECT_EQ(out[8], 40);  // (4*160*... first column: 4p; row 1: (640 + 0 + 8)/16 = 40
    EXPECT_EQ(out[1], 40);  // first row: (160 + 2) / 4
}

// The sum is only exact while it stays within the limit. With limit 2 it reaches 3 at position 9
// and returns there, without the 5 at position 20; with limit 100 it is 1 + 1 + 1 + 5 = 8. A
// caller may only conclude that a larger result is over the limit.
TEST(H261Block, SumOfAbsoluteLevelsStopsPastTheLimit) {
    int16_t block[64] = {};
    block[0] = 1;
    block[5] = -1;
    block[9] = 1;
    block[20] = 5;
    EXPECT_EQ(sumAbsLevels(block, 2), 3);
    EXPECT_EQ(sumAbsLevels(block, 100), 8);
}

// ---- transforms ----

// The random numbers of the IEEE 1180 accuracy procedure.
class Ieee1180Random {
public:
    // Returns an integer from -low to high, both included; low is given as a magnitude. For
    // next(256, 255) the fraction is scaled by 512, truncated to 0..511 and shifted down by 256.
    int next(int low, int high) {
        state_ = state_ * 1103515245L + 12345L;
        // The mask keeps a non-negative number below the divisor, so the fraction stays under 1
        // and the result can't exceed high.
        long i = state_ & 0x7ffffffeL;
        double x = static_cast<double>(i) / static_cast<double>(0x7fffffff);
        x *= (low + high + 1);
        return static_cast<int>(x) - low;
    }

private:
    // Each generator starts from the same state, so each run of the procedure sees the same
    // sequence.
    long state_ = 1;
};

// Double-precision reference transforms (separable), as the procedure asks.
struct IeeeBasis {
    // k is the frequency and n the sample. The smaller factor for k = 0 makes the basis
    // orthonormal, so one table serves both directions. A flat block of value v has 8 * v as its
    // first coefficient.
    double c[8][8];  // c[k][n]
    IeeeBasis() {
        for (int k = 0; k < 8; ++k) {
            double ck = k == 0 ? std::numbers::sqrt2 / 2.0 : 1.0;
            for (int n = 0; n < 8; ++n)
                c[k][n] = ck / 2.0 * std::cos((2 * n + 1) * k * std::numbers::pi / 16.0);
        }
    }
};
const IeeeBasis kIeeeBasis;

// Transforms the lines into t, then the columns of t. Nothing is rounded here; the caller turns
// the result into integer coefficients.
void referenceForward(const int* in, double* out) {
    double t[64];
    for (int y = 0; y < 8; ++y) {
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += kIeeeBasis.c[v][x] * in[y * 8 + x];
            t[y * 8 + v] = s;
        }
    }
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += kIeeeBasis.c[u][y] * t[y * 8 + v];
            out[u * 8 + v] = s;
        }
    }
}

// Undoes the two passes in double precision and rounds once, at the very end, so the reference
// carries no intermediate rounding error. The limits -256..255 are those of a residual.
void referenceInverse(const int16_t* in, int* out) {
    double t[64];
    for (int u = 0; u < 8; ++u) {
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += kIeeeBasis.c[v][x] * in[u * 8 + v];
            t[u * 8 + x] = s;
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += kIeeeBasis.c[u][y] * t[u * 8 + x];
            out[y * 8 + x] = std::clamp(static_cast<int>(std::floor(s + 0.5)), -256, 255);
        }
    }
}

// The worst values are the largest among the 64 sample positions, the overall ones are taken over
// all samples. sse2Identical turns false at the first block that differs and stays so.
struct Ieee1180Result {
    int peak = 0;
    double worstPixelMse = 0, overallMse = 0, worstPixelMean = 0, overallMean = 0;
    bool sse2Identical = true;
};

// Sends 10000 random blocks through the exact forward transform, then compares the integer inverse
// with the exact inverse. Both get the same rounded coefficients, so the forward rounding doesn't
// count as an error of the transform under test.
Ieee1180Result runIeee1180(int low, int high, int sign) {
    constexpr int kBlocks = 10000;
    Ieee1180Result r;
    Ieee1180Random rng;
    double sumErr[64] = {};
    double sumSq[64] = {};
    for (int b = 0; b < kBlocks; ++b) {
        int pixels[64];
        // With sign -1 the same numbers are negated, so a range of -256..255 becomes -255..256.
        for (int& p : pixels) p = rng.next(low, high) * sign;
        double coef[64];
        referenceForward(pixels, coef);
        int16_t in[64];
        for (int i = 0; i < 64; ++i)
            in[i] = static_cast<int16_t>(
                std::clamp(static_cast<int>(std::floor(coef[i] + 0.5)), -2048, 2047));
        int ref[64];
        referenceInverse(in, ref);
        int16_t plain[64];
        int16_t sse2[64];
        h261InverseDctPlain(in, plain);
        h261InverseDctSse2(in, sse2);
        if (std::memcmp(plain, sse2, sizeof plain) != 0) r.sse2Identical = false;
        for (int i = 0; i < 64; ++i) {
            int e = plain[i] - ref[i];
            r.peak = std::max(r.peak, std::abs(e));
            sumErr[i] += e;
            sumSq[i] += e * e;
        }
    }
    double totalErr = 0, totalSq = 0;
    for (int i = 0; i < 64; ++i) {
        // Signed errors may cancel within a position, so the mean shows a bias in one direction.
        // The squares can't cancel and show how often and how far samples are off.
        r.worstPixelMean = std::max(r.worstPixelMean, std::fabs(sumErr[i] / kBlocks));
        r.worstPixelMse = std::max(r.worstPixelMse, sumSq[i] / kBlocks);
        totalErr += sumErr[i];
        totalSq += sumSq[i];
    }
    r.overallMean = std::fabs(totalErr / (64.0 * kBlocks));
    r.overallMse = totalSq / (64.0 * kBlocks);
    return r;
}

TEST(H261Dct, InverseTransformMeetsIeee1180) {
    struct Range {
        int low, high;
    } ranges[] = {{256, 255}, {5, 5}, {300, 300}};
    for (const Range& range : ranges) {
        for (int sign : {1, -1}) {
            Ieee1180Result r = runIeee1180(range.low, range.high, sign);
            SCOPED_TRACE("range " + std::to_string(range.low) + "/" + std::to_string(range.high) +
                         " sign " + std::to_string(sign));
            std::printf(
                "[ IEEE 1180 %d/%d sign %+d ] peak %d, worst pixel MSE %.4f, overall MSE %.4f, "
                "worst pixel mean "
                "%.4f, overall mean %.5f\n",
                range.low, range.high, sign, r.peak, r.worstPixelMse, r.overallMse,
                r.worstPixelMean, r.overallMean);
            // With a peak of 1 the squared error is simply the share of wrong samples: 0.02 allows
            // 12800 of the 640000 samples, and 0.06 allows 600 of the 10000 at one position.
            EXPECT_LE(r.peak, 1);
            EXPECT_LE(r.worstPixelMse, 0.06);
            EXPECT_LE(r.overallMse, 0.02);
            EXPECT_LE(r.worstPixelMean, 0.015);
            EXPECT_LE(r.overallMean, 0.0015);
            EXPECT_TRUE(r.sse2Identical);
        }
    }
    int16_t zero[64] = {};
    int16_t out[64];
    // The output is filled with non-zero bytes first, so the zeros checked below must have been
    // written by the transform.
    std::memset(out, 1, sizeof out);
    h261InverseDct(zero, out);
    for (int16_t v : out) EXPECT_EQ(v, 0);
}

// The shortcut for blocks whose only coefficient is the first: every 16-bit
// value gives the full transform's samples.
TEST(H261Dct, FirstCoefficientAloneGivesTheFullTransform) {
    // The counter is an int because an int16_t could never exceed 32767 and the loop would not
    // end.
    for (int dc = -32768; dc <= 32767; ++dc) {
        int16_t in[64] = {};
        in[0] = static_cast<int16_t>(dc);
        int16_t full[64];
        h261InverseDctPlain(in, full);
        const int16_t flat = h261InverseDctOfDc(static_cast<int16_t>(dc));
        for (int16_t v : full) ASSERT_EQ(v, flat) << dc;
    }
}

// The forward transform's forms add the same products in the same order: the
// same integers for pixel blocks, residuals and extreme inputs.
TEST(H261Dct, ForwardFormsGiveTheSameIntegers) {
    Ieee1180Random rng;
    for (int b = 0; b < 3000; ++b) {
        int16_t in[64];
        // Blocks take turns between the range of pixels, that of residuals and nearly the full 16
        // bits.
        const int range = b % 3 == 0 ? 255 : (b % 3 == 1 ? 510 : 32767);
        for (int16_t& v : in) v = static_cast<int16_t>(rng.next(range, range));
        // Some blocks are pushed to the two extreme values only, which gives the largest sums the
        // transform can meet.
        if (b % 97 == 0)
            for (int16_t& v : in) v = static_cast<int16_t>(v < 0 ? -32768 : 32767);
        int16_t plain[64], sse2[64], avx2[64], chosen[64];
        h261ForwardDctPlain(in, plain);
        h261ForwardDctSse2(in, sse2);
        h261ForwardDct(in, chosen);
        ASSERT_EQ(std::memcmp(plain, sse2, sizeof plain), 0) << "block " << b;
        ASSERT_EQ(std::memcmp(plain, chosen, sizeof plain), 0) << "block " << b;
        // The AVX2 form may only be called where the processor has those instructions; elsewhere
        // the call would stop the program. h261ForwardDct, compared above, runs on all machines.
        if (h261ForwardDctHasAvx2()) {
            h261ForwardDctAvx2(in, avx2);
            ASSERT_EQ(std::memcmp(plain, avx2, sizeof plain), 0) << "block " << b;
        }
    }
}

TEST(H261Dct, PlainAndSse2AgreeOnExtremeInputs) {
    Ieee1180Random rng;
    for (int b = 0; b < 2000; ++b) {
        int16_t in[64];
        // This call yields the whole range -32768..32767. Such coefficients are beyond what the
        // dequantisers produce, yet both forms must still agree bit for bit.
        for (int16_t& v : in) v = static_cast<int16_t>(rng.next(32768, 32767));
        if (b % 3 == 0)
            for (int16_t& v : in) v = static_cast<int16_t>(v < 0 ? -32768 : 32767);
        int16_t plain[64];
        int16_t sse2[64];
        h261InverseDctPlain(in, plain);
        h261InverseDctSse2(in, sse2);
        ASSERT_EQ(std::memcmp(plain, sse2, sizeof plain), 0) << "block " << b;
    }
}

TEST(H261Dct, ForwardThenInverseRestoresPixels) {
    int16_t pixels[64];
    for (int i = 0; i < 64; ++i) pixels[i] = static_cast<int16_t>((i * 37) % 200 - 100);
    int16_t coef[64];
    h261ForwardDct(pixels, coef);
    int16_t flat[64];
    for (int16_t& v : flat) v = 50;
    int16_t flatCoef[64];
    h261ForwardDct(flat, flatCoef);
    // A flat block has its energy in the first coefficient alone: 8 * 50 = 400, and the
    // neighbouring one is 0.
    EXPECT_EQ(flatCoef[0], 400);  // 8 x the value
    EXPECT_EQ(flatCoef[1], 0);
    int16_t back[64];
    h261InverseDct(coef, back);
    // Coefficients are rounded to integers between the two transforms, so a sample may come back 1
    // off.
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(back[i], pixels[i], 1) << i;
}

// The fast forward transform against the double-precision one on pixel
// differences: never more than 1 apart, and equal in over 99 % of coefficients.
TEST(H261Dct, ForwardTransformFollowsTheExactOne) {
    uint32_t state = 12345;
    int differing = 0;
    for (int b = 0; b < 3000; ++b) {
        int16_t in[64];
        for (int16_t& v : in) {
            // Unsigned arithmetic wraps by definition. The low eight bits are dropped because they
            // repeat after short periods in such a generator. The remainder gives -255..255, the
            // range of a difference between two 8-bit samples.
            state = state * 1664525u + 1013904223u;
            v = static_cast<int16_t>(static_cast<int>(state >> 8) % 511 - 255);
        }
        int16_t fast[64];
        int16_t exact[64];
        h261ForwardDct(in, fast);
        h261ForwardDctExact(in, exact);
        for (int i = 0; i < 64; ++i) {
            ASSERT_LE(std::abs(fast[i] - exact[i]), 1) << "block " << b << " coefficient " << i;
            differing += fast[i] != exact[i] ? 1 : 0;
        }
    }
    // The bound is 1920 of 192000 coefficients.
    EXPECT_LT(differing, 3000 * 64 / 100);  // under 1 % (0.4 % measured)
}

// The quantisers over every 16-bit input and quantiser against the rules
// written with divisions.
TEST(H261Block, QuantisersMatchTheDivisionRulesEverywhere) {
    for (int32_t q = 1; q <= 31; ++q) {
        // Position 0 has its own rule and isn't checked here, so a block tests the 63 values from
        // base + 1 to base + 63. A step of 63 makes the next block go on at base + 64 without a
        // gap.
        for (int32_t base = -32768; base < 32768; base += 63) {
            int16_t inter[64];
            int16_t intra[64];
            for (int i = 0; i < 64; ++i)
                inter[i] = intra[i] = static_cast<int16_t>(std::min(base + i, 32767));
            quantiseInterBlock(inter, q);
            quantiseIntraBlock(intra, q);
            for (int i = 1; i < 64; ++i) {
                // The input is capped at 32767 in the last block, so the same cap is needed to
                // work out the expected level.
                const int32_t v = std::min(base + i, 32767);
                const int32_t sign = v < 0 ? -1 : 1;
                // For inter with q = 4 and v = 10 this is (10 - 2) / 8 = 1. The inner max keeps
                // small values, where the subtraction goes below zero, at level 0.
                ASSERT_EQ(inter[i],
                          sign * std::min(127, std::max(0, std::abs(v) - q / 2) / (2 * q)))
                    << q << " " << v;
                ASSERT_EQ(intra[i], sign * std::min(127, std::abs(v) / (2 * q))) << q << " " << v;
            }
        }
    }
}

// ---- variable-length codes ----

std::string buildOutput() {
    // The table builder reports trouble on standard output, so an empty result means that no codes
    // clashed. Only one capture of the stream can be active, so don't call this while another is
    // open.
    testing::internal::CaptureStdout();
    huffmanBuildTables();
    return testing::internal::GetCapturedStdout();
}

// Adds 2 to the power of -length for each code up to the entry with a negative value. Lengths 1,
// 2, 2 give 1, meaning that all bit strings are used. A sum above 1 can't belong to a prefix code,
// and one below 1 leaves unused strings.
double kraftSum(const HuffmanCode* list) {
    double s = 0;
    for (const HuffmanCode* c = list; c->value >= 0; ++c) s += std::ldexp(1.0, -c->length);
    return s;
}

TEST(H261Vlc, ListsFormPrefixCodesOfTheExpectedShape) {
    EXPECT_EQ(buildOutput(), "");  // no mismatch, no overflow
    // Kraft sums: complete trees where the Recommendation's lists are.
    // MVD leaves 0000 000, 0000 0010 and 0000 0011 000 unused.
    EXPECT_DOUBLE_EQ(kraftSum(h261MvdCodes),
                     1.0 - std::ldexp(1.0, -7) - std::ldexp(1.0, -8) - std::ldexp(1.0, -11));
    EXPECT_DOUBLE_EQ(kraftSum(h261CbpCodes), 1.0 - std::ldexp(1.0, -8));  // CBP 0 has no code
    EXPECT_LT(kraftSum(h261MbaCodes), 1.0);
    EXPECT_LT(kraftSum(h261TcoeffCodes), 1.0);
    EXPECT_LT(kraftSum(h261MtypeCodes), 1.0);
    // The trees stay far below their 512 states.
    for (const HuffmanDecTable* t : {&huffDecMba, &huffDecMtype, &huffDecMvd, &huffDecCbp,
                                     &huffDecTcoeff, &huffDecTcoeffFirst}) {
        EXPECT_LE(t->stateCount, 70);
    }
    // The encoder tables are indexed by value, so they have more entries than the lists have
    // codes. An entry without a code has length -1, as type 12 shows.
    EXPECT_EQ(huffEncTcoeff.size, 8192);
    EXPECT_EQ(huffEncMba.size, 40);
    EXPECT_EQ(huffEncCbp.size, 70);
    EXPECT_EQ(huffEncMtype.lengths[12], -1);
}

TEST(H261Vlc, EveryCodeRoundTrips) {
    huffmanBuildTables();
    struct List {
        const HuffmanCode* codes;
        const HuffmanEncTable& enc;
        const HuffmanDecTable& dec;
        int count;
    } lists[] = {
        {h261MbaCodes, huffEncMba, huffDecMba, 35},
        {h261MtypeCodes, huffEncMtype, huffDecMtype, 10},
        {h261MvdCodes, huffEncMvd, huffDecMvd, 32},
        {h261CbpCodes, huffEncCbp, huffDecCbp, 63},
        {h261TcoeffCodes, huffEncTcoeff, huffDecTcoeff, 65},
        {h261TcoeffFirstCodes, huffEncTcoeffFirst, huffDecTcoeffFirst, 64},
    };
    for (const List& l : lists) {
        std::vector<uint8_t> buf(4096);
        int n = 0;
        {
            // The writer has its own scope and is flushed before the buffer is read; without the
            // flush the last bits might not be in memory yet.
            BitWriterMem w(buf.data(), 31, static_cast<int>(buf.size()));
            huffmanClearBitCount();
            int bits = 0;
            for (const HuffmanCode* c = l.codes; c->value >= 0; ++c, ++n)
                bits += huffmanEncode(c->value, l.enc, w);
            // The bits returned by the single calls must add up to what the counter gathered since
            // it was cleared.
            EXPECT_EQ(huffmanBitCount(), bits);
            w.flush();
        }
        EXPECT_EQ(n, l.count);
        BitReaderMem r(buf.data(), static_cast<int>(buf.size()));
        // The codes lie back to back, so a code of the wrong length would also shift the ones
        // after it and be noticed.
        for (const HuffmanCode* c = l.codes; c->value >= 0; ++c)
            ASSERT_EQ(huffmanDecode(l.dec, r), c->value);
    }
}

TEST(H261Vlc, StartCodesAfterStuffingZeros) {
    huffmanBuildTables();
    // These are 15 zeros followed by a 1, the shortest form of the start code.
    const uint8_t exact[] = {0x00, 0x01, 0xFF};
    BitReaderMem r1(exact, 3);
    EXPECT_EQ(huffmanDecode(huffDecMba, r1), H261_MBA_START_CODE);
    const uint8_t long_[] = {0x00, 0x00, 0x08, 0xFF};  // 20 zeros, then 1
    BitReaderMem r2(long_, 4);
    EXPECT_EQ(huffmanDecode(huffDecMba, r2), H261_MBA_START_CODE);
    // The extra zeros are swallowed with the code: 20 zeros and the 1 put the reader at bit 21,
    // right behind it.
    EXPECT_EQ(r2.getBitPosition(), 21);
    // Zeros to the end of the data: a read error, reported.
    const uint8_t zeros[] = {0x00, 0x00, 0x00};
    BitReaderMem r3(zeros, 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(huffmanDecode(huffDecMba, r3), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "INVALID HUFFMAN STATE.\n");
    // MBA stuffing itself.
    const uint8_t stuffing[] = {0x01, 0xE0};
    BitReaderMem r4(stuffing, 2);
    EXPECT_EQ(huffmanDecode(huffDecMba, r4), H261_MBA_STUFFING);
}

TEST(H261Vlc, BadBitsLeaveTheTree) {
    huffmanBuildTables();
    // A walk that leaves the coefficient tree returns -1 without printing, unlike the MBA cases
    // below, so callers have to test the value and not rely on a message.
    const uint8_t nineZeros[] = {0x00, 0x7F};
    BitReaderMem r1(nineZeros, 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(huffmanDecode(huffDecTcoeff, r1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // MTYPE: 0000 0000 01 is type 6; 0000 0000 00 has no successor (silent).
    const uint8_t mtypeZeros[] = {0x00, 0x00};
    BitReaderMem r2(mtypeZeros, 2);
    EXPECT_EQ(huffmanDecode(huffDecMtype, r2), -1);
    // A 1 bit at a state without a 1-successor: in the MBA tree the state
    // after eight zeros leads on only toward the start code.
    const uint8_t mbaOne[] = {0x00, 0x80};
    BitReaderMem r3(mbaOne, 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(huffmanDecode(huffDecMba, r3), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "INVALID HUFFMAN STATE.\n");
    // The array holds a byte only because C++ has no empty arrays. The reader is told that the
    // length is 0, so the first read already fails.
    const uint8_t empty[] = {0x00};
    BitReaderMem r4(empty, 0);
    EXPECT_EQ(huffmanDecode(huffDecMba, r4), -1);
}

// The walk that reads several bits at a time against the walk of one bit a
// read, on random bits and on long runs of zeros: the same values, the same
// bits consumed, the same diagnostics, up to and past the end of the data.
TEST(H261Vlc, ChunkedWalkReadsLikeTheBitwiseWalk) {
    huffmanBuildTables();
    const HuffmanDecTable* tables[] = {&huffDecMba, &huffDecMtype,  &huffDecMvd,
                                       &huffDecCbp, &huffDecTcoeff, &huffDecTcoeffFirst};
    std::mt19937 rng(261);
    for (int round = 0; round < 300; ++round) {
        // Lengths from 24 to 36 bytes make the data end at varying distances from a multiple of
        // the chunk size.
        std::vector<uint8_t> data(24 + round % 13);
        for (size_t i = 0; i < data.size(); ++i) {
            // Every third stream has runs of zeros (start codes and stuffing).
            const bool zeroRun = round % 3 == 0 && (i / 3) % 2 == 0;
            // Inside a run a byte is 0 in three cases of four and otherwise 1, which is seven more
            // zeros and then a 1 bit.
            data[i] = zeroRun ? static_cast<uint8_t>(rng() % 4 == 0 ? 1 : 0)
                              : static_cast<uint8_t>(rng());
        }
        for (const HuffmanDecTable* table : tables) {
            // Each walk's values and positions, code by code, and what it said.
            auto walk = [&](int (*decode)(const HuffmanDecTable&, BitReader&), std::string& said) {
                // Each walk gets a fresh reader on the same bytes. The position is recorded after
                // each code, since equal values alone wouldn't show that one walk had consumed
                // more bits.
                BitReaderMem reader(data.data(), static_cast<int>(data.size()));
                std::vector<int> trace;
                testing::internal::CaptureStdout();
                for (int code = 0; code < 200; ++code) {
                    trace.push_back(decode(*table, reader));
                    trace.push_back(reader.getBitPosition());
                }
                said = testing::internal::GetCapturedStdout();
                return trace;
            };
            std::string saidChunked, saidBitwise;
            const std::vector<int> chunked = walk(huffmanDecode, saidChunked);
            const std::vector<int> bitwise = walk(huffmanDecodeBitwise, saidBitwise);
            ASSERT_EQ(chunked, bitwise) << "round " << round;
            ASSERT_EQ(saidChunked, saidBitwise) << "round " << round;
        }
    }
}

// A coefficient code with its sign bit in one walk against the code and then
// the sign bit, until the data runs out.
TEST(H261Vlc, SignedCoefficientWalkReadsTheCodeThenItsSign) {
    huffmanBuildTables();
    std::mt19937 rng(4587);
    int negative = 0, escapes = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> data(40 + round % 7);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        for (const HuffmanDecTable* table : {&huffDecTcoeff, &huffDecTcoeffFirst}) {
            BitReaderMem together(data.data(), static_cast<int>(data.size()));
            BitReaderMem apart(data.data(), static_cast<int>(data.size()));
            testing::internal::CaptureStdout();  // bad codes are reported
            for (;;) {
                const int a = huffmanDecodeSigned(*table, together);
                int b = huffmanDecodeBitwise(*table, apart);
                // Value 0, the end of block, and the escape have no sign bit; reading one there
                // would take a bit of the next code.
                if (b > 0 && b != H261_TCOEFF_ESCAPE) {
                    const int sign = apart.readBit();
                    // readBit returns a negative number at the end of the data, and a code whose
                    // sign is missing counts as a failure. A set sign bit is returned as an added
                    // H261_TCOEFF_NEGATIVE.
                    b = sign < 0 ? -1 : b + (sign ? H261_TCOEFF_NEGATIVE : 0);
                }
                // Past a bad code or the end the walks may have taken different bits.
                if (a != b || a < 0 || together.getBitPosition() != apart.getBitPosition()) {
                    // The capture must end before the assertions, because a failed ASSERT returns
                    // from the test at once and would leave standard output captured for the tests
                    // that follow.
                    testing::internal::GetCapturedStdout();
                    ASSERT_EQ(a, b) << "round " << round;
                    if (a >= 0) {
                        ASSERT_EQ(together.getBitPosition(), apart.getBitPosition())
                            << "round " << round;
                    }
                    break;
                }
                negative += a >= H261_TCOEFF_NEGATIVE;
                escapes += a == H261_TCOEFF_ESCAPE;
            }
        }
    }
    // The counts make sure that the random data really reached negative coefficients and escapes;
    // otherwise the comparison could pass without having tested them.
    EXPECT_GT(negative, 100);
    EXPECT_GT(escapes, 10);
}

TEST(H261Vlc, EncodeRefusesValuesWithoutCodes) {
    huffmanBuildTables();
    uint8_t buf[16] = {};
    BitWriterMem w(buf, 31, sizeof buf);
    EXPECT_EQ(huffmanEncode(H261_TCOEFF_ESCAPE, huffEncTcoeff, w), 6);  // the ESCAPE code only
    EXPECT_EQ(w.getBitPosition(), 6);
    testing::internal::CaptureStdout();
    EXPECT_EQ(huffmanEncode(-1, huffEncTcoeff, w), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NEGATIVE HUFFMAN VALUE: -1.\n");
    // Refused values return 0 bits, for two reasons: 40 is one past the last index of a table of
    // 40 entries, while pattern 0 and the two coefficient values lie inside their tables but have
    // no code.
    EXPECT_EQ(huffmanEncode(40, huffEncMba, w), 0);
    EXPECT_EQ(huffmanEncode(0, huffEncCbp, w), 0);
    EXPECT_EQ(huffmanEncode(0, huffEncTcoeffFirst, w), 0);  // no EOB first
    EXPECT_EQ(huffmanEncode(16 * 256 + 2, huffEncTcoeff, w), 0);
    // The position is still 6, so none of the refused calls wrote a bit.
    EXPECT_EQ(w.getBitPosition(), 6);
    w.flush();
    EXPECT_EQ(buf[0], 0x04);  // 000001
}

TEST(H261Vlc, BuildingTwiceKeepsTablesAndClearsTheCounter) {
    huffmanBuildTables();
    HuffmanDecTable before = huffDecTcoeff;
    uint8_t buf[8] = {};
    BitWriterMem w(buf, 31, sizeof buf);
    // One code is written first so that the counter isn't zero and the reset by the second build
    // can be seen.
    huffmanEncode(1, huffEncMba, w);
    EXPECT_GT(huffmanBitCount(), 0);
    EXPECT_EQ(buildOutput(), "");
    EXPECT_EQ(huffmanBitCount(), 0);
    // The decoding table must be the same byte for byte, since other codecs may be reading it
    // while the tables are built again.
    EXPECT_EQ(std::memcmp(&before, &huffDecTcoeff, sizeof before), 0);
}

// A decoder made on one thread (the tables built again) while an encoder
// writes codes on another: each thread counts its own bits.
TEST(H261Vlc, EachThreadCountsItsOwnBits) {
    huffmanBuildTables();
    uint8_t buf[64] = {};
    BitWriterMem w(buf, 31, sizeof buf);
    huffmanClearBitCount();
    const int bits = huffmanEncode(1, huffEncMba, w) + huffmanEncode(2, huffEncMba, w);
    ASSERT_GT(bits, 0);
    // The rebuild clears the count of the thread that calls it. With one shared counter this
    // thread's reset and eight codes would replace the bits counted on the main thread.
    std::thread other([] {
        huffmanBuildTables();
        uint8_t more[64] = {};
        BitWriterMem otherWriter(more, 31, sizeof more);
        for (int i = 0; i < 8; ++i) huffmanEncode(3, huffEncMba, otherWriter);
        EXPECT_GT(huffmanBitCount(), 0);
    });
    // Joining before the comparison makes sure that the other thread has finished all its writes
    // by then.
    other.join();
    EXPECT_EQ(bits, huffmanBitCount());
}

TEST(H261Vlc, BuilderReportsConflictingCodes) {
    // Values 1 and 2 share the code 10, and 101 runs through the end of that code, so each kind of
    // conflict occurs once. The entry with value -1 ends the list.
    static const HuffmanCode clash[] = {{1, 2, 0b10}, {2, 2, 0b10}, {3, 3, 0b101}, {-1, 0, 0}};
    int32_t lengths[4];
    uint32_t codes[4];
    // The encoder table only points to the two arrays, which must therefore live as long as it
    // does. Its size of 4 admits the values 0 to 3.
    HuffmanEncTable enc{4, lengths, codes};
    HuffmanDecTable dec{};
    huffmanResetTables(enc, dec);
    testing::internal::CaptureStdout();
    huffmanEnterList(clash, enc, dec);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("HUFFMAN MISMATCH: length=2   code=2|2  val=2|2"), std::string::npos) << out;
    EXPECT_NE(out.find("HUFFMAN MISMATCH: len=3   code=5  val=3"), std::string::npos) << out;
    static const HuffmanCode big[] = {{9, 1, 0b1}, {-1, 0, 0}};
    // Without this reset the code 1 would meet the codes entered above, which also start with 1,
    // and add messages of its own. Value 9 doesn't fit a table of 4 entries and gives the overflow
    // message alone.
    huffmanResetTables(enc, dec);
    testing::internal::CaptureStdout();
    huffmanEnterList(big, enc, dec);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OVERFLOW IN HUFFMAN TABLE.\n");
}

}  // namespace
