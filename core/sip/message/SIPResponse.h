#pragma once

#include "sip/header/SIPStatusCodes.h"
#include "sip/message/SIPMessage.h"

// A SIP response: status code and reason phrase (the table phrase while the
// stored one is empty).
class SIPResponse : public SIPMessage {
public:
    SIPResponse(SIPMessageOwner* owner, int statusCode);

    int getMethod() override;
    bool isComplete() override { return true; }
    UniStr toString(bool compact) override;
    SIPMessage* clone() override;
    void getSummary(UniStrBuf& out) override;
    // Code and phrase from "SIP/2.0 <code> <phrase>"; true with at least
    // three tokens.
    bool parseStartLine(const UniStrAbstract& line) override;
    void copyTo(SIPMessage* other) override;

    virtual bool isFinal() const { return isFinalCode(code_); }
    virtual bool isProvisional() const { return isProvisionalCode(code_); }
    virtual bool isSuccess() const { return isSuccessCode(code_); }

    // Status classes of a status code.
    static constexpr bool isProvisionalCode(int code) { return sip_status::isProvisional(code); }
    static constexpr bool isFinalCode(int code) { return sip_status::isFinal(code); }
    static constexpr bool isSuccessCode(int code) { return sip_status::isSuccess(code); }
    virtual bool isRedirect() const { return sip_status::isRedirect(code_); }
    virtual bool isClientError() const { return sip_status::isClientError(code_); }
    virtual bool isServerError() const { return sip_status::isServerError(code_); }
    virtual bool isGlobalFailure() const { return sip_status::isGlobalFailure(code_); }

    int getStatusCode() const { return code_; }
    UniStr getReasonPhrase() const;
    void setReasonPhrase(const UniStrAbstract& phrase) { reasonPhrase_ = phrase; }
    // The upper-case phrase of a status code, "?" for a code without one.
    static const char* reasonPhraseFor(int code);

protected:
    ~SIPResponse() override = default;

private:
    UniStr reasonPhrase_;
};
