#include "codec/jitter/AudioJitterBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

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
      firstFillMs_(recoveryDelayMs),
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
    // A network buffer's first fill plays nothing until its threshold: a
    // packet waited for before it costs a later start, never a gap, so it
    // says it holds the threshold (the receiver then waits for the packets
    // overtaken on the way, which the first arrivals under jitter are).
    if (!filledOnce_.load()) return resumeAfterStarving_.load() ? firstFillMs_.load() : -1;
    return recovering_.load() ? 0 : getFifoMs();
}

int AudioJitterBuffer::putSamples(const int16_t* samples, int count, const RtpInfo* rtp) {
    (void)rtp;
    if (samples == nullptr || count <= 0) return 0;
    const int accepted = fifo_.write(samples, count * kBytesPerSample) / kBytesPerSample;
    if (accepted < count) {
        logger_->info("%s: AudioJitterBuffer: FIFO reached maxDelay. Discarding %d samples.",
                      name_.c_str(), count - accepted);
    }
    const int fifoMs = getFifoMs();
    window_.add(fifoMs);
    const int wanted = rtp != nullptr && resumeAfterStarving_ ? rtp->wantedDepthMs : 0;
    if (!filledOnce_ && wanted > 0)
        firstFillMs_.store(
            std::max(recoveryDelayMs_, std::min(wanted, maxDelayMs_ - kDeepenHeadroomMs)));
    if (recovering_) {
        logger_->debug("%s: still recovering... %dms", name_.c_str(), fifoMs);
        // The first fill of a network buffer waits for the depth its first
        // packets' transit asks, if more.
        const int threshold = filledOnce_ ? recoveryDelayMs_ : firstFillMs_.load();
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
    if (wanted > 0 && filledOnce_) noteWantedDepth(wanted, fifoMs);
    return accepted;
}

void AudioJitterBuffer::noteWantedDepth(int wantedMs, int fifoMs) {
    const int wanted = std::min(wantedMs, maxDelayMs_ - kDeepenHeadroomMs);
    const int shortMs = wanted - fifoMs;
    if (shortMs > kDeepenDeadBandMs) {
        if (deepenOwedSamples_.load() == 0) {
            logger_->info("%s: deepening by %dms (holds %dms, wanted %dms)", name_.c_str(), shortMs,
                          fifoMs, wantedMs);
        }
        deepenOwedSamples_.store(static_cast<int>(int64_t(shortMs) * rate_ / 1000));
    } else if (shortMs <= 0) {
        deepenOwedSamples_.store(0);
    }
}

int AudioJitterBuffer::getDeepenOwedMs() const {
    return rate_ > 0 ? static_cast<int>(int64_t(deepenOwedSamples_.load()) * 1000 / rate_) : 0;
}

int AudioJitterBuffer::getSamples(int16_t* out, int count) {
    if (recovering_ || out == nullptr || count <= 0) return 0;
    int n;
    if (rebuilding_ && getFifoMs() >= recoveryDelayMs_) rebuilding_ = false;
    const bool deepening = deepenOwedSamples_.load() > 0;
    if ((rebuilding_ || deepening) && count >= 3 * minPeriod()) {
        int stretched = 0;
        n = readStretched(out, count, &stretched);
        if (deepening && stretched > 0) {
            const int owed = deepenOwedSamples_.fetch_sub(stretched) - stretched;
            if (owed < 0) deepenOwedSamples_.fetch_add(-owed);
        }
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
    if (minMs > tooBigDelayMs_) {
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

int AudioJitterBuffer::readStretched(int16_t* out, int count, int* stretched) {
    // The read x plays as y = x[0, p) twice over, the second time blended
    // into the continuation: y[p + k] = ((p - k) x[p + k] + k x[k]) / p for
    // k < p, then y[2p + j] = x[p + j]. It takes count - p samples and joins
    // without a step, since x[k] matches x[p + k] over a period.
    // Deepening by much (a step of delay) stretches by up to half a read, at
    // the longest lag that matches about as well as the best.
    const bool fast = deepenOwedSamples_.load() > int64_t(kFastDeepenMs) * rate_ / 1000;
    const int maxPeriod = std::min(fast ? count / 2 : count / 3, rate_ * kMaxPeriodUs / 1000000);
    const int peeked = fifo_.peek(out, count * kBytesPerSample, 0) / kBytesPerSample;
    if (peeked < count || maxPeriod < minPeriod()) {
        // Too little to stretch: what there is, the caller reports the rest.
        return fifo_.read(out, count * kBytesPerSample) / kBytesPerSample;
    }
    const int p = bestPeriod(out, count, minPeriod(), maxPeriod, fast);
    fifo_.read(nullptr, (count - p) * kBytesPerSample);
    noteConcealed(p);
    *stretched = p;
    for (int i = count - 1; i >= 2 * p; --i) out[i] = out[i - p];
    for (int k = 0; k < p; ++k) {
        out[p + k] = static_cast<int16_t>((int64_t(out[p + k]) * (p - k) + int64_t(out[k]) * k) /
                                          static_cast<int64_t>(p));
    }
    return count;
}

int AudioJitterBuffer::bestPeriod(const int16_t* x, int count, int minPeriod, int maxPeriod,
                                  bool preferLong) {
    // The lag at which the read looks most like itself (normalised
    // correlation over the part every lag covers); preferLong: the longest
    // within kLongLagSlack of the best.
    const int window = count - maxPeriod;
    int best = minPeriod;
    double bestScore = -2.0;
    std::vector<double> scores;
    if (preferLong) scores.resize(static_cast<size_t>(maxPeriod - minPeriod + 1));
    for (int p = minPeriod; p <= maxPeriod; ++p) {
        double cross = 0, early = 0, late = 0;
        for (int k = 0; k < window; ++k) {
            cross += double(x[k]) * x[k + p];
            early += double(x[k]) * x[k];
            late += double(x[k + p]) * x[k + p];
        }
        const double energy = std::sqrt(early * late);
        const double score = energy > 0 ? cross / energy : 0.0;
        if (preferLong) scores[static_cast<size_t>(p - minPeriod)] = score;
        if (score > bestScore) {
            bestScore = score;
            best = p;
        }
    }
    if (preferLong) {
        for (int p = maxPeriod; p > best; --p) {
            if (scores[static_cast<size_t>(p - minPeriod)] >= bestScore - kLongLagSlack) return p;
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
    deepenOwedSamples_.store(0);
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
