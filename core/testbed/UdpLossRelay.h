#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "testbed/NetworkModel.h"

class PcapWriter;

// The network emulator of the tests and tools: a UDP relay between two
// peers, A and B, on their host (127.0.0.1 unless given): what A sends to
// portForA() leaves portForB() towards B's port, and what B sends to
// portForB() leaves portForA() towards A's port, so each peer sees the relay
// as its only partner, and one port of the relay as the source of all it
// receives through it.
//
// Each direction has a network of its own (setNetwork, NetworkModel.h):
// a delay drawn uniform or normal, random loss or bursts of loss
// (Gilbert-Elliott), or a trace replayed packet by packet, all seeded: a run
// with the same seed and the same packets meets the same fates. Packets held
// back independently overtake each other, as on a real path, unless the
// settings keep the order.
//
// Older controls stay, and apply to both directions before the network's
// settings: a share of the datagrams dropped (per mille, the same ones on
// every run: a seeded counter decides), a fixed delay (round trips), and
// setJitter's seeded delay during which the order is kept: a datagram never
// overtakes an earlier one, it waits behind it when that one was held back
// longer (tests that compare arrival jitter with tshark's rely on it).
//
// Memory: at most maxHeld datagrams wait per direction (kDefaultMaxHeld);
// one more is dropped and counted by getOverflowed(), not getDropped().
//
// Threads: one thread of the relay's own moves the datagrams; every setter
// and getter may be called from any thread. stop() (and the destructor)
// wake that thread and join it, at once, dropping what is still held.
class UdpLossRelay {
public:
    static constexpr size_t kDefaultMaxHeld = 4096;

    // Where a peer is: a numeric IPv4 or IPv6 address and its UDP port.
    struct Endpoint {
        std::string host = "127.0.0.1";
        int port = 0;
    };
    enum class Direction { A_TO_B, B_TO_A, BOTH };

    // dropPerMille: 0 .. 1000 of the datagrams in either direction are lost.
    UdpLossRelay(int portA, int portB, int dropPerMille, uint32_t seed, int delayMs = 0);
    // Peers on hosts of their own (both of one address family); the relay's
    // socket facing each peer is bound on that peer's host.
    UdpLossRelay(const Endpoint& a, const Endpoint& b, uint32_t seed);
    ~UdpLossRelay();
    UdpLossRelay(const UdpLossRelay&) = delete;
    UdpLossRelay& operator=(const UdpLossRelay&) = delete;

    // False when a relay socket could not be opened.
    bool isReady() const { return ready_; }
    // Where A sends (A's peer port) and where B sends.
    int portForA() const { return relayPortA_; }
    int portForB() const { return relayPortB_; }
    uint64_t getForwarded() const { return forwarded_.load(); }
    // Datagrams lost on purpose: the share, the black hole, the network's
    // losses.
    uint64_t getDropped() const { return dropped_.load(); }
    // Datagrams dropped because maxHeld were already waiting.
    uint64_t getOverflowed() const { return overflowed_.load(); }
    // Datagrams waiting now, both directions.
    size_t getHeld() const { return heldCount_.load(); }

    // The network of one direction or both from the next datagram on.
    void setNetwork(const netem::NetworkSettings& settings, Direction direction = Direction::BOTH);
    // At most this many datagrams wait per direction (at least 1).
    void setMaxHeld(size_t maxHeld) { maxHeld_.store(maxHeld > 0 ? maxHeld : 1); }
    // B is found at another port from now on (its session moved).
    void setPeerPortB(int port) { peerPortB_.store(port); }
    int peerPortB() const { return peerPortB_.load(); }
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
    // The seed of a direction's network model (A_TO_B or B_TO_A), so that a
    // test can draw the fates the relay draws.
    static uint64_t networkSeed(uint32_t seed, Direction direction);
    // Stops the relay's thread (idempotent; from any thread).
    void stop();

private:
    struct Held {
        std::vector<unsigned char> bytes;
        int64_t dueUs;
        uint64_t order;  // arrival order: ties leave as they came
    };
    struct LaterFirst {
        bool operator()(const Held& a, const Held& b) const {
            return a.dueUs != b.dueUs ? a.dueUs > b.dueUs : a.order > b.order;
        }
    };
    // One direction's network and the datagrams it holds (the relay's thread).
    struct Path {
        explicit Path(uint64_t seed) : model(seed) {}
        netem::NetworkModel model;
        std::priority_queue<Held, std::vector<Held>, LaterFirst> held;
        int64_t lastDueUs = 0;
        uint64_t arrivals = 0;
    };

    void open(const Endpoint& a, const Endpoint& b);
    void run();
    bool shouldDrop(const unsigned char* data, size_t length);
    void receive(bool fromB);
    int nextJitterMs();
    void takeSettings();
    void flushDue(int64_t nowUs);
    void forward(bool toB, const unsigned char* data, size_t length);
    void capture(int64_t atUs, int fromPort, int toPort, const unsigned char* data, size_t length);

    const int peerPortA_;
    std::atomic<int> peerPortB_;
    sockaddr_storage addressA_{};  // A's host and port
    sockaddr_storage addressB_{};  // B's host (the port is peerPortB_)
    socklen_t addressLength_ = 0;
    std::atomic<int> dropPerMille_;
    const uint32_t seed_;
    uint32_t state_;
    int delayMs_;
    int fdA_ = -1;  // faces A
    int fdB_ = -1;  // faces B
    int relayPortA_ = 0;
    int relayPortB_ = 0;
    bool ready_ = false;
    int wakeFd_ = -1;  // an eventfd: stop() wakes the thread
    std::atomic<bool> stopping_{false};
    std::mutex stopMutex_;
    std::atomic<bool> blackHole_{false};
    std::atomic<bool> sameFateForCopies_{false};
    std::atomic<uint64_t> forwarded_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> overflowed_{0};
    std::atomic<size_t> heldCount_{0};
    std::atomic<size_t> maxHeld_{kDefaultMaxHeld};
    std::atomic<PcapWriter*> capture_{nullptr};
    std::atomic<CapturePoint> capturePoint_{CapturePoint::DEPARTURES};
    std::atomic<int64_t> originUs_;
    std::mutex jitterMutex_;
    int jitterMinMs_ = 0;   // jitterMutex_
    int jitterMaxMs_ = 0;   // jitterMutex_
    uint32_t jitterState_;  // the relay's thread
    std::mutex settingsMutex_;
    netem::NetworkSettings pending_[2];  // settingsMutex_
    std::atomic<bool> settingsChanged_{false};
    // Per direction: towards B, towards A.
    Path paths_[2];
    std::thread thread_;
};
