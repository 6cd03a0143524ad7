/*
 * Judges a call's network by packet loss and bandwidth in both directions and turns the findings
 * into at most one event per assessment. Reports from the far end are stored as they are offered,
 * and the checks read the latest one. An evaluation copies its input into members, passes a change
 * mask through the four checks in turn and folds the result into a lasting state mask. The
 * receive-loss check must come before the transmit-loss check, which reuses its audio-only
 * finding. The assessment compares the state before and after an evaluation to choose the event.
 */
#include "calls/stats/NetworkEvaluator.h"

#include <algorithm>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "callcontrol/medium/RtpSessionStats.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/stats/RtpRateStats.h"
#include "media/handler/CallEvents.h"

namespace {

// A null pointer means that the medium does not exist, so a true result also tells the caller that
// the pointer may be dereferenced.
bool mediumHas(const RtpSessionStats* stats, int directionBit) {
    return stats && (stats->direction & directionBit) != 0;
}

// The receive-loss figures of a medium's last period, negative ones as 0.
struct LossCounts {
    int64_t packets = 0;
    int64_t lost = 0;
    int64_t notSent = 0;

    static LossCounts of(const RtpSessionStats& stats) {
        const RtpStats& period = stats.interval;
        // Each counter is clamped on its own, so a negative one cannot pull down the sum when two
        // media are added.
        return {std::max<int64_t>(0, period.rxRtpPacketsCountAfterNack.get()),
                std::max<int64_t>(0, period.rxRtpPacketsLostCountAfterNack.get()),
                std::max<int64_t>(0, period.rxRtpPacketsNotSentCount.get())};
    }
    LossCounts& operator+=(const LossCounts& other) {
        packets += other.packets;
        lost += other.lost;
        notSent += other.notSent;
        return *this;
    }
};

double lossFraction(int64_t lost, int64_t packets) {
    // A period without packets counts as free of loss instead of dividing by zero. A negative lost
    // count also ends at 0.0, while 5 lost of 100 gives 0.05.
    if (packets <= 0) return 0.0;
    return std::max(0.0, static_cast<double>(lost) / static_cast<double>(packets));
}

// Milliseconds from then to now on the handlers' wrapping tick.
int32_t ageMs(int32_t nowMs, int32_t thenMs) {
    // Unsigned subtraction wraps where signed subtraction would overflow, which is undefined. From
    // 2147483647 to -2147483639 the tick has wrapped, and the result is 10. A later thenMs gives a
    // negative age.
    return static_cast<int32_t>(static_cast<uint32_t>(nowMs) - static_cast<uint32_t>(thenMs));
}

const char* bandwidthStateText(int state) {
    switch (state) {
        case NetworkEvaluator::BANDWIDTH_BAD:
            return "BAD ";
        case NetworkEvaluator::BANDWIDTH_GOOD:
            return "GOOD";
        default:
            return "????";
    }
}

}  // namespace

// Both stored reports start empty and stamped with the construction time, so an offered report
// must be later than that to be accepted.
NetworkEvaluator::NetworkEvaluator(int warmUp, int32_t nowMs, UniLogger* logger)
    : rxLoss_("RX", RX_THRESHOLD_WITH_VIDEO, RX_PLOSS_GOOD, RX_PLOSS_BAD),
      txLoss_("TX", TX_THRESHOLD_WITH_VIDEO, TX_PLOSS_GOOD, TX_PLOSS_BAD),
      warmUp_(warmUp),
      rxReport_{0, nowMs, 0, 0},
      txReport_{0, nowMs, 0, 0},
      nowMs_(nowMs),
      logger_(logger ? logger : UniLogger::getLogger("NETWORK_EVALUATOR")) {}

int32_t NetworkEvaluator::receiveRequest(int32_t currentRequest, int32_t baseBitrate) {
    // Zero or a negative value means no current request. The base bitrate then stands in if it is
    // positive, and the default otherwise, so a positive base of 256000 is returned for a request
    // of 0.
    if (currentRequest > 0) return currentRequest;
    return baseBitrate > 0 ? baseBitrate : DEFAULT_RX_REQUEST;
}

void NetworkEvaluator::offerRxReport(const NetworkPeerReport& report) {
    // Only a strictly newer report is kept. A duplicate has age 0 and one that arrives out of
    // order has a negative age, so both are dropped.
    if (ageMs(report.timeMs, rxReport_.timeMs) > 0) rxReport_ = report;
}

void NetworkEvaluator::offerTxReport(const NetworkPeerReport& report) {
    if (ageMs(report.timeMs, txReport_.timeMs) > 0) txReport_ = report;
}

int NetworkEvaluator::evaluate(const NetworkEvaluationInput& input, const RtpSessionStats* audio,
                               const RtpSessionStats* video, const RtpSessionStats* presentation,
                               const char* callTag) {
    nowMs_ = input.nowMs;
    localDrift_ = input.localDrift;
    rateControlRecovering_ = input.rateControlRecovering;
    rxRequest_ = input.rxRequest;
    rxOpus_ = input.rxOpus;
    txOpus_ = input.txOpus;
    // The tag is printed with %s by the checks, which needs a real string.
    if (!callTag) callTag = "";

    int change = 0;
    change = evaluateRxLoss(audio, video, presentation, callTag, change);
    change = evaluateTxLoss(callTag, change);
    change = evaluateRxBandwidth(callTag, change);
    change = evaluateTxBandwidth(audio, video, presentation, callTag, change);
    // The fold also runs during warm-up, so findings made while nothing is reported are still
    // remembered.
    stateMask_ = fold(stateMask_, change);

    // The last warm-up evaluation returns the whole state gathered so far; after it only changes
    // are returned. With a warm-up of 3, the first two calls return 0, the third the state mask
    // and the fourth its own changes.
    if (warmUp_ == 1) {
        warmUp_ = 0;
        return stateMask_;
    }
    if (warmUp_ > 1) {
        --warmUp_;
        return 0;
    }
    return change;
}

NetworkQualityReport NetworkEvaluator::assess(const NetworkEvaluationInput& input,
                                              const RtpSessionStats* audio,
                                              const RtpSessionStats* video,
                                              const RtpSessionStats* presentation,
                                              const char* callTag) {
    NetworkQualityReport report;
    // This must be read before the evaluation, which changes both the mask and the warm-up count.
    // During warm-up the state is shown as 0, so a bad state at its end still counts as a turn to
    // bad.
    report.previous = warmUp_ <= 0 ? stateMask_ : 0;
    report.detected = evaluate(input, audio, video, presentation, callTag);
    report.current = warmUp_ <= 0 ? stateMask_ : 0;
    if (report.detected == 0) return report;

    const int previous = report.previous;
    const int current = report.current;
    // Bad is announced only when no bad bit was set before; a second respect that turns bad raises
    // no further event. Good needs every bad bit gone, so a call with bad loss and bad bandwidth
    // stays silent when just one of them recovers.
    const bool turnedBad = (current & BAD_BITS) != 0 &&
                           (previous == 0 || ((previous & GOOD_BITS) && !(previous & BAD_BITS)));
    const bool turnedGood =
        (previous & BAD_BITS) != 0 && (current & GOOD_BITS) != 0 && !(current & BAD_BITS);
    if (turnedBad) {
        report.event = call_event::BAD_NETWORK_DETECTED;
    } else if (turnedGood) {
        report.event = call_event::GOOD_NETWORK_DETECTED;
    }
    // The detected changes go into the high byte and the current state into the low byte: detected
    // 0x02 with current 0x06 gives 0x0206.
    if (report.event != 0) report.detail = ((report.detected << 8) | current) & 0xffff;
    return report;
}

int NetworkEvaluator::evaluateRxLoss(const RtpSessionStats* audio, const RtpSessionStats* video,
                                     const RtpSessionStats* presentation, const char* callTag,
                                     int change) {
    // Video and presentation measure the network finely; audio alone only
    // when neither is received.
    LossCounts counts;
    bool audioOnly = false;
    if (mediumHas(video, TlcMedium::DIR_RX)) {
        counts = LossCounts::of(*video);
        if (mediumHas(presentation, TlcMedium::DIR_RX)) counts += LossCounts::of(*presentation);
    } else if (mediumHas(presentation, TlcMedium::DIR_RX)) {
        counts = LossCounts::of(*presentation);
    } else if (mediumHas(audio, TlcMedium::DIR_RX)) {
        counts = LossCounts::of(*audio);
        audioOnly = true;
    }
    // Kept for the transmit-loss check, which has no media of its own to look at.
    audioOnlyMeasure_ = audioOnly;
    if (rxLoss_.setAudioOnly(audioOnly) && rxOpus_) {
        // The allowance is taken off before the unsent packets are subtracted, and it stops at
        // zero.
        counts.lost = std::max<int64_t>(0, counts.lost - OPUS_FORGIVEN_LOSSES);
    }
    // Packets the far end never sent are not network loss: 100 packets with 7 lost and 2 not sent
    // give 0.05. With no medium received the counts are zero, and a loss of 0.0 is still added as
    // a sample.
    const double loss = lossFraction(counts.lost - counts.notSent, counts.packets);
    return rxLoss_.addSample(loss, change, callTag, logger_);
}

int NetworkEvaluator::evaluateTxLoss(const char* callTag, int change) {
    // The stored report is used again at every evaluation until a newer one replaces it, so one
    // report can supply several samples.
    int64_t lost = txReport_.lost;
    if (txLoss_.setAudioOnly(audioOnlyMeasure_) && txOpus_) {
        lost = std::max<int64_t>(0, lost - OPUS_FORGIVEN_LOSSES);
    }
    return txLoss_.addSample(lossFraction(lost, txReport_.packets), change, callTag, logger_);
}

int NetworkEvaluator::evaluateRxBandwidth(const char* callTag, int change) {
    const bool debug = logger_->isEnabledFor(UniLogger::LEVEL_DEBUG);
    UniStrBuf line;
    if (debug)
        line.appendFormat("%s: RXBW: sts:%s", callTag, bandwidthStateText(rxBandwidthState_));

    // Leaving BAD takes enough good samples in the window, while entering it takes repeated drift
    // as the request falls. GOOD is reached only from BAD, so a state without a verdict stays so
    // until the bandwidth turns bad.
    if (rxBandwidthState_ == BANDWIDTH_BAD) {
        const bool good = rxRequest_ > BANDWIDTH_GOOD_BPS;
        rxWindow_.push(good);
        if (debug) {
            line.appendFormat(" smp:%s phs:%d nsa:%d", good ? "GOOD" : "BAD ", rxWindow_.position(),
                              rxWindow_.yesCount());
        }
        if (rxWindow_.yesCount() >= BANDWIDTH_GOOD_SAMPLES) {
            rxBandwidthState_ = BANDWIDTH_GOOD;
            change |= RX_BANDWIDTH_GOOD;
        }
    } else {
        const int32_t age = ageMs(nowMs_, rxReport_.timeMs);
        if (debug) {
            line.appendFormat(" crq:%8d, lrq:%8d, age:%4d drr:%4d, drl:%4d", rxRequest_,
                              lastRxRequest_, age, rxReport_.drift, localDrift_);
        }
        if (rxRequest_ < BANDWIDTH_GOOD_BPS && rxRequest_ < lastRxRequest_) {
            // A recovering rate control reports no drift of its own: the
            // last one measured stands.
            int32_t drift = localDrift_;
            if (localDrift_ == 0 && rateControlRecovering_) drift = previousLocalDrift_;
            previousLocalDrift_ = localDrift_;
            // What the far end saw of the same path is not ours to count.
            if (age <= REPORT_FRESH_MS) drift -= rxReport_.drift;
            // The count grows only on checks where the request is low and falling, and one such
            // check without excess drift resets it. A steady or rising request leaves it as it is.
            // A local drift of 80 with 50 in a fresh report leaves 30 to compare.
            rxBadCount_ = drift > DRIFT_BAD_MS ? rxBadCount_ + 1 : 0;
            if (debug) line.appendFormat(", nbd:%d", rxBadCount_);
            if (rxBadCount_ >= RX_BAD_CHECKS) {
                rxBandwidthState_ = BANDWIDTH_BAD;
                change |= RX_BANDWIDTH_BAD;
                rxBadCount_ = 0;
                // Recovery must be proved by samples taken after this point, so older ones are
                // discarded.
                rxWindow_.clear();
            }
        }
    }
    // Updated in either state, so that a fall is measured against the evaluation just before.
    lastRxRequest_ = rxRequest_;
    if (debug) logger_->debugText(line);
    return change;
}

int NetworkEvaluator::evaluateTxBandwidth(const RtpSessionStats* audio,
                                          const RtpSessionStats* video,
                                          const RtpSessionStats* presentation, const char* callTag,
                                          int change) {
    // What the far end lets us send: the audio (at most 64 kbit/s) and the
    // last requests for video and presentation.
    txRequest_ = 0;
    if (mediumHas(audio, TlcMedium::DIR_TX)) {
        txRequest_ = std::min(RtpRateStats::transmit(*audio).maxBitrate, AUDIO_TX_CAP_BPS);
    }
    const RtpSessionStats* const sent[] = {video, presentation};
    bool sendsVideo = false;
    for (const RtpSessionStats* stats : sent) {
        if (!mediumHas(stats, TlcMedium::DIR_TX)) continue;
        sendsVideo = true;
        const int32_t request = RtpRateStats::transmit(*stats).lastBitrateReq;
        // Requests that are zero or negative add nothing. Audio at 128000 is capped to 64000, and
        // a video request of 512000 makes the total 576000.
        if (request > 0) txRequest_ += request;
    }
    // Without video or presentation being sent there are no requests to add up, so a fixed value
    // replaces the audio figure.
    if (!sendsVideo) txRequest_ = TX_REQUEST_AUDIO_ONLY;

    const bool debug = logger_->isEnabledFor(UniLogger::LEVEL_DEBUG);
    UniStrBuf line;
    if (debug) {
        line.appendFormat("%s: TXBW: sts:%s req: %7d", callTag,
                          bandwidthStateText(txBandwidthState_), txRequest_);
    }
    if (txBandwidthState_ == BANDWIDTH_BAD) {
        const bool good = txRequest_ > BANDWIDTH_GOOD_BPS;
        txWindow_.push(good);
        if (debug) {
            line.appendFormat(" smp:%s phs:%d nsa:%d", good ? "GOOD" : "BAD ", txWindow_.position(),
                              txWindow_.yesCount());
        }
        if (txWindow_.yesCount() >= BANDWIDTH_GOOD_SAMPLES) {
            txBandwidthState_ = BANDWIDTH_GOOD;
            change |= TX_BANDWIDTH_GOOD;
        }
    } else {
        const int32_t drift = txReport_.drift;
        const bool drifting = drift > DRIFT_BAD_MS;
        if (debug) {
            line.appendFormat(" drift:%3d crq:%8d, lrq:%8d", drift, txRequest_, lastTxRequest_);
        }
        // Drift marks the evaluation even when the request does not fall. If it falls as well, a
        // second mark follows below, so one evaluation can add two.
        if (drifting) ++txBadCount_;
        if (txRequest_ <= BANDWIDTH_GOOD_BPS && txRequest_ < lastTxRequest_) {
            const int32_t age = ageMs(nowMs_, txReport_.timeMs);
            // A drop with no fresh word from the far end counts as bad too.
            if (age > REPORT_FRESH_MS || drifting) ++txBadCount_;
            if (debug) line.appendFormat(" age:%4d drr:%4d, nbd:%d", age, drift, txBadCount_);
            // The marks are tested only when the request has fallen, so drift alone does not
            // change the state.
            if (txBadCount_ >= TX_BAD_MARKS) {
                txBandwidthState_ = BANDWIDTH_BAD;
                change |= TX_BANDWIDTH_BAD;
                txBadCount_ = 0;
                txWindow_.clear();
            }
        }
    }
    lastTxRequest_ = txRequest_;
    if (debug) logger_->debugText(line);
    return change;
}

int NetworkEvaluator::fold(int stateMask, int change) {
    // This relies on the bit layout: the good bits lie two places apart, each with its bad bit
    // directly above. For a pair worth 1 and 2, state 1 with change 2 becomes 2. Bad wins if a
    // change holds both, and a pair without a change keeps its state.
    for (int good = RX_PLOSS_GOOD; good <= TX_BANDWIDTH_GOOD; good <<= 2) {
        const int bad = good << 1;
        if (change & bad) {
            stateMask = (stateMask & ~(good | bad)) | bad;
        } else if (change & good) {
            stateMask = (stateMask & ~(good | bad)) | good;
        }
    }
    return stateMask;
}

UniStr NetworkEvaluator::assessmentText(int mask) {
    struct Pair {
        int bad;
        const char* badName;
        int good;
        const char* goodName;
    };
    static const Pair kPairs[] = {
        {RX_PLOSS_BAD, "RX_PLOSS_BAD,", RX_PLOSS_GOOD, "RX_PLOSS_GOOD,"},
        {RX_BANDWIDTH_BAD, "RX_BANDWIDTH_BAD,", RX_BANDWIDTH_GOOD, "RX_BANDWIDTH_GOOD,"},
        {TX_PLOSS_BAD, "TX_PLOSS_BAD,", TX_PLOSS_GOOD, "TX_PLOSS_GOOD,"},
        {TX_BANDWIDTH_BAD, "TX_BANDWIDTH_BAD,", TX_BANDWIDTH_GOOD, "TX_BANDWIDTH_GOOD,"},
    };
    UniStrBuf text;
    for (const Pair& pair : kPairs) {
        // Bad is tested first, so each pair gives at most one name.
        if (mask & pair.bad) {
            text.append(pair.badName);
        } else if (mask & pair.good) {
            text.append(pair.goodName);
        }
    }
    if (text.isEmpty()) return UniStr("NO_ASSESSMENT");
    // Every name ends in a comma, and this removes the last one; the empty case has to return
    // before it.
    text.truncate(text.length() - 1);
    return UniStr(text);
}

UniStr NetworkEvaluator::reportText(const NetworkQualityReport& report) {
    const char* verdict = nullptr;
    if (report.event == call_event::BAD_NETWORK_DETECTED) {
        verdict = "BAD ";
    } else if (report.event == call_event::GOOD_NETWORK_DETECTED) {
        verdict = "GOOD";
    } else {
        // An assessment without an event has no text, so the caller gets an empty string.
        return UniStr();
    }
    UniStrBuf text;
    // The temporary strings live until the end of this full expression, so their c_str pointers
    // stay valid during the formatting.
    text.appendFormat("%s network detected. Detected=%s previous=%s current=%s", verdict,
                      assessmentText(report.detected).c_str(),
                      assessmentText(report.previous).c_str(),
                      assessmentText(report.current).c_str());
    return UniStr(text);
}
