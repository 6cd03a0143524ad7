#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "rtp/packet/PacketRtp.h"

// The audio receive path's ordering stage: the session hands packets on as
// they arrive (so that one overtaken on the network is not dropped as late
// after the session's 20 ms gap wait), and this stage gives them to the
// decoders in sequence order, since every decoder but G.711 carries state
// from one frame to the next. A packet that runs ahead of a gap is held until
// the gap fills or the wait runs out; then the stage gives up the missing
// packets (the decoders conceal them as lost) and goes on.
//
// The wait follows what the stream shows: the longest a packet that filled a
// gap (or came too late for it) arrived after the first packet past it, over
// the last few seconds, plus a margin; never under kMinWaitMs, never over
// kMaxWaitMs, which stays well inside the line buffers' 140 ms floor. While
// the owner knows how long the line it feeds can play on (setLineDecides),
// the wait is twice the peak plus the margin (the peak decays, and the next
// packet may come later than any seen), from kMinLineWaitMs (the first
// packets overtaken come before any lateness is known) up to kLineWaitMs,
// since the owner gives the gaps up anyway once the line is about to run dry
// (giveUpGaps): a packet waited for costs nothing while the line still plays
// what came before it, and a normal jitter of 60 ms deviation brings packets
// some 300 ms after the ones that overtook them. A lost packet, on a path
// that does not reorder, is still given up after the short wait. A packet
// behind the point handed on is late: dropped and counted. A new SSRC, or a
// number far off, starts the stream again.
//
// While the owner does not decide, the stage's own wait is judged at each
// arrival by the arrival before it, and not at all within a burst (arrivals
// kBurstMs apart or closer): a receiver starved for a while reads what
// queued meanwhile in one burst, each stamped as read, and the packet the
// first of them finds missing is often the next in the queue. Judged at the
// burst's own time, the wait had run out for it (a packet given up on a
// loaded two-core machine per call, the line playing a concealed frame).
//
// Threads: one (the session's delivery thread); the owner serialises.
class MediumAudioReorder {
public:
    static constexpr int kMinWaitMs = 20;
    static constexpr int kMaxWaitMs = 100;
    static constexpr int kMarginMs = 10;
    // The shortest and longest wait while the line decides (see above).
    static constexpr int kMinLineWaitMs = 40;
    static constexpr int kLineWaitMs = 1000;
    // The peak lateness halves every kPeakHalfLifeMs.
    static constexpr uint32_t kPeakHalfLifeMs = 4000;
    // Packets held at most (1.28 s of 20 ms packets); a packet further ahead
    // than this gives up the gaps before it.
    static constexpr int kMaxHeld = 64;
    static constexpr int kMaxPacketBytes = 1500;
    // Numbers further behind than this start a new stream rather than count
    // as late.
    static constexpr int kMaxBehind = 100;
    // Arrivals closer than this to the one before came in one burst.
    static constexpr int kBurstMs = 2;

    // One packet (its header decoded already) and its arrival, in the order
    // they are handed on.
    using Deliver = std::function<void(PacketRtp& packet, uint32_t arrivalMs)>;

    // A packet of the stream arrived (copied when held); the packets due go
    // to deliver, in sequence order, before this returns. nowMs is on the
    // clock of the arrival times.
    void offer(PacketRtp& packet, uint32_t arrivalMs, uint32_t nowMs, const Deliver& deliver);
    // Gives up waiting for what is missing when the wait ran out by nowMs.
    void releaseDue(uint32_t nowMs, const Deliver& deliver);
    // Gives up every gap at once and hands on all that is held, in order:
    // the line's buffer is about to run dry, and a concealed gap followed by
    // the packets behind it beats silence while they wait.
    void giveUpGaps(const Deliver& deliver);
    // Forgets the stream and what it holds (hold, a new session).
    void reset();
    // True: the owner gives gaps up once its line is about to run dry, and
    // the learnt wait may grow beyond kMaxWaitMs.
    void setLineDecides(bool on) { lineDecides_ = on; }
    // The wait is at least this (0: none; within each mode's bounds): the
    // spread of the stream's transit, which bounds how much later than the
    // first packet past a gap the missing one may come (the lateness this
    // stage learns is only of packets that filled a gap in time, and halves
    // as it ages; under a wide jitter it gave up packets that came later,
    // while the line still held a quarter of a second).
    void setLeastWaitMs(int ms) { leastWaitMs_ = ms; }
    bool lineDecides() const { return lineDecides_; }

    int waitMs() const;
    int held() const { return heldCount_; }
    // Packets that came after the point they belonged at had been passed.
    int lateCount() const { return late_; }
    // Packets that arrived out of order and were still handed on in place.
    int reorderedCount() const { return reordered_; }
    // Numbers given up as missing.
    int givenUpCount() const { return givenUp_; }

private:
    struct Slot {
        bool used = false;
        uint16_t sequence = 0;
        uint32_t arrivalMs = 0;
        int length = 0;
        RtpHeader header;
        std::vector<unsigned char> bytes;
    };

    Slot& slotOf(uint16_t sequence) { return slots_[sequence % kMaxHeld]; }
    // False when the packet cannot be kept (too long); it is then late.
    bool hold(const PacketRtp& packet, uint32_t arrivalMs);
    void handOn(Slot& slot, const Deliver& deliver);
    // Takes the numbers before the first held packet as lost and hands on
    // from there while packets follow each other.
    void giveUpFirstGap(const Deliver& deliver);
    // Hands on the held packets from next_ on while they follow each other.
    void drain(const Deliver& deliver);
    // Hands on everything held in order and forgets the stream.
    void flush(const Deliver& deliver);
    void noteLateness(uint32_t lateMs, uint32_t nowMs);
    uint32_t oldestHeldArrival() const;
    uint16_t firstHeld() const;

    bool started_ = false;
    bool lineDecides_ = false;
    int leastWaitMs_ = 0;
    // The last arrival's time, which the next judges the wait by.
    bool haveArrival_ = false;
    uint32_t lastArrivalMs_ = 0;
    uint32_t ssrc_ = 0;
    uint16_t next_ = 0;  // the number handed on next
    Slot slots_[kMaxHeld];
    int heldCount_ = 0;
    uint32_t peakLateMs_ = 0;
    uint32_t peakAtMs_ = 0;
    // The last gap given up: its numbers and when the first packet past it
    // arrived, to learn how late its packets come after all.
    uint16_t gapFirst_ = 0;
    int gapCount_ = 0;
    uint32_t gapPassedMs_ = 0;
    int late_ = 0;
    int reordered_ = 0;
    int givenUp_ = 0;
};
