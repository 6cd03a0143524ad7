/*
 * Wraps a buffer's own putSamples and getSamples with counting, taps and a latency probe. An add
 * may store the block's first samples as a signature, and a later read that begins with the same
 * samples ends the measurement. Adds run under the mutex from start to end, putSamples included,
 * while reads take no lock here.
 */
#include "codec/jitter/AudioJitterAbstract.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/stream/Writer.h"
#include "base/time/MillisecondClock.h"

AudioJitterAbstract::AudioJitterAbstract(int rate, const UniStr& name, MeasureRepo* repository,
                                         MillisecondClock* clock)
    : logger_(UniLogger::getLogger(kLoggerName)),
      name_(name),
      clock_(MillisecondClock::orMonotonic(clock)),
      rate_(rate),
      repository_(repository) {}

AudioJitterAbstract::~AudioJitterAbstract() {
    uniReleaseAndClear(inputTap_);
    uniReleaseAndClear(outputTap_);
}

void AudioJitterAbstract::setInputTap(Writer* tap) {
    std::lock_guard<UniMutex> lock(mutex_);
    // Taking the new reference before dropping the old one keeps the tap alive when the same one
    // is set again.
    if (tap != nullptr) tap->addRef();
    uniReleaseAndClear(inputTap_);
    inputTap_ = tap;
}

void AudioJitterAbstract::setOutputTap(Writer* tap) {
    std::lock_guard<UniMutex> lock(mutex_);
    if (tap != nullptr) tap->addRef();
    uniReleaseAndClear(outputTap_);
    outputTap_ = tap;
}

int AudioJitterAbstract::addSamples(const int16_t* samples, int count, const RtpInfo* rtp) {
    std::lock_guard<UniMutex> lock(mutex_);
    samplesAdded_ += count;
    // Capped at the block's size: 200 concealed in a block of 160 counts as 160, and a negative
    // count adds nothing.
    if (rtp != nullptr && rtp->concealedSamples > 0)
        concealedSamples_.fetch_add(static_cast<int>(
            std::min<uint32_t>(rtp->concealedSamples, static_cast<uint32_t>(std::max(count, 0)))));
    const uint32_t now = clock_->nowMs();
    // The unsigned difference stays right when the millisecond counter wraps.
    if (probeEnabled_ && now - probeTimeMs_ > kProbeIntervalMs && count >= kProbeSamples &&
        samples != nullptr) {
        std::memcpy(probeSignature_, samples, sizeof(probeSignature_));
        probeArrivalMs_ = rtp != nullptr ? rtp->arrivalMs : 0;
        probeTimeMs_ = now;
        probeArmed_ = true;
    }
    if (inputTap_ != nullptr && samples != nullptr && count > 0) {
        inputTap_->writeBytes(samples, count * 2);
    }
    return putSamples(samples, count, rtp);
}

int AudioJitterAbstract::readSamples(int16_t* out, int count) {
    const int n = getSamples(out, count);
    // Requiring 100 delivered samples ensures that the 32 compared are real output.
    if (probeEnabled_ && probeArmed_ && n >= kProbeMinReadSamples &&
        std::memcmp(out, probeSignature_, sizeof(probeSignature_)) == 0) {
        probeArmed_ = false;
        const uint32_t now = clock_->nowMs();
        latencyMs_ = static_cast<int>(now - probeTimeMs_);
        arrivalDeltaMs_ =
            probeArrivalMs_ != 0 ? static_cast<int>(probeTimeMs_ - probeArrivalMs_) : 0;
        logger_->debug("%s;%d;%d", getName().c_str(), latencyMs_, arrivalDeltaMs_);
    }
    if (outputTap_ != nullptr && out != nullptr && count > 0) {
        outputTap_->writeBytes(out, count * 2);
    }
    return n;
}
