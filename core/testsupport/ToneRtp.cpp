#include "testsupport/ToneRtp.h"

#include <algorithm>
#include <cmath>

#include "base/math/ToneFit.h"
#include "codec/audio/CodecG711.h"
#include "codec/jitter/AudioJitterNetEQ.h"
#include "rtp/packet/PacketRtp.h"

namespace tone_rtp {
namespace {

constexpr int kRtpHeaderBytes = 12;
constexpr uint8_t kPayloadTypePcmu = 0;
constexpr int kLeastDelayMs = 140;
constexpr int kDelayAboveLeastMs = 400;
constexpr double kToneAmplitude = 0.5;  // of full scale
constexpr double kToneFullScale = 32767.0;
constexpr double kTonePi = 3.14159265358979323846;
constexpr size_t kFitWindow = kRate / 10;
constexpr double kFadeBelowDb = -6.0;

}  // namespace

std::vector<unsigned char> tonePacket(int index, uint32_t ssrc, double* phase) {
    int16_t pcm[kSamplesPerPacket];
    const double step = 2.0 * kTonePi * kToneHz / kRate;
    for (int16_t& sample : pcm) {
        sample =
            static_cast<int16_t>(std::lround(kToneAmplitude * kToneFullScale * std::sin(*phase)));
        *phase = std::fmod(*phase + step, 2.0 * kTonePi);
    }
    std::vector<unsigned char> bytes(kRtpHeaderBytes + kSamplesPerPacket);
    CodecG711::linearToULaw(pcm, bytes.data() + kRtpHeaderBytes, kSamplesPerPacket,
                            CodecG711::kClip, CodecG711::kULawBias);
    PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
    rtp.setPayloadType(kPayloadTypePcmu);
    rtp.setSequenceNumber(static_cast<uint16_t>(kFirstSequenceNumber + index));
    rtp.setTimestamp(static_cast<uint32_t>(index * kSamplesPerPacket));
    rtp.setSsrc(ssrc);
    rtp.encode();
    return bytes;
}

std::unique_ptr<AudioJitterNetEQ> makeJitter(const char* name, MillisecondClock* clock) {
    return std::make_unique<AudioJitterNetEQ>(
        kRate, kLeastDelayMs, kLeastDelayMs + kDelayAboveLeastMs, UniStr(name), nullptr, clock);
}

void ToneDecoder::onRtpPacket(RtpSession*, PacketRtp& packet, uint32_t arrivalMs) {
    const int length = packet.getPayloadLength();
    if (packet.getPayloadType() != kPayloadTypePcmu || length <= 0 || length > kSamplesPerPacket) {
        return;
    }
    int16_t pcm[kSamplesPerPacket];
    CodecG711::uLawToLinear(packet.getPayload(), pcm, length);
    RtpInfo rtp;
    rtp.payloadType = kPayloadTypePcmu;
    rtp.marker = packet.getMarker() ? 1 : 0;
    rtp.sequenceNumber = packet.getSequenceNumber();
    rtp.timestamp = packet.getTimestamp();
    rtp.ssrc = packet.getSsrc();
    rtp.clockRate = kRate;
    rtp.arrivalMs = arrivalMs;
    if (jitter_.addSamples(pcm, length, &rtp) > 0) added_.fetch_add(1);
}

double toneSnrDb(const std::vector<int16_t>& samples) {
    double signal = 0, noise = 0;
    for (size_t at = 0; at + kFitWindow <= samples.size(); at += kFitWindow) {
        double s = 0, e = 0;
        fitTone(samples.data() + at, kFitWindow, kToneHz, kRate, &s, &e);
        signal += s;
        noise += e;
    }
    return powerRatioDb(signal, noise);
}

void blockMeasures(const std::vector<int16_t>& samples, int* longestFadeMs,
                   double* worstBlockSnrDb) {
    const double toneRms = kToneAmplitude * kToneFullScale / std::sqrt(2.0);
    int fade = 0;
    *longestFadeMs = 0;
    *worstBlockSnrDb = 100.0;
    for (size_t at = 0; at + kSamplesPerPull <= samples.size(); at += kSamplesPerPull) {
        double power = 0;
        for (size_t i = at; i < at + kSamplesPerPull; ++i) {
            power += static_cast<double>(samples[i]) * samples[i];
        }
        const double rms = std::max(std::sqrt(power / kSamplesPerPull), 1.0);
        fade = 20.0 * std::log10(rms / toneRms) <= kFadeBelowDb ? fade + kPullMs : 0;
        *longestFadeMs = std::max(*longestFadeMs, fade);
        double s = 0, e = 0;
        fitTone(samples.data() + at, kSamplesPerPull, kToneHz, kRate, &s, &e);
        *worstBlockSnrDb = std::min(*worstBlockSnrDb, powerRatioDb(s, e));
    }
}

}  // namespace tone_rtp
