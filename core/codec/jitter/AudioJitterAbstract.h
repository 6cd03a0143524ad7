#pragma once

#include <atomic>
#include <cstdint>

#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"

class MeasureRepo;
class MillisecondClock;
class UniLogger;
class Writer;

// The RTP facts of the packet that added samples came from.
struct RtpInfo {
    uint8_t payloadType = 0;  // 7 bits
    uint8_t marker = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint32_t clockRate = 0;  // Hz
    uint32_t arrivalMs = 0;  // monotonic milliseconds, 0 when not recorded
    // Of the block's samples, how many the decoder concealed or rebuilt
    // (they come first), not received audio.
    uint32_t concealedSamples = 0;
    // How much the buffer should hold once this block is in, in ms, so that
    // the stream's latest packets of late would have come in time (the
    // receiver's reckoning of their transit); 0 when the receiver says none.
    int32_t wantedDepthMs = 0;
};

// Between the network, which adds decoded 16-bit mono samples in bursts, and
// the renderer, which reads a fixed count per period. The base adds a latency
// probe (it remembers the first 32 samples of a block at most once a second
// and measures how long they take to come out), optional taps that receive
// the raw bytes going in and out, and the name used in logs and statistics.
//
// Threads: one network thread adds, one playing thread reads. The add wrapper
// holds the recursive mutex for the whole add; the read wrapper does not
// lock, so implementations guard their own state on the read path.
class AudioJitterAbstract {
public:
    static constexpr const char* kLoggerName = "libquenbitcodec.AudioJitterBuffer";
    static constexpr int kProbeSamples = 32;
    static constexpr int kProbeMinReadSamples = 100;
    static constexpr uint32_t kProbeIntervalMs = 1000;

    // repository: optional, not owned. clock: null for the monotonic clock.
    AudioJitterAbstract(int rate, const UniStr& name, MeasureRepo* repository,
                        MillisecondClock* clock);
    virtual ~AudioJitterAbstract();
    AudioJitterAbstract(const AudioJitterAbstract&) = delete;
    AudioJitterAbstract& operator=(const AudioJitterAbstract&) = delete;

    // Samples taken.
    virtual int addSamples(const int16_t* samples, int count, const RtpInfo* rtp);
    // Samples delivered into out (which holds count).
    virtual int readSamples(int16_t* out, int count);
    virtual UniStr getName() { return name_; }
    // True when the buffer puts added blocks in order by their RTP facts
    // itself, so that the network may hand them on as they arrive (late ones
    // too); false when it plays them in the order they are added.
    virtual bool ordersPackets() const { return false; }
    // How long what the buffer holds lasts at its playing pace, in ms: 0
    // while it plays silence for want of samples; -1 when that says nothing
    // of a coming silence (before it first plays, or a buffer that conceals
    // a gap itself).
    virtual int getPlayoutAheadMs() { return -1; }
    // The samples concealed since the last call, and forgets them: those the
    // decoder concealed as they were added (RtpInfo) and those the buffer
    // made up as it played (its own concealment, a stretch). The playing
    // thread asks.
    int takeConcealedSamples() { return concealedSamples_.exchange(0); }
    // The player found the buffer empty.
    virtual void onStarving() = 0;
    virtual void reset() = 0;
    virtual int putSamples(const int16_t* samples, int count, const RtpInfo* rtp) = 0;
    virtual int getSamples(int16_t* out, int count) = 0;

    void setProbeEnabled(bool enabled) { probeEnabled_ = enabled; }
    // Taps receive count x 2 bytes of every add and every read; held with a
    // reference (null removes).
    void setInputTap(Writer* tap);
    void setOutputTap(Writer* tap);

    int getSamplesAdded() const { return samplesAdded_; }
    // The last latency the probe measured (ms) and how long its block had
    // waited between arrival and the add.
    int getLatencyMs() const { return latencyMs_; }
    int getArrivalDeltaMs() const { return arrivalDeltaMs_; }
    int getRate() const { return rate_; }

protected:
    // Samples the buffer made up as it played.
    void noteConcealed(int samples) { concealedSamples_.fetch_add(samples); }

    UniLogger* logger_;
    UniMutex mutex_;
    UniStr name_;
    MillisecondClock* clock_;
    int rate_;
    MeasureRepo* repository_;

private:
    Writer* inputTap_ = nullptr;
    Writer* outputTap_ = nullptr;
    int samplesAdded_ = 0;
    std::atomic<int> concealedSamples_{0};
    bool probeEnabled_ = false;
    bool probeArmed_ = false;
    int16_t probeSignature_[kProbeSamples] = {};
    int latencyMs_ = 0;
    uint32_t probeTimeMs_ = 0;
    int arrivalDeltaMs_ = 0;
    uint32_t probeArrivalMs_ = 0;
};
