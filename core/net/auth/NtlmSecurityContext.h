#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

class UniBuffer;
class UniLogger;

// The client side of one NTLM authentication for a security context: the
// credentials, the exported session key, the last authenticate message and
// the values that sign messages afterwards. Not thread-safe: the owning
// security context serialises every call.
//
// Signatures use the running sequence number (1 at creation, raised by the
// owner with nextSequence() for each signed message), so a captured signature
// does not verify for another position in the stream.
class NtlmSecurityContext {
public:
    // Makes the session key (16 random bytes), a random value for signatures,
    // sequence 1, state 1, version 1.
    NtlmSecurityContext(const UniStr& domain, const UniStr& host, const UniStr& user,
                        const UniStr& password);
    ~NtlmSecurityContext();
    NtlmSecurityContext(const NtlmSecurityContext&) = delete;
    NtlmSecurityContext& operator=(const NtlmSecurityContext&) = delete;

    // Version 2, domain emptied, user = principal ("user@domain").
    void setUserPrincipal(const UniStr& principal);
    void setExtendedSecurity() { version_ = 1; }
    void setVersion1() { version_ = 0; }

    // Answers the server's Base64 challenge. When a message results: token =
    // it, the three texts remembered, state 1, version = the one used, true.
    // Otherwise nothing changes and false.
    bool createAuthenticateMessage(const UniStr& first, const UniStr& second, const UniStr& third,
                                   const UniStr& challenge);

    const UniStr& getToken() const { return token_; }
    void clearToken() { token_.clear(); }

    // Kept unless text is empty.
    void setFirstText(const UniStr& text);
    void setSecondText(const UniStr& text);
    const UniStr& getFirstText() const { return firstText_; }
    const UniStr& getSecondText() const { return secondText_; }
    const UniStr& getThirdText() const { return thirdText_; }

    void setState(int value) { state_ = value; }
    bool getState() const { return state_ != 0; }

    int getSequence() const { return sequence_; }
    // sequence + 1; the new value.
    int nextSequence() { return ++sequence_; }
    int getVersion() const { return version_; }

    // The signature of message (version, session key, random value, current
    // sequence number) as lower-case hexadecimal; empty for an unusable
    // version.
    UniStr GetSignature(const UniStr& message);
    // Recomputes the signature with the random value carried in characters
    // 8..23 of signature (0 when it is shorter than 16) and compares without
    // regard to case. False when those characters are not hexadecimal.
    bool verifySignature(const UniStr& signature, const UniStr& message);

    // New session key and random value, token and third text emptied, state 1.
    void reset();

private:
    void makeSessionMaterial();

    UniBuffer* randomKey_;  // 16 bytes, one reference
    UniStr token_;
    int32_t randomValue_ = 0;
    int32_t sequence_ = 1;
    UniStr domain_;
    UniStr host_;
    UniStr user_;
    UniStr password_;
    UniStr firstText_;
    UniStr secondText_;
    UniStr thirdText_;
    int32_t state_ = 1;
    int32_t version_ = 1;
    UniLogger* logger_;  // "dedizezuvozav.Ntlm"
};
