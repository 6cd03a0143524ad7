#include "codec/jitter/AudioJitterBuffer.h"

#include <algorithm>
#include <cmath>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "log/stats/MeasureRepo.h"

namespace {

UniStr statName(const UniStr& name, const char* suffix) {
    UniStrBuf text;
    text.appendFormat("%s.%s", name.c_str(), suffix);
    return UniStr(text);
}

}  // namespace

AudioJitterBuffer::AudioJitterBuffer(int rate, int targetDelayMs, int maxDelayMs, int tooBigDelayMs,
                                     int recoveryDelayMs, bool adaptive, const UniStr& name,
                                     MeasureRepo* repository, MillisecondClock* clock)
    : AudioJitterAbstract(rate, name, repository, clock),
      targetDelayMs_(targetDelayMs),
      maxDelayMs_(maxDelayMs),
      tooBigDelayMs_(tooBigDelayMs),
      recoveryDelayMs_(recoveryDelayMs),
      adaptive_(adaptive),
      depthGoalMs_(targetDelayMs),
      fifo_(static_cast<int>(static_cast<int64_t>(rate) * maxDelayMs * kBytesPerSample / 1000)),
      window_(kWindowMs, kWindowMs, clock) {
    if (repository_ != nullptr) {
        statSize_ = statName(name_, "jbSize");
        statRecovering_ = statName(name_, "jbRecovering");
        statMin_ = statName(name_, "mw_jbMin");
        statAvg_ = statName(name_, "mw_jbAvg");
        statMax_ = statName(name_, "mw_jbMax");
    }
    logger_->debug("Created AudioJitterBuffer (%s) with Freq=%d", name_.c_str(), rate_);
}

AudioJitterBuffer::~AudioJitterBuffer() {
    if (repository_ != nullptr && repository_->isEnabled()) pushStatistics(0, 0, 0, 0, 0);
}

UniStr AudioJitterBuffer::getName() {
    UniStr name("Buffer-");
    name += name_;
    return name;
}

int AudioJitterBuffer::getFifoMs() const {
    if (rate_ <= 0) return 0;
    return static_cast<int>(static_cast<int64_t>(fifo_.getUsedSpace() / kBytesPerSample) * 1000 /
                            rate_);
}

int AudioJitterBuffer::getPlayoutAheadMs() {
    // While the first fill of a buffer that follows the jitter waits for its
    // threshold nothing plays: a gap held before it costs a later start, not
    // a gap, so the fill says it holds the threshold.
    if (!filledOnce_.load())
        return followJitter_ ? std::max(recoveryDelayMs_, depthGoalMs_.load()) : -1;
    return recovering_.load() ? 0 : getFifoMs();
}

int AudioJitterBuffer::putSamples(const int16_t* samples, int count, const RtpInfo* rtp) {
    (void)rtp;
    if (samples == nullptr || count <= 0) return 0;
    if (followJitter_ && rtp != nullptr) followTransit(*rtp, getFifoMs());
    const int accepted = fifo_.write(samples, count * kBytesPerSample) / kBytesPerSample;
    if (accepted < count) {
        logger_->info("%s: AudioJitterBuffer: FIFO reached maxDelay. Discarding %d samples.",
                      name_.c_str(), count - accepted);
    }
    const int fifoMs = getFifoMs();
    window_.add(fifoMs);
    if (recovering_) {
        logger_->debug("%s: still recovering... %dms", name_.c_str(), fifoMs);
        // The first fill of a buffer that follows the jitter waits for the
        // depth its first packets' spread asks.
        const int threshold = followJitter_ && !filledOnce_
                                  ? std::max(recoveryDelayMs_, depthGoalMs_.load())
                                  : recoveryDelayMs_;
        if (fifoMs >= threshold) {
            logger_->info("%s: recovery complete! %dms", name_.c_str(), fifoMs);
            filledOnce_ = true;
            recovering_ = false;
        } else if (filledOnce_ && resumeAfterStarving_ && fifoMs >= kResumeMs) {
            logger_->info("%s: resuming at %dms, stretching up to %dms", name_.c_str(), fifoMs,
                          recoveryDelayMs_);
            rebuilding_ = true;
            recovering_ = false;
        }
    }
    return accepted;
}

int AudioJitterBuffer::getSamples(int16_t* out, int count) {
    if (recovering_ || out == nullptr || count <= 0) return 0;
    int n;
    if (rebuilding_ && getFifoMs() >= recoveryDelayMs_) rebuilding_ = false;
    const bool follow = followJitter_.load();
    // Low on samples while following the jitter: the late packet may come
    // yet, and a stretched read gives it time.
    const bool low = follow && filledOnce_ && getFifoMs() < kLowWaterMs;
    if ((rebuilding_ || (follow && (deepen_ || low))) && count >= 3 * minPeriod()) {
        n = readStretched(out, count);
    } else if (follow && shallow_ && count >= 3 * minPeriod()) {
        n = readCompressed(out, count);
    } else if (count >= kMinReadForAdjust && removingDelay_) {
        fifo_.read(nullptr, kBytesPerSample);
        n = fifo_.read(out, count * kBytesPerSample) / kBytesPerSample;
    } else if (count >= kMinReadForAdjust && addingDelay_) {
        n = fifo_.read(out, (count - 1) * kBytesPerSample) / kBytesPerSample;
        if (n >= 1) {
            out[n] = out[n - 1];
            ++n;
        }
    } else {
        n = fifo_.read(out, count * kBytesPerSample) / kBytesPerSample;
    }

    const int fifoMs = getFifoMs();
    window_.add(fifoMs);
    const int minMs = window_.getMin();
    // A buffer that follows the jitter leaves its excess out a period at a
    // time instead (readCompressed): its depth above the too-big delay is
    // what the jitter asks.
    if (minMs > tooBigDelayMs_ && !follow) {
        if (minMs > targetDelayMs_) {
            const int excessMs = minMs - targetDelayMs_;
            logger_->warn("%s: Delay too big. Dropping %dms.", name_.c_str(), excessMs);
            int bytes =
                static_cast<int>(static_cast<int64_t>(excessMs) * rate_ * kBytesPerSample / 1000);
            bytes += bytes % kBytesPerSample;
            fifo_.read(nullptr, bytes);
            window_.clear();
        }
        return n;
    }
    if (adaptive_) {
        const char* name = name_.c_str();
        if (removingDelay_) {
            if (minMs <= targetDelayMs_) {
                logger_->info(
                    "%s: fifoSizeMinMs(%dms) is now in an acceptable range of the target "
                    "delay (%dms). Stop removing delay.",
                    name, minMs, targetDelayMs_);
                removingDelay_ = false;
            }
        } else if (minMs > targetDelayMs_ + kDeadBandMs) {
            logger_->info(
                "%s: fifoSizeMinMs(%dms) is signicantly higher than target delay (%dms). "
                "Start removing delay.",
                name, minMs, targetDelayMs_);
            removingDelay_ = true;
        }
        if (addingDelay_) {
            if (minMs >= targetDelayMs_) {
                logger_->info(
                    "%s: fifoSizeMinMs(%dms) is now in an acceptable range of the target "
                    "delay (%dms). Stop adding delay.",
                    name, minMs, targetDelayMs_);
                addingDelay_ = false;
            }
        } else if (minMs < targetDelayMs_ - kDeadBandMs) {
            logger_->info(
                "%s: fifoSizeMinMs (%dms) is signicantly lower than target delay (%dms). "
                "Start adding delay.",
                name, minMs, targetDelayMs_);
            addingDelay_ = true;
        }
    }
    return n;
}

int AudioJitterBuffer::minPeriod() const {
    return std::max(1, rate_ * kMinPeriodUs / 1000000);
}

int AudioJitterBuffer::readStretched(int16_t* out, int count) {
    // The read x plays as y = x[0, p) twice over, the second time blended
    // into the continuation: y[p + k] = ((p - k) x[p + k] + k x[k]) / p for
    // k < p, then y[2p + j] = x[p + j]. It takes count - p samples and joins
    // without a step, since x[k] matches x[p + k] over a period.
    const int maxPeriod = std::min(count / 3, rate_ * kMaxPeriodUs / 1000000);
    const int peeked = fifo_.peek(out, count * kBytesPerSample, 0) / kBytesPerSample;
    if (peeked < count || maxPeriod < minPeriod()) {
        // Too little to stretch: what there is, the caller reports the rest.
        return fifo_.read(out, count * kBytesPerSample) / kBytesPerSample;
    }
    const int p = bestPeriod(out, count, minPeriod(), maxPeriod);
    fifo_.read(nullptr, (count - p) * kBytesPerSample);
    noteConcealed(p);
    for (int i = count - 1; i >= 2 * p; --i) out[i] = out[i - p];
    for (int k = 0; k < p; ++k) {
        out[p + k] = static_cast<int16_t>((int64_t(out[p + k]) * (p - k) + int64_t(out[k]) * k) /
                                          static_cast<int64_t>(p));
    }
    return count;
}

int AudioJitterBuffer::readCompressed(int16_t* out, int count) {
    // The read x of count + p samples plays as y[k] = ((p - k) x[k] + k x[p + k]) / p
    // for k < p, then y[k] = x[p + k]: one period fewer, joined without a
    // step since x[k] matches x[p + k] over a period.
    const int maxPeriod = std::min(count / 3, rate_ * kMaxPeriodUs / 1000000);
    const int wanted = count + maxPeriod;
    if (maxPeriod < minPeriod() || getFifoMs() * static_cast<int64_t>(rate_) / 1000 < wanted)
        return fifo_.read(out, count * kBytesPerSample) / kBytesPerSample;
    if (static_cast<int>(compressScratch_.size()) < wanted)
        compressScratch_.resize(static_cast<size_t>(wanted));
    int16_t* x = compressScratch_.data();
    const int peeked = fifo_.peek(x, wanted * kBytesPerSample, 0) / kBytesPerSample;
    if (peeked < wanted) return fifo_.read(out, count * kBytesPerSample) / kBytesPerSample;
    const int p = bestPeriod(x, wanted, minPeriod(), maxPeriod);
    fifo_.read(nullptr, (count + p) * kBytesPerSample);
    for (int k = 0; k < p; ++k) {
        out[k] = static_cast<int16_t>((int64_t(x[k]) * (p - k) + int64_t(x[p + k]) * k) /
                                      static_cast<int64_t>(p));
    }
    for (int k = p; k < count; ++k) out[k] = x[p + k];
    return count;
}

void AudioJitterBuffer::restartTransit(const RtpInfo& rtp, uint32_t nowMs) {
    transitKnown_ = true;
    transitSsrc_ = rtp.ssrc;
    mediaUnits_ = 0;
    transitBaseMs_ = nowMs;
    for (SpreadBucket& bucket : spread_) bucket.second = -1;
}

void AudioJitterBuffer::followTransit(const RtpInfo& rtp, int levelMs) {
    const uint32_t now = clock_->nowMs();
    const int64_t clockRate = rtp.clockRate > 0 ? rtp.clockRate : rate_;
    if (clockRate <= 0 || rate_ <= 0) return;
    if (!transitKnown_ || rtp.ssrc != transitSsrc_) {
        restartTransit(rtp, now);
    } else {
        const int64_t step = static_cast<int32_t>(rtp.timestamp - lastTimestamp_);
        if (std::abs(step) > clockRate * kTransitRestartSeconds) {
            restartTransit(rtp, now);
        } else {
            mediaUnits_ += step;
        }
    }
    lastTimestamp_ = rtp.timestamp;
    // The block starts with what the decoder concealed before the packet's
    // own audio.
    const int64_t mediaMs =
        mediaUnits_ * 1000 / clockRate - int64_t(rtp.concealedSamples) * 1000 / rate_;
    const int64_t elapsedMs = static_cast<uint32_t>(now - transitBaseMs_);
    const int64_t transit = elapsedMs - mediaMs;
    const int64_t second = elapsedMs / kSpreadBucketMs;
    SpreadBucket& bucket = spread_[second % kSpreadBuckets];
    if (bucket.second != second) {
        bucket.second = second;
        bucket.low = transit;
        bucket.high = transit;
    } else {
        bucket.low = std::min(bucket.low, transit);
        bucket.high = std::max(bucket.high, transit);
    }
    int64_t low = transit, high = transit;
    for (const SpreadBucket& b : spread_) {
        if (b.second < 0 || second - b.second >= kSpreadBuckets) continue;
        low = std::min(low, b.low);
        high = std::max(high, b.high);
    }
    const int ceiling = std::max(targetDelayMs_, maxDelayMs_ - 2 * kJitterMarginMs);
    const int goal = static_cast<int>(
        std::clamp<int64_t>(high - low + kJitterMarginMs, targetDelayMs_, ceiling));
    const int depth = static_cast<int>(std::min<int64_t>(levelMs + (transit - low), INT32_MAX));
    depthGoalMs_ = goal;
    depthMs_ = depth;
    // Once stretching or compressing, each goes on until the goal is met.
    deepen_ = depth < goal - (deepen_ ? 0 : kDepthDeadBandMs);
    shallow_ = depth > goal + (shallow_ ? 0 : 2 * kDepthDeadBandMs);
}

int AudioJitterBuffer::bestPeriod(const int16_t* x, int count, int minPeriod, int maxPeriod) {
    // The lag at which the read looks most like itself (normalised
    // correlation over the part every lag covers).
    const int window = count - maxPeriod;
    int best = minPeriod;
    double bestScore = -2.0;
    for (int p = minPeriod; p <= maxPeriod; ++p) {
        double cross = 0, early = 0, late = 0;
        for (int k = 0; k < window; ++k) {
            cross += double(x[k]) * x[k + p];
            early += double(x[k]) * x[k];
            late += double(x[k + p]) * x[k + p];
        }
        const double energy = std::sqrt(early * late);
        const double score = energy > 0 ? cross / energy : 0.0;
        if (score > bestScore) {
            bestScore = score;
            best = p;
        }
    }
    return best;
}

int AudioJitterBuffer::getAvailableSamples() {
    if (recovering_) return 0;
    return fifo_.getUsedSpace() / kBytesPerSample;
}

void AudioJitterBuffer::onStarving() {
    if (!recovering_) logger_->info("%s: Starving. Start recovering...", name_.c_str());
    rebuilding_ = false;
    recovering_ = true;
}

void AudioJitterBuffer::reset() {
    fifo_.clear();
    window_.clear();
    if (repository_ != nullptr) pushStatistics(0, 0, 0, 0, 0);
}

void AudioJitterBuffer::updateStatistics() {
    if (repository_ == nullptr || !repository_->isEnabled()) return;
    pushStatistics(getFifoMs(), recovering_ ? kStatRecovering : kStatPlaying, window_.getMin(),
                   window_.getAverage(), window_.getMax());
}

void AudioJitterBuffer::pushStatistics(double size, double recovering, double low, double average,
                                       double high) {
    repository_->pushValue(statSize_.c_str(), size);
    repository_->pushValue(statRecovering_.c_str(), recovering);
    repository_->pushValue(statMin_.c_str(), low);
    repository_->pushValue(statAvg_.c_str(), average);
    repository_->pushValue(statMax_.c_str(), high);
}
