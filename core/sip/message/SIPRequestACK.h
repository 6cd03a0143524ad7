#pragma once

#include "sip/header/SIPMethods.h"
#include "sip/message/SIPRequest.h"

// An ACK, with the method of the request it acknowledges (INVITE in practice).
class SIPRequestACK : public SIPRequest {
public:
    SIPRequestACK(SIPMessageOwner* owner, const URI& requestUri, int ackedMethod);

    SIPMessage* clone() override;
    void copyTo(SIPMessage* other) override;

    virtual int getAckedMethod() const { return ackedMethod_; }

protected:
    ~SIPRequestACK() override = default;

private:
    int ackedMethod_;
};
