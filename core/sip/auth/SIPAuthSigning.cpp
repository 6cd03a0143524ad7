// Signing the messages of a registration with an NTLM or Kerberos security
// context, taking the opaque of Authentication-Info into it, and the Digest
// credentials of an ACK.

#include "base/logging/UniLogger.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPRegistrationClient.h"
#include "sip/auth/SIPAuth.h"
#include "sip/auth/SIPAuthHost.h"
#include "sip/auth/SIPAuthParams.h"
#include "sip/auth/SIPSecurityContext.h"
#include "sip/auth/detail/SIPAuthText.h"

using namespace sip_auth_detail;

// --- signing and Authentication-Info -----------------------------------------------------

bool SIPAuth::signMessage(SIPMessage* message) {
    if (isStopping() || message == nullptr) return false;
    UniRef<SIPRegistrationClient> client =
        findRegClient(message->isRequest() ? message->getFromURI() : message->getToURI());
    SIPSecurityContext* context = client ? client->getSecurityContext() : nullptr;
    if (context == nullptr || !context->hasContext()) return false;
    const UniStr scheme = context->getScheme();
    const UniStr realm = context->getAuthRealm();
    const UniStr targetName = context->getAuthTargetName();
    // A retransmission, or a message that already carries its signature.
    if (hasAuthorizationFor(message, SIPHeaderField::KIND_AUTHORIZATION, scheme, realm, false)) {
        return false;
    }
    const UniStr token = context->getToken();
    if (token.isEmpty()) return false;  // the handshake has not given a session yet
    const UniStr crand = makeRandomHexString(kCrandDigits);
    const int cseq = message->getCSeqNumber();
    int sequence = 0;
    const UniStr signature = context->signAndAdvance(
        [&](int current) {
            return buildSignatureText(scheme, crand, current, realm, targetName, message, cseq);
        },
        &sequence);
    if (signature.isEmpty()) return false;
    UniStrBuf out;
    out.append(scheme);
    out.append(' ');
    appendQuoted(out, "qop", UniStr("auth"));
    out.append(", ");
    appendQuoted(out, "realm", realm);
    out.append(", ");
    appendQuoted(out, "targetname", targetName);
    out.append(", ");
    appendBare(out, "version", UniStr(kSecurityContextVersion));
    appendSignedParameters(out, crand, sequence, context->getOpaque(), context->getSendTokenFlag(),
                           token, signature);
    UniRef<SIPHeaderField> field =
        UniRef<SIPHeaderField>::adopt(new SIPHeaderField(SIPHeaderField::KIND_AUTHORIZATION));
    field->setValueText(UniStr(out));
    return message->addField(field.get());
}

void SIPAuth::onAuthenticationInfo(SIPMessage* message) {
    if (isStopping() || message == nullptr) return;
    UniHeaderField* field = message->getFieldByType(SIPHeaderField::KIND_AUTHENTICATION_INFO, 0);
    if (field == nullptr) return;
    const UniStr value = field->getValue();
    field->release();
    UniRef<SIPRegistrationClient> client = findRegClient(message->getToURI());
    SIPSecurityContext* context = client ? client->getSecurityContext() : nullptr;
    if (context == nullptr || !context->hasContext()) return;
    SIPAuthParams params;
    if (!params.parse(value) || !params.has("opaque")) return;
    context->setOpaque(params.get("opaque"));
}

int SIPAuth::copyDigestAuthorization(SIPMessage* ack, SIPMessage* request) {
    if (ack == nullptr || request == nullptr) return 0;
    int copied = 0;
    for (int kind :
         {SIPHeaderField::KIND_AUTHORIZATION, SIPHeaderField::KIND_PROXY_AUTHORIZATION}) {
        for (const UniRef<UniHeaderField>& field : fieldsOf(request, kind)) {
            const UniStr value = field->getValue();
            if (value.length() < 6 || !value.substring(0, 6).equalsIgnoreCase("digest")) continue;
            UniRef<UniHeaderField> clone = UniRef<UniHeaderField>::adopt(field->clone());
            if (ack->addField(clone.get())) ++copied;
        }
    }
    return copied;
}

// --- the signature text ---------------------------------------------------------------

UniStr SIPAuth::buildSignatureText(const UniStr& scheme, const UniStr& crand, int sequence,
                                   const UniStr& realm, const UniStr& targetName,
                                   SIPMessage* message, int cseq) {
    UniStrBuf out;
    appendPiece(out, scheme);
    appendPiece(out, crand);
    char number[16];
    std::snprintf(number, sizeof(number), "%u", static_cast<unsigned>(sequence));
    appendPiece(out, UniStr(number));
    appendPiece(out, realm);
    appendPiece(out, targetName);
    appendPiece(out, message->getCallId());
    appendPiece(out, decimal(cseq));
    appendPiece(out, message->getMethodName());
    appendPiece(out, message->getFromURI().toString());
    appendPiece(out, message->getFromTag());
    appendPiece(out, message->getToURI().toString());
    appendPiece(out, message->getToTag());
    appendPiece(out, UniStr());
    appendPiece(out, UniStr());
    UniStr expires;
    if (UniHeaderField* field = message->getFieldByType(SIPHeaderField::KIND_EXPIRES, 0)) {
        expires = field->getValue();
        field->release();
    }
    appendPiece(out, expires);
    if (!message->isRequest()) appendPiece(out, decimal(message->getCode()));
    return UniStr(out);
}
