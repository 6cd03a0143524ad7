#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "base/object/Runnable.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/auth/SIPAuthScope.h"
#include "sip/message/SIPMessage.h"
#include "sip/transaction/SIPTransaction.h"

class SIPAuthHost;
class SIPAuthParams;
class SIPRegistrationClient;
class SIPSecurityContext;
class UniThread;

// The client side of SIP authentication for one SIP manager. It answers the
// 401 (WWW-Authenticate) and 407 (Proxy-Authenticate) challenges that client
// transactions hand over, with Digest (RFC 2617, MD5, qop "auth" or none)
// computed here, or with NTLM or Kerberos answers from the security context
// of the local registration; sends the request again with the answer in a
// new transaction; gets credentials from the endpoint's listener (or the
// configured account); tells the listener which realms succeeded; signs the
// messages of a registration that has a security context; takes the opaque
// value of Authentication-Info fields into that context; and copies Digest
// credentials from an INVITE into its ACK.
//
// Limits that keep a refusing or hostile server from looping us:
//  - a Digest answer refused for a realm ends the exchange when the
//    credentials are the configured ones; stale=true is answered once with
//    the new nonce; with a listener at most kMaxAnswersPerRealm answers go
//    out for one request and realm;
//  - an NTLM or Kerberos exchange has at most kMaxSecurityContextLegs legs,
//    and a failing handshake step starts over with a new context at most
//    kMaxHandshakeRestarts times;
//  - the account's credentials only answer challenges that SIPAuthScope
//    accepts (the registrar, the outbound proxy or the request's own domain,
//    for one of the account's realms).
// An exchange that ends without an answer reports the failure: a
// registration becomes UNREGISTERED, a call DISCONNECTED (unauthorized) and
// IDLE.
//
// Threads: challenges are answered on the "SIP Authentication Thread", which
// runs while challenges are queued (asking the user for credentials never
// blocks the thread that received the response); onChallenge,
// onTransactionCompleted, onTransactionEnded and onAuthenticationInfo come
// from the dispatch threads (call or endpoint), signMessage from any sending
// thread. Locks: queueLock_ (the challenge queue and the worker flag) and
// pendingLock_ (the re-sent requests), never held together, and neither
// while the listener is called or a request is sent.
//
// Secrets (passwords, Digest responses, tokens, signatures) never reach a
// log line.
class SIPAuth : public Runnable {
public:
    static constexpr const char* kThreadName = "SIP Authentication Thread";
    static constexpr int kThreadPriority = 3;
    static constexpr int kThreadStackKB = 512;
    static constexpr int kMaxQueuedChallenges = 256;
    static constexpr int kMaxAnswersPerRealm = 3;
    static constexpr int kMaxSecurityContextLegs = 4;
    static constexpr int kMaxHandshakeRestarts = 1;
    static constexpr int kMaxTrackedNonces = 32;
    static constexpr const char* kCancelText = "Authentication canceled by local user";
    static constexpr const char* kFailedText = "Authentication failed";

    explicit SIPAuth(SIPAuthHost* host);
    ~SIPAuth() override;
    SIPAuth(const SIPAuth&) = delete;
    SIPAuth& operator=(const SIPAuth&) = delete;

    // Manager shutdown: no further work is taken; waits for the thread.
    void stop();

    // A 401 or 407 to the transaction's request with the first challenge
    // field's value. True when the challenge was queued (a call's current
    // transaction is cleared); false when stopping, for another status, for
    // an INVITE without a call, or when the queue is full.
    bool onChallenge(int statusCode, SIPTransaction* transaction, const UniStr& challengeText);
    // A transaction reached COMPLETED, or ended (TERMINATED) without it: when
    // it carries a request we sent again with credentials, the listener
    // learns whether that realm succeeded (once per request).
    void onTransactionCompleted(SIPTransaction* transaction);
    void onTransactionEnded(SIPTransaction* transaction);
    // Adds the security context's signature (an Authorization field) to a
    // message of a registration with an NTLM or Kerberos context; true when
    // a field was added.
    bool signMessage(SIPMessage* message);
    // Takes the opaque value of a received Authentication-Info field into the
    // registration's security context.
    void onAuthenticationInfo(SIPMessage* message);
    // Clones every Authorization and then every Proxy-Authorization field of
    // request whose value starts with "Digest" (any case) into ack.
    static int copyDigestAuthorization(SIPMessage* ack, SIPMessage* request);

    // The thread body.
    void run() override;

    // For tests and diagnostics.
    int getPendingCount();
    // Nothing queued and no challenge being answered.
    bool isIdle();

    // --- the arithmetic and texts, public for tests ------------------------------------
    // RFC 2617: with qop MD5(HA1:nonce:nc:cnonce:qop:HA2), without it
    // MD5(HA1:nonce:HA2); HA1 = MD5(user:realm:password), HA2 = MD5(method:uri);
    // 32 lower-case hex digits.
    static UniStr computeDigestResponse(const UniStr& user, const UniStr& realm,
                                        const UniStr& password, const UniStr& method,
                                        const UniStr& uri, const UniStr& nonce, const UniStr& nc,
                                        const UniStr& cnonce, const UniStr& qop);
    // Whether message has a field of the kind whose scheme and realm equal
    // the given ones (ignoring case); with remove every such field goes. The
    // nonce of the last match goes to *nonce when asked for.
    static bool hasAuthorizationFor(SIPMessage* message, int kind, const UniStr& scheme,
                                    const UniStr& realm, bool remove, UniStr* nonce = nullptr);
    // "<scheme><crand><sequence><realm><target><Call-ID><cseq><method>
    //  <From URI><From tag><To URI><To tag><><><Expires>[<status>]"
    static UniStr buildSignatureText(const UniStr& scheme, const UniStr& crand, int sequence,
                                     const UniStr& realm, const UniStr& targetName,
                                     SIPMessage* message, int cseq);

private:
    // How far one request's exchange for a realm has gone.
    struct Chain {
        int answers = 0;
        bool staleAnswered = false;
    };
    struct Challenge {
        int statusCode = 0;
        UniRef<SIPMessage> request;
        UniStr text;
        UniRef<SIPCallHandler> call;
        Chain chain;
    };
    // A request sent again with credentials, known by Call-ID, CSeq number
    // and method before its transaction exists (the response may overtake
    // the sender); the transaction is held once known.
    struct Pending {
        UniStr callId;
        int cseq = 0;
        int method = 0;
        UniRef<SIPTransaction> transaction;
        UniStr realm;
        Chain chain;
    };
    enum class Result { ANSWERED, NO_ANSWER, CANCELLED };

    void process(Challenge& challenge);
    Result answer(Challenge& challenge, bool& handled);
    Result buildDigest(const SIPAuthParams& params, SIPMessage* request, int kind, bool retry,
                       Challenge& challenge, UniStr& text);
    Result buildSecurityContext(const SIPAuthParams& params, SIPMessage* request, bool retry,
                                int cseq, Challenge& challenge, UniStr& text);
    Result getCredentials(const UniStr& realm, UniStr& user, UniStr& password, UniStr& domain,
                          bool retry, SIPMessage* request, Challenge& challenge);
    bool resend(SIPMessage* copy, int kind, const UniStr& text, const UniStr& realm, int cseq,
                Challenge& challenge, bool& handled);
    void giveUp(Challenge& challenge, const char* reason);
    int nextCSeq(SIPMessage* request);
    UniStr nextNonceCount(const UniStr& nonce);
    void endPending(SIPTransaction* transaction);
    bool takePending(SIPTransaction* transaction, Pending& out);
    UniRef<SIPRegistrationClient> findRegClient(const URI& uri);
    bool isStopping() const { return stopping_.load(std::memory_order_acquire); }

    SIPAuthHost* host_;
    std::unique_ptr<UniThread> thread_;
    std::atomic<bool> stopping_{false};
    SIPAuthScope scope_;

    UniMutex queueLock_;
    std::deque<Challenge> queue_;
    bool workerActive_ = false;  // queueLock_
    bool busy_ = false;          // queueLock_: a challenge is being answered

    UniMutex pendingLock_;
    std::vector<Pending> pending_;

    // Nonce counts of the auth thread (touched by it alone).
    std::vector<std::pair<UniStr, int>> nonceCounts_;
};
