#pragma once

#include <atomic>

#include "base/container/FifoBufferMT.h"
#include "codec/jitter/AudioJitterAbstract.h"
#include "log/stats/TimeMovingWindowInt.h"

// The FIFO jitter buffer: samples queue in a locked byte ring of at most the
// maximum delay. After construction and after every starvation it recovers:
// reads deliver nothing until a put leaves the recovery threshold in it.
// Delay is trimmed from the minimum FIFO size of the last 6 seconds: when even
// that minimum exceeds the too-big threshold, the excess over the target is
// dropped at once; when adaptive, one sample per read of at least 101 samples
// is dropped or repeated while the minimum stays more than 30 ms off target.
//
// Resuming (setResumeAfterStarving, for decoded network audio): a buffer
// that ran dry while playing holds no data back. Rather than play silence
// until the recovery threshold built up again while the packets behind the
// gap wait in it (a gap of up to the threshold, with a click at each edge),
// it plays again once kResumeMs are in it and builds the threshold back up by
// stretching what it plays: each read plays one period of what it reads
// twice (the lag, between kMinPeriodUs and kMaxPeriodUs and at most a third
// of the read, at which the read best matches itself), blended into what
// follows, until the FIFO holds the threshold again. A periodic sound keeps
// its pitch and phase (resampling would shift both); only the first fill
// waits for the threshold.
//
// Deepening (a network source whose blocks say the depth they want,
// RtpInfo::wantedDepthMs): once playing, a block after which the FIFO holds
// more than kDeepenDeadBandMs less than wanted makes the buffer owe the
// difference, which it plays in by stretching as above, a period a read,
// until paid (each block says the difference anew). So the line's delay
// follows the latest transit the receiver saw, packets given up as late
// included; it never shortens by stretching's reverse (leaving periods out
// cost a tone its level where the jitter came back), only by the too-big
// trim once the whole window held more than it.
class AudioJitterBuffer : public AudioJitterAbstract {
public:
    static constexpr int kResumeMs = 20;
    static constexpr int kMinPeriodUs = 2500;
    static constexpr int kMaxPeriodUs = 15000;
    static constexpr int kWindowMs = 6000;
    static constexpr int kDeadBandMs = 30;
    static constexpr int kMinReadForAdjust = 101;
    static constexpr int kDeepenDeadBandMs = 10;
    // The FIFO keeps this much room under its maximum while deepening.
    static constexpr int kDeepenHeadroomMs = 100;
    // Owing more than this, a read stretches by up to half of it.
    static constexpr int kFastDeepenMs = 40;
    static constexpr double kLongLagSlack = 0.02;
    static constexpr int kBytesPerSample = 2;
    // Statistics while recovering and while playing.
    static constexpr int kStatRecovering = -10;
    static constexpr int kStatPlaying = -30;

    AudioJitterBuffer(int rate, int targetDelayMs, int maxDelayMs, int tooBigDelayMs,
                      int recoveryDelayMs, bool adaptive, const UniStr& name,
                      MeasureRepo* repository, MillisecondClock* clock = nullptr);
    ~AudioJitterBuffer() override;

    UniStr getName() override;
    int getPlayoutAheadMs() override;
    void onStarving() override;
    void reset() override;
    int putSamples(const int16_t* samples, int count, const RtpInfo* rtp) override;
    int getSamples(int16_t* out, int count) override;
    // 0 while recovering, else the samples in the FIFO.
    virtual int getAvailableSamples();
    // Pushes the five statistics when a repository is present and enabled.
    void updateStatistics();

    bool isRecovering() const { return recovering_; }
    void setResumeAfterStarving(bool on) { resumeAfterStarving_ = on; }
    // Playing again after a starvation, below the threshold, stretching.
    bool isRebuilding() const { return rebuilding_; }
    bool isRemovingDelay() const { return removingDelay_; }
    bool isAddingDelay() const { return addingDelay_; }
    // The depth still owed to what the blocks wanted, in ms.
    int getDeepenOwedMs() const;
    int getFifoMs() const;

private:
    void pushStatistics(double size, double recovering, double low, double average, double high);
    // The stretched read while rebuilding: count samples from fewer.
    // The stretched read while rebuilding or deepening: count samples from
    // fewer; the samples it made up go to *stretched.
    int readStretched(int16_t* out, int count, int* stretched);
    // A block wanted wantedMs with fifoMs in the FIFO after it.
    void noteWantedDepth(int wantedMs, int fifoMs);
    int minPeriod() const;
    static int bestPeriod(const int16_t* x, int count, int minPeriod, int maxPeriod,
                          bool preferLong);

    int targetDelayMs_;
    int maxDelayMs_;
    int tooBigDelayMs_;
    int recoveryDelayMs_;
    bool adaptive_;
    // Set by the playing thread on starvation, cleared by the adding thread.
    std::atomic<bool> recovering_{true};
    // Set once the first fill completed (the adding thread).
    std::atomic<bool> filledOnce_{false};
    std::atomic<bool> resumeAfterStarving_{false};
    std::atomic<bool> rebuilding_{false};  // the playing thread
    // Set by the adding thread, paid by the playing thread.
    std::atomic<int> deepenOwedSamples_{0};
    // What the first fill waits for: the recovery threshold, or the depth
    // the blocks wanted if more (the adding thread).
    std::atomic<int> firstFillMs_;
    bool removingDelay_ = false;
    bool addingDelay_ = false;
    FifoBufferMT fifo_;
    TimeMovingWindowInt window_;
    UniStr statSize_, statRecovering_, statMin_, statAvg_, statMax_;
};
