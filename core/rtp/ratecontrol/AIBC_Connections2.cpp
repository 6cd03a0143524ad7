#include "rtp/ratecontrol/AIBC_Connections2.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "log/stats/MeasureRepo.h"
#include "rtp/packet/PacketRtp.h"

namespace {

// Window lengths (ms) of the measurements.
constexpr int kDelaySamplesMs = 2000;
constexpr int kDelayHistoryMs = 30000;
constexpr int kCallRateSamplesMs = 5000;
constexpr int kLossSamplesMs = 2500;
constexpr int kLossHistoryMs = 30000;

// Bounded windows: the delay samples keep the window's default of one sample
// per ms; the delay history, one average per frame start, holds 30 s of up to
// ~130 frames/s (a peer starting more frames only loses samples); the windows
// fed by the call's observations (about every 500 ms) hold one per 10 ms.
constexpr int kDelayHistoryCapacity = 4096;
constexpr int inputWindowCapacity(int windowMs) {
    return windowMs / 10;
}

constexpr int kRtpClockKhz = 90;
constexpr double kLossDropFactor = 0.7;
constexpr double kLastKnownGoodFactor = 0.9;
constexpr double kConfiguredFallbackFactor = 0.8;

constexpr int64_t kRampSmallLimit = 256000;
constexpr int64_t kRampMediumLimit = 768000;
constexpr int64_t kRampSmallStep = 32000;
constexpr int64_t kRampMediumStep = 64000;
constexpr int64_t kRampLargeStep = 128000;

// A bit rate computed in 64 bits, brought back into an int without overflow.
int saturateToInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// A double (rates and drifts from the windows) as a whole number of the
// same sign, truncated and saturated; NaN counts as 0.
int64_t truncateToInt64(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kLimit = 9.0e18;
    return static_cast<int64_t>(std::clamp(value, -kLimit, kLimit));
}

// floor(a / b) for b > 0, also for negative a.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

int64_t rampStep(int64_t rate) {
    if (rate <= kRampSmallLimit) return kRampSmallStep;
    if (rate <= kRampMediumLimit) return kRampMediumStep;
    return kRampLargeStep;
}

}  // namespace

AIBC_Connections2::AIBC_Connections2(const UniStrAbstract& name, MillisecondClock* clock,
                                     MeasureRepo* measures, UniLogger* logger)
    : AIBC_Abstract(name, logger),
      clock_(MillisecondClock::orMonotonic(clock)),
      measures_(measures ? measures : MeasureRepo::getInstance()),
      stateTimeMs_(clock_->nowMs()),
      delaySamples_(kDelaySamplesMs, 0, clock_),
      delayHistory_(kDelayHistoryMs, kDelayHistoryCapacity, clock_),
      callRateSamples_(kCallRateSamplesMs, inputWindowCapacity(kCallRateSamplesMs), clock_),
      lossSamples_(kLossSamplesMs, inputWindowCapacity(kLossSamplesMs), clock_),
      lossHistory_(kLossHistoryMs, inputWindowCapacity(kLossHistoryMs), clock_) {}

AIBC_Connections2::~AIBC_Connections2() = default;

const char* AIBC_Connections2::stateName(int state) {
    switch (state) {
        case STATE_RAMP_UP:
            return "AIBC_CONNECTIONS2_STATE_RAMP_UP";
        case STATE_RECOVER:
            return "AIBC_CONNECTIONS2_STATE_RECOVER";
        default:
            return "?";
    }
}

int AIBC_Connections2::getState() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return state_;
}

int AIBC_Connections2::getDrift() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return driftMs_;
}

int AIBC_Connections2::getConfiguredRate() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return configuredRateLocked();
}

int AIBC_Connections2::getLastRequested() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return lastRequested_;
}

int AIBC_Connections2::getLastKnownGood() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return lastKnownGood_;
}

int AIBC_Connections2::getHoldTime() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return holdTimeMs_;
}

int AIBC_Connections2::configuredRateLocked() const {
    if (lastRequested_ > 0) return lastRequested_;
    if (prevInput_.callMaxBitrate > 0) return prevInput_.callMaxBitrate;
    return DEFAULT_BITRATE;
}

void AIBC_Connections2::enterState(int state) {
    getLogger()->info("Changing status to: %s", stateName(state));
    state_ = state;
    stateTimeMs_ = clock_->nowMs();
    // A new hold judges the delay against what is seen from now on.
    if (state == STATE_RECOVER) delayHistory_.clear();
}

void AIBC_Connections2::applyBitrate(const AIBC_Input& input, int64_t rate) {
    const int64_t callMax = input.callMaxBitrate;
    if (rate < 0) return;
    if (callMax > 0 && callMax < rate) return;

    int64_t target = std::max<int64_t>(rate, MIN_BITRATE);
    if (callMax > 0) target = std::min(target, callMax);
    int64_t budget = target - (input.audioActive ? input.audioMaxBitrate : 0);
    // When audio alone fills the call's maximum there is no video budget: ask
    // for nothing new (0) rather than a negative rate, which the call would
    // take as "back to the medium's own rate".
    budget = std::max<int64_t>(budget, 0);

    const int64_t videoMax = input.videoMaxBitrate;
    const int64_t presentationMax = input.presentationMaxBitrate;
    int64_t video = AIBC_Output::NOT_SET;
    int64_t presentation = AIBC_Output::NOT_SET;
    if (input.videoActive && input.presentationActive) {
        const int64_t share = getMainVideoShare() * budget / 100;
        const int64_t reserve = std::min(share, videoMax);
        presentation = std::min(budget - reserve, presentationMax);
        video = std::min(budget - presentation, videoMax);
    } else if (input.presentationActive) {
        presentation = std::min(presentationMax, budget);
    } else {
        video = std::min(videoMax, budget);
    }

    AIBC_Output output;
    output.videoBitrate = saturateToInt(video);
    output.presentationBitrate = saturateToInt(presentation);
    if (AIBC_Listener* out = listener()) {
        out->onBitrateChange(output);
        getLogger()->info("Sending bitrate change request AIBC_Output[%s]",
                          output.describe().c_str());
    }
    lastRequested_ = saturateToInt(target);
}

void AIBC_Connections2::rateControl(const AIBC_Input& observed) {
    std::lock_guard<UniMutex> guard(mutex_);
    const uint32_t now = clock_->nowMs();
    AIBC_Input input(observed);
    input.audioMaxBitrate = std::min(input.audioMaxBitrate, AIBC_Input::AUDIO_MAX_CAP);
    if (input.callCurrentBitrate >= 1) callRateSamples_.add(input.callCurrentBitrate);

    // Loss over the active media, after retransmission repaired what it could.
    int64_t lost = 0;
    int64_t expected = 0;
    const auto countLoss = [&](bool active, const AIBC_MediaStats& stats) {
        if (!active) return;
        const int64_t mediumLost = stats.lastPeriod.rxRtpPacketsLostCountAfterNack;
        lost += mediumLost;
        expected += stats.lastPeriod.rxRtpPacketsCountAfterNack + mediumLost;
    };
    countLoss(input.audioActive, input.audio);
    countLoss(input.videoActive, input.video);
    countLoss(input.presentationActive, input.presentation);
    const double loss =
        expected < 1 ? 0.0 : static_cast<double>(lost) * 100.0 / static_cast<double>(expected);
    lossSamples_.add(loss);
    lossHistory_.add(lossSamples_.getAverage());

    if (state_ == STATE_RECOVER) {
        const int32_t inState = static_cast<int32_t>(now - stateTimeMs_);
        if (inState < 0 || inState > holdTimeMs_ - HOLD_EARLY_EXIT_MS) enterState(STATE_RAMP_UP);
    }

    double lossDrift = 0.0;
    if (input.videoActive || input.presentationActive) {
        lossDrift = lossSamples_.getAverage() - lossHistory_.getMin();
        if (lossDrift > LOSS_DRIFT_DROP) {
            getLogger()->info("Dropping bitrate. packetLossDrift=%f > 10", lossDrift);
            const int64_t rate = truncateToInt64(kLossDropFactor * callRateSamples_.getMax());
            holdTimeMs_ = INITIAL_HOLD_MS;
            applyBitrate(input, rate);
            enterState(STATE_RECOVER);
        } else if (lossDrift > LOSS_DRIFT_RAMP_STOP && state_ == STATE_RAMP_UP) {
            const double base = lastKnownGood_ > 0
                                    ? kLastKnownGoodFactor * lastKnownGood_
                                    : kConfiguredFallbackFactor * configuredRateLocked();
            const int64_t rate = truncateToInt64(base);
            getLogger()->info(
                "Dropping bitrate to 90%% of last known good [%d]. packetLossDrift = %f > 3",
                saturateToInt(rate), lossDrift);
            holdTimeMs_ = LONG_HOLD_MS;
            applyBitrate(prevInput_, rate);
            enterState(STATE_RECOVER);
        }
    }

    if (state_ == STATE_RAMP_UP && static_cast<int32_t>(now - stateTimeMs_) > RAMP_STEP_MS) {
        const int64_t current = configuredRateLocked();
        const int64_t callMax = input.callMaxBitrate;
        lastKnownGood_ = static_cast<int>(current);
        if (callMax <= 0 || current < callMax) {
            const int64_t raised = std::min<int64_t>(current + rampStep(current), INT_MAX);
            const int64_t rate = (callMax > 0 && callMax < raised) ? callMax : raised;
            applyBitrate(input, rate);
        }
        stateTimeMs_ = now;
    }

    prevInput_ = input;
    logStep(input, lossDrift, loss);
}

void AIBC_Connections2::logStep(const AIBC_Input& input, double lossDrift, double loss) const {
    UniLogger* logger = getLogger();
    if (!logger->isEnabledFor(UniLogger::LEVEL_DEBUG)) return;
    const RtpStats& audio = input.audio.lastPeriod;
    const RtpStats& video = input.video.lastPeriod;
    const RtpStats& presentation = input.presentation.lastPeriod;
    logger->debug(
        "AIBC_Connections2::rateControl.drift=%d ,packetLossDrift=%f, cumulative packetLoss=%f "
        "%% -> audio %f %% (net=%f %%), video %f %% (net=%f %%) H.239 %f %% (net=%f %%).",
        driftMs_, lossDrift, loss, audio.rxRtpPacketsLostPercentageAfterNack.get(),
        audio.rxRtpPacketsLostPercentage.get(), video.rxRtpPacketsLostPercentageAfterNack.get(),
        video.rxRtpPacketsLostPercentage.get(),
        presentation.rxRtpPacketsLostPercentageAfterNack.get(),
        presentation.rxRtpPacketsLostPercentage.get());
}

void AIBC_Connections2::unwrapPacketTimes(uint32_t timestamp, uint32_t arrivalMs) {
    if (prevSeq_ == NO_PACKET_YET) {
        extTimestamp_ = timestamp;
        extArrivalMs_ = arrivalMs;
    } else {
        extTimestamp_ += static_cast<int32_t>(timestamp - prevTimestamp_);
        extArrivalMs_ += static_cast<int32_t>(arrivalMs - prevArrivalMs_);
    }
}

int AIBC_Connections2::measureDrift(int64_t transitDelayMs) {
    delaySamples_.add(static_cast<double>(transitDelayMs));
    delayHistory_.add(delaySamples_.getAverage());
    if (delayHistory_.getOldestAge() < DRIFT_WARMUP_MS) return 0;
    const double drift = delaySamples_.getAverage() - delayHistory_.getMin();
    return saturateToInt(truncateToInt64(drift));
}

void AIBC_Connections2::onRtpPacket(int medium, const PacketRtp& packet, uint32_t arrivalMs) {
    std::lock_guard<UniMutex> guard(mutex_);
    const int watched = (prevInput_.videoActive || !prevInput_.presentationActive)
                            ? MEDIUM_VIDEO
                            : MEDIUM_PRESENTATION;
    if (medium != watched) return;

    const uint16_t seq = packet.getSequenceNumber();
    const uint32_t timestamp = packet.getTimestamp();
    const bool havePrevious = prevSeq_ != NO_PACKET_YET;
    const bool startsFrame = prevMarker_ || (havePrevious && prevTimestamp_ != timestamp);
    const bool inSequence =
        havePrevious && seq == static_cast<uint16_t>(static_cast<uint16_t>(prevSeq_) + 1);
    unwrapPacketTimes(timestamp, arrivalMs);

    if (startsFrame && inSequence) {
        const int64_t transitDelay = extArrivalMs_ - floorDiv(extTimestamp_, kRtpClockKhz);
        driftMs_ = measureDrift(transitDelay);
        measures_->pushValue(DRIFT_MEASURE_NAME, driftMs_);

        if (state_ == STATE_RAMP_UP && driftMs_ > DELAY_DRIFT_RAMP_STOP_MS) {
            const int64_t rate =
                lastKnownGood_ > 0
                    ? lastKnownGood_
                    : truncateToInt64(kConfiguredFallbackFactor * configuredRateLocked());
            getLogger()->info(
                "Dropping bitrate to last known good [%d]. drift = %d > 50 while "
                "RAMP_UP.",
                saturateToInt(rate), driftMs_);
            holdTimeMs_ = LONG_HOLD_MS;
            applyBitrate(prevInput_, rate);
            enterState(STATE_RECOVER);
        } else if (state_ == STATE_RECOVER && driftMs_ > DELAY_DRIFT_DROP_MS) {
            const int64_t rate = truncateToInt64(kLossDropFactor * callRateSamples_.getMax());
            if (rate != configuredRateLocked()) {
                getLogger()->info("Dropping bitrate to %d. drift = %d > 300.", saturateToInt(rate),
                                  driftMs_);
                applyBitrate(prevInput_, rate);
                holdTimeMs_ = INITIAL_HOLD_MS;
                enterState(STATE_RECOVER);
            }
        }
    }

    prevMarker_ = packet.getMarker();
    prevSeq_ = seq;
    prevTimestamp_ = timestamp;
    prevArrivalMs_ = arrivalMs;
}
