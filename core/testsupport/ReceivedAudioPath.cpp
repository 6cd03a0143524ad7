#include "testsupport/ReceivedAudioPath.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "codec/jitter/AudioJitterNetEQ.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ToneRtp.h"

namespace received_audio {
namespace {

using tone_rtp::kPacketMs;
using tone_rtp::kPullMs;
using tone_rtp::kSamplesPerPull;

constexpr uint32_t kSsrc = 0x5EC0AD10;
constexpr uint32_t kStartMs = 100000;
constexpr int kSkipMs = 1000;  // start-up, left out of every measure
constexpr int kStatsMs = 1000;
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
    std::unique_ptr<AudioJitterNetEQ> buffer = tone_rtp::makeJitter("received", &clock);
    AudioJitterNetEQ& jitter = *buffer;
    tone_rtp::ToneDecoder decoder(jitter);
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
        std::vector<unsigned char> bytes = tone_rtp::tonePacket(static_cast<int>(i), kSsrc, &phase);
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
        if (t < firstMs || (t - firstMs) % kPullMs != 0) continue;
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
    result.toneSnrDb = tone_rtp::toneSnrDb(counted);
    tone_rtp::blockMeasures(counted, &result.longestFadeMs, &result.worstBlockSnrDb);
    session->setListener(nullptr);
    session->close();
    session->release();
    return result;
}

}  // namespace received_audio
