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
class AudioJitterBuffer : public AudioJitterAbstract {
public:
    static constexpr int kWindowMs = 6000;
    static constexpr int kDeadBandMs = 30;
    static constexpr int kMinReadForAdjust = 101;
    static constexpr int kBytesPerSample = 2;
    // Statistics while recovering and while playing.
    static constexpr int kStatRecovering = -10;
    static constexpr int kStatPlaying = -30;

    AudioJitterBuffer(int rate, int targetDelayMs, int maxDelayMs, int tooBigDelayMs,
                      int recoveryDelayMs, bool adaptive, const UniStr& name,
                      MeasureRepo* repository, MillisecondClock* clock = nullptr);
    ~AudioJitterBuffer() override;

    UniStr getName() override;
    void onStarving() override;
    void reset() override;
    int putSamples(const int16_t* samples, int count, const RtpInfo* rtp) override;
    int getSamples(int16_t* out, int count) override;
    // 0 while recovering, else the samples in the FIFO.
    virtual int getAvailableSamples();
    // Pushes the five statistics when a repository is present and enabled.
    void updateStatistics();

    bool isRecovering() const { return recovering_; }
    bool isRemovingDelay() const { return removingDelay_; }
    bool isAddingDelay() const { return addingDelay_; }
    int getFifoMs() const;

private:
    void pushStatistics(double size, double recovering, double low, double average, double high);

    int targetDelayMs_;
    int maxDelayMs_;
    int tooBigDelayMs_;
    int recoveryDelayMs_;
    bool adaptive_;
    // Set by the playing thread on starvation, cleared by the adding thread.
    std::atomic<bool> recovering_{true};
    bool removingDelay_ = false;
    bool addingDelay_ = false;
    FifoBufferMT fifo_;
    TimeMovingWindowInt window_;
    UniStr statSize_, statRecovering_, statMin_, statAvg_, statMax_;
};
