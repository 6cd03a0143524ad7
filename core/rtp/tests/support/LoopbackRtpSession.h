#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "net/socket/DSocketAddr.h"
#include "rtp/session/RtpEndpoint.h"
#include "rtp/session/RtpSession.h"
#include "support/SettableClock.h"

// An RTP session whose wire is memory: sendRtp and sendRtcp hand the bytes
// straight to the peer session's receive entry points (on the writing
// thread, as a reader thread would), through an optional relay that may drop
// datagrams. Every RTCP compound written is also kept for inspection. The
// session can run on a fake clock for deterministic tests.
class LoopbackRtpSession : private SettableClockHolder, public RtpSession {
public:
    struct Datagram {
        std::vector<unsigned char> bytes;
        int direction = 0;
    };
    // Answers true to drop the datagram (RTP when rtp is set, else RTCP).
    using Relay = std::function<bool(const unsigned char* data, int length, bool rtp)>;

    LoopbackRtpSession(RtpEndpoint* endpoint, const char* logId, int kind = KIND_SOCKET);

    // Both directions: a's writes reach b and b's reach a. Sets both report
    // addresses of each to one peer address.
    static void connect(LoopbackRtpSession* a, LoopbackRtpSession* b);
    // Writes answer -11 (no peer address) while no peer is set.
    void setPeer(LoopbackRtpSession* peer);
    void setRelay(Relay relay);

    // The report addresses: DIR_DST and DIR_SRC (empty = none).
    void setReportAddresses(const DSocketAddr& destination, const DSocketAddr& source);
    // Writes fail with this result while it is not 0.
    void setWriteResult(int result) { writeResult_.store(result); }

    // Fake clock: once set, nowMs() answers it.
    void setFakeNow(uint32_t now) { sessionClock.set(now); }
    void advance(uint32_t ms) { sessionClock.advance(ms); }

    std::vector<Datagram> takeRtcp();
    std::vector<std::vector<unsigned char>> takeRtp();
    int getRtpWrites() const { return rtpWrites_.load(); }
    int getRtcpWrites() const { return rtcpWrites_.load(); }
    int getCloseCalls() const { return closeCalls_.load(); }

    int sendRtp(const unsigned char* data, int length) override;
    int sendRtcp(const unsigned char* data, int length, int direction) override;

protected:
    ~LoopbackRtpSession() override;
    void onClose() override;
    bool lookUpReportAddress(int direction, DSocketAddr& address) const override;

private:
    std::atomic<LoopbackRtpSession*> peer_{nullptr};
    mutable std::mutex mutex_;  // relay, recordings, addresses
    Relay relay_;
    std::vector<Datagram> rtcp_;
    std::vector<std::vector<unsigned char>> rtp_;
    DSocketAddr destination_;
    DSocketAddr source_;
    std::atomic<int> writeResult_{0};
    std::atomic<int> rtpWrites_{0};
    std::atomic<int> rtcpWrites_{0};
    std::atomic<int> closeCalls_{0};
    bool recordRtp_ = true;
};

// An endpoint whose sessions are loopback sessions.
class LoopbackRtpEndpoint : public RtpEndpoint {
public:
    explicit LoopbackRtpEndpoint(int threadUnits) : RtpEndpoint(threadUnits) {}
    int getReleasedCount() const { return released_.load(); }

protected:
    ~LoopbackRtpEndpoint() override = default;
    RtpSession* createSession(const char* logId) override;
    void releaseSession(RtpSession* session) override;

private:
    std::atomic<int> released_{0};
};
