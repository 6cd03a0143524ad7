#pragma once

// --loss and --jitter: a side's RTP of one medium goes to the far end through
// a relay of its own, a UDP socket on the session's address that stands in for a
// lossy network. The session sends its RTP to the relay instead of the far
// end's address; the relay drops each packet with the loss's probability and
// holds the rest back 0..jitter ms (uniform), so packets also overtake each
// other, then sends them on to the far end. What the far end sends back to
// the relay (a far end that answers to where the packets come from) goes on
// to the session unchanged. RTCP, and with it the far end's NACKs, goes
// directly; the repairs they ask for pass the relay like any packet.
// setLossUntil ends the loss at a time (the jitter goes on), so that a call
// can show a lossy network recover. A renegotiation of the call's media (the
// presentation token changing hands) points the session at the far end
// again: the relay follows, taking the address given as the far end's and
// pointing the session back at itself.
//
// Threads: start and stop on the controlling thread; one thread of its own
// moves the packets. At most kMaxHeld packets wait at a time (more are
// dropped and counted as lost).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/object/UniRef.h"
#include "net/socket/DSocketAddr.h"

class RtpSession;

namespace callprobe {

struct Impairment;

class ProbeRelay {
public:
    static constexpr int kMaxHeld = 1000;
    static constexpr int kMaxDatagram = 2048;

    explicit ProbeRelay(const Impairment& impairment);
    ~ProbeRelay();
    ProbeRelay(const ProbeRelay&) = delete;
    ProbeRelay& operator=(const ProbeRelay&) = delete;

    // Drops nothing more from `end` on; before start only.
    void setLossUntil(std::chrono::steady_clock::time_point end) {
        lossEnd_ = end;
        lossEnds_ = true;
    }
    // Puts the relay between the session and the far end's RTP address;
    // false (nothing changed) when the session has no socket address to
    // relay or the relay's socket cannot be opened.
    bool start(RtpSession* session);
    // Points the session back at the far end and stops the thread.
    void stop();
    // Packets of the session the relay dropped on purpose.
    int dropped() const { return dropped_.load(); }

private:
    struct Held {
        std::chrono::steady_clock::time_point due;
        std::vector<uint8_t> bytes;
    };
    void run();
    void sendDue(std::chrono::steady_clock::time_point now);
    // The session's far address again the relay's (relay thread).
    void follow();

    const double lossPercent_;
    std::chrono::steady_clock::time_point lossEnd_{};
    bool lossEnds_ = false;
    const int jitterMs_;
    std::mt19937 random_;
    int fd_ = -1;
    DSocketAddr peer_;   // the far end's RTP address (the relay thread's while it runs)
    DSocketAddr bound_;  // the relay's own
    DSocketAddr local_;  // the session's, learnt from its first packet
    bool localKnown_ = false;
    UniRef<RtpSession> session_;
    std::vector<Held> held_;
    std::atomic<bool> running_{false};
    std::atomic<int> dropped_{0};
    std::thread thread_;
};

}  // namespace callprobe
