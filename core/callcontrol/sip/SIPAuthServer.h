#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniHeaderField.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "sip/header/SIPStatusCodes.h"

class MillisecondClock;
class SIPMessage;
class UniLogger;

// The settings of the built-in registrar's Digest checks: the realm and the
// scheme flags. Shared by reference count between the endpoint and the
// authenticators of its remote endpoints.
class SIPAuthServerConfig : public ReferencedObject {
public:
    // Flag bits.
    static constexpr int FLAG_DIGEST = 2;
    // Kept for the registrar's settings; challenges always ask for qop
    // "auth" and answers without it (the RFC 2069 form) are refused.
    static constexpr int FLAG_QOP_AUTH = 8;

    SIPAuthServerConfig(const UniStr& realm, int flags) : realm_(realm), flags_(flags) {}
    const UniStr& getRealm() const { return realm_; }
    int getFlags() const { return flags_; }

protected:
    ~SIPAuthServerConfig() override = default;

private:
    const UniStr realm_;
    const int flags_;
};

// The server side of SIP Digest (RFC 2617, MD5) for one remote endpoint:
// checks the Authorization of a request against the expected user and
// password and makes the WWW-Authenticate challenge when it fails.
//
// Nonces are "<issue time in ms, 8 hex>" followed by an MD5 over that time
// and this authenticator's eight random bytes, so only nonces it issued pass;
// a nonce older than kNonceLifetimeMs is answered with a stale challenge.
// Nonce counts of every accepted nonce must grow (a repeated or lower count
// is a replay and is refused); the credentials' "uri" must be the request's
// Request-URI, and only qop "auth" with MD5 is taken.
//
// Thread-safe (one mutex around the nonce counts).
class SIPAuthServer {
public:
    static constexpr int kAuthenticated = sip_status::kOk;
    static constexpr int kUnauthorized = sip_status::kUnauthorized;
    static constexpr int kForbidden = sip_status::kForbidden;
    static constexpr uint32_t kNonceLifetimeMs = 300000;
    static constexpr int kMaxTrackedNonces = 64;
    static constexpr int kSecretBytes = 8;

    // clock: null = monotonic.
    SIPAuthServer(SIPAuthServerConfig* config, MillisecondClock* clock = nullptr);

    // kAuthenticated when the request's Authorization answers a nonce of ours
    // for this user with this password; otherwise kUnauthorized with one
    // challenge field appended to challenge (no or stale credentials, wrong
    // password), or kForbidden for credentials of another user or realm.
    int check(SIPMessage* request, const UniStr& user, const UniStr& password,
              std::vector<UniRef<UniHeaderField>>& challenge);

    SIPAuthServerConfig* getConfig() const { return config_.get(); }
    // A new nonce (for tests).
    UniStr makeNonce();

private:
    bool isOwnNonce(const UniStr& nonce, uint32_t* issuedMs) const;
    UniStr nonceMac(const std::string& time) const;
    int challengeWith(std::vector<UniRef<UniHeaderField>>& challenge, bool stale);
    // Records the count of an accepted nonce; false for a replay.
    bool acceptCount(SIPMessage* request, const UniStr& nonce, uint32_t count);

    UniRef<SIPAuthServerConfig> config_;
    MillisecondClock* const clock_;
    UniLogger* const logger_;
    unsigned char secret_[kSecretBytes] = {};
    UniMutex mutex_;
    std::map<std::string, uint32_t> counts_;  // mutex_
};
