#include "testsupport/ToneRtp.h"

#include <algorithm>
#include <cmath>

#include "audiocodec/audio/CodecG711.h"
#include "audiocodec/jitter/AudioJitterNetEQ.h"
#include "rtp/packet/PacketRtp.h"

namespace tone_rtp {
namespace {

constexpr int kRtpHeaderBytes = 12;
constexpr uint8_t kPayloadTypePcmu = 0;
constexpr uint16_t kFirstSequenceNumber = 1000;
constexpr int kLeastDelayMs = 140;
constexpr int kDelayAboveLeastMs = 400;
constexpr double kToneAmplitude = 0.5;  // of full scale
constexpr double kToneFullScale = 32767.0;
constexpr double kTonePi = 3.14159265358979323846;
constexpr size_t kFitWindow = kRate / 10;
constexpr double kFadeBelowDb = -6.0;

// Least-squares fit of the tone (sine, cosine and offset) to n samples: the
// power the fit explains and the rest, summed over the samples.
void fitTone(const int16_t* data, size_t n, double* signal, double* noise) {
    double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0;
    const double step = 2.0 * kTonePi * kToneHz / kRate;
    for (size_t i = 0; i < n; ++i) {
        const double s = std::sin(step * static_cast<double>(i));
        const double c = std::cos(step * static_cast<double>(i));
        const double x = data[i];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        s1 += s;
        c1 += c;
        xs += x * s;
        xc += x * c;
        x1 += x;
    }
    const double count = static_cast<double>(n);
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, count}};
    const double r[3] = {xs, xc, x1};
    const auto det3 = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det3(m);
    double k[3] = {0, 0, 0};
    if (std::fabs(d) > 1e-9) {
        for (int column = 0; column < 3; ++column) {
            double replaced[3][3];
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) replaced[i][j] = j == column ? r[i] : m[i][j];
            }
            k[column] = det3(replaced) / d;
        }
    }
    *signal = 0;
    *noise = 0;
    for (size_t i = 0; i < n; ++i) {
        const double fit = k[0] * std::sin(step * static_cast<double>(i)) +
                           k[1] * std::cos(step * static_cast<double>(i));
        const double residual = data[i] - fit - k[2];
        *signal += fit * fit;
        *noise += residual * residual;
    }
}

double powerRatioDb(double signal, double noise) {
    if (signal <= 0) return -100.0;
    if (noise <= 0) return 100.0;
    return 10.0 * std::log10(signal / noise);
}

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
        fitTone(samples.data() + at, kFitWindow, &s, &e);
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
        fitTone(samples.data() + at, kSamplesPerPull, &s, &e);
        *worstBlockSnrDb = std::min(*worstBlockSnrDb, powerRatioDb(s, e));
    }
}

}  // namespace tone_rtp
