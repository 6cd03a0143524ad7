// RTP that comes before the receiving key. An offerer must take media once
// its offer is out, while the far side's key arrives with the answer and the
// far side may start sending before the answer is applied here: the first
// packets (a video call's first key picture) would otherwise be lost. They
// wait in a small hold and go through the normal intake, authenticated
// there, the moment the key is installed; what waits too long, what does not
// fit and what is left when the session closes is counted as unprotected
// media dropped.

#include <mutex>

#include "base/logging/UniLogger.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/detail/RtpEarlyHold.h"
#include "rtp/session/detail/RtpSessionQueues.h"
#include "rtp/shared/RtpSessionLogLimits.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"

using rtp_session_detail::kLogEvery;
using rtp_session_detail::logNow;

int RtpSession::getEarlyHeldCount() const {
    return earlyHold_->count();
}

int RtpSession::getEarlyHoldCapacity() const {
    return earlyHold_->capacity();
}

bool RtpSession::isAwaitingReceiveKey() const {
    return isSrtpOnRx() && srtp_->decryptSuite() == 0;
}

void RtpSession::noteUnsecureDrop(uint16_t sequenceNumber) {
    const int count = ++stats_->rxSrtpDroppedUnsecureCount;
    if (logNow(count, kLogEvery) && logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
        logger_->error(
            "%s: Dropping unencrypted RTP packet (SN=%hu). Total failures = %d. "
            "Will log again after 100 failures.",
            describe().c_str(), sequenceNumber, count);
    }
}

RtpSession::Intake RtpSession::holdEarly(const RtpHeader& header, const unsigned char* data,
                                         int length, uint32_t now) {
    // A closed session takes nothing more in.
    if (closed_.load() != 0) {
        noteUnsecureDrop(header.sequenceNumber);
        return Intake::UNSECURE;
    }
    earlyHold_->add(header, data, length, now, [this](const RtpEarlyHold::Packet& given) {
        noteUnsecureDrop(given.header.sequenceNumber);
    });
    return Intake::HELD;
}

void RtpSession::releaseEarlyHoldLocked(uint32_t now) {
    RtpEarlyHold& hold = *earlyHold_;
    if (hold.count() == 0) return;
    // Only a key releases them; protection switched off gives them up, as
    // they were never checked.
    const bool keyed = srtp_->decryptSuite() != 0;
    hold.drain([&](const RtpEarlyHold::Packet& packet) {
        if (!keyed || now - packet.arrivalMs > RtpEarlyHold::kMaxAgeMs) {
            noteUnsecureDrop(packet.header.sequenceNumber);
            return;
        }
        // Their arrival stays what it was: jitter and reports see the
        // network's timing, not the wait for the key.
        intakeRtp(packet.header, packet.bytes.data(), static_cast<int>(packet.bytes.size()),
                  packet.arrivalMs);
    });
}

void RtpSession::serviceEarlyHold(uint32_t now) {
    RtpEarlyHold& hold = *earlyHold_;
    if (hold.count() == 0) return;
    std::lock_guard<UniMutex> guard(hold.mutex());
    if (isAwaitingReceiveKey()) {
        hold.ageOut(now, [this](const RtpEarlyHold::Packet& given) {
            noteUnsecureDrop(given.header.sequenceNumber);
        });
        return;
    }
    releaseEarlyHoldLocked(now);
}

void RtpSession::dropEarlyHoldOnClose() {
    RtpEarlyHold& hold = *earlyHold_;
    std::lock_guard<UniMutex> guard(hold.mutex());
    hold.drain([this](const RtpEarlyHold::Packet& packet) {
        noteUnsecureDrop(packet.header.sequenceNumber);
    });
}
