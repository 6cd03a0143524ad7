// Which source the session takes as the peer's stream: the first at once,
// any other only once proven (packets in sequence) and once the stream has
// gone quiet.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtp/session/detail/RtpSourceValidation.h"

namespace {

using Verdict = RtpSourceValidation::Verdict;
constexpr uint32_t kStream = 0xCAFE0001;
constexpr uint32_t kOther = 0xBEEF0002;
constexpr uint32_t kQuiet = RtpSourceValidation::kQuietMs;

struct Step {
    uint32_t atMs;
    uint32_t ssrc;
    uint16_t sn;
    Verdict verdict;
};

struct SourceCase {
    const char* name;
    std::vector<Step> steps;
};

class RtpSourceValidationCases : public ::testing::TestWithParam<SourceCase> {};

TEST_P(RtpSourceValidationCases, Verdicts) {
    RtpSourceValidation sources;
    int index = 0;
    for (const Step& step : GetParam().steps) {
        EXPECT_STREQ(RtpSourceValidation::verdictName(step.verdict),
                     RtpSourceValidation::verdictName(sources.check(step.ssrc, step.sn, step.atMs)))
            << "step " << index;
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtpSourceValidationCases,
    ::testing::Values(SourceCase{"FirstSourceAtOnce",
                                 {{0, kOther, 7, Verdict::NEW_STREAM},
                                  {20, kOther, 8, Verdict::STREAM}}},
                      // Single packets of ever new sources, as a flood of forged SSRCs
                      // sends them, never prove anything.
                      SourceCase{"ForgedSourcesDuringTheStream",
                                 {{0, kStream, 1, Verdict::NEW_STREAM},
                                  {1, 0x1111, 900, Verdict::REFUSED},
                                  {2, 0x2222, 901, Verdict::REFUSED},
                                  {3, 0x1111, 5, Verdict::REFUSED},
                                  {20, kStream, 2, Verdict::STREAM},
                                  {500, 0x3333, 9, Verdict::REFUSED},
                                  {501, 0x4444, 10, Verdict::REFUSED}}},
                      // A proven source waits while the stream still arrives.
                      SourceCase{"ProvenSourceWaitsForTheStreamToGoQuiet",
                                 {{0, kStream, 1, Verdict::NEW_STREAM},
                                  {10, kOther, 100, Verdict::REFUSED},
                                  {20, kOther, 101, Verdict::REFUSED},
                                  {20, kStream, 2, Verdict::STREAM},
                                  {30, kOther, 102, Verdict::REFUSED},
                                  {20 + kQuiet - 1, kOther, 103, Verdict::REFUSED},
                                  {20 + kQuiet, kOther, 104, Verdict::NEW_STREAM},
                                  // The old stream is now the other source.
                                  {20 + kQuiet + 1, kStream, 3, Verdict::REFUSED},
                                  {20 + kQuiet + 2, kOther, 105, Verdict::STREAM}}},
                      // A quiet stream does not let an unproven source in.
                      SourceCase{"QuietStreamStillNeedsProof",
                                 {{0, kStream, 1, Verdict::NEW_STREAM},
                                  {1000, kOther, 50, Verdict::REFUSED},
                                  {1020, kOther, 52, Verdict::REFUSED},
                                  {1040, kOther, 53, Verdict::NEW_STREAM}}},
                      // Packets that borrow the stream's SSRC with numbers far from it are
                      // handed on but keep nothing alive; two in a row are a jump.
                      SourceCase{"StreamSsrcWithFarNumbersKeepsNothingAlive",
                                 {{0, kStream, 1, Verdict::NEW_STREAM},
                                  {10, kOther, 100, Verdict::REFUSED},
                                  {100, kStream, 30000, Verdict::STREAM},
                                  {150, kStream, 12345, Verdict::STREAM},
                                  {kQuiet, kOther, 101, Verdict::NEW_STREAM}}},
                      SourceCase{"JumpConfirmedByTheNextPacketKeepsTheStream",
                                 {{0, kStream, 1, Verdict::NEW_STREAM},
                                  {10, kOther, 100, Verdict::REFUSED},
                                  {100, kStream, 30000, Verdict::STREAM},
                                  {120, kStream, 30001, Verdict::STREAM},
                                  {kQuiet + 10, kOther, 101, Verdict::REFUSED},
                                  {kQuiet + 20, kStream, 30002, Verdict::STREAM}}},
                      SourceCase{"SequenceWrapContinuesTheStream",
                                 {{0, kStream, 65535, Verdict::NEW_STREAM},
                                  {10, kOther, 100, Verdict::REFUSED},
                                  {150, kStream, 0, Verdict::STREAM},
                                  {kQuiet + 10, kOther, 101, Verdict::REFUSED}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtpSourceValidation, CurrentStream) {
    RtpSourceValidation sources;
    uint32_t ssrc = 0;
    EXPECT_FALSE(sources.currentStream(&ssrc));
    sources.check(kStream, 1, 0);
    EXPECT_TRUE(sources.currentStream(&ssrc));
    EXPECT_EQ(kStream, ssrc);
}

}  // namespace
