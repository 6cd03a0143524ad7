#include "rtp/session/detail/RtpSourceValidation.h"

namespace {

// Sequence-number distance, modulo 2^16, as a signed step.
int16_t sequenceStep(uint16_t from, uint16_t to) {
    return static_cast<int16_t>(static_cast<uint16_t>(to - from));
}

}  // namespace

const char* RtpSourceValidation::verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::STREAM:
            return "STREAM";
        case Verdict::NEW_STREAM:
            return "NEW_STREAM";
        case Verdict::REFUSED:
            return "REFUSED";
    }
    return "VERDICT_?";
}

RtpSourceValidation::Verdict RtpSourceValidation::check(uint32_t ssrc, uint16_t sequenceNumber,
                                                        uint32_t nowMs) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!haveStream_) {
        takeStream(ssrc, sequenceNumber, nowMs);
        return Verdict::NEW_STREAM;
    }
    if (ssrc == streamSsrc_) {
        noteStreamPacket(sequenceNumber, nowMs);
        return Verdict::STREAM;
    }
    const bool proven = proveCandidate(ssrc, sequenceNumber);
    if (!proven || nowMs - streamLastMs_ < kQuietMs) return Verdict::REFUSED;
    takeStream(ssrc, sequenceNumber, nowMs);
    return Verdict::NEW_STREAM;
}

bool RtpSourceValidation::currentStream(uint32_t* ssrc) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (haveStream_ && ssrc != nullptr) *ssrc = streamSsrc_;
    return haveStream_;
}

void RtpSourceValidation::takeStream(uint32_t ssrc, uint16_t sequenceNumber, uint32_t nowMs) {
    haveStream_ = true;
    streamSsrc_ = ssrc;
    streamHighest_ = sequenceNumber;
    streamLastMs_ = nowMs;
    jumpPending_ = false;
    haveCandidate_ = false;
    candidateRun_ = 0;
}

void RtpSourceValidation::noteStreamPacket(uint16_t sequenceNumber, uint32_t nowMs) {
    const int step = sequenceStep(streamHighest_, sequenceNumber);
    const bool continues = step > -kMaxMisorder && step < kMaxMisorder;
    const bool confirmsJump = jumpPending_ && sequenceNumber == jumpNext_;
    if (!continues && !confirmsJump) {
        // Perhaps the sender jumped; its next packet will tell.
        jumpPending_ = true;
        jumpNext_ = static_cast<uint16_t>(sequenceNumber + 1);
        return;
    }
    jumpPending_ = false;
    if (step > 0 || confirmsJump) streamHighest_ = sequenceNumber;
    streamLastMs_ = nowMs;
}

// RFC 3550 appendix A.1's probation, for one candidate at a time: a packet
// that continues the candidate counts, any other packet of another source
// starts a new candidate. True once kMinSequential packets ran in sequence.
bool RtpSourceValidation::proveCandidate(uint32_t ssrc, uint16_t sequenceNumber) {
    if (haveCandidate_ && ssrc == candidateSsrc_ && sequenceNumber == candidateNext_) {
        ++candidateRun_;
    } else {
        haveCandidate_ = true;
        candidateSsrc_ = ssrc;
        candidateRun_ = 1;
    }
    candidateNext_ = static_cast<uint16_t>(sequenceNumber + 1);
    return candidateRun_ >= kMinSequential;
}
