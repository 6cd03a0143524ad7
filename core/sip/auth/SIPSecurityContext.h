#pragma once

#include <functional>
#include <memory>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"

class AuthSSPI;
class KerberosSecurityContext;

// The NTLM or Kerberos security context of one local registration, as SIP
// client authentication uses it: created from a challenge's scheme, realm and
// target name with the account's credentials, fed the server's gssapi-data,
// stepped, and then used to sign every message of the registration. The
// registration client of call control owns one and hands it out through
// SIPRegistrationClient::getSecurityContext.
//
// NTLM runs on the NTLM mode of AuthSSPI; Kerberos on MIT GSSAPI
// (KerberosSecurityContext). Every operation takes the context mutex and is
// harmless without a context (nothing happens, empty or 0 comes back).
//
// The send-token flag says that the last step produced a token the server
// has not seen yet: the next Authorization carries it as gssapi-data, and a
// successful registration clears it.
class SIPSecurityContext {
public:
    SIPSecurityContext();
    ~SIPSecurityContext();
    SIPSecurityContext(const SIPSecurityContext&) = delete;
    SIPSecurityContext& operator=(const SIPSecurityContext&) = delete;

    bool hasContext();
    // A new context for scheme "NTLM" or "Kerberos" (any case), replacing any
    // earlier one; false for another scheme.
    bool create(const UniStr& scheme, const UniStr& realm, const UniStr& targetName,
                const UniStr& user, const UniStr& domain, const UniStr& password);
    // Drops the context (the next challenge creates a new one).
    void reset();

    // The server's base64 gssapi-data for the next step.
    void setInputToken(const UniStr& token);
    // One handshake step: true when it produced its result. An NTLM context
    // without a server challenge yet succeeds with an empty token (the first
    // leg announces the client with empty gssapi-data).
    bool stepHandshake();
    // The base64 token of the last step; empty when none.
    UniStr getToken();

    void setOpaque(const UniStr& opaque);
    UniStr getOpaque();
    // "NTLM" or "Kerberos" as created; empty without a context.
    UniStr getScheme();
    UniStr getAuthRealm();
    UniStr getAuthTargetName();
    int getAuthSequenceNumber();
    int incrementAuthSequenceNumber();
    bool getSendTokenFlag();
    void setSendTokenFlag(bool on);
    // The signature of text as hexadecimal; empty without an established
    // context or when signing fails.
    UniStr signText(const UniStr& text);
    // Signs the text that textFor builds for the current sequence number and
    // then advances the number, all under the context mutex, so that two
    // threads signing at once never use one number twice. The signature
    // (empty on failure; the number then stays); *sequenceUsed gets the
    // number signed with.
    UniStr signAndAdvance(const std::function<UniStr(int sequence)>& textFor, int* sequenceUsed);

private:
    UniMutex mutex_;
    bool isNtlm_ = false;
    UniRef<AuthSSPI> ntlm_;
    std::unique_ptr<KerberosSecurityContext> kerberos_;
    UniStr scheme_;
    UniStr realm_;
    UniStr targetName_;
    UniStr inputToken_;
    UniStr token_;
    UniStr opaque_;
    bool sendToken_ = false;
};
