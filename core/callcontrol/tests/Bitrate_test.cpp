#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/MediumLoopback.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

using medium_test::makeCapability;
using medium_test::MediumRig;

// --- maximum input and output --------------------------------------------------------

TEST(BitrateMaxima, InputLimitsTable) {
    const struct {
        const char* label;
        int type;
        int callMax;
        int withOverhead;
        int medium;
        bool capability;  // a G.711 capability: 640 x 100 bit/s
        int expected;
    } rows[] = {
        {"nothing set", TlcMedium::VIDEO, -1, -1, -1, false, -1},
        {"audio with overhead", TlcMedium::AUDIO, -1, 64000, -1, false, 47900},
        {"video with overhead", TlcMedium::VIDEO, -1, 1000000, -1, false, 949900},
        {"presentation uses the video overhead", TlcMedium::VIDEO_H239, -1, 1000000, -1, false,
         949900},
        {"data with overhead", TlcMedium::H224, -1, 8000, -1, false, 1900},
        {"call limit alone", TlcMedium::VIDEO, 360960, -1, -1, false, 360960},
        {"medium below call", TlcMedium::VIDEO, 360960, -1, 200000, false, 200000},
        {"call below medium", TlcMedium::VIDEO, 150000, -1, 200000, false, 150000},
        {"overhead limit below call", TlcMedium::AUDIO, 100000, 64000, -1, false, 47900},
        {"capability", TlcMedium::AUDIO, -1, -1, -1, true, 64000},
        {"capability above medium", TlcMedium::AUDIO, -1, -1, 32000, true, 32000},
    };
    for (const auto& row : rows) {
        MediumRig rig(row.type);
        rig.call->maxInput.store(row.callMax);
        rig.medium->updateMaxInput(rig.medium->getMaxInput());
        if (row.withOverhead >= 0) rig.medium->setMaxInputWithOverhead(row.withOverhead);
        if (row.medium >= 0) rig.medium->setMaxMediumInput(row.medium);
        if (row.capability) {
            rig.medium->setMaxCapabilityInput(makeCapability(Capability::TYPE_G711U, 0).get());
        }
        EXPECT_EQ(row.expected, rig.medium->getMaxInput()) << row.label;
        EXPECT_EQ(row.expected, rig.medium->computeMaxInputBitrate()) << row.label;
    }
}

TEST(BitrateMaxima, OverheadTable) {
    const struct {
        int type;
        int v;
        int overhead;
    } rows[] = {{TlcMedium::AUDIO, 64000, 16100},
                {TlcMedium::VIDEO, 1000000, 50100},
                {TlcMedium::VIDEO_H239, 1000000, 50100},
                {TlcMedium::H224, 8000, 6100},
                {TlcMedium::AUDIO, 3, 100},
                {7, 64000, 0}};
    for (const auto& row : rows) {
        EXPECT_EQ(row.overhead, TlcMedium::packetOverhead(row.type, row.v)) << row.type;
    }
}

TEST(BitrateMaxima, OutputLimitsShareAndFarEndRequest) {
    const struct {
        const char* label;
        int callMax;
        int withOverhead;
        int lastRequested;
        double share;
        int expected;
    } rows[] = {
        {"nothing set", -1, -1, -1, 100.0, -1},
        {"share of the call limit", 1000000, -1, -1, 80.0, 800000},
        {"share leaves no limit unlimited", -1, -1, -1, 80.0, -1},
        {"far end request lowers", 1000000, -1, 300000, 100.0, 300000},
        {"far end request with share", 1000000, -1, 300000, 80.0, 240000},
        {"far end request above call", 200000, -1, 300000, 100.0, 200000},
        {"overhead limit", -1, 1000000, -1, 100.0, 949900},
    };
    for (const auto& row : rows) {
        MediumRig rig(TlcMedium::VIDEO);
        rig.medium->setDirection(TlcMedium::DIR_RXTX);
        rig.call->maxOutput.store(row.callMax);
        if (row.share != 100.0) {
            // An explicit FEC share; the recomputation runs on the call thread.
            rig.medium->configureFecTx(true, 10, 2, row.share);
            rig.call->runQueued();
        }
        if (row.withOverhead >= 0) rig.medium->setMaxOutputWithOverhead(row.withOverhead);
        if (row.lastRequested >= 0) rig.medium->onBitrateRequested(row.lastRequested);
        rig.medium->updateMaxOutput(rig.medium->getMaxOutput());
        EXPECT_EQ(row.expected, rig.medium->getMaxOutput()) << row.label;
    }
}

TEST(BitrateMaxima, NoLimitsPrintZeroInTheName) {
    MediumRig rig(TlcMedium::AUDIO);
    EXPECT_EQ(-1, rig.medium->getMaxInput());
    EXPECT_EQ(-1, rig.medium->getMaxOutput());
    const std::string name = rig.medium->getName().c_str();
    EXPECT_NE(std::string::npos, name.find("TestCall-Med_AUDIO_VALID_DISABLED_0kbps_0kbps_0x"))
        << name;
}

TEST(BitrateMaxima, FecShareFromWindowAndCount) {
    MediumRig rig(TlcMedium::VIDEO);
    rig.medium->setDirection(TlcMedium::DIR_TX);
    rig.call->maxOutput.store(1000000);
    rig.medium->configureFecTx(true, 10, 2, -1.0);
    EXPECT_NEAR(100.0 * (1.0 - 2.0 / 12.0), rig.medium->getOutputShare(), 1e-9);
    // The recomputation waits for the call thread.
    EXPECT_EQ(-1, rig.medium->getMaxOutput());
    EXPECT_EQ((std::vector<int>{TlcMedium_onRequestChangeBitrateRTCP}), rig.call->posted());
    rig.call->runQueued();
    EXPECT_EQ(833333, rig.medium->getMaxOutput());
    EXPECT_EQ(1, rig.listener.count("maxOut(833333)"));

    rig.medium->configureFecTx(false, 10, 2, -1.0);
    EXPECT_EQ(100.0, rig.medium->getOutputShare());
    rig.call->runQueued();
    EXPECT_EQ(1000000, rig.medium->getMaxOutput());
}

TEST(BitrateMaxima, LeavingTransmitClearsTheFarEndsRequest) {
    MediumRig rig(TlcMedium::VIDEO);
    rig.medium->setDirection(TlcMedium::DIR_RXTX);
    rig.call->maxOutput.store(1000000);
    rig.medium->onBitrateRequested(300000);
    EXPECT_EQ(300000, rig.medium->getMaxOutput());
    rig.listener.clear();
    rig.medium->setDirection(TlcMedium::DIR_RX);
    EXPECT_EQ(-1, rig.medium->getLastRequestedTxBitrate());
    EXPECT_EQ(-1, rig.medium->getLastRequestedTxBitrateByProtocol());
    EXPECT_EQ(1000000, rig.medium->getMaxOutput());
    EXPECT_EQ((std::vector<std::string>{"dir(1)", "maxOut(1000000)"}), rig.listener.lines());
}

TEST(BitrateMaxima, ListenerHearsOnlyChanges) {
    MediumRig rig(TlcMedium::AUDIO);
    rig.medium->setMaxMediumInput(64000);
    rig.medium->setMaxMediumInput(64000);
    rig.medium->setMaxMediumInput(32000);
    rig.medium->setMaxMediumOutput(-1);
    EXPECT_EQ((std::vector<std::string>{"maxIn(64000)", "maxIn(32000)"}), rig.listener.lines());
}

TEST(BitrateMaxima, WithoutACallTheMaximaStay) {
    MediumRig rig(TlcMedium::AUDIO);
    rig.medium->setMaxMediumInput(64000);
    rig.medium->setState(TlcMedium::IDLE);
    EXPECT_EQ(-1, rig.medium->computeMaxInputBitrate());
    rig.medium->setMaxMediumInput(32000);
    EXPECT_EQ(64000, rig.medium->getMaxInput());
    EXPECT_EQ(0u, std::string(rig.medium->getName().c_str()).find("[NULL_CALL]-Med_AUDIO_IDLE_"));
}

// --- the far end's bit-rate requests ---------------------------------------------------

TEST(BitrateRequests, RtcpRequestCountsAndCapsTheOutput) {
    MediumRig rig(TlcMedium::VIDEO);
    rig.call->maxOutput.store(1000000);
    rig.medium->setDirection(TlcMedium::DIR_TX);
    rig.medium->onRequestChangeBitrateRTCP(500000, 40);  // no packets counted yet
    rig.call->runQueued();
    EXPECT_EQ(500000, rig.medium->getLastRequestedTxBitrate());
    EXPECT_EQ(-1, rig.medium->getLastRequestedTxBitrateByProtocol());
    EXPECT_EQ(1, rig.medium->getTxRequestsReceived());
    EXPECT_EQ(500000, rig.medium->getMaxOutput());
    const auto trace = rig.call->traceLines();
    EXPECT_EQ((std::vector<std::string>{"bracket-start", "bracket-end"}), trace);
}

TEST(BitrateRequests, RtcpRequestWithTransmitOffIsIgnored) {
    LogCapture log(TlcMedium::kLoggerName, UniLogger::LEVEL_WARN);
    MediumRig rig(TlcMedium::VIDEO);
    rig.medium->setDirection(TlcMedium::DIR_RX);
    rig.medium->onRequestChangeBitrateRTCP(400000, 0);
    rig.call->runQueued();
    EXPECT_EQ(-1, rig.medium->getLastRequestedTxBitrate());
    EXPECT_EQ(0, rig.medium->getTxRequestsReceived());
    EXPECT_EQ(1, log.count("Ignoring RTCP bitrate request 400000 received while medium TX "
                           "status is off."));
    EXPECT_TRUE(rig.call->traceLines().empty());

    // A negotiable direction with TX is enough.
    rig.medium->proposeNegotiableState(TlcNegotiableState(nullptr, TlcMedium::DIR_TX, nullptr));
    rig.call->runQueued();
    rig.medium->applyProposedNegotiableState();
    rig.medium->onRequestChangeBitrateRTCP(400000, 0);
    rig.call->runQueued();
    EXPECT_EQ(400000, rig.medium->getLastRequestedTxBitrate());
}

// --- outgoing fast updates ----------------------------------------------------------------

TEST(BitrateFastUpdate, RequestsInsideTheWindowAreServedByOneTimedRequest) {
    LogCapture log(TlcMedium::kLoggerName, UniLogger::LEVEL_INFO);
    MediumRig rig(TlcMedium::VIDEO);
    ManualClock& clock = rig.call->clock;

    rig.medium->requestFastUpdate();  // t = 0
    EXPECT_EQ((std::vector<int>{TlcMedium_requestFastUpdate}), rig.call->posted());
    rig.call->runQueued();
    EXPECT_EQ(0, rig.medium->getPendingFastUpdates());
    EXPECT_EQ(1, rig.medium->getFastUpdatesSent());
    EXPECT_EQ(1, log.count("Requesting fast update (1 pending) using impl."));

    clock.advance(50);
    rig.medium->requestFastUpdate();
    EXPECT_TRUE(rig.fastUpdateTimer()->isRunning());
    EXPECT_EQ(200, rig.fastUpdateTimer()->getPeriod());
    clock.advance(50);
    rig.medium->requestFastUpdate();
    EXPECT_EQ(1, rig.fastUpdateTimer()->getStartCount());
    EXPECT_EQ(2, rig.medium->getPendingFastUpdates());
    EXPECT_EQ(1u, rig.call->posted().size());

    clock.advance(149);
    EXPECT_FALSE(rig.fastUpdateTimer()->fireIfDue());
    clock.advance(1);  // t = 250
    EXPECT_TRUE(rig.fastUpdateTimer()->fireIfDue());
    EXPECT_EQ(2u, rig.call->posted().size());
    rig.call->runQueued();
    EXPECT_EQ(1, log.count("Requesting fast update (3 pending) using impl."));
    EXPECT_EQ(0, rig.medium->getPendingFastUpdates());
    EXPECT_EQ(2, rig.medium->getFastUpdatesSent());
    EXPECT_EQ(2, rig.medium->fastUpdateImplCalls.load());
}

TEST(BitrateFastUpdate, AFailedRequestIsRetriedAfterASecond) {
    LogCapture log(TlcMedium::kLoggerName, UniLogger::LEVEL_ERROR);
    MediumRig rig(TlcMedium::VIDEO);
    rig.medium->fastUpdateImplResult.store(false);
    rig.medium->requestFastUpdate();
    rig.call->runQueued();
    EXPECT_EQ(1, log.count("Failed to request fast update using impl."));
    EXPECT_EQ(1, rig.medium->getPendingFastUpdates());
    EXPECT_EQ(0, rig.medium->getFastUpdatesSent());
    ASSERT_TRUE(rig.fastUpdateTimer()->isRunning());
    EXPECT_EQ(1000, rig.fastUpdateTimer()->getPeriod());

    rig.call->clock.advance(999);
    EXPECT_FALSE(rig.fastUpdateTimer()->fireIfDue());
    rig.call->clock.advance(1);
    rig.medium->fastUpdateImplResult.store(true);
    EXPECT_TRUE(rig.fastUpdateTimer()->fireIfDue());
    rig.call->runQueued();
    EXPECT_EQ(2, rig.medium->fastUpdateImplCalls.load());
    EXPECT_EQ(0, rig.medium->getPendingFastUpdates());
    EXPECT_EQ(1, rig.medium->getFastUpdatesSent());
    EXPECT_FALSE(rig.fastUpdateTimer()->isRunning());
}

TEST(BitrateFastUpdate, IdleMediumSendsNothing) {
    MediumRig rig(TlcMedium::VIDEO);
    rig.medium->requestFastUpdate();
    rig.medium->setState(TlcMedium::IDLE);
    rig.call->runQueued();
    EXPECT_EQ(0, rig.medium->fastUpdateImplCalls.load());
}

// --- outgoing bit-rate requests ----------------------------------------------------------

TEST(BitrateRequestsOut, NegativeAndReceiveOffRequestsDoNothing) {
    MediumRig rig(TlcMedium::VIDEO);
    rig.medium->requestChangeBitrate(-1);
    EXPECT_TRUE(rig.call->posted().empty());

    rig.medium->setDirection(TlcMedium::DIR_TX);
    rig.medium->requestChangeBitrate(256000);
    rig.call->runQueued();
    EXPECT_EQ(0, rig.medium->bitrateImplCalls.load());
    EXPECT_EQ(-1, rig.medium->getProvisionalRxRequest());
    // The bracket is there all the same.
    EXPECT_EQ((std::vector<std::string>{"bracket-start", "bracket-end"}), rig.call->traceLines());
}

TEST(BitrateRequestsOut, ProtocolPathAndItsRetry) {
    LogCapture log(TlcMedium::kLoggerName, UniLogger::LEVEL_INFO);
    MediumRig rig(TlcMedium::VIDEO);
    rig.medium->setDirection(TlcMedium::DIR_RX);
    // TMMBR offered but no session: straight to the protocol path.
    rig.medium->setOutputRtcpFlags(RtpSessionTypes::RTCP_FB_TMMBR);
    rig.medium->requestChangeBitrate(256000);
    rig.call->runQueued();
    EXPECT_EQ(1, rig.medium->bitrateImplCalls.load());
    EXPECT_EQ(256000, rig.medium->getProvisionalRxRequest());
    EXPECT_EQ(256000, rig.medium->getProvisionalRxRequestByProtocol());
    EXPECT_EQ(1, rig.medium->getRxRequestsSent());
    EXPECT_EQ(1,
              log.count("Requested change bitrate to 256000 bps (asked for 256000) using impl."));

    rig.medium->bitrateImplResult.store(-1);
    rig.medium->requestChangeBitrate(128000);
    rig.call->runQueued();
    EXPECT_EQ(1, log.count("Failed to request change bitrate to 128000 bps using impl."));
    ASSERT_TRUE(rig.bitrateTimer()->isRunning());
    EXPECT_EQ(500, rig.bitrateTimer()->getPeriod());
    EXPECT_EQ(128000, rig.medium->getPendingBitrate());

    rig.call->clock.advance(500);
    rig.medium->bitrateImplResult.store(0);
    EXPECT_TRUE(rig.bitrateTimer()->fireIfDue());
    EXPECT_EQ(-1, rig.medium->getPendingBitrate());
    rig.call->runQueued();
    EXPECT_EQ(128000, rig.medium->getProvisionalRxRequest());
    EXPECT_EQ(2, rig.medium->getRxRequestsSent());

    // A new request cancels an armed retry.
    rig.medium->bitrateImplResult.store(-1);
    rig.medium->requestChangeBitrate(64000);
    rig.call->runQueued();
    ASSERT_TRUE(rig.bitrateTimer()->isRunning());
    rig.medium->requestChangeBitrate(96000);
    EXPECT_FALSE(rig.bitrateTimer()->isRunning());
    EXPECT_EQ(-1, rig.medium->getPendingBitrate());
}

TEST(BitrateRequestsOut, ARefusedReceiveDirectionResetsTheProvisionalRequest) {
    MediumRig rig(TlcMedium::VIDEO);
    rig.medium->setDirection(TlcMedium::DIR_RX);
    rig.medium->requestChangeBitrate(256000);
    rig.call->runQueued();
    ASSERT_EQ(256000, rig.medium->getProvisionalRxRequest());
    // The medium leaves RX, then a negotiation that wanted RX back is refused.
    rig.medium->setDirection(TlcMedium::DIR_DISABLED);
    EXPECT_EQ(-1, rig.medium->getProvisionalRxRequest());
}

// --- over a real session on loopback ------------------------------------------------------

TEST(BitrateLoopback, FeedbackPathsFollowTheOfferedRtcpFlags) {
    const struct {
        const char* label;
        int type;
        int flags;
        const char* path;
        bool impl;
    } rows[] = {
        {"video with FIR", TlcMedium::VIDEO, RtpSessionTypes::RTCP_FB_FIR, "using RTCP-FIR.",
         false},
        {"video with PLI only", TlcMedium::VIDEO, RtpSessionTypes::RTCP_FB_PLI, "using RTCP-PLI.",
         false},
        {"audio with PLI only", TlcMedium::AUDIO, RtpSessionTypes::RTCP_FB_PLI, "using impl.",
         true},
        {"no feedback", TlcMedium::VIDEO, 0, "using impl.", true},
    };
    for (const auto& row : rows) {
        medium_test::LoopbackMedia pair(row.type);
        ASSERT_TRUE(pair.ready()) << row.label;
        LogCapture log(TlcMedium::kLoggerName, UniLogger::LEVEL_INFO);
        pair.a.medium->setOutputRtcpFlags(row.flags);
        pair.a.medium->requestFastUpdate();
        pair.a.call->runQueued();
        EXPECT_EQ(1, log.count(row.path)) << row.label;
        EXPECT_EQ(row.impl ? 1 : 0, pair.a.medium->fastUpdateImplCalls.load()) << row.label;
        EXPECT_EQ(1, pair.a.medium->getFastUpdatesSent()) << row.label;
        if (!row.impl) {
            // The far end's medium hears the request through its session.
            EXPECT_TRUE(test_wait::waitFor([&]() {
                pair.b.call->runQueued();
                return pair.b.medium->getFastUpdatesReceived() > 0;
            })) << row.label;
        }
    }
}

TEST(BitrateLoopback, TmmbrReachesTheFarEndLessThePacketOverhead) {
    medium_test::LoopbackMedia pair(TlcMedium::VIDEO);
    ASSERT_TRUE(pair.ready());
    // B sends 100 RTP packets in the session's interval: its overhead figure.
    ASSERT_TRUE(pair.sendAndSample(100)) << "the interval held another packet count";
    EXPECT_EQ(100, pair.b.medium->getOverheadPacketFigure());

    // A asks B for 500000 bit/s by TMMBR with 5 bytes (40 bits) of overhead:
    // B takes 500000 - 40 x 100.
    pair.a.medium->setOutputRtcpFlags(RtpSessionTypes::RTCP_FB_TMMBR);
    UniRef<RtpSession> session = pair.a.medium->getSession();
    ASSERT_TRUE(session->sendTmmbr(500000, 5));
    ASSERT_TRUE(test_wait::waitFor([&]() {
        pair.b.call->runQueued();
        return pair.b.medium->getTxRequestsReceived() > 0;
    }));
    EXPECT_EQ(496000, pair.b.medium->getLastRequestedTxBitrate());

    // The medium's own request goes by TMMBR when the far end offers it.
    LogCapture log(TlcMedium::kLoggerName, UniLogger::LEVEL_INFO);
    pair.a.medium->requestChangeBitrate(384000);
    pair.a.call->runQueued();
    EXPECT_EQ(1, log.count("Requested change bitrate to 384000 bps using RTCP-TMMBR."));
    EXPECT_EQ(0, pair.a.medium->bitrateImplCalls.load());
    EXPECT_EQ(384000, pair.a.medium->getProvisionalRxRequest());
}

TEST(BitrateLoopback, TmmbrOverheadTableAtTheMedium) {
    const struct {
        int bps;
        int overhead;
        int figure;
        int expected;
    } rows[] = {{500000, 40, 100, 496000}, {500000, 40, 0, 500000}, {64000, 0, 50, 64000}};
    for (const auto& row : rows) {
        medium_test::LoopbackMedia pair(TlcMedium::VIDEO);
        ASSERT_TRUE(pair.ready());
        if (row.figure > 0) {
            ASSERT_TRUE(pair.sendAndSample(row.figure));
        }
        pair.b.medium->onBitrateRequest(nullptr, static_cast<uint32_t>(row.bps), row.overhead);
        pair.b.call->runQueued();
        EXPECT_EQ(row.expected, pair.b.medium->getLastRequestedTxBitrate()) << row.bps;
    }
}

}  // namespace
