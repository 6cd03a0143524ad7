#include "sip/transaction/SIPDialogID.h"

#include <cstring>

namespace {

bool sameText(const UniStr& a, const UniStr& b) {
    return a.length() == b.length() &&
           std::memcmp(a.c_str(), b.c_str(), static_cast<size_t>(a.length())) == 0;
}

}  // namespace

SIPDialogID::SIPDialogID(const UniStr& callId, const UniStr& remoteTag, const UniStr& localTag)
    : callId_(callId), remoteTag_(remoteTag), localTag_(localTag) {}

bool SIPDialogID::equals(const SIPDialogID& other) const {
    return sameText(callId_, other.callId_) && sameText(remoteTag_, other.remoteTag_) &&
           sameText(localTag_, other.localTag_);
}
