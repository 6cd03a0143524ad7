#pragma once

#include "sip/message/SIPMessage.h"

// A SIP request: method, Request-URI, routing and retry flags.
class SIPRequest : public SIPMessage {
public:
    SIPRequest(SIPMessageOwner* owner, int methodBit, const URI& requestUri);

    int getMethod() override { return code_; }
    UniStr getMethodName() override { return methodName_; }
    // A method and To, From, CSeq, Call-ID, Max-Forwards and Via.
    bool isComplete() override;
    UniStr toString(bool compact) override;
    SIPMessage* clone() override;
    void getSummary(UniStrBuf& out) override;
    // Method bit and Request-URI from "<method> <uri> SIP/2.0"; true with at
    // least three tokens. The method name set at construction is kept.
    bool parseStartLine(const UniStrAbstract& line) override;
    void copyTo(SIPMessage* other) override;

    virtual URI getRequestURI() const { return requestUri_; }
    virtual void setRequestURI(const URI& uri) { requestUri_ = uri; }
    // Adds the mandatory fields that are missing (From, CSeq, Call-ID,
    // Max-Forwards, Via) from the owner's settings; false without To, without
    // an owner, or when a field cannot be added.
    virtual bool completeHeaders();
    virtual bool isLooseRouting() const { return looseRouting_; }
    virtual void setLooseRouting(bool on) { looseRouting_ = on; }

    // The request line and header; a body is replaced by "[ n bytes omitted]".
    UniStr toStringWithoutBody(bool compact);
    // An INVITE whose To field has a tag.
    bool isReInvite();
    bool isAuthenticationRetry() const { return authenticationRetry_; }
    void setAuthenticationRetry(bool on) { authenticationRetry_ = on; }
    const URI& requestUriRef() const { return requestUri_; }
    // False when the received Request-URI has a scheme other than sip, sips
    // or tel (the URI itself reads any text as a "sip" URI).
    bool hasServedScheme() const { return servedScheme_; }

protected:
    ~SIPRequest() override = default;

    // The single-value fields each present at most once (Content-Length
    // counted as received, before the body replaces it), then the agreement
    // of the CSeq method with the request's; a disagreement is the request's
    // fault (getFaultStatus), not a parse error.
    void checkReceivedHead() override;

    void appendRequestLine(UniStrBuf& text);

    UniStr methodName_;
    URI requestUri_;
    bool servedScheme_ = true;
    bool looseRouting_ = true;
    bool authenticationRetry_ = false;
};
