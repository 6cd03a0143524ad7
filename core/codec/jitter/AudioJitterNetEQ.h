#pragma once

#include <cstdint>
#include <vector>

#include "codec/jitter/AudioJitterAbstract.h"
#include "jitterbuffer/WebRtcNetEQ.h"
#include "jitterbuffer/control/ClockDrift.h"

// The jitter buffer for network audio: every added block of decoded 16-bit
// samples goes to the adaptive jitter-buffer engine as one linear-PCM packet
// with its RTP facts, and reads play out what the engine produces in 10 ms
// blocks (normal, concealed, compressed, stretched or merged audio).
//
// Reads of any size are gapless: the part of the engine's last 10 ms block
// that a read does not take is kept and delivered first by the next read, so
// a read never writes past the count it asked for.
//
// Threads: the network thread adds, the playing thread reads; the recursive
// mutex of the base serialises every engine call.
class AudioJitterNetEQ : public AudioJitterAbstract {
public:
    static constexpr int kPayloadType = 1;
    static constexpr int kNetworkType = 1;
    static constexpr uint32_t kStatsIntervalMs = 1000;
    static constexpr int kMaxBlockSamples = 480;  // 10 ms at 48 kHz

    // minDelayMs / maxDelayMs: set on the engine when not negative.
    AudioJitterNetEQ(int rate, int minDelayMs, int maxDelayMs, const UniStr& name,
                     MeasureRepo* repository, MillisecondClock* clock = nullptr);
    ~AudioJitterNetEQ() override;

    static bool isAvailable() { return true; }
    // The engine's linear-PCM decoder id for a rate: 9, 10, 11, 12 for 8, 16,
    // 32, 48 kHz, 21 for any other.
    static int codecIdForRate(int rate);

    UniStr getName() override;
    // The engine orders packets by sequence number and timestamp and judges
    // lateness against its own playout.
    bool ordersPackets() const override { return true; }
    void onStarving() override {}
    void reset() override;
    // count on success; -1 when uninitialised, refused by the engine, or a
    // block the engine's packet store cannot hold; -2 without RTP facts.
    int putSamples(const int16_t* samples, int count, const RtpInfo* rtp) override;
    int getSamples(int16_t* out, int count) override;

    bool isInitialised() const { return initialised_; }
    // The largest block (in samples) one add may carry.
    int getMaxBlockSamples() const { return maxPayloadBytes_ / 2; }
    // The engine's network statistics (starts a new statistics interval),
    // with the sender's clock drift against the arrival clock as the skew
    // (0 while it is not known: ClockDrift.h).
    bool readNetworkStatistics(NetworkStatsRecord* stats);
    // The current stream's clock skew (ppm, positive: the sender's clock runs
    // slow); false while the arrivals do not yet pin it down.
    bool readClockSkew(int32_t* ppm);
    // The engine's RTCP reception figures, without starting a new interval.
    bool peekReceptionStatistics(ReceptionReport* report);

private:
    static int decodePcm(void* state, const uint8_t* encoded, int16_t lengthBytes, int16_t* output,
                         int16_t* speechType);
    static int durationPcm(void* state, const uint8_t* payload, int16_t lengthBytes);
    bool initialise();
    void release();

    bool initialised_ = false;
    int minDelayMs_;
    int maxDelayMs_;
    uint32_t lastStatsMs_ = 0;
    DecoderDefinition codec_{};
    std::vector<uint64_t> instanceMemory_;
    std::vector<uint64_t> packetMemory_;
    void* engine_ = nullptr;
    int maxPayloadBytes_ = 0;
    // The arrivals of the current stream (SSRC), for the skew.
    ClockDriftInst drift_{};
    uint32_t driftSsrc_ = 0;
    // The unread rest of the engine's last 10 ms block.
    int16_t pending_[kMaxBlockSamples] = {};
    int pendingStart_ = 0;
    int pendingCount_ = 0;
};
