#include "testsupport/ReceivedAudioPath.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "audiocodec/audio/CodecG711.h"
#include "audiocodec/jitter/AudioJitterNetEQ.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpSessionListener.h"
#include "testsupport/ManualClock.h"

namespace received_audio {
namespace {

constexpr int kSamplesPerPacket = kRate * kPacketMs / 1000;
constexpr int kPlayerPullMs = 10;
constexpr int kSamplesPerPull = kRate * kPlayerPullMs / 1000;
constexpr int kHeaderBytes = 12;
constexpr uint8_t kPtPcmu = 0;
constexpr uint32_t kSsrc = 0x5EC0AD10;
constexpr uint32_t kStartMs = 100000;
constexpr int kMinDelayMs = 140;
constexpr int kExtraMaxDelayMs = 400;
constexpr double kAmplitude = 0.5;  // of full scale
constexpr double kFullScale = 32767.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int kSkipMs = 1000;  // start-up, left out of every measure
constexpr int kStatsMs = 1000;
constexpr size_t kToneWindow = kRate / 10;
constexpr double kFadeDb = -6.0;
constexpr int kTailMs = 500;  // played after the last arrival

// An RTP session whose wire goes nowhere: only its receive path is used.
class ReceiveOnlySession : public RtpSession {
public:
    explicit ReceiveOnlySession(MillisecondClock* clock)
        : RtpSession(nullptr, "AUDIO", KIND_SOCKET, clock) {}
    int sendRtp(const unsigned char*, int length) override { return length; }
    int sendRtcp(const unsigned char*, int length, int) override { return length; }

protected:
    ~ReceiveOnlySession() override = default;
    void onClose() override {}
};

// The listener: G.711 mu-law into the jitter buffer, with the arrival time
// the session recorded.
class ToneDecoder : public RtpSessionListener {
public:
    explicit ToneDecoder(AudioJitterNetEQ& jitter) : jitter_(jitter) {}
    void onRtpPacket(RtpSession*, PacketRtp& packet, uint32_t arrivalMs) override {
        const int length = packet.getPayloadLength();
        if (packet.getPayloadType() != kPtPcmu || length <= 0 || length > kSamplesPerPacket) return;
        int16_t pcm[kSamplesPerPacket];
        CodecG711::uLawToLinear(packet.getPayload(), pcm, length);
        RtpInfo rtp;
        rtp.payloadType = kPtPcmu;
        rtp.marker = packet.getMarker() ? 1 : 0;
        rtp.sequenceNumber = packet.getSequenceNumber();
        rtp.timestamp = packet.getTimestamp();
        rtp.ssrc = packet.getSsrc();
        rtp.clockRate = kRate;
        rtp.arrivalMs = arrivalMs;
        if (jitter_.addSamples(pcm, length, &rtp) > 0) ++added_;
    }
    void onRtcpPacket(RtpSession*, PacketRtcp&, uint32_t) override {}
    void onDtlsData(RtpSession*, const unsigned char*, int, uint32_t) override {}
    void onReflectiveRtpChanged(RtpSession*, const DSocketAddr&) override {}
    void onReflectiveRtcpChanged(RtpSession*, const DSocketAddr&) override {}
    int added() const { return added_; }

private:
    AudioJitterNetEQ& jitter_;
    int added_ = 0;
};

std::vector<unsigned char> tonePacket(int index, double* phase) {
    int16_t pcm[kSamplesPerPacket];
    const double step = 2.0 * kPi * kToneHz / kRate;
    for (int16_t& sample : pcm) {
        sample = static_cast<int16_t>(std::lround(kAmplitude * kFullScale * std::sin(*phase)));
        *phase = std::fmod(*phase + step, 2.0 * kPi);
    }
    std::vector<unsigned char> bytes(kHeaderBytes + kSamplesPerPacket);
    CodecG711::linearToULaw(pcm, bytes.data() + kHeaderBytes, kSamplesPerPacket, CodecG711::kClip,
                            CodecG711::kULawBias);
    PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
    rtp.setPayloadType(kPtPcmu);
    rtp.setSequenceNumber(static_cast<uint16_t>(1000 + index));
    rtp.setTimestamp(static_cast<uint32_t>(index * kSamplesPerPacket));
    rtp.setSsrc(kSsrc);
    rtp.encode();
    return bytes;
}

void pump(RtpSession* session, uint32_t now) {
    for (int round = 0; round < 8; ++round) {
        bool ran = false;
        for (int kind : {RtpSession::WORK_RECEIVE, RtpSession::WORK_DELIVERY}) {
            if (session->claimWork(kind, now)) {
                session->processWork(kind, now);
                ran = true;
            }
        }
        if (!ran) return;
    }
}

// Least-squares fit of the tone (sine, cosine and offset) to n samples: the
// power the fit explains and the rest, summed over the samples.
void toneFit(const int16_t* data, size_t n, double* signal, double* noise) {
    double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0;
    const double step = 2.0 * kPi * kToneHz / kRate;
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

double ratioDb(double signal, double noise) {
    if (signal <= 0) return -100.0;
    if (noise <= 0) return 100.0;
    return 10.0 * std::log10(signal / noise);
}

// The tone measures over the played samples that count.
void measureTone(const std::vector<int16_t>& samples, Result* result) {
    double signal = 0, noise = 0;
    for (size_t at = 0; at + kToneWindow <= samples.size(); at += kToneWindow) {
        double s = 0, e = 0;
        toneFit(samples.data() + at, kToneWindow, &s, &e);
        signal += s;
        noise += e;
    }
    result->toneSnrDb = ratioDb(signal, noise);
    const double toneRms = kAmplitude * kFullScale / std::sqrt(2.0);
    int fade = 0;
    for (size_t at = 0; at + kSamplesPerPull <= samples.size(); at += kSamplesPerPull) {
        double power = 0;
        for (size_t i = at; i < at + kSamplesPerPull; ++i)
            power += static_cast<double>(samples[i]) * samples[i];
        const double levelDb =
            20.0 * std::log10(std::max(std::sqrt(power / kSamplesPerPull), 1.0) / toneRms);
        fade = levelDb <= kFadeDb ? fade + kPlayerPullMs : 0;
        result->longestFadeMs = std::max(result->longestFadeMs, fade);
        double s = 0, e = 0;
        toneFit(samples.data() + at, kSamplesPerPull, &s, &e);
        result->worstBlockSnrDb = std::min(result->worstBlockSnrDb, ratioDb(s, e));
    }
}

}  // namespace

std::vector<double> uniformTrace(int packets, double baseMs, double jitterMs, double dropShare,
                                 unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> delays(static_cast<size_t>(std::max(packets, 0)));
    for (double& delay : delays) {
        const double drop = unit(random);
        const double jitter = unit(random);
        delay = drop < dropShare ? -1.0 : baseMs + jitterMs * jitter;
    }
    return delays;
}

Result run(const std::vector<double>& delaysMs, RtpSession::ReceiveOrder order, bool repairWait) {
    Result result;
    ManualClock clock(kStartMs);
    AudioJitterNetEQ jitter(kRate, kMinDelayMs, kMinDelayMs + kExtraMaxDelayMs, "received", nullptr,
                            &clock);
    ToneDecoder decoder(jitter);
    ReceiveOnlySession* session = new ReceiveOnlySession(&clock);
    session->setListener(&decoder);
    session->setReceiveOrder(order);
    session->setNackEnabled(repairWait);

    struct Arrival {
        double atMs;
        std::vector<unsigned char> bytes;
    };
    std::vector<Arrival> arrivals;
    double phase = 0;
    for (size_t i = 0; i < delaysMs.size(); ++i) {
        std::vector<unsigned char> bytes = tonePacket(static_cast<int>(i), &phase);
        ++result.sent;
        if (delaysMs[i] < 0) {
            ++result.dropped;
            continue;
        }
        arrivals.push_back({static_cast<double>(i) * kPacketMs + delaysMs[i], std::move(bytes)});
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
    if (arrivals.empty()) {
        session->close();
        session->release();
        return result;
    }
    const auto firstMs = static_cast<int>(std::ceil(arrivals.front().atMs));
    const auto lastMs = static_cast<int>(std::ceil(arrivals.back().atMs));

    double statsSeconds = 0, lost = 0, expanded = 0;
    std::vector<int16_t> counted;
    size_t next = 0;
    for (int t = 0; t <= lastMs + kTailMs; ++t) {
        const uint32_t now = kStartMs + static_cast<uint32_t>(t);
        clock.set(now);
        for (; next < arrivals.size() && arrivals[next].atMs <= t; ++next) {
            const std::vector<unsigned char>& bytes = arrivals[next].bytes;
            session->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()), now);
        }
        pump(session, now);
        if (t < firstMs || (t - firstMs) % kPlayerPullMs != 0) continue;
        int16_t block[kSamplesPerPull];
        const int n = std::max(0, jitter.readSamples(block, kSamplesPerPull));
        if (n < kSamplesPerPull) jitter.onStarving();
        result.played.insert(result.played.end(), block, block + n);
        const bool measured = t >= firstMs + kSkipMs && t <= lastMs;
        if (measured) counted.insert(counted.end(), block, block + n);
        if ((t - firstMs) % kStatsMs != 0) continue;
        NetworkStatsRecord stats{};
        jitter.readNetworkStatistics(&stats);
        // A second counts when it lies after the start-up and within the stream.
        if (t - kStatsMs >= firstMs + kSkipMs && t <= lastMs) {
            lost += stats.lossRateQ14 / 16384.0;
            expanded += stats.expandRateQ14 / 16384.0;
            statsSeconds += 1;
            result.bufferMs = stats.bufferMs;
        }
    }
    if (statsSeconds > 0) {
        result.lossPercent = 100.0 * lost / statsSeconds;
        result.concealedPercent = 100.0 * expanded / statsSeconds;
    }
    int32_t skew = 0;
    result.skewKnown = jitter.readClockSkew(&skew);
    result.skewPpm = skew;
    result.intoBuffer = decoder.added();
    result.stats = session->getCurrentStats();
    measureTone(counted, &result);
    session->setListener(nullptr);
    session->close();
    session->release();
    return result;
}

}  // namespace received_audio
