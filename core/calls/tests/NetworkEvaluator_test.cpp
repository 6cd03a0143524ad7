// The network judgement of a call: the packet-loss trackers' windows and
// votes, the warm-up, the bad and good network events of a loss burst driven
// one monitoring tick at a time, and the bandwidth judgements of the
// requested bit rates.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "callcontrol/medium/RtpSessionStats.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/stats/NetworkEvaluator.h"
#include "calls/stats/PacketLossTracker.h"
#include "media/handler/CallEvents.h"
#include "testsupport/LogCapture.h"

namespace {

using NE = NetworkEvaluator;

// Runs of equal loss fractions: {fraction, samples}.
using Runs = std::vector<std::pair<double, int>>;

// The sample numbers (from 1) at which the tracker turned BAD and GOOD.
struct Turns {
    std::vector<int> bad;
    std::vector<int> good;
};

Turns feed(PacketLossTracker& tracker, const Runs& runs) {
    Turns turns;
    int n = 0;
    for (const auto& [loss, count] : runs) {
        for (int i = 0; i < count; ++i) {
            ++n;
            const int change = tracker.addSample(loss, 0x100, "T", nullptr);
            if (change & NE::RX_PLOSS_BAD) turns.bad.push_back(n);
            if (change & NE::RX_PLOSS_GOOD) turns.good.push_back(n);
            EXPECT_EQ(change & ~(NE::RX_PLOSS_BAD | NE::RX_PLOSS_GOOD), 0x100) << n;
            EXPECT_FALSE((change & NE::RX_PLOSS_BAD) && (change & NE::RX_PLOSS_GOOD)) << n;
        }
    }
    return turns;
}

TEST(NetworkEvaluator, LossTrackerWindowsAndVotes) {
    struct Case {
        const char* label;
        bool audioOnly;
        Runs runs;
        std::vector<int> bad;
        std::vector<int> good;
    };
    const Case cases[] = {
        // BAD on the fourth lossy sample; votes every seventh sample from
        // there (two at the start): the window is clean by the first of
        // them, and BAD ends when the fifth clean vote pushes out the first
        // opening one, 35 samples on.
        {"a burst of four", false, {{0.08, 4}, {0, 60}}, {4}, {39}},
        {"four of seven apart",
         false,
         {{0.01, 1}, {0, 1}, {0.01, 1}, {0, 1}, {0.01, 1}, {0, 1}, {0.01, 1}, {0, 60}},
         {7},
         {42}},
        {"three of seven, over and over",
         false,
         {{0.05, 3}, {0, 4}, {0.05, 3}, {0, 4}, {0.05, 3}, {0, 4}},
         {},
         {}},
        // With video the threshold is 0.1 %: exactly that is lossy.
        {"at the video threshold", false, {{0.001, 4}, {0, 60}}, {4}, {39}},
        {"below the video threshold", false, {{0.0009, 20}}, {}, {}},
        {"audio alone tolerates 1 %", true, {{0.01, 20}}, {}, {}},
        {"audio alone at 2 %", true, {{0.02, 4}, {0, 60}}, {4}, {39}},
        // Thirty lossy samples: the votes of samples 4 (twice), 11, 18, 25
        // and 32 are bad (at 32 the window still holds five lossy ones), the
        // clean ones from 39 push them out, and at 67 only one is left.
        {"thirty seconds of 8 %", false, {{0.08, 30}, {0, 60}}, {4}, {67}},
        // Loss that never ends keeps the window bad at every vote.
        {"steady loss", false, {{0.08, 100}}, {4}, {}},
        // Two bursts, the second while BAD: its votes extend the state.
        // Two bursts, the second while BAD: its vote at 25 holds BAD one vote
        // longer.
        {"a second burst while BAD", false, {{0.08, 4}, {0, 16}, {0.08, 4}, {0, 80}}, {4}, {46}},
    };
    for (const Case& c : cases) {
        PacketLossTracker tracker("RX", NE::RX_THRESHOLD_WITH_VIDEO, NE::RX_PLOSS_GOOD,
                                  NE::RX_PLOSS_BAD);
        if (c.audioOnly) {
            ASSERT_TRUE(tracker.setAudioOnly(true));
        }
        const Turns turns = feed(tracker, c.runs);
        EXPECT_EQ(turns.bad, c.bad) << c.label;
        EXPECT_EQ(turns.good, c.good) << c.label;
    }
}

TEST(NetworkEvaluator, WhatTheReceiveLossMeasures) {
    // One evaluation: whether its sample was lossy, and whether it measured
    // audio alone (threshold 2 %) or video and presentation (0.1 %).
    struct Medium {
        int direction;
        int32_t packets;
        int32_t lost;
        int32_t notSent;
    };
    constexpr int RX = TlcMedium::DIR_RX;
    constexpr int TX = TlcMedium::DIR_TX;
    struct Case {
        const char* label;
        Medium audio;
        Medium video;
        Medium presentation;
        bool lossy;
        bool audioOnly;
    };
    const Case cases[] = {
        {"video at 0.1 %", {RX, 100, 50, 0}, {RX, 1000, 1, 0}, {0, 0, 0, 0}, true, false},
        {"video and presentation summed",
         {RX, 100, 50, 0},
         {RX, 1000, 0, 0},
         {RX, 1000, 3, 0},
         true,
         false},
        {"packets the far end did not send",
         {RX, 100, 0, 0},
         {RX, 1000, 2, 2},
         {0, 0, 0, 0},
         false,
         false},
        {"negative counts are 0", {RX, 100, 0, 0}, {RX, 1000, 0, -1}, {0, 0, 0, 0}, false, false},
        {"video only sent", {RX, 100, 0, 0}, {TX, 1000, 500, 0}, {RX, 1000, 0, 0}, false, false},
        {"presentation only sent",
         {RX, 100, 0, 0},
         {RX, 1000, 0, 0},
         {TX, 1000, 500, 0},
         false,
         false},
        {"presentation alone", {RX, 100, 50, 0}, {TX, 1000, 500, 0}, {RX, 1000, 1, 0}, true, false},
        {"audio alone at 1 %", {RX, 100, 1, 0}, {TX, 1000, 500, 0}, {0, 0, 0, 0}, false, true},
        {"audio alone at 2 %", {RX, 100, 2, 0}, {TX, 1000, 500, 0}, {0, 0, 0, 0}, true, true},
        {"nothing received", {TX, 100, 50, 0}, {TX, 1000, 500, 0}, {0, 0, 0, 0}, false, false},
        {"no packets", {RX, 0, 5, 0}, {RX, 0, 5, 0}, {0, 0, 0, 0}, false, false},
    };
    for (const Case& c : cases) {
        RtpSessionStats stats[3];
        const Medium* media[3] = {&c.audio, &c.video, &c.presentation};
        for (int i = 0; i < 3; ++i) {
            stats[i].direction = media[i]->direction;
            stats[i].interval.rxRtpPacketsCountAfterNack = media[i]->packets;
            stats[i].interval.rxRtpPacketsLostCountAfterNack = media[i]->lost;
            stats[i].interval.rxRtpPacketsNotSentCount = media[i]->notSent;
        }
        NetworkEvaluator evaluator(0, 0);
        evaluator.evaluate({}, &stats[0], &stats[1], &stats[2], "C");
        EXPECT_EQ(evaluator.rxLoss().lossyCount(), c.lossy ? 1 : 0) << c.label;
        EXPECT_EQ(evaluator.rxLoss().isAudioOnly(), c.audioOnly) << c.label;
        EXPECT_EQ(evaluator.txLoss().isAudioOnly(), c.audioOnly) << c.label;
    }
}

TEST(NetworkEvaluator, ALossTrackerStartsAgainOnAChangeOfMeasure) {
    PacketLossTracker tracker("RX", NE::RX_THRESHOLD_WITH_VIDEO, NE::RX_PLOSS_GOOD,
                              NE::RX_PLOSS_BAD);
    EXPECT_EQ(tracker.threshold(), NE::RX_THRESHOLD_WITH_VIDEO);
    EXPECT_FALSE(tracker.setAudioOnly(false));
    EXPECT_EQ(feed(tracker, {{0.05, 5}}).bad, std::vector<int>{4});
    ASSERT_TRUE(tracker.isBad());
    EXPECT_EQ(tracker.voteCount(), 2);
    EXPECT_TRUE(tracker.setAudioOnly(true));
    EXPECT_FALSE(tracker.isBad());
    EXPECT_EQ(tracker.threshold(), PacketLossTracker::THRESHOLD_AUDIO_ONLY);
    EXPECT_EQ(tracker.lossyCount(), 0);
    EXPECT_EQ(tracker.voteCount(), 0);
    // A fresh window: four lossy samples at the new threshold again.
    const Turns turns = feed(tracker, {{0.05, 4}});
    EXPECT_EQ(turns.bad, std::vector<int>{4});
    EXPECT_TRUE(tracker.setAudioOnly(false));
    EXPECT_EQ(tracker.threshold(), NE::RX_THRESHOLD_WITH_VIDEO);
    // The transmit tracker's threshold is 2 % either way.
    PacketLossTracker tx("TX", NE::TX_THRESHOLD_WITH_VIDEO, NE::TX_PLOSS_GOOD, NE::TX_PLOSS_BAD);
    EXPECT_EQ(tx.threshold(), 0.02);
    tx.setAudioOnly(true);
    EXPECT_EQ(tx.threshold(), 0.02);
}

// A call's media for the evaluator, one monitoring tick at a time: audio
// always both ways, video received and sent when asked, 100 packets a second
// received per medium, and the far end's report of what we sent.
class Call {
public:
    explicit Call(int warmUp, bool video = true) : evaluator_(warmUp, kStartMs) {
        audio_.direction = TlcMedium::DIR_RXTX;
        audio_.transmit.maxBitrate = 64000;
        video_.direction = video ? TlcMedium::DIR_RXTX : TlcMedium::DIR_DISABLED;
        video_.transmit.requests[0] = 900000;
        input_.rxRequest = 1000000;
    }

    // One tick: rxLost of 100 packets lost on each received medium, txLost
    // of 100 reported by the far end; answers the report of the tick.
    NetworkQualityReport tick(int rxLost, int txLost) {
        nowMs_ += 1000;
        for (RtpSessionStats* s : {&audio_, &video_}) {
            s->interval.rxRtpPacketsCountAfterNack = 100;
            s->interval.rxRtpPacketsLostCountAfterNack = rxLost;
        }
        evaluator_.offerTxReport({0, nowMs_, 100, txLost});
        input_.nowMs = nowMs_;
        return evaluator_.assess(input_, &audio_, &video_, nullptr, "CallHandler[0]");
    }

    // One tick of the bandwidth inputs, without loss.
    struct Bandwidth {
        int32_t rxRequest = 1000000;
        int32_t localDrift = 0;
        bool recovering = false;
        int32_t rxReportDrift = 0;
        int32_t rxReportAgeMs = 0;
        int32_t videoTxRequest = 900000;
        int32_t txReportDrift = 0;
        int32_t txReportAgeMs = 0;
    };
    int tick(const Bandwidth& b) {
        nowMs_ += 1000;
        input_.nowMs = nowMs_;
        input_.rxRequest = b.rxRequest;
        input_.localDrift = b.localDrift;
        input_.rateControlRecovering = b.recovering;
        video_.transmit.requests[0] = b.videoTxRequest;
        // A negative age: no report this tick.
        if (b.rxReportAgeMs >= 0) {
            evaluator_.offerRxReport({b.rxReportDrift, nowMs_ - b.rxReportAgeMs, 0, 0});
        }
        if (b.txReportAgeMs >= 0) {
            evaluator_.offerTxReport({b.txReportDrift, nowMs_ - b.txReportAgeMs, 0, 0});
        }
        return evaluator_.evaluate(input_, &audio_, &video_,
                                   presentation_.direction ? &presentation_ : nullptr, "C");
    }

    NetworkEvaluator& evaluator() { return evaluator_; }
    RtpSessionStats& video() { return video_; }
    RtpSessionStats& presentation() { return presentation_; }
    RtpSessionStats& audio() { return audio_; }
    NetworkEvaluationInput& input() { return input_; }
    int32_t nowMs() const { return nowMs_; }

    static constexpr int32_t kStartMs = 50000;

private:
    NetworkEvaluator evaluator_;
    RtpSessionStats audio_;
    RtpSessionStats video_;
    RtpSessionStats presentation_;
    NetworkEvaluationInput input_;
    int32_t nowMs_ = kStartMs;
};

struct Event {
    int tick;
    int event;
    int detail;
    bool operator==(const Event& other) const {
        return tick == other.tick && event == other.event && detail == other.detail;
    }
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << "{tick " << e.tick << ", event " << e.event << ", detail 0x" << std::hex
               << e.detail << std::dec << "}";
}

TEST(NetworkEvaluator, EightPercentLossForThirtySecondsIsBadThenGood) {
    // The loss starts at tick 41, after the warm-up, and lasts 30 ticks: BAD
    // at its fourth tick (44), GOOD 63 ticks later (107, see the tracker's
    // "thirty seconds of 8 %"), with the detail (detected << 8 | current).
    struct Case {
        const char* label;
        bool rx;
        bool tx;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"received",
         true,
         false,
         {{44, call_event::BAD_NETWORK_DETECTED, 0x0202},
          {107, call_event::GOOD_NETWORK_DETECTED, 0x0101}}},
        {"sent",
         false,
         true,
         {{44, call_event::BAD_NETWORK_DETECTED, 0x2020},
          {107, call_event::GOOD_NETWORK_DETECTED, 0x1010}}},
        {"both ways",
         true,
         true,
         {{44, call_event::BAD_NETWORK_DETECTED, 0x2222},
          {107, call_event::GOOD_NETWORK_DETECTED, 0x1111}}},
    };
    for (const Case& c : cases) {
        Call call(NE::DEFAULT_WARM_UP);
        std::vector<Event> events;
        for (int tick = 1; tick <= 150; ++tick) {
            const bool lossy = tick >= 41 && tick <= 70;
            const NetworkQualityReport report =
                call.tick(lossy && c.rx ? 8 : 0, lossy && c.tx ? 8 : 0);
            if (report.event != 0) events.push_back({tick, report.event, report.detail});
        }
        EXPECT_EQ(events, c.events) << c.label;
    }
}

TEST(NetworkEvaluator, TheWarmUpHoldsReportsUntilItsLastEvaluation) {
    struct Case {
        const char* label;
        int lossFrom;  // first lossy tick, 0 for none
        int lossTicks;
        // The receive request drops four times while drifting (BAD at the
        // fourth tick), then stays high (GOOD at the 30th).
        bool bandwidthDip;
        int warmUpResult;  // what the 30th evaluation answers
        int event;         // and reports
    };
    const Case cases[] = {
        {"a clean start", 0, 0, false, 0, 0},
        // BAD in the warm-up: the 30th evaluation carries it.
        {"loss during the warm-up", 5, 4, false, NE::RX_PLOSS_BAD,
         call_event::BAD_NETWORK_DETECTED},
        // GOOD bits alone out of nothing make no event.
        {"bandwidth BAD and GOOD again during the warm-up", 0, 0, true, NE::RX_BANDWIDTH_GOOD, 0},
        {"both", 5, 4, true, NE::RX_PLOSS_BAD | NE::RX_BANDWIDTH_GOOD,
         call_event::BAD_NETWORK_DETECTED},
        // The fourth lossy tick is the 30th.
        {"BAD at the last warm-up tick", 27, 10, false, NE::RX_PLOSS_BAD,
         call_event::BAD_NETWORK_DETECTED},
        {"loss starting too late", 28, 10, false, 0, 0},
    };
    for (const Case& c : cases) {
        Call call(NE::DEFAULT_WARM_UP);
        for (int tick = 1; tick <= NE::DEFAULT_WARM_UP; ++tick) {
            const bool lossy =
                c.lossFrom > 0 && tick >= c.lossFrom && tick < c.lossFrom + c.lossTicks;
            EXPECT_EQ(call.evaluator().getWarmUp(), NE::DEFAULT_WARM_UP - tick + 1);
            if (c.bandwidthDip) {
                call.input().rxRequest = tick <= 4 ? 600000 - tick * 10000 : 1000000;
                call.input().localDrift = tick <= 4 ? 60 : 0;
            }
            const NetworkQualityReport report = call.tick(lossy ? 8 : 0, 0);
            if (tick < NE::DEFAULT_WARM_UP) {
                EXPECT_EQ(report.detected, 0) << c.label << " tick " << tick;
                EXPECT_EQ(report.event, 0) << c.label << " tick " << tick;
                EXPECT_EQ(report.current, 0) << c.label << " tick " << tick;
                continue;
            }
            EXPECT_EQ(report.detected, c.warmUpResult) << c.label;
            EXPECT_EQ(report.previous, 0) << c.label;
            EXPECT_EQ(report.current, call.evaluator().getStateMask()) << c.label;
            EXPECT_EQ(report.event, c.event) << c.label;
            if (c.event) {
                EXPECT_EQ(report.detail, (c.warmUpResult << 8) | c.warmUpResult);
            }
        }
        EXPECT_EQ(call.evaluator().getWarmUp(), 0);
    }
}

TEST(NetworkEvaluator, EventsFollowThePreviousAndCurrentAssessments) {
    // Loss received and sent in overlapping bursts ([first, end) ticks),
    // after a warm-up of one.
    using Bursts = std::vector<std::pair<int, int>>;
    struct Case {
        const char* label;
        Bursts rx;
        Bursts tx;
        int ticks;
        std::vector<Event> events;
    };
    const Case cases[] = {
        // RX: BAD at 13; its votes of 13 (twice) and 20 are bad, so GOOD at
        // 55. TX: BAD at 18, its window bad until 62, its last bad vote at
        // 60, GOOD at 95. The second BAD comes into a state with a BAD bit
        // and the first GOOD leaves one: neither is reported. The burst at
        // 120 turns a state of GOOD bits alone BAD, for 35 ticks.
        {"overlapping, then alone",
         {{10, 20}, {120, 124}},
         {{15, 60}},
         200,
         {{13, call_event::BAD_NETWORK_DETECTED, 0x0202},
          {95, call_event::GOOD_NETWORK_DETECTED, 0x1011},
          {123, call_event::BAD_NETWORK_DETECTED, 0x0212},
          {158, call_event::GOOD_NETWORK_DETECTED, 0x0111}}},
        // RX GOOD again at 48 while TX is BAD; RX BAD again at 63 into a
        // state with GOOD and BAD bits: no report.
        {"BAD again beside a BAD",
         {{10, 14}, {60, 64}},
         {{15, 101}},
         70,
         {{13, call_event::BAD_NETWORK_DETECTED, 0x0202}}},
    };
    auto inBursts = [](const Bursts& bursts, int tick) {
        for (const auto& [first, end] : bursts) {
            if (tick >= first && tick < end) return true;
        }
        return false;
    };
    for (const Case& c : cases) {
        Call call(1);
        std::vector<Event> events;
        for (int tick = 1; tick <= c.ticks; ++tick) {
            const NetworkQualityReport report =
                call.tick(inBursts(c.rx, tick) ? 8 : 0, inBursts(c.tx, tick) ? 8 : 0);
            if (report.event != 0) events.push_back({tick, report.event, report.detail});
        }
        EXPECT_EQ(events, c.events) << c.label;
    }
}

TEST(NetworkEvaluator, SwitchingToAudioAloneRestartsTheReceiveJudgement) {
    Call call(0);
    for (int tick = 1; tick <= 4; ++tick) call.tick(8, 0);
    ASSERT_TRUE(call.evaluator().rxLoss().isBad());
    EXPECT_EQ(NE::assessmentText(call.evaluator().getStateMask()), UniStr("RX_PLOSS_BAD"));
    // Video stops arriving: audio alone is measured now, from a fresh GOOD
    // window and without a change bit; the state still shows the last one.
    call.video().direction = TlcMedium::DIR_TX;
    const NetworkQualityReport report = call.tick(8, 0);
    EXPECT_EQ(report.detected, 0);
    EXPECT_TRUE(call.evaluator().rxLoss().isAudioOnly());
    EXPECT_FALSE(call.evaluator().rxLoss().isBad());
    EXPECT_TRUE(call.evaluator().txLoss().isAudioOnly());
    EXPECT_EQ(NE::assessmentText(call.evaluator().getStateMask()), UniStr("RX_PLOSS_BAD"));
    // 8 % is lossy for audio too: BAD again on the fourth sample, no event
    // (the state had its BAD bit), then GOOD with one.
    std::vector<Event> events;
    for (int tick = 2; tick <= 60; ++tick) {
        const NetworkQualityReport r = call.tick(tick <= 4 ? 8 : 0, 0);
        if (r.detected) events.push_back({tick, r.event, r.detected});
    }
    const std::vector<Event> expected = {
        {4, 0, NE::RX_PLOSS_BAD}, {39, call_event::GOOD_NETWORK_DETECTED, NE::RX_PLOSS_GOOD}};
    EXPECT_EQ(events, expected);
}

TEST(NetworkEvaluator, OpusForgivesTenLossesOnAChangeOfMeasure) {
    // Each direction on its own: 100 packets, `lost` of them lost.
    struct Case {
        bool opus;
        int lost;
        int expectedLossy;  // lossy samples in the window after the change
    };
    const Case cases[] = {{false, 8, 1}, {true, 8, 0}, {true, 12, 1}, {true, 9, 0}};
    for (bool transmit : {false, true}) {
        for (const Case& c : cases) {
            const std::string where = std::string(transmit ? "TX " : "RX ") +
                                      (c.opus ? "Opus " : "") + std::to_string(c.lost);
            Call call(0, false);
            (transmit ? call.input().txOpus : call.input().rxOpus) = c.opus;
            const PacketLossTracker& tracker =
                transmit ? call.evaluator().txLoss() : call.evaluator().rxLoss();
            // The first tick changes the measure to audio alone.
            call.tick(transmit ? 0 : c.lost, transmit ? c.lost : 0);
            EXPECT_TRUE(tracker.isAudioOnly()) << where;
            EXPECT_EQ(tracker.lossyCount(), c.expectedLossy) << where;
            // Later ticks count every loss.
            call.tick(transmit ? 0 : c.lost, transmit ? c.lost : 0);
            EXPECT_EQ(tracker.lossyCount(), c.expectedLossy + 1) << where;
        }
    }
}

TEST(NetworkEvaluator, AssessmentTexts) {
    struct Case {
        int mask;
        const char* text;
    };
    const Case cases[] = {
        {0, "NO_ASSESSMENT"},
        {0x06, "RX_PLOSS_BAD,RX_BANDWIDTH_GOOD"},
        {0x03, "RX_PLOSS_BAD"},
        {0x55, "RX_PLOSS_GOOD,RX_BANDWIDTH_GOOD,TX_PLOSS_GOOD,TX_BANDWIDTH_GOOD"},
        {0xaa, "RX_PLOSS_BAD,RX_BANDWIDTH_BAD,TX_PLOSS_BAD,TX_BANDWIDTH_BAD"},
        {0x90, "TX_PLOSS_GOOD,TX_BANDWIDTH_BAD"},
        {0x100, "NO_ASSESSMENT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(NE::assessmentText(c.mask).c_str()), c.text) << c.mask;
    }
    NetworkQualityReport bad{call_event::BAD_NETWORK_DETECTED, 0x0202, 0x02, 0x01, 0x02};
    EXPECT_EQ(std::string(NE::reportText(bad).c_str()),
              "BAD  network detected. Detected=RX_PLOSS_BAD previous=RX_PLOSS_GOOD "
              "current=RX_PLOSS_BAD");
    NetworkQualityReport good{call_event::GOOD_NETWORK_DETECTED, 0x1011, 0x10, 0x21, 0x11};
    EXPECT_EQ(std::string(NE::reportText(good).c_str()),
              "GOOD network detected. Detected=TX_PLOSS_GOOD previous=RX_PLOSS_GOOD,TX_PLOSS_BAD "
              "current=RX_PLOSS_GOOD,TX_PLOSS_GOOD");
    EXPECT_TRUE(NE::reportText(NetworkQualityReport{}).isEmpty());
}

// The ticks (from 1) whose change mask has the bit.
std::vector<int> ticksWith(const std::vector<int>& changes, int bit) {
    std::vector<int> ticks;
    for (size_t i = 0; i < changes.size(); ++i) {
        if (changes[i] & bit) ticks.push_back(static_cast<int>(i) + 1);
    }
    return ticks;
}

using Ticks = std::vector<Call::Bandwidth>;

// n ticks of the same inputs.
Ticks repeat(int n, const Call::Bandwidth& b) {
    return Ticks(static_cast<size_t>(n), b);
}

Ticks operator+(Ticks a, const Ticks& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Receive requests falling by 10 kbit/s a tick from `from`, each with the
// drift; the other inputs as given.
Ticks rxDrops(int n, int32_t from, int32_t drift, Call::Bandwidth b = {}) {
    Ticks ticks;
    for (int i = 0; i < n; ++i) {
        b.rxRequest = from - i * 10000;
        b.localDrift = drift;
        ticks.push_back(b);
    }
    return ticks;
}

Call::Bandwidth rxAt(int32_t request, int32_t drift = 0, bool recovering = false) {
    Call::Bandwidth b;
    b.rxRequest = request;
    b.localDrift = drift;
    b.recovering = recovering;
    return b;
}

TEST(NetworkEvaluator, ReceiveBandwidthJudgement) {
    Call::Bandwidth farDrift;
    farDrift.rxReportDrift = 20;
    farDrift.rxReportAgeMs = 500;
    Call::Bandwidth staleFarDrift = farDrift;
    staleFarDrift.rxReportAgeMs = 2500;
    struct Case {
        const char* label;
        Ticks ticks;
        std::vector<int> bad;
        std::vector<int> good;
    };
    const Case cases[] = {
        // The first tick only sets the last request: checks at 2, 3 and 4.
        {"three drops while drifting",
         rxDrops(4, 600000, 60) + repeat(26, rxAt(800000)),
         {4},
         {30}},
        {"the far end drifts as much", rxDrops(8, 600000, 60, farDrift), {}, {}},
        {"the far end's report is stale",
         rxDrops(4, 600000, 60, staleFarDrift) + repeat(26, rxAt(800000)),
         {4},
         {30}},
        {"a quiet check starts the count again",
         rxDrops(3, 600000, 60) + rxDrops(1, 570000, 10) + rxDrops(3, 560000, 60),
         {7},
         {}},
        {"drifting without a drop", repeat(10, rxAt(600000, 80)), {}, {}},
        {"drops above 700 kbit/s", rxDrops(10, 800000, 80), {}, {}},
        // 700000 starts no check, and while BAD is no good sample.
        {"exactly 700 kbit/s",
         Ticks{rxAt(800000, 60), rxAt(700000, 60)} + rxDrops(3, 690000, 60) +
             repeat(30, rxAt(700000)) + repeat(26, rxAt(700001)),
         {5},
         {61}},
        // Requests low again while BAD: 26 of the last 30 must be good.
        {"four low requests while BAD",
         rxDrops(4, 600000, 60) + repeat(20, rxAt(800000)) + repeat(4, rxAt(600000)) +
             repeat(10, rxAt(800000)),
         {4},
         {34}},
        {"five low requests while BAD",
         rxDrops(4, 600000, 60) + repeat(20, rxAt(800000)) + repeat(5, rxAt(600000)) +
             repeat(30, rxAt(800000)),
         {4},
         {55}},
        // A recovering rate control reports no drift: the last one stands.
        {"recovering",
         rxDrops(2, 600000, 60) + Ticks{rxAt(580000, 0, true), rxAt(570000, 60)},
         {4},
         {}},
        {"not recovering",
         rxDrops(2, 600000, 60) + Ticks{rxAt(580000, 0, false), rxAt(570000, 60)},
         {},
         {}},
        // A second BAD starts a new window: 26 good requests again.
        {"BAD twice",
         rxDrops(4, 600000, 60) + repeat(26, rxAt(800000)) + rxDrops(3, 600000, 60) +
             repeat(26, rxAt(800000)),
         {4, 33},
         {30, 59}},
    };
    for (const Case& c : cases) {
        Call call(0);
        std::vector<int> changes;
        for (const Call::Bandwidth& b : c.ticks) changes.push_back(call.tick(b));
        EXPECT_EQ(ticksWith(changes, NE::RX_BANDWIDTH_BAD), c.bad) << c.label;
        EXPECT_EQ(ticksWith(changes, NE::RX_BANDWIDTH_GOOD), c.good) << c.label;
        // Nothing else moves.
        for (int change : changes) {
            EXPECT_EQ(change & ~(NE::RX_BANDWIDTH_BAD | NE::RX_BANDWIDTH_GOOD), 0) << c.label;
        }
        const int state = c.bad.empty() ? NE::BANDWIDTH_NOT_ASSESSED
                          : c.good.empty() || c.good.back() < c.bad.back() ? NE::BANDWIDTH_BAD
                                                                           : NE::BANDWIDTH_GOOD;
        EXPECT_EQ(call.evaluator().getRxBandwidthState(), state) << c.label;
    }
}

Call::Bandwidth txAt(int32_t videoRequest, int32_t drift, int32_t ageMs) {
    Call::Bandwidth b;
    b.videoTxRequest = videoRequest;
    b.txReportDrift = drift;
    b.txReportAgeMs = ageMs;
    return b;
}

// What we send falling by 10 kbit/s a tick from `from` (with the audio's
// 64 kbit/s on top), with the far end's drift and report age.
Ticks txDrops(int n, int32_t from, int32_t drift, int32_t ageMs) {
    Ticks ticks;
    for (int i = 0; i < n; ++i) ticks.push_back(txAt(from - i * 10000, drift, ageMs));
    return ticks;
}

TEST(NetworkEvaluator, TransmitBandwidthJudgement) {
    struct Case {
        const char* label;
        bool videoSends;
        Ticks ticks;
        std::vector<int> bad;
        std::vector<int> good;
    };
    const Case cases[] = {
        // Marks: the drift at every tick, the drop again from the second.
        {"drops while the far end drifts",
         true,
         txDrops(3, 500000, 60, 0) + repeat(26, txAt(900000, 0, 0)),
         {3},
         {29}},
        // No report since the evaluator began: 2000 ms old at the second
        // tick, stale from the third.
        {"drops without reports", true, txDrops(6, 500000, 0, -1), {6}, {}},
        {"drops with fresh quiet reports", true, txDrops(10, 500000, 0, 500), {}, {}},
        // The drift marks add up without a drop and are not forgotten.
        {"drift first, one drop later",
         true,
         repeat(9, txAt(500000, 60, 0)) + Ticks{txAt(400000, 60, 0)},
         {10},
         {}},
        // 636000 + 64000 is exactly 700000, low enough to count.
        {"a drop to exactly 700 kbit/s",
         true,
         repeat(3, txAt(736000, 0, -1)) + Ticks{txAt(636000, 0, -1)} + txDrops(3, 626000, 0, -1) +
             repeat(30, txAt(636000, 0, 0)) + repeat(26, txAt(636001, 0, 0)),
         {7},
         {63}},
        {"BAD twice",
         true,
         txDrops(3, 500000, 60, 0) + repeat(26, txAt(900000, 0, 0)) + txDrops(2, 500000, 60, 0) +
             repeat(26, txAt(900000, 0, 0)),
         {3, 31},
         {29, 57}},
        // Audio alone asks for 1 Mbit/s: nothing to judge but recovery.
        {"audio alone", false, txDrops(10, 500000, 80, 2500), {}, {}},
    };
    for (const Case& c : cases) {
        Call call(0);
        if (!c.videoSends) call.video().direction = TlcMedium::DIR_RX;
        std::vector<int> changes;
        for (const Call::Bandwidth& b : c.ticks) changes.push_back(call.tick(b));
        EXPECT_EQ(ticksWith(changes, NE::TX_BANDWIDTH_BAD), c.bad) << c.label;
        EXPECT_EQ(ticksWith(changes, NE::TX_BANDWIDTH_GOOD), c.good) << c.label;
        for (int change : changes) {
            EXPECT_EQ(change & ~(NE::TX_BANDWIDTH_BAD | NE::TX_BANDWIDTH_GOOD), 0) << c.label;
        }
    }
}

TEST(NetworkEvaluator, WhatWeAreAskedToSend) {
    struct Case {
        const char* label;
        int audioDirection;
        int32_t audioMax;
        int videoDirection;
        int32_t videoRequest;
        int presentationDirection;
        int32_t presentationRequest;
        int32_t txRequest;
    };
    constexpr int RXTX = TlcMedium::DIR_RXTX;
    constexpr int RX = TlcMedium::DIR_RX;
    constexpr int OFF = TlcMedium::DIR_DISABLED;
    const Case cases[] = {
        {"audio capped at 64 kbit/s", RXTX, 128000, RXTX, 500000, OFF, 0, 564000},
        {"audio below the cap", RXTX, 32000, RXTX, 500000, OFF, 0, 532000},
        {"audio not sent", RX, 32000, RXTX, 500000, OFF, 0, 500000},
        {"no video request yet", RXTX, 32000, RXTX, 0, OFF, 0, 32000},
        {"video and presentation", RXTX, 64000, RXTX, 500000, RXTX, 300000, 864000},
        {"presentation alone", RXTX, 64000, RX, 500000, RXTX, 300000, 364000},
        {"neither video nor presentation", RXTX, 64000, RX, 500000, RX, 300000, 1000000},
    };
    for (const Case& c : cases) {
        Call call(0);
        call.audio().direction = c.audioDirection;
        call.audio().transmit.maxBitrate = c.audioMax;
        call.video().direction = c.videoDirection;
        call.presentation().direction = c.presentationDirection;
        call.presentation().transmit.requests[0] = c.presentationRequest;
        Call::Bandwidth b;
        b.videoTxRequest = c.videoRequest;
        call.tick(b);
        EXPECT_EQ(call.evaluator().getTxRequest(), c.txRequest) << c.label;
    }
}

TEST(NetworkEvaluator, TheReceiveRequestFallsBackToTheBaseRate) {
    struct Case {
        int32_t current;
        int32_t base;
        int32_t request;
    };
    const Case cases[] = {{512000, 768000, 512000}, {0, 768000, 768000}, {-1, 768000, 768000},
                          {0, 0, 384000},           {-5, -1, 384000},    {1, 0, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(NE::receiveRequest(c.current, c.base), c.request) << c.current << " " << c.base;
    }
}

TEST(NetworkEvaluator, APeerReportReplacesOnlyAnOlderOne) {
    NetworkEvaluator evaluator(0, 1000);
    EXPECT_EQ(evaluator.rxReport().timeMs, 1000);
    struct Step {
        int32_t timeMs;
        int32_t drift;
        int32_t heldTime;
        int32_t heldDrift;
    };
    const Step steps[] = {
        {1000, 5, 1000, 0},    // not later than the start
        {999, 5, 1000, 0},     // older
        {1500, 7, 1500, 7},    // newer
        {1400, 9, 1500, 7},    // older again
        {1501, 11, 1501, 11},  // newer by a millisecond
    };
    for (const Step& s : steps) {
        evaluator.offerRxReport({s.drift, s.timeMs, 0, 0});
        evaluator.offerTxReport({s.drift, s.timeMs, 100, 3});
        EXPECT_EQ(evaluator.rxReport().timeMs, s.heldTime) << s.timeMs;
        EXPECT_EQ(evaluator.rxReport().drift, s.heldDrift) << s.timeMs;
        EXPECT_EQ(evaluator.txReport().timeMs, s.heldTime) << s.timeMs;
        EXPECT_EQ(evaluator.txReport().drift, s.heldDrift) << s.timeMs;
    }
    // The handlers' tick wraps: a report just past the wrap is newer.
    NetworkEvaluator wrapped(0, INT32_MAX - 10);
    wrapped.offerRxReport({3, INT32_MIN + 5, 0, 0});
    EXPECT_EQ(wrapped.rxReport().drift, 3);
}

TEST(NetworkEvaluator, DebugLinesOfAnEvaluation) {
    CapturingLogger log("NETWORK_EVALUATOR");
    NetworkEvaluator evaluator(0, 1000, log.logger());
    RtpSessionStats audio;
    audio.direction = TlcMedium::DIR_RXTX;
    audio.transmit.maxBitrate = 64000;
    RtpSessionStats video;
    video.direction = TlcMedium::DIR_RXTX;
    video.interval.rxRtpPacketsCountAfterNack = 100;
    video.interval.rxRtpPacketsLostCountAfterNack = 8;
    struct Tick {
        int32_t rxRequest;
        int32_t videoTxRequest;
        std::vector<std::string> lines;  // empty: not checked
    };
    const Tick ticks[] = {
        {600000,
         500000,
         {"C: RXPL: sts:GOOD phs:0, pls: 0.08, smp:GOOD, phs:1 phl:0, nms:1 nml:0",
          "C: TXPL: sts:GOOD phs:0, pls: 0.00, smp:GOOD, phs:1 phl:0, nms:0 nml:0",
          "C: RXBW: sts:???? crq:  600000, lrq:      -1, age:1000 drr:   0, drl:  60",
          "C: TXBW: sts:???? req:  564000 drift:  0 crq:  564000, lrq:      -1"}},
        // Both requests drop: a receive check, a transmit check with a
        // report 2000 ms old (not yet stale).
        {590000,
         400000,
         {"C: RXPL: sts:GOOD phs:0, pls: 0.08, smp:GOOD, phs:2 phl:0, nms:2 nml:0",
          "C: TXPL: sts:GOOD phs:0, pls: 0.00, smp:GOOD, phs:2 phl:0, nms:0 nml:0",
          "C: RXBW: sts:???? crq:  590000, lrq:  600000, age:2000 drr:   0, drl:  60, nbd:1",
          "C: TXBW: sts:???? req:  464000 drift:  0 crq:  464000, lrq:  564000 age:2000 drr:   0, "
          "nbd:0"}},
        {580000, 400000, {}},
        // The fourth lossy sample and the third check: both BAD.
        {570000,
         400000,
         {"C: RXPL: sts:BAD  phs:4, pls: 0.08, smp:BAD , phs:4 phl:2, nms:4 nml:2",
          "C: TXPL: sts:GOOD phs:0, pls: 0.00, smp:GOOD, phs:4 phl:0, nms:0 nml:0",
          "C: RXBW: sts:???? crq:  570000, lrq:  580000, age:4000 drr:   0, drl:  60, nbd:3",
          "C: TXBW: sts:???? req:  464000 drift:  0 crq:  464000, lrq:  464000"}},
        {800000,
         400000,
         {"C: RXPL: sts:BAD  phs:4, pls: 0.08, smp:BAD , phs:5 phl:2, nms:5 nml:2",
          "C: TXPL: sts:GOOD phs:0, pls: 0.00, smp:GOOD, phs:5 phl:0, nms:0 nml:0",
          "C: RXBW: sts:BAD  smp:GOOD phs:1 nsa:1",
          "C: TXBW: sts:???? req:  464000 drift:  0 crq:  464000, lrq:  464000"}},
    };
    int32_t nowMs = 1000;
    for (const Tick& t : ticks) {
        nowMs += 1000;
        NetworkEvaluationInput input;
        input.nowMs = nowMs;
        input.rxRequest = t.rxRequest;
        input.localDrift = 60;
        video.transmit.requests[0] = t.videoTxRequest;
        log.appender()->clear();
        evaluator.evaluate(input, &audio, &video, nullptr, "C");
        EXPECT_EQ(log.total(), 4) << t.rxRequest;
        if (!t.lines.empty()) {
            EXPECT_EQ(log.lines(), t.lines) << t.rxRequest;
        }
    }
    // Nothing is written above DEBUG.
    log->setLevel(UniLogger::LEVEL_INFO);
    log.appender()->clear();
    evaluator.evaluate({}, &audio, &video, nullptr, "C");
    EXPECT_EQ(log.total(), 0);
}

}  // namespace
