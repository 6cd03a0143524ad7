// The G.722.1 tables hold together: every Huffman code decodes through its
// tree to its own index (or to one with the same code), the windows follow
// their sine shape, and the rotation tables their angles. A digit lost in a
// table would show here before it shows as a wrong bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "codec/g7221/G7221Primitives.h"
#include "codec/g7221/G7221Tables.h"
#include "codec/g7221/detail/Coder.h"

namespace {

using namespace g7221;

// Walks a decoding tree (positive: next node, other: leaf -index) with the
// top `bits` bits of code, first bit first; -1 when the code ends early.
int walk(const int16_t (*tree)[2], uint32_t code, int bits) {
    int node = 0;
    for (int i = bits - 1; i >= 0; --i) {
        node = tree[node][(code >> i) & 1];
        if (node <= 0) return i == 0 ? -node : -1;
    }
    return -1;
}

TEST(G7221Tables, VectorCodesDecodeThroughTheirTrees) {
    const int sizes[7] = {196, 100, 49, 625, 256, 243, 32};
    for (int category = 0; category < 7; ++category) {
        SCOPED_TRACE(category);
        for (int index = 0; index < sizes[category]; ++index) {
            const int bits = kBitCountTables[category][index];
            const uint16_t code = kCodeTables[category][index];
            ASSERT_LT(uint32_t{code}, 1u << bits) << index;
            const int leaf = walk(kDecoderTrees[category], code, bits);
            ASSERT_GE(leaf, 0) << index;
            // Unused indices share a code with a used one.
            EXPECT_EQ(kCodeTables[category][leaf], code) << index;
            EXPECT_EQ(kBitCountTables[category][leaf], bits) << index;
        }
    }
}

TEST(G7221Tables, EnvelopeCodesDecodeThroughTheirTrees) {
    for (int region = 1; region < 28; ++region) {
        for (int difference = 0; difference < 24; ++difference) {
            const int bits = kDiffRegionPowerBits[region][difference];
            const uint16_t code = kDiffRegionPowerCodes[region][difference];
            ASSERT_LT(uint32_t{code}, 1u << bits) << region << " " << difference;
            EXPECT_EQ(walk(kDiffRegionPowerTree[region], code, bits), difference) << region;
        }
    }
}

TEST(G7221Tables, WindowsAndRotationsFollowTheirShapes) {
    // The 320-point windows are rounded sines.
    for (int i = 0; i < 320; ++i) {
        const double angle = (i + 0.5) * M_PI / 640.0;
        EXPECT_NEAR(kAnalysisWindow320[i], 18317.1 * std::sin(angle), 1.0) << i;
        EXPECT_NEAR(kSynthesisWindow320[i], 18095.1 * std::sin(angle), 1.0) << i;
    }
    // The 640-point windows rise smoothly to the same peaks.
    for (int i = 2; i < 640; ++i) {
        EXPECT_LE(std::abs(kAnalysisWindow640[i] - 2 * kAnalysisWindow640[i - 1] +
                           kAnalysisWindow640[i - 2]),
                  4)
            << i;
        EXPECT_LE(std::abs(kSynthesisWindow640[i] - 2 * kSynthesisWindow640[i - 1] +
                           kSynthesisWindow640[i - 2]),
                  4)
            << i;
    }
    EXPECT_EQ(kAnalysisWindow640[639], kAnalysisWindow320[319]);
    EXPECT_EQ(kSynthesisWindow640[639], kSynthesisWindow320[319]);
    // Rotations up to the span of 320: cos and -sin of (k + 0.5) * pi / (2 span).
    for (int t = 0; t < 5; ++t) {
        const int span = 20 << t;
        for (int k = 0; k < span / 2; ++k) {
            const double angle = (k + 0.5) * M_PI / (2.0 * span);
            EXPECT_NEAR(kSynthesisRotations[t][k].cosine, 18427 * std::cos(angle), 0.6)
                << t << " " << k;
            EXPECT_NEAR(kSynthesisRotations[t][k].minusSine, -18427 * std::sin(angle), 0.6)
                << t << " " << k;
            EXPECT_NEAR(kAnalysisRotations[t][k].cosine, 29828 * std::cos(angle), 0.7)
                << t << " " << k;
            EXPECT_NEAR(kAnalysisRotations[t][k].minusSine, -29828 * std::sin(angle), 0.7)
                << t << " " << k;
        }
    }
    // The span of 640 (Annex C only) keeps the radius and turns steadily.
    for (int k = 1; k < 320; ++k) {
        for (const CosMinusSin* table : {kSynthesisRotations[5], kAnalysisRotations[5]}) {
            const double step = std::atan2(-table[k].minusSine, table[k].cosine) -
                                std::atan2(-table[k - 1].minusSine, table[k - 1].cosine);
            EXPECT_NEAR(step, M_PI / 1280.0, 2.0e-4) << k;
        }
    }
}

// The loud-region scale-down: the standard adds 0x8000 to the value shifted
// up by 16 bits, half of the input's last bit, which never reaches the kept
// bits; so it equals the plain truncating shift for every value and shift.
TEST(G7221Tables, RoundingScaleDownEqualsTruncatingShift) {
    int16_t rounded[kRegionSize];
    int16_t truncated[kRegionSize];
    for (int n = 1; n <= 15; ++n) {
        for (int base = -32768; base <= 32767; base += kRegionSize) {
            for (int i = 0; i < kRegionSize; ++i) {
                const int value = base + i > 32767 ? 32767 : base + i;
                rounded[i] = truncated[i] = static_cast<int16_t>(value);
            }
            scaleRegionRounding(rounded, n);
            g7221ShiftRight(truncated, kRegionSize, n);
            for (int i = 0; i < kRegionSize; ++i)
                ASSERT_EQ(rounded[i], truncated[i]) << base + i << " >> " << n;
        }
    }
}

}  // namespace
