#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "base/thread/UniMutex.h"
#include "rtp/packet/RtpHeader.h"

// RTP that reaches a session which requires protection before its receiving
// key is installed. An offerer must take media as soon as its offer is out,
// but it learns the far side's key only from the answer, and the far side
// may send before the answer is applied here. Such packets wait here, in
// arrival order, until the key comes; then they go through the normal intake
// (and are authenticated there). The hold is small and short: at most
// capacity() packets, none older than kMaxAgeMs; the oldest go first.
//
// The mutex serialises the readers with the release: while packets are
// held, every intake takes it, so a packet that arrives after the key never
// overtakes one held before it.
class RtpEarlyHold {
public:
    static constexpr int kMaxPackets = 64;
    static constexpr uint32_t kMaxAgeMs = 1000;

    // At most kMaxPackets, and no more than the receive queues may take at
    // once (a small audio pool), so that the release fits in whole.
    explicit RtpEarlyHold(int receiveLimit)
        : capacity_(receiveLimit < kMaxPackets ? receiveLimit : kMaxPackets) {}
    int capacity() const { return capacity_; }

    struct Packet {
        RtpHeader header;
        uint32_t arrivalMs = 0;
        std::vector<unsigned char> bytes;
    };

    // Packets held now; a hint for the intake's fast path (0: nothing to
    // release, no lock needed).
    int count() const { return count_.load(std::memory_order_acquire); }
    UniMutex& mutex() { return mutex_; }

    // Under mutex(): keeps a copy; first gives up (dropped(packet) for each,
    // to be counted by the caller) what aged out and, when full, the oldest.
    template <typename Dropped>
    void add(const RtpHeader& header, const unsigned char* data, int length, uint32_t nowMs,
             Dropped&& dropped) {
        ageOut(nowMs, dropped);
        if (static_cast<int>(packets_.size()) >= capacity_) {
            dropped(packets_.front());
            packets_.pop_front();
        }
        Packet packet;
        packet.header = header;
        packet.arrivalMs = nowMs;
        packet.bytes.assign(data, data + length);
        packets_.push_back(std::move(packet));
        count_.store(static_cast<int>(packets_.size()), std::memory_order_release);
    }

    // Under mutex(): gives up (dropped(packet) for each) the packets older
    // than kMaxAgeMs at nowMs.
    template <typename Dropped>
    void ageOut(uint32_t nowMs, Dropped&& dropped) {
        while (!packets_.empty() && nowMs - packets_.front().arrivalMs > kMaxAgeMs) {
            dropped(packets_.front());
            packets_.pop_front();
        }
        count_.store(static_cast<int>(packets_.size()), std::memory_order_release);
    }

    // Under mutex(): each(packet) for everything held, oldest first; the hold
    // is empty after. The count falls to 0 only once every packet was
    // handed on, so that an arrival that finds the hold empty and passes it
    // without the lock cannot overtake one still being handed on.
    template <typename Each>
    void drain(Each&& each) {
        std::deque<Packet> taken;
        taken.swap(packets_);
        for (const Packet& packet : taken) each(packet);
        count_.store(static_cast<int>(packets_.size()), std::memory_order_release);
    }

private:
    const int capacity_;
    UniMutex mutex_;
    std::deque<Packet> packets_;
    std::atomic<int> count_{0};
};
