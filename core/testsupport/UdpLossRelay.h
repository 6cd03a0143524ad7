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
// datagram back by a fixed delay, so that round trips can be measured.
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
    // From now on every datagram the relay sends on is written into the
    // capture as it leaves (relay port to peer port, microseconds since the
    // relay was made); null stops. The relay's thread writes: close the
    // capture only after stop().
    void setCapture(PcapWriter* capture) { capture_.store(capture); }
    void stop();

private:
    struct Held {
        std::vector<unsigned char> bytes;
        int toFd;
        int toPort;
        int64_t dueMs;
    };

    void run();
    bool shouldDrop(const unsigned char* data, size_t length);
    void receive(int fromFd, int toFd, int toPort);
    void flushDue(int64_t nowMs);
    void forward(int toFd, const unsigned char* data, size_t length, int toPort);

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
    const int64_t startUs_;
    std::deque<Held> held_;
    std::thread thread_;
};
