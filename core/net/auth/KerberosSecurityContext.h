#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

class UniLogger;

// The client side of one Kerberos authentication (the GSSAPI krb5 mechanism
// of MIT Kerberos) for a SIP security context: the user's credentials, the
// context toward the target service, the last output token and the
// signatures of messages afterwards. Not thread-safe: the owner serialises
// every call.
//
//   create (realm, target, user, domain, password)
//   setInputToken(base64 from the server, empty on the first leg)
//   step()            -> gss_init_sec_context; true when it produced a result
//   getToken()        -> base64 AP-REQ (or the next leg's token), "" if none
//   sign(text)        -> gss_get_mic over the text, lower-case hexadecimal
//
// Names: the user is taken as a principal ("user@REALM" when it has no "@";
// REALM is the domain in upper case, or the default realm of the Kerberos
// configuration when the domain is empty). The target "service/host" or
// "service/host@REALM" is a principal name, "service@host" a host-based
// service name. With a password the initial ticket is fetched into a memory
// cache of this context; without one the default credential cache is used.
//
// Passwords, tokens and signatures never reach a log line.
class KerberosSecurityContext {
public:
    // Bounds of what a server can hand in: a base64 input token above this
    // many characters is refused before it is decoded.
    static constexpr int kMaxInputTokenChars = 65536;

    KerberosSecurityContext(const UniStr& realm, const UniStr& targetName, const UniStr& user,
                            const UniStr& domain, const UniStr& password);
    ~KerberosSecurityContext();
    KerberosSecurityContext(const KerberosSecurityContext&) = delete;
    KerberosSecurityContext& operator=(const KerberosSecurityContext&) = delete;

    // The server's base64 token for the next step; false (and nothing kept)
    // when it is too long or not base64.
    bool setInputToken(const UniStr& base64);
    // One handshake step. True when the context is established, or when it
    // produced a token for the server; false on any GSSAPI failure (the
    // reason is in getLastErrorText). A step on an established context with
    // a new input token (a mutual-authentication reply) keeps the context.
    bool step();
    bool isEstablished() const { return established_; }
    // Base64 of the token the last step produced; empty when it produced none.
    const UniStr& getToken() const { return token_; }
    // The message integrity code of text under the established context as
    // lower-case hexadecimal; empty when there is no context or it fails.
    UniStr sign(const UniStr& text);

    int getSequence() const { return sequence_; }
    // sequence + 1; the new value.
    int nextSequence() { return ++sequence_; }
    // The GSSAPI status text of the last failure (no secrets).
    const UniStr& getLastErrorText() const { return lastError_; }
    const UniStr& getRealm() const { return realm_; }
    const UniStr& getTargetName() const { return targetName_; }
    // The user principal as imported (no secret).
    const UniStr& getPrincipal() const { return principal_; }

private:
    struct Gss;
    bool acquireCredentials();
    bool fail(const char* what, uint32_t major, uint32_t minor);

    Gss* gss_;
    UniStr realm_;
    UniStr targetName_;
    UniStr principal_;
    UniStr password_;
    UniStr inputToken_;
    UniStr token_;
    UniStr lastError_;
    bool established_ = false;
    bool credentialsTried_ = false;
    int32_t sequence_ = 1;
    UniLogger* logger_;
};
