#pragma once

#include <atomic>
#include <vector>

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
// Following the jitter (setFollowJitter, for decoded network audio, whose
// puts carry the RTP record): every put notes the block's transit, the time
// it is put less its media time, and keeps the lowest and highest of the
// last kSpreadBuckets seconds. The depth the buffer plays at is what a block
// of the lowest transit would find queued before it; its goal is that
// spread plus kJitterMarginMs, never under the target delay nor over the
// FIFO's capacity less two margins, so that the latest block of the last
// seconds still finds something queued. Below the goal by more than
// kDepthDeadBandMs the reads play a period twice (as when rebuilding);
// above it by more than twice that they leave a period out, blended; with
// less than kLowWaterMs queued they stretch too, which gives a late packet
// time to come before the line runs dry. On a
// clean path the spread is a few ms and the buffer plays at the target.
class AudioJitterBuffer : public AudioJitterAbstract {
public:
    static constexpr int kResumeMs = 20;
    static constexpr int kMinPeriodUs = 2500;
    static constexpr int kMaxPeriodUs = 15000;
    static constexpr int kWindowMs = 6000;
    static constexpr int kDeadBandMs = 30;
    static constexpr int kMinReadForAdjust = 101;
    static constexpr int kBytesPerSample = 2;
    // Statistics while recovering and while playing.
    static constexpr int kStatRecovering = -10;
    static constexpr int kStatPlaying = -30;
    static constexpr int kJitterMarginMs = 50;
    static constexpr int kDepthDeadBandMs = 30;
    // Below this the reads stretch whatever the depth.
    static constexpr int kLowWaterMs = 60;
    static constexpr int kSpreadBucketMs = 1000;
    static constexpr int kSpreadBuckets = 8;
    // A timestamp step of more than this starts the transit afresh.
    static constexpr int kTransitRestartSeconds = 10;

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
    void setFollowJitter(bool on) { followJitter_ = on; }
    // The depth the buffer aims at and the one it plays at (see above), in
    // ms; the target delay and -1 until a put carried an RTP record.
    int getDepthGoalMs() const { return depthGoalMs_.load(); }
    int getDepthMs() const { return depthMs_.load(); }
    // Playing again after a starvation, below the threshold, stretching.
    bool isRebuilding() const { return rebuilding_; }
    bool isRemovingDelay() const { return removingDelay_; }
    bool isAddingDelay() const { return addingDelay_; }
    int getFifoMs() const;

private:
    void pushStatistics(double size, double recovering, double low, double average, double high);
    // The stretched read while rebuilding: count samples from fewer.
    int readStretched(int16_t* out, int count);
    // The read that leaves one period out: count samples from more.
    int readCompressed(int16_t* out, int count);
    // The adding thread: the block's transit, and the goal against the depth.
    void followTransit(const RtpInfo& rtp, int levelMs);
    void restartTransit(const RtpInfo& rtp, uint32_t nowMs);
    int minPeriod() const;
    static int bestPeriod(const int16_t* x, int count, int minPeriod, int maxPeriod);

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
    std::atomic<bool> followJitter_{false};
    std::atomic<bool> deepen_{false};   // below the goal: stretch
    std::atomic<bool> shallow_{false};  // above the goal: compress
    std::atomic<int> depthGoalMs_;
    std::atomic<int> depthMs_{-1};
    // The transit's record, the adding thread's.
    struct SpreadBucket {
        int64_t second = -1;
        int64_t low = 0;
        int64_t high = 0;
    };
    bool transitKnown_ = false;
    uint32_t transitSsrc_ = 0;
    uint32_t lastTimestamp_ = 0;
    int64_t mediaUnits_ = 0;  // timestamp units since the first block, unwrapped
    uint32_t transitBaseMs_ = 0;
    SpreadBucket spread_[kSpreadBuckets];
    std::vector<int16_t> compressScratch_;  // the playing thread
    bool removingDelay_ = false;
    bool addingDelay_ = false;
    FifoBufferMT fifo_;
    TimeMovingWindowInt window_;
    UniStr statSize_, statRecovering_, statMin_, statAvg_, statMax_;
};
