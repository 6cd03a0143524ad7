#include "testsupport/ReceivedAudioPath.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "codec/jitter/AudioJitterNetEQ.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/srtp/SrtpProcessor.h"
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
constexpr int kSamplesPerMs = tone_rtp::kRate / 1000;
constexpr int kSrtpKeyBytes = 30;
constexpr int kSrtpTagBytes = 10;
// The audio of a forgery counts once the buffer plays what arrived with it.
constexpr int kForgerySettleMs = 300;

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

namespace {

// The call's SRTP: the sender's processor and the session's receiving key.
class ToneProtection {
public:
    explicit ToneProtection(RtpSession* session) {
        unsigned char key[kSrtpKeyBytes];
        for (int i = 0; i < kSrtpKeyBytes; ++i) key[i] = static_cast<unsigned char>(0x5A + 7 * i);
        SrtpProfileInfo info;
        SrtpContext out = nullptr;
        SrtpContext in = nullptr;
        ready_ =
            SrtpProcessor::createSrtpContext(SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80,
                                             true, 0, key, kSrtpKeyBytes, &out, &info) &&
            sender_.setEncryptContext(out, &info) &&
            SrtpProcessor::createSrtpContext(SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80,
                                             false, 0, key, kSrtpKeyBytes, &in, &info) &&
            session->setKeyDecrypt(in, &info, true);
    }
    bool isReady() const { return ready_; }
    void protect(std::vector<unsigned char>& bytes) {
        int length = static_cast<int>(bytes.size());
        bytes.resize(bytes.size() + 2 * kSrtpTagBytes);
        if (sender_.protectRtp(bytes.data(), &length, static_cast<int>(bytes.size())) !=
            SrtpProcessor::CRYPTO_RES_OK) {
            length = 0;
        }
        bytes.resize(static_cast<size_t>(length));
    }

private:
    SrtpProcessor sender_{nullptr, nullptr};
    bool ready_ = false;
};

// The forgery's datagrams in the order they are sent, each at its time.
struct Forged {
    int atMs;
    std::vector<unsigned char> bytes;
};

std::vector<Forged> forgeries(const Forgery& forgery, bool srtp) {
    std::vector<Forged> forged;
    if (forgery.perSecond <= 0 || forgery.toMs <= forgery.fromMs) return forged;
    std::mt19937 random(0xF0F6ED);
    const long count = static_cast<long>(forgery.toMs - forgery.fromMs) * forgery.perSecond / 1000;
    for (long i = 0; i < count; ++i) {
        const int atMs = forgery.fromMs + static_cast<int>(i * 1000 / forgery.perSecond);
        const int index = atMs / kPacketMs + forgery.aheadBy + static_cast<int>(i);
        std::vector<unsigned char> bytes(PacketRtp::FIXED_HEADER_SIZE +
                                         tone_rtp::kSamplesPerPacket + (srtp ? kSrtpTagBytes : 0));
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
        PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
        rtp.setPayloadType(0);
        rtp.setSequenceNumber(static_cast<uint16_t>(tone_rtp::kFirstSequenceNumber + index));
        rtp.setTimestamp(static_cast<uint32_t>(index * tone_rtp::kSamplesPerPacket));
        rtp.setSsrc(kSsrc);
        rtp.encode();
        // No padding, extension or CSRCs: the header is the fixed one.
        bytes[0] = 0x80;
        forged.push_back({atMs, std::move(bytes)});
    }
    return forged;
}

// The tone's SNR over the played samples from fromMs to toMs of the stream
// (the played audio starts at the first arrival).
double snrBetween(const std::vector<int16_t>& played, int firstMs, int fromMs, int toMs) {
    const long from = std::max(0L, static_cast<long>(fromMs - firstMs) * kSamplesPerMs);
    const long to = std::min(static_cast<long>(played.size()),
                             static_cast<long>(toMs - firstMs) * kSamplesPerMs);
    if (to <= from) return -100;
    return tone_rtp::toneSnrDb(std::vector<int16_t>(played.begin() + from, played.begin() + to));
}

Result runPath(const std::vector<double>& delaysMs, RtpSession::ReceiveOrder order, bool repairWait,
               bool srtp, const std::vector<Forged>& forged, int* firstArrivalMs);

}  // namespace

Result run(const std::vector<double>& delaysMs, RtpSession::ReceiveOrder order, bool repairWait) {
    int firstMs = 0;
    return runPath(delaysMs, order, repairWait, false, {}, &firstMs);
}

AttackResult runAttacked(const std::vector<double>& delaysMs, RtpSession::ReceiveOrder order,
                         bool repairWait, bool srtp, const Forgery& forgery) {
    AttackResult attacked;
    const std::vector<Forged> forged = forgeries(forgery, srtp);
    attacked.forged = static_cast<int>(forged.size());
    int firstMs = 0;
    attacked.run = runPath(delaysMs, order, repairWait, srtp, forged, &firstMs);
    attacked.toneSnrBeforeDb =
        snrBetween(attacked.run.played, firstMs, firstMs + kSkipMs, forgery.fromMs);
    attacked.toneSnrDuringDb =
        snrBetween(attacked.run.played, firstMs, forgery.fromMs + kForgerySettleMs, forgery.toMs);
    return attacked;
}

namespace {

Result runPath(const std::vector<double>& delaysMs, RtpSession::ReceiveOrder order, bool repairWait,
               bool srtp, const std::vector<Forged>& forged, int* firstArrivalMs) {
    Result result;
    ManualClock clock(kStartMs);
    std::unique_ptr<AudioJitterNetEQ> buffer = tone_rtp::makeJitter("received", &clock);
    AudioJitterNetEQ& jitter = *buffer;
    tone_rtp::ToneDecoder decoder(jitter);
    ReceiveOnlySession* session = new ReceiveOnlySession(&clock);
    session->setListener(&decoder);
    session->setReceiveOrder(order);
    session->setNackEnabled(repairWait);
    std::unique_ptr<ToneProtection> protection;
    if (srtp) {
        protection = std::make_unique<ToneProtection>(session);
        if (!protection->isReady()) {
            session->close();
            session->release();
            return result;
        }
    }

    struct Arrival {
        double atMs;
        std::vector<unsigned char> bytes;
    };
    std::vector<Arrival> arrivals;
    double phase = 0;
    for (size_t i = 0; i < delaysMs.size(); ++i) {
        std::vector<unsigned char> bytes = tone_rtp::tonePacket(static_cast<int>(i), kSsrc, &phase);
        if (protection) protection->protect(bytes);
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
    *firstArrivalMs = firstMs;

    double statsSeconds = 0, lost = 0, expanded = 0;
    std::vector<int16_t> counted;
    size_t next = 0;
    size_t nextForged = 0;
    for (int t = 0; t <= lastMs + kTailMs; ++t) {
        const uint32_t now = kStartMs + static_cast<uint32_t>(t);
        clock.set(now);
        for (; next < arrivals.size() && arrivals[next].atMs <= t; ++next) {
            const std::vector<unsigned char>& bytes = arrivals[next].bytes;
            session->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()), now);
        }
        for (; nextForged < forged.size() && forged[nextForged].atMs <= t; ++nextForged) {
            const std::vector<unsigned char>& bytes = forged[nextForged].bytes;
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

}  // namespace
}  // namespace received_audio
