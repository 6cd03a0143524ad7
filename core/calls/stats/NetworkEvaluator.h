#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "calls/stats/PacketLossTracker.h"
#include "calls/stats/VoteRing.h"

struct RtpSessionStats;
class UniLogger;

// The far end's latest report about one direction of the call (its RTCP
// "LEGR" messages, as the medium handlers keep them): the delay drift it
// measured, when it came (the handlers' millisecond tick), and for the
// media we send the packets it expected and lost.
struct NetworkPeerReport {
    int32_t drift = 0;
    int32_t timeMs = 0;
    int32_t packets = 0;
    int32_t lost = 0;
};

// What the call handler learnt of the call's rate control and audio codecs
// for one evaluation.
struct NetworkEvaluationInput {
    int32_t nowMs = 0;
    // The rate control's delay drift, and whether it is recovering.
    int32_t localDrift = 0;
    bool rateControlRecovering = false;
    // The receive bit rate the rate control asks of the far end now
    // (NetworkEvaluator::receiveRequest).
    int32_t rxRequest = 0;
    // The audio handler receives and sends Opus.
    bool rxOpus = false;
    bool txOpus = false;
};

// What one evaluation tells the application: call_event::BAD_NETWORK_DETECTED
// or GOOD_NETWORK_DETECTED (media/handler/CallEvents.h) with its detail, or
// event 0 for nothing to report.
struct NetworkQualityReport {
    int event = 0;
    int detail = 0;
    // The change bits of the evaluation (the whole assessment when the
    // warm-up ends), and the assessment before and after it (0 during the
    // warm-up).
    int detected = 0;
    int previous = 0;
    int current = 0;
};

// The judgement of a call's network, once per monitoring tick: packet loss
// received and sent (PacketLossTracker), and whether the bit rates asked of
// both sides show a bandwidth limit, each GOOD or BAD with hysteresis. The
// first `warmUp` evaluations report nothing; the last of them reports the
// whole assessment gathered so far.
//
// Bandwidth: receive turns BAD after three checks in a row, each a drop of
// the receive request below 700 kbit/s while the delay drifts by more than
// 50 ms (our drift, less the far end's when its report is at most 2 s old);
// transmit after four bad marks (a far-end drift of 51 ms or more, and a
// drop of what we are asked to send below 700 kbit/s with a stale report or
// such a drift). Either turns GOOD again once 26 of its last 30 requests are
// above 700 kbit/s.
//
// Time comes in with the input; nothing here reads a clock. The call thread
// alone uses an evaluator: it has no lock.
class NetworkEvaluator {
public:
    // Assessment bits, in the state mask and in change masks.
    static constexpr int RX_PLOSS_GOOD = 0x01;
    static constexpr int RX_PLOSS_BAD = 0x02;
    static constexpr int RX_BANDWIDTH_GOOD = 0x04;
    static constexpr int RX_BANDWIDTH_BAD = 0x08;
    static constexpr int TX_PLOSS_GOOD = 0x10;
    static constexpr int TX_PLOSS_BAD = 0x20;
    static constexpr int TX_BANDWIDTH_GOOD = 0x40;
    static constexpr int TX_BANDWIDTH_BAD = 0x80;
    static constexpr int GOOD_BITS = 0x55;
    static constexpr int BAD_BITS = 0xaa;

    static constexpr int DEFAULT_WARM_UP = 30;
    static constexpr double RX_THRESHOLD_WITH_VIDEO = 0.001;
    static constexpr double TX_THRESHOLD_WITH_VIDEO = 0.02;
    // Opus hides a few lost packets: on a change of measure they count 10
    // fewer.
    static constexpr int OPUS_FORGIVEN_LOSSES = 10;
    // Bandwidth: a request above this is a good sample while BAD; the
    // receive check needs a request below it, the transmit check one at or
    // below it.
    static constexpr int32_t BANDWIDTH_GOOD_BPS = 700000;
    static constexpr int BANDWIDTH_WINDOW = 30;
    static constexpr int BANDWIDTH_GOOD_SAMPLES = 26;
    static constexpr int32_t DRIFT_BAD_MS = 50;
    static constexpr int32_t REPORT_FRESH_MS = 2000;
    static constexpr int RX_BAD_CHECKS = 3;
    static constexpr int TX_BAD_MARKS = 4;
    static constexpr int32_t AUDIO_TX_CAP_BPS = 64000;
    // The receive request when the rate control names none.
    static constexpr int32_t DEFAULT_RX_REQUEST = 384000;
    // What we are taken to be asked to send without video or presentation.
    static constexpr int32_t TX_REQUEST_AUDIO_ONLY = 1000000;

    // States of the bandwidth judgements.
    static constexpr int BANDWIDTH_NOT_ASSESSED = -1;
    static constexpr int BANDWIDTH_GOOD = 0;
    static constexpr int BANDWIDTH_BAD = 1;

    // logger: the debug lines (null: the category "NETWORK_EVALUATOR").
    NetworkEvaluator(int warmUp, int32_t nowMs, UniLogger* logger = nullptr);

    // The receive request of an evaluation: the rate control's current
    // request, else its base bit rate, else 384 kbit/s (each when positive).
    static int32_t receiveRequest(int32_t currentRequest, int32_t baseBitrate);

    // The far end's reports, each taken when it is newer than the one held.
    void offerRxReport(const NetworkPeerReport& report);
    void offerTxReport(const NetworkPeerReport& report);

    // One evaluation over the snapshots of the call's audio, video and
    // presentation (null for a medium the call does not have): the change
    // bits of this evaluation, the whole state mask at the end of the
    // warm-up, 0 during it.
    int evaluate(const NetworkEvaluationInput& input, const RtpSessionStats* audio,
                 const RtpSessionStats* video, const RtpSessionStats* presentation,
                 const char* callTag);

    // evaluate, and the event it makes: BAD when an assessment turned BAD
    // out of none or out of GOOD only, GOOD when the assessment went from
    // one with a BAD bit to GOOD bits only.
    NetworkQualityReport assess(const NetworkEvaluationInput& input, const RtpSessionStats* audio,
                                const RtpSessionStats* video, const RtpSessionStats* presentation,
                                const char* callTag);

    // The names of the assessment bits set, each pair its BAD name before
    // its GOOD one: "RX_PLOSS_BAD,RX_BANDWIDTH_GOOD"; "NO_ASSESSMENT" for 0.
    static UniStr assessmentText(int mask);
    // The call trace's line of a report: "BAD  network detected. Detected=..
    // previous=.. current=.." (or GOOD); empty without an event.
    static UniStr reportText(const NetworkQualityReport& report);

    int getStateMask() const { return stateMask_; }
    int getWarmUp() const { return warmUp_; }
    int getRxBandwidthState() const { return rxBandwidthState_; }
    int getTxBandwidthState() const { return txBandwidthState_; }
    int32_t getTxRequest() const { return txRequest_; }
    const PacketLossTracker& rxLoss() const { return rxLoss_; }
    const PacketLossTracker& txLoss() const { return txLoss_; }
    const NetworkPeerReport& rxReport() const { return rxReport_; }
    const NetworkPeerReport& txReport() const { return txReport_; }

private:
    int evaluateRxLoss(const RtpSessionStats* audio, const RtpSessionStats* video,
                       const RtpSessionStats* presentation, const char* callTag, int change);
    int evaluateTxLoss(const char* callTag, int change);
    int evaluateRxBandwidth(const char* callTag, int change);
    int evaluateTxBandwidth(const RtpSessionStats* audio, const RtpSessionStats* video,
                            const RtpSessionStats* presentation, const char* callTag, int change);
    // The state with each pair of bits replaced by the changed one.
    static int fold(int stateMask, int change);

    PacketLossTracker rxLoss_;
    PacketLossTracker txLoss_;
    int warmUp_;
    NetworkPeerReport rxReport_;
    NetworkPeerReport txReport_;
    int32_t nowMs_;
    UniLogger* logger_;
    int stateMask_ = 0;

    int32_t localDrift_ = 0;
    int32_t rxRequest_ = 0;
    int32_t previousLocalDrift_ = 0;
    int32_t lastRxRequest_ = -1;
    int rxBadCount_ = 0;
    int rxBandwidthState_ = BANDWIDTH_NOT_ASSESSED;
    bool rateControlRecovering_ = false;
    bool rxOpus_ = false;
    VoteRing<BANDWIDTH_WINDOW> rxWindow_;

    int32_t txRequest_ = 0;
    int32_t lastTxRequest_ = -1;
    int txBadCount_ = 0;
    int txBandwidthState_ = BANDWIDTH_NOT_ASSESSED;
    bool txOpus_ = false;
    VoteRing<BANDWIDTH_WINDOW> txWindow_;
    // The mode of the last receive-loss input: audio alone.
    bool audioOnlyMeasure_ = false;
};
