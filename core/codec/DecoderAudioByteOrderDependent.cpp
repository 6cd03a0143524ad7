#include "codec/DecoderAudioByteOrderDependent.h"

#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "base/time/MillisecondClock.h"

DecoderAudioByteOrderDependent::DecoderAudioByteOrderDependent(int codecClass,
                                                               MillisecondClock* clock)
    : DecoderAudio(codecClass),
      clock_(MillisecondClock::orMonotonic(clock)),
      lastSwitchMs_(clock_->nowMs()) {
    std::memset(trial_, 0, sizeof(trial_));
}

void DecoderAudioByteOrderDependent::resetHistory() {
    std::memset(history_, 0, sizeof(history_));
    historyIndex_ = 0;
    errorRatio_ = 0.0;
}

bool DecoderAudioByteOrderDependent::decodeFrameDetectingByteOrder(const uint8_t* frame,
                                                                   int16_t* pcm, bool* frameError) {
    const char* tag = logTag.c_str();
    bool switched = false;
    uint8_t flag = 0;
    if (frameError != nullptr) *frameError = false;
    ++packetCount_;

    // The frame leaving the window of the last 64 takes its error with it.
    if (history_[historyIndex_] != 0 && errorCount_ > 0) --errorCount_;

    if (decodeFrame(frame, pcm, false) < 0) {
        ++errorCount_;
        const uint32_t now = clock_->nowMs();
        const uint32_t delta = now - lastSwitchMs_;
        logger_->debug(
            "%s. Decoding error # %d, cur TS %u, last error TS %u, delta TS from last switch %u, "
            "wait before switch min %u millis, errorPercentage %.2f%% check",
            tag, errorCount_, now, lastSwitchMs_, delta, minWaitMs_, 100.0 * errorRatio_);
        const bool passed = delta > minWaitMs_ && errorCount_ >= kMinErrorsToSwitch &&
                            errorRatio_ > kMinErrorRatioToSwitch;
        if (passed) {
            logger_->debug(
                "%s. Passed switch filter (at least %d errors, percentage > %.2f%% and min %u "
                "millis) : decoding errors %d, time from last switch min %u millis and "
                "errorPercentage %.2f%% check",
                tag, kMinErrorsToSwitch - 1, 100.0 * kMinErrorRatioToSwitch, minWaitMs_,
                errorCount_, delta, 100.0 * errorRatio_);
        }
        const bool old = isByteOrderSwapped();
        setByteOrderSwapped(!old);
        if (decodeFrame(frame, passed ? pcm : trial_, false) < 0) {
            // Bad in both orders: says nothing about the order.
            --errorCount_;
            ++frameErrorCount_;
            ++frameErrorsSinceSwitch_;
            if (frameError != nullptr) *frameError = true;
            logger_->debug("%s. Frame error detected # %d, from last swap # %d", tag,
                           frameErrorCount_, frameErrorsSinceSwitch_);
            setByteOrderSwapped(old);
            if (passed) decodeFrame(frame, pcm, false);
        } else if (passed) {
            lastSwitchMs_ = now;
            minWaitMs_ = static_cast<uint32_t>(
                UniRand::getInstance()->getRange(kMinWaitLowMs, kMinWaitHighMs));
            if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
                logger_->info("%s. Changing byte order to %s, next switch min wait in millis %u",
                              tag, old ? "STANDARD" : "SWAPPED", minWaitMs_);
            }
            ++switchCount_;
            packetCount_ = 0;
            frameErrorsSinceSwitch_ = 0;
            errorCount_ = 0;
            resetHistory();
            flag = 1;
            switched = true;
        } else {
            setByteOrderSwapped(old);
            const uint32_t wait = minWaitMs_ > delta ? minWaitMs_ - delta : 0;
            logger_->debug(
                "%s. Could swap but still waiting for filter threshold (at least %d errors, "
                "percentage > %.2f%% and min %u millis) currently: decoding errors %d, still "
                "waiting at least %u millis and errorPercentage %.2f%%",
                tag, kMinErrorsToSwitch - 1, 100.0 * kMinErrorRatioToSwitch, minWaitMs_,
                errorCount_, wait, 100.0 * errorRatio_);
            flag = 1;
        }
    }

    int n = packetCount_;
    if (n > 0) {
        if (n > kHistoryFrames) {
            n = kHistoryFrames;
            if (!historyFull_) {
                logger_->debug("%s. Byte order estimation packet history filled (%d packets)", tag,
                               kHistoryFrames);
                historyFull_ = true;
            }
        }
        errorRatio_ = static_cast<double>(errorCount_) / n;
    }
    history_[historyIndex_] = flag;
    historyIndex_ = (historyIndex_ + 1) % kHistoryFrames;
    return switched;
}

int DecoderAudioByteOrderDependent::getDetectedByteOrder() {
    if (switchCount_ == 0 && !historyFull_) return -1;
    return isByteOrderSwapped() ? 1 : 0;
}
