#pragma once

#include <cstdint>
#include <mutex>

// Which RTP source (SSRC) the session takes as the peer's stream, decided at
// the intake, before a packet costs a pool chunk or reaches the sequence
// tracking.
//
// - The first source heard is taken at once: the negotiated peer normally
//   speaks first, and its first packet is not held back.
// - Any other source must prove itself a stream first: kMinSequential
//   packets in sequence (RFC 3550 appendix A.1, MIN_SEQUENTIAL). Its packets
//   are refused while it does.
// - A proven source replaces the current stream only once that stream has
//   been quiet for kQuietMs (as long as the longest gap the receive path
//   waits for): a stream that is still arriving keeps its place against
//   every other source (RFC 3550 section 8.2 keeps the source first heard),
//   so a stray sender or a flood of forged SSRCs never displaces it.
//
// The current stream counts as arriving only through packets that continue
// it: within kMaxMisorder of its highest sequence number, or the second of
// two consecutive numbers after a jump (appendix A.1's bad_seq). Forged
// packets that borrow its SSRC with random numbers are still handed on (the
// sequence tracking judges them) but do not keep a stopped stream alive.
//
// Threads: any; every call takes the object's own mutex (uncontended: the
// RTP reader thread is the only caller in practice).
class RtpSourceValidation {
public:
    static constexpr int kMinSequential = 2;
    static constexpr uint32_t kQuietMs = 200;
    static constexpr int kMaxMisorder = 500;

    enum class Verdict {
        STREAM,      // a packet of the current stream
        NEW_STREAM,  // the first source, or a proven one taking over: its packet starts it
        REFUSED      // another source, not (yet) taken
    };
    static const char* verdictName(Verdict verdict);

    Verdict check(uint32_t ssrc, uint16_t sequenceNumber, uint32_t nowMs);

    // The current stream's SSRC; false while none is taken.
    bool currentStream(uint32_t* ssrc) const;

private:
    // Under the mutex.
    void takeStream(uint32_t ssrc, uint16_t sequenceNumber, uint32_t nowMs);
    void noteStreamPacket(uint16_t sequenceNumber, uint32_t nowMs);
    bool proveCandidate(uint32_t ssrc, uint16_t sequenceNumber);

    mutable std::mutex mutex_;
    bool haveStream_ = false;
    uint32_t streamSsrc_ = 0;
    uint16_t streamHighest_ = 0;
    uint32_t streamLastMs_ = 0;
    // The number after a jump of the stream: the next packet confirms it.
    bool jumpPending_ = false;
    uint16_t jumpNext_ = 0;

    bool haveCandidate_ = false;
    uint32_t candidateSsrc_ = 0;
    uint16_t candidateNext_ = 0;
    int candidateRun_ = 0;
};
