#include "sip/message/SIPResponse.h"

#include "base/text/UniStrBuf.h"
#include "sip/header/SIPHeader.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SipText.h"

namespace {

struct Phrase {
    int code;
    const char* text;
};

constexpr Phrase kPhrases[] = {
    {100, "TRYING"},
    {180, "RINGING"},
    {181, "FORWARDING"},
    {182, "QUEUED"},
    {183, "SESSION PROGRESS"},
    {200, "OK"},
    {202, "ACCEPTED"},
    {300, "MULTIPLE CHOICES"},
    {301, "MOVED PERMANENTLY"},
    {302, "MOVED TEMPORARILY"},
    {305, "USE PROXY"},
    {380, "ALTERNATIVE SERVICE"},
    {400, "BAD REQUEST"},
    {401, "UNAUTHORIZED"},
    {402, "PAYMENT REQUIRED"},
    {403, "FORBIDDEN"},
    {404, "NOT FOUND"},
    {405, "METHOD NOT ALLOWED"},
    {406, "NOT ACCEPTABLE"},
    {407, "PROXY AUTHENTICATION REQUIRED"},
    {408, "REQUEST TIMEOUT"},
    {410, "GONE"},
    {412, "CONDITIONAL REQUEST FAILED"},
    {413, "REQUEST ENTITY TOO LARGE"},
    {414, "REQUEST URI TOO LONG"},
    {415, "UNSUPPORTED MEDIA TYPE"},
    {416, "UNSUPPORTED URI SCHEME"},
    {417, "UNKNOWN RESOURCE-PRIORITY"},
    {420, "BAD EXTENSION"},
    {421, "EXTENSION REQUIRED"},
    {422, "SESSION INTERVAL TOO SMALL"},
    {423, "INTERVAL TOO BRIEF"},
    {428, "USE IDENTITY HEADERS"},
    {429, "PROVIDE REFERRER IDENTITY"},
    {430, "FLOW FAILED"},
    {436, "BAD IDENTITY-INFO"},
    {437, "UNSUPPORTED CERTIFICATE"},
    {438, "INVALID IDENTITY HEADER"},
    {480, "TEMPORARILY UNAVAILABLE"},
    {481, "CALL OR TRANSACTION DOES NOT EXIST"},
    {482, "LOOP DETECTED"},
    {483, "TOO MANY HOPS"},
    {484, "ADDRESS INCOMPLETE"},
    {485, "AMBIGUOUS"},
    {486, "BUSY HERE"},
    {487, "REQUEST TERMINATED"},
    {488, "NOT ACCEPTABLE HERE"},
    {489, "BAD EVENT"},
    {491, "REQUEST PENDING"},
    {493, "UNDECIPHERABLE"},
    {494, "SECURITY AGREEMENT REQUIRED"},
    {500, "SERVER INTERNAL ERROR"},
    {501, "NOT IMPLEMENTED"},
    {502, "BAD GATEWAY"},
    {503, "SERVICE UNAVAILABLE"},
    {504, "SERVER TIMEOUT"},
    {505, "VERSION NOT SUPPORTED"},
    {513, "MESSAGE TOO LARGE"},
    {580, "PRECONDITION FAILURE"},
    {600, "BUSY EVERYWHERE"},
    {603, "DECLINE"},
    {604, "DOES NOT EXIST ANYWHERE"},
    {606, "NOT ACCEPTABLE GLOBAL"},
};

}  // namespace

SIPResponse::SIPResponse(SIPMessageOwner* owner, int statusCode)
    : SIPMessage(KIND_RESPONSE, owner, statusCode) {}

const char* SIPResponse::reasonPhraseFor(int code) {
    for (const Phrase& phrase : kPhrases) {
        if (phrase.code == code) return phrase.text;
    }
    return "?";
}

UniStr SIPResponse::getReasonPhrase() const {
    return reasonPhrase_.isEmpty() ? UniStr(reasonPhraseFor(code_)) : reasonPhrase_;
}

int SIPResponse::getMethod() {
    UniHeaderField* field = header_->getFieldByType(SIPHeaderField::KIND_CSEQ, 0);
    int method = 0;
    if (auto* cseq = dynamic_cast<SIPHeaderField_CSeq*>(field)) method = cseq->getMethod();
    if (field) field->release();
    return method;
}

UniStr SIPResponse::toString(bool compact) {
    UniStrBuf text(1024);
    text.append("SIP/2.0 ", 8);
    text.append(code_);
    text.append(' ');
    text.append(getReasonPhrase());
    text.append("\r\n", 2);
    appendHeaderAndBody(text, compact);
    return UniStr(text);
}

SIPMessage* SIPResponse::clone() {
    SIPResponse* copy = new SIPResponse(owner_, code_);
    copyTo(copy);
    return copy;
}

void SIPResponse::getSummary(UniStrBuf& out) {
    out.append("RES|");
    UniStr method = getMethodName();
    method += '_';
    method += code_;
    appendSummary(out, method);
}

bool SIPResponse::parseStartLine(const UniStrAbstract& line) {
    sip_text::Pieces pieces(line.view(), " ");
    std::string_view version;
    std::string_view code;
    const bool hasVersion = pieces.next(version);
    const bool hasCode = hasVersion && pieces.next(code);
    code_ = hasCode ? sip_text::readInt(code) : 0;
    UniStrBuf phrase;
    std::string_view word;
    bool hasPhrase = false;
    while (hasCode && pieces.next(word)) {
        if (hasPhrase) phrase.append(' ');
        phrase.append(word.data(), static_cast<int>(word.size()));
        hasPhrase = true;
    }
    reasonPhrase_ = phrase;
    return hasPhrase;
}

void SIPResponse::copyTo(SIPMessage* other) {
    if (auto* response = dynamic_cast<SIPResponse*>(other)) {
        response->code_ = code_;
        response->reasonPhrase_ = reasonPhrase_;
    }
    SIPMessage::copyTo(other);
}
