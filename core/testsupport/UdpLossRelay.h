#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class PcapWriter;

// A UDP relay on 127.0.0.1 between two peers, A and B: what A sends to
// portForA() leaves portForB() towards B's port, and what B sends to
// portForB() leaves portForA() towards A's port, so each peer sees the relay
// as its only partner. It drops a given share of the datagrams (per mille,
// the same ones on every run: a seeded counter decides) and may hold each
// datagram back: by a fixed delay, so that round trips can be measured, and
// by a seeded delay of its own, so that arrivals jitter. Datagrams leave in
// the order they came in, each direction apart: a datagram never overtakes
// an earlier one, it waits behind it when that one was held back longer.
class UdpLossRelay {
public:
    // dropPerMille: 0 .. 1000 of the datagrams in either direction are lost.
    UdpLossRelay(int portA, int portB, int dropPerMille, uint32_t seed, int delayMs = 0);
    ~UdpLossRelay();
    UdpLossRelay(const UdpLossRelay&) = delete;
    UdpLossRelay& operator=(const UdpLossRelay&) = delete;

    // False when a relay socket could not be opened.
    bool isReady() const { return ready_; }
    // Where A sends (A's peer port) and where B sends.
    int portForA() const { return relayPortA_; }
    int portForB() const { return relayPortB_; }
    uint64_t getForwarded() const { return forwarded_.load(); }
    uint64_t getDropped() const { return dropped_.load(); }
    // Changes the share dropped from now on (0 .. 1000 per mille).
    void setDropPerMille(int dropPerMille) { dropPerMille_.store(dropPerMille); }
    // Drops from now on every datagram (true) or none beyond the share (false).
    void setBlackHole(bool on) { blackHole_.store(on); }
    // On: an RTP datagram's fate depends on the seed, its SSRC and its
    // sequence number only, so that every copy of a packet (a resend) shares
    // the first one's fate and a lost packet stays lost however often it is
    // resent. Other datagrams still take the seeded counter's turn.
    void setSameFateForCopies(bool on) { sameFateForCopies_.store(on); }
    // From now on each datagram is also held back by a delay of the seeded
    // pattern, minMs .. maxMs (0 .. 0 ends it; the fixed delay still adds).
    // The pattern has a counter of its own: the drops stay as they were.
    void setJitter(int minMs, int maxMs);
    // Where a capture sees the datagrams.
    enum class CapturePoint {
        // Every datagram the relay sends on, in both directions, as it
        // leaves (relay port to peer port).
        DEPARTURES,
        // What B's own interface would see: every datagram B sent as it
        // reached the relay's socket (B to the relay; the kernel's receive
        // time), whatever its fate, and those sent on to B as they leave
        // (the relay to B).
        PEER_B,
    };
    // From now on the datagrams are written into the capture, stamped with
    // the microseconds since the relay's time origin; null stops. The
    // relay's thread writes: close the capture only after stop(). Relays
    // that share one capture must share its time origin (and they write
    // from their threads: the writer takes each datagram under its lock).
    void setCapture(PcapWriter* capture, CapturePoint point = CapturePoint::DEPARTURES) {
        capturePoint_.store(point);
        capture_.store(capture);
    }
    // The time origin of the capture's stamps, on the monotonic clock in
    // microseconds (CLOCK_MONOTONIC): the relay's making unless set. Set it
    // before a capture starts.
    void setTimeOrigin(int64_t monotonicUs) { originUs_.store(monotonicUs); }
    // The monotonic clock the stamps count on, in microseconds.
    static int64_t monotonicMicroseconds();
    void stop();

private:
    struct Held {
        std::vector<unsigned char> bytes;
        int toFd;
        int toPort;
        int64_t dueUs;
    };

    void run();
    bool shouldDrop(const unsigned char* data, size_t length);
    void receive(int fromFd, int toFd, int toPort);
    int nextJitterMs();
    void flushDue(int64_t nowUs);
    void forward(int toFd, const unsigned char* data, size_t length, int toPort);
    void capture(int64_t atUs, int fromPort, int toPort, const unsigned char* data, size_t length);

    int peerPortA_;
    int peerPortB_;
    std::atomic<int> dropPerMille_;
    const uint32_t seed_;
    uint32_t state_;
    int delayMs_;
    int fdA_ = -1;  // faces A
    int fdB_ = -1;  // faces B
    int relayPortA_ = 0;
    int relayPortB_ = 0;
    bool ready_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> blackHole_{false};
    std::atomic<bool> sameFateForCopies_{false};
    std::atomic<uint64_t> forwarded_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<PcapWriter*> capture_{nullptr};
    std::atomic<CapturePoint> capturePoint_{CapturePoint::DEPARTURES};
    std::atomic<int64_t> originUs_;
    std::mutex jitterMutex_;
    int jitterMinMs_ = 0;   // jitterMutex_
    int jitterMaxMs_ = 0;   // jitterMutex_
    uint32_t jitterState_;  // the relay's thread
    // Per direction (towards B, towards A), in the order they leave.
    std::deque<Held> held_[2];
    std::thread thread_;
};
