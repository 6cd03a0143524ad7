#include "sip/message/SIPRequestACK.h"

SIPRequestACK::SIPRequestACK(SIPMessageOwner* owner, const URI& requestUri, int ackedMethod)
    : SIPRequest(owner, sip_method::ACK, requestUri), ackedMethod_(ackedMethod) {}

SIPMessage* SIPRequestACK::clone() {
    SIPRequestACK* copy = new SIPRequestACK(owner_, requestUri_, ackedMethod_);
    copyTo(copy);
    return copy;
}

void SIPRequestACK::copyTo(SIPMessage* other) {
    if (auto* ack = dynamic_cast<SIPRequestACK*>(other)) ack->ackedMethod_ = ackedMethod_;
    SIPRequest::copyTo(other);
}
