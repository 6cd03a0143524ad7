/*
 * Runs a table of sample blocks through the static loudness check and a fresh detector, expecting
 * both to agree and the first loud block alone to set the onset time.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/handler/MediumAudioOnset.h"

namespace {

TEST(MediumAudioOnset, TheFirstBlockOfATenthOfFullScaleIsNotedOnce) {
    struct Case {
        const char* name;
        std::vector<int16_t> block;
        bool loud;
    };
    // A tenth of 32768 is 3276.8, so 3276 stays quiet and 3277 is loud; -32768 has no positive
    // int16_t counterpart.
    const Case cases[] = {
        {"empty", {}, false},
        {"just under a tenth", {0, 3276, -3276, 100}, false},
        {"a tenth", {0, 3277}, true},
        {"a tenth below zero", {-3277, 0}, true},
        {"full scale below zero", {-32768}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.loud, MediumAudioOnset::isLoud(c.block.data(), int(c.block.size()))) << c.name;
        MediumAudioOnset onset;
        // A null block must be refused despite its nonzero count, and must not use up the single
        // onset.
        EXPECT_FALSE(onset.note(nullptr, 10)) << c.name;
        const int64_t before = MediumAudioOnset::steadyNowUs();
        EXPECT_EQ(c.loud, onset.note(c.block.data(), int(c.block.size()))) << c.name;
        if (!c.loud) {
            EXPECT_EQ(-1, onset.atUs()) << c.name;
            continue;
        }
        const int64_t at = onset.atUs();
        // Clock readings on either side bound the onset without fixing an exact time.
        EXPECT_GE(at, before) << c.name;
        EXPECT_LE(at, MediumAudioOnset::steadyNowUs()) << c.name;
        // A later loud block leaves the onset where it is.
        EXPECT_FALSE(onset.note(c.block.data(), int(c.block.size()))) << c.name;
        EXPECT_EQ(at, onset.atUs()) << c.name;
    }
}

}  // namespace
