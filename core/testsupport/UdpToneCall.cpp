#include "testsupport/UdpToneCall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "codec/jitter/AudioJitterNetEQ.h"
#include "net/socket/DSocketAddr.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpEndpointDSocket.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "testbed/FreePorts.h"
#include "testsupport/ToneRtp.h"

namespace udp_tone_call {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEndpointPorts = 6;  // two even/odd pairs, wherever the range starts
constexpr int kHearTimeoutMs = 5000;
constexpr int kSkipPlayedMs = 500;
constexpr int kForgedKinds = 512;  // distinct forged datagrams, sent round
constexpr int kForgedPayloadBytes = 160;
constexpr int kFloodStepMs = 1;
constexpr uint8_t kForgedPayloadTypes[] = {0, 8, 0, 8, 9, 18, 96, 101};

DSocketAddr loopbackAddress(int port) {
    DSocketAddr address;
    address.setLoopback(false, port);
    return address;
}

int localRtpPort(RtpSessionDSocket* session) {
    DSocketAddr address;
    session->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                        RtpSession::CTX_CURRENT, address);
    return address.getPort();
}

void pointAt(RtpSessionDSocket* session, RtpSessionDSocket* peer) {
    const int rtp = localRtpPort(peer);
    session->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                        RtpSession::CTX_SIGNALING, loopbackAddress(rtp));
    session->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_ALL, RtpSession::PROTO_RTCP,
                        RtpSession::CTX_SIGNALING, loopbackAddress(rtp + 1));
}

// One side: its session, its buffer and listener, its sender and player.
class CallSide {
public:
    explicit CallSide(RtpSessionDSocket* session)
        : session_(session),
          jitter_(tone_rtp::makeJitter("udp-call", nullptr)),
          decoder_(*jitter_) {
        session_->setReceiveOrder(RtpSession::ReceiveOrder::ARRIVAL);
        session_->setListener(&decoder_);
    }
    ~CallSide() {
        stop();
        session_->setListener(nullptr);
        session_->close();
        session_->release();
    }
    CallSide(const CallSide&) = delete;
    CallSide& operator=(const CallSide&) = delete;

    void start() {
        running_.store(true);
        sender_ = std::thread([this] { send(); });
        player_ = std::thread([this] { play(); });
    }
    void stop() {
        running_.store(false);
        if (sender_.joinable()) sender_.join();
        if (player_.joinable()) player_.join();
    }
    bool hears() const { return decoder_.added() > 0; }
    // Played audio from now on is what counts.
    void markStart() { countFrom_.store(true); }

    Side result() {
        Side side;
        side.sent = sent_.load();
        side.intoBuffer = decoder_.added();
        side.stats = session_->getCurrentStats();
        std::lock_guard<std::mutex> guard(mutex_);
        const size_t skip = static_cast<size_t>(tone_rtp::kRate) * kSkipPlayedMs / 1000;
        if (counted_.size() > skip) {
            side.toneSnrDb =
                tone_rtp::toneSnrDb(std::vector<int16_t>(counted_.begin() + skip, counted_.end()));
        }
        return side;
    }

private:
    void send() {
        double phase = 0;
        auto next = Clock::now();
        for (int index = 0; running_.load(); ++index) {
            std::vector<unsigned char> bytes = tone_rtp::tonePacket(index, 0, &phase);
            PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
            rtp.decode();
            if (session_->sendRtpPacket(rtp) == RtpSession::ERROR_NO_ERROR) sent_.fetch_add(1);
            next += std::chrono::milliseconds(tone_rtp::kPacketMs);
            std::this_thread::sleep_until(next);
        }
    }
    void play() {
        auto next = Clock::now();
        int16_t block[tone_rtp::kSamplesPerPull];
        while (running_.load()) {
            next += std::chrono::milliseconds(tone_rtp::kPullMs);
            std::this_thread::sleep_until(next);
            if (!hears()) continue;
            const int n = std::max(0, jitter_->readSamples(block, tone_rtp::kSamplesPerPull));
            if (n < tone_rtp::kSamplesPerPull) jitter_->onStarving();
            if (!countFrom_.load()) continue;
            std::lock_guard<std::mutex> guard(mutex_);
            counted_.insert(counted_.end(), block, block + n);
        }
    }

    RtpSessionDSocket* const session_;
    std::unique_ptr<AudioJitterNetEQ> jitter_;
    tone_rtp::ToneDecoder decoder_;
    std::atomic<bool> running_{false};
    std::atomic<bool> countFrom_{false};
    std::atomic<int> sent_{0};
    std::mutex mutex_;
    std::vector<int16_t> counted_;
    std::thread sender_;
    std::thread player_;
};

// Forged RTP from a socket of its own at rate datagrams a second until told
// to stop; how many it sent.
class Flooder {
public:
    // ssrc: the SSRC of every forged datagram; 0: ever new ones.
    Flooder(int targetPort, int perSecond, uint32_t ssrc) : perSecond_(perSecond) {
        std::mt19937 random(0xF100D);
        for (int i = 0; i < kForgedKinds; ++i) {
            std::vector<unsigned char> bytes(PacketRtp::FIXED_HEADER_SIZE + kForgedPayloadBytes);
            for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
            PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
            rtp.setPayloadType(ssrc != 0 ? 0 : kForgedPayloadTypes[i % sizeof kForgedPayloadTypes]);
            rtp.setSequenceNumber(static_cast<uint16_t>(random()));
            rtp.setTimestamp(static_cast<uint32_t>(random()));
            const auto randomSsrc = static_cast<uint32_t>(random());
            rtp.setSsrc(ssrc != 0 ? ssrc : randomSsrc);
            rtp.encode();
            datagrams_.push_back(std::move(bytes));
        }
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        target_.sin_family = AF_INET;
        target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target_.sin_port = htons(static_cast<uint16_t>(targetPort));
    }
    ~Flooder() {
        stop();
        if (fd_ >= 0) close(fd_);
    }
    Flooder(const Flooder&) = delete;
    Flooder& operator=(const Flooder&) = delete;

    void start() {
        if (fd_ < 0 || perSecond_ <= 0) return;
        running_.store(true);
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        running_.store(false);
        if (thread_.joinable()) thread_.join();
    }
    int sent() const { return sent_.load(); }

private:
    void run() {
        const auto begin = Clock::now();
        auto next = begin;
        while (running_.load()) {
            next += std::chrono::milliseconds(kFloodStepMs);
            // As many as are due by now: a late step catches up.
            const auto elapsedMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - begin).count();
            const auto due = static_cast<int>(elapsedMs * perSecond_ / 1000);
            for (; sent_.load() < due; sent_.fetch_add(1)) {
                const std::vector<unsigned char>& datagram =
                    datagrams_[static_cast<size_t>(sent_.load()) % datagrams_.size()];
                sendto(fd_, datagram.data(), datagram.size(), 0,
                       reinterpret_cast<sockaddr*>(&target_), sizeof(target_));
            }
            std::this_thread::sleep_until(next);
        }
    }

    const int perSecond_;
    int fd_ = -1;
    sockaddr_in target_{};
    std::vector<std::vector<unsigned char>> datagrams_;
    std::atomic<bool> running_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

Result run(double seconds, int floodPerSecond, Flood kind) {
    Result result;
    const int first = loopback_test::freeLoopbackPorts(kEndpointPorts);
    if (first <= 0) return result;
    auto* endpoint = new RtpEndpointDSocket(loopbackAddress(0), first, first + kEndpointPorts - 1,
                                            0, 1, 1, loopbackAddress(0));
    auto* callerSession = static_cast<RtpSessionDSocket*>(endpoint->openSession("AUDIO"));
    auto* answererSession = static_cast<RtpSessionDSocket*>(endpoint->openSession("AUDIO"));
    if (callerSession == nullptr || answererSession == nullptr) {
        for (RtpSessionDSocket* session : {callerSession, answererSession}) {
            if (session == nullptr) continue;
            session->close();
            session->release();
        }
        endpoint->release();
        return result;
    }
    pointAt(callerSession, answererSession);
    pointAt(answererSession, callerSession);
    {
        CallSide caller(callerSession);
        CallSide answerer(answererSession);
        Flooder flood(localRtpPort(answererSession), floodPerSecond,
                      kind == Flood::CALLERS_SSRC ? callerSession->getLocalSsrc() : 0);
        caller.start();
        answerer.start();
        result.ready = waitFor([&] { return caller.hears() && answerer.hears(); }, kHearTimeoutMs);
        if (result.ready) {
            caller.markStart();
            answerer.markStart();
            flood.start();
            std::this_thread::sleep_for(
                std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
            flood.stop();
        }
        caller.stop();
        answerer.stop();
        result.forged = flood.sent();
        result.caller = caller.result();
        result.answerer = answerer.result();
    }
    endpoint->release();
    return result;
}

}  // namespace udp_tone_call
