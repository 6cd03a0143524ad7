#include "sip/transaction/SIPDialogID.h"

SIPDialogID::SIPDialogID(const UniStr& callId, const UniStr& remoteTag, const UniStr& localTag)
    : callId_(callId), remoteTag_(remoteTag), localTag_(localTag) {}

bool SIPDialogID::equals(const SIPDialogID& other) const {
    // Exact, case-sensitive text (RFC 3261 section 12.1 compares tags and
    // Call-IDs as opaque tokens).
    return callId_.view() == other.callId_.view() && remoteTag_.view() == other.remoteTag_.view() &&
           localTag_.view() == other.localTag_.view();
}
