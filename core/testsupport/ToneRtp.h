#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtp/session/RtpSessionListener.h"

class AudioJitterAbstract;
class AudioJitterNetEQ;
class MillisecondClock;

// The test call's audio: a 1 kHz tone at -6 dBFS in 20 ms G.711 mu-law
// packets, the listener that decodes them into a jitter buffer as a call's
// audio medium does, and the measures of what the buffer played.
namespace tone_rtp {

constexpr int kRate = 8000;
constexpr int kPacketMs = 20;
constexpr int kSamplesPerPacket = kRate * kPacketMs / 1000;
constexpr int kPullMs = 10;  // the player's period
constexpr int kSamplesPerPull = kRate * kPullMs / 1000;
constexpr double kToneHz = 1000.0;
constexpr uint16_t kFirstSequenceNumber = 1000;  // of packet index 0

// Packet index of the tone: sequence number 1000 + index, timestamp
// index x 160, payload type 0, the given SSRC; *phase carries the tone on.
std::vector<unsigned char> tonePacket(int index, uint32_t ssrc, double* phase);

// The jitter buffer of network audio as the audio line sets it up for G.711
// (the adaptive engine, 140 ms least delay, 400 ms above it); clock null: the
// monotonic one.
std::unique_ptr<AudioJitterNetEQ> makeJitter(const char* name, MillisecondClock* clock);

// Decodes every PCMU packet into the buffer with the arrival time the
// session recorded.
class ToneDecoder : public RtpSessionListener {
public:
    explicit ToneDecoder(AudioJitterAbstract& jitter) : jitter_(jitter) {}
    void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) override;
    void onRtcpPacket(RtpSession*, PacketRtcp&, uint32_t) override {}
    void onDtlsData(RtpSession*, const unsigned char*, int, uint32_t) override {}
    void onReflectiveRtpChanged(RtpSession*, const DSocketAddr&) override {}
    void onReflectiveRtcpChanged(RtpSession*, const DSocketAddr&) override {}
    // Packets the buffer took.
    int added() const { return added_.load(); }

private:
    AudioJitterAbstract& jitter_;
    std::atomic<int> added_{0};
};

// The tone's SNR in dB over samples, the tone fitted afresh in every 100 ms
// (time stretching and concealment move its phase); -100 without signal.
double toneSnrDb(const std::vector<int16_t>& samples);

// Per 10 ms block: the longest stretch of blocks whose level lies 6 dB or
// more below the tone's (a fade), and the lowest tone SNR of a block (a
// burst of noise reads as a low one).
void blockMeasures(const std::vector<int16_t>& samples, int* longestFadeMs,
                   double* worstBlockSnrDb);

}  // namespace tone_rtp
