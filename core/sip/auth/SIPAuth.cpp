#include "sip/auth/SIPAuth.h"

#include <cstdio>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "base/thread/UniThread.h"
#include "net/auth/HttpProxyAuth.h"
#include "net/socket/NetTextConversions.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPRegistrationClient.h"
#include "sip/api/SIPSubscriptionHandler.h"
#include "sip/auth/SIPAuthHost.h"
#include "sip/auth/SIPAuthParams.h"
#include "sip/auth/SIPSecurityContext.h"
#include "sip/auth/detail/SIPAuthText.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/message/SIPRequest.h"

using namespace sip_auth_detail;

// --- construction ------------------------------------------------------------------------

SIPAuth::SIPAuth(SIPAuthHost* host)
    : host_(host), thread_(std::make_unique<UniThread>(this, kThreadPriority, kThreadStackKB)) {
    thread_->setName(kThreadName);
}

SIPAuth::~SIPAuth() {
    stop();
    thread_.reset();
    std::lock_guard<UniMutex> queueGuard(queueLock_);
    queue_.clear();
    std::lock_guard<UniMutex> pendingGuard(pendingLock_);
    pending_.clear();
}

void SIPAuth::stop() {
    stopping_.store(true, std::memory_order_release);
    thread_->stop(true);
}

// --- the queue and its thread ----------------------------------------------------------

bool SIPAuth::onChallenge(int statusCode, SIPTransaction* transaction,
                          const UniStr& challengeText) {
    if (isStopping() || transaction == nullptr) return false;
    if (!sip_status::isChallenge(statusCode)) return false;
    Challenge challenge;
    challenge.statusCode = statusCode;
    challenge.text = challengeText;
    challenge.request = transaction->getRequest();
    if (!challenge.request || !challenge.request->isRequest()) return false;
    challenge.call = UniRef<SIPCallHandler>::adopt(host_->findCallForTransaction(transaction));
    if (!challenge.call && challenge.request->getMethod() == sip_method::INVITE) return false;
    {
        // A request we sent again carries on the counts of its exchange.
        std::lock_guard<UniMutex> guard(pendingLock_);
        const UniStr callId = challenge.request->getCallId();
        for (const Pending& entry : pending_) {
            if (entry.cseq == challenge.request->getCSeqNumber() &&
                entry.method == challenge.request->getMethod() && entry.callId == callId) {
                challenge.chain = entry.chain;
                break;
            }
        }
    }
    bool start = false;
    {
        std::lock_guard<UniMutex> guard(queueLock_);
        if (static_cast<int>(queue_.size()) >= kMaxQueuedChallenges) {
            host_->getLogger()->error(
                "Authentication queue full (%d challenges): %d to %s dropped.",
                kMaxQueuedChallenges, statusCode, challenge.request->getMethodName().c_str());
            return false;
        }
        if (challenge.call) challenge.call->setTransaction(nullptr);
        queue_.push_back(std::move(challenge));
        start = !workerActive_;
        workerActive_ = true;
    }
    if (start) {
        // The previous run may still be on its way out: wait for it, then
        // run again.
        thread_->stop(true);
        if (!isStopping() && !thread_->start()) {
            // Without its thread the queue would never drain: take the
            // challenge back so that the caller ends the request.
            std::lock_guard<UniMutex> guard(queueLock_);
            workerActive_ = false;
            if (!queue_.empty()) queue_.pop_back();
            host_->getLogger()->error("Cannot start the %s.", kThreadName);
            return false;
        }
    }
    return true;
}

void SIPAuth::run() {
    for (;;) {
        Challenge challenge;
        {
            std::lock_guard<UniMutex> guard(queueLock_);
            busy_ = false;
            if (isStopRequested() || isStopping() || queue_.empty()) {
                workerActive_ = false;
                return;
            }
            challenge = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        process(challenge);
    }
}

bool SIPAuth::isIdle() {
    std::lock_guard<UniMutex> guard(queueLock_);
    return queue_.empty() && !busy_;
}

int SIPAuth::getPendingCount() {
    std::lock_guard<UniMutex> guard(pendingLock_);
    return static_cast<int>(pending_.size());
}

void SIPAuth::process(Challenge& challenge) {
    bool handled = false;
    answer(challenge, handled);
    if (!handled && challenge.call) {
        challenge.call->handle_stateChanged(SIPCallHandler::CALLSTATE_IDLE,
                                            SIPCallHandler::CALLSTATEMODE_NONE, UniStr());
    }
}

// --- answering one challenge -----------------------------------------------------------

SIPAuth::Result SIPAuth::answer(Challenge& challenge, bool& handled) {
    UniLogger* logger = host_->getLogger();
    const int kind = challenge.statusCode == sip_status::kUnauthorized
                         ? SIPHeaderField::KIND_AUTHORIZATION
                         : SIPHeaderField::KIND_PROXY_AUTHORIZATION;
    const UniStr method = challenge.request->getMethodName();
    SIPAuthParams params;
    if (!params.parse(challenge.text) || params.getScheme().isEmpty()) {
        logger->warn("Unreadable %d challenge to %s (%d characters): not answered.",
                     challenge.statusCode, method.c_str(), challenge.text.length());
        giveUp(challenge, kFailedText);
        return Result::NO_ANSWER;
    }
    const UniStr scheme = params.getScheme();
    const UniStr realm = params.get("realm");
    const bool digest = scheme.equalsIgnoreCase("Digest");
    if (!digest && !isSecurityScheme(scheme)) {
        logger->info("Authentication scheme \"%s\" (realm \"%s\") of a %d to %s is not supported.",
                     scheme.c_str(), realm.c_str(), challenge.statusCode, method.c_str());
        giveUp(challenge, kFailedText);
        return Result::NO_ANSWER;
    }
    SIPEndpointHandler* endpoint = host_->getEndpoint();
    const SIPAuthScope::Verdict verdict =
        scope_.check(challenge.request.get(), challenge.statusCode, realm, endpoint);
    if (verdict != SIPAuthScope::Verdict::ANSWER) {
        logger->warn("%d challenge for realm \"%s\" to %s (Call-ID %s) not answered: %s.",
                     challenge.statusCode, realm.c_str(), method.c_str(),
                     challenge.request->getCallId().c_str(), SIPAuthScope::verdictName(verdict));
        giveUp(challenge, kFailedText);
        return Result::NO_ANSWER;
    }

    // The copy that goes out again; the challenged request stays as its
    // transaction knows it.
    UniRef<SIPMessage> copy = UniRef<SIPMessage>::adopt(challenge.request->clone());
    UniStr answeredNonce;
    bool retry = hasAuthorizationFor(copy.get(), kind, scheme, realm, true, &answeredNonce);
    const bool hasListener = endpoint != nullptr && endpoint->getAuthListener() != nullptr;
    if (retry && digest) {
        const bool stale = params.get("stale").equalsIgnoreCase("true");
        if (stale && !challenge.chain.staleAnswered && !(params.get("nonce") == answeredNonce)) {
            // The credentials were right; only the nonce had aged.
            challenge.chain.staleAnswered = true;
            retry = false;
        } else if (!hasListener) {
            logger->warn(
                "Digest answer for realm \"%s\" to %s was refused; the configured "
                "credentials are not sent again.",
                realm.c_str(), method.c_str());
            giveUp(challenge, kFailedText);
            return Result::NO_ANSWER;
        } else if (challenge.chain.answers >= kMaxAnswersPerRealm) {
            logger->warn("Digest answers for realm \"%s\" to %s refused %d times; giving up.",
                         realm.c_str(), method.c_str(), challenge.chain.answers);
            giveUp(challenge, kFailedText);
            return Result::NO_ANSWER;
        }
    } else if (!digest && challenge.chain.answers >= kMaxSecurityContextLegs) {
        logger->warn("%s exchange for realm \"%s\" to %s did not finish in %d legs; giving up.",
                     scheme.c_str(), realm.c_str(), method.c_str(), kMaxSecurityContextLegs);
        giveUp(challenge, kFailedText);
        return Result::NO_ANSWER;
    }

    UniStr text;
    int cseq = 0;
    Result result;
    if (digest) {
        result = buildDigest(params, copy.get(), kind, retry, challenge, text);
        if (result == Result::ANSWERED) cseq = nextCSeq(copy.get());
    } else {
        cseq = nextCSeq(copy.get());
        result = buildSecurityContext(params, copy.get(), retry, cseq, challenge, text);
    }
    if (result == Result::NO_ANSWER) giveUp(challenge, kFailedText);
    if (result != Result::ANSWERED) return result;
    ++challenge.chain.answers;
    if (!resend(copy.get(), kind, text, realm, cseq, challenge, handled)) {
        giveUp(challenge, kFailedText);
        return Result::NO_ANSWER;
    }
    return Result::ANSWERED;
}

SIPAuth::Result SIPAuth::buildDigest(const SIPAuthParams& params, SIPMessage* request, int kind,
                                     bool retry, Challenge& challenge, UniStr& text) {
    (void)kind;
    UniLogger* logger = host_->getLogger();
    const UniStr realm = params.get("realm");
    const bool hasOpaque = params.has("opaque");
    const UniStr opaque = params.get("opaque");
    const UniStr nonce = params.get("nonce");
    UniStr qop = params.get("qop");
    // From a list of options only the first counts.
    const int comma = qop.indexOf(',');
    if (comma >= 0) qop = qop.substring(0, comma);
    qop = trimBlanks(qop);
    UniStr algorithm = params.get("algorithm");
    if (algorithm.isEmpty()) algorithm = "MD5";
    if (!algorithm.equalsIgnoreCase("MD5") || !(qop.isEmpty() || qop.equalsIgnoreCase("auth"))) {
        logger->info("Digest challenge for realm \"%s\" not answered: algorithm %s, qop %s.",
                     realm.c_str(), algorithm.c_str(), qop.isEmpty() ? "(none)" : qop.c_str());
        return Result::NO_ANSWER;
    }
    if (nonce.isEmpty()) {
        logger->warn("Digest challenge for realm \"%s\" without nonce not answered.",
                     realm.c_str());
        return Result::NO_ANSWER;
    }
    UniStr user;
    UniStr domain;
    UniStr password;
    {
        UniRef<SIPRegistrationClient> client = findRegClient(request->getFromURI());
        if (client) {
            user = client->getUser();
            domain = client->getDomain();
        }
    }
    const Result credentials =
        getCredentials(realm, user, password, domain, retry, request, challenge);
    if (credentials != Result::ANSWERED) return credentials;

    const UniStr uri = static_cast<SIPRequest*>(request)->getRequestURI().toString();
    const UniStr nc = qop.isEmpty() ? UniStr() : nextNonceCount(nonce);
    const UniStr cnonce = qop.isEmpty() ? UniStr() : makeRandomHexString(kCnonceDigits);
    digest_answer::Fields fields;
    fields.user = user;
    fields.realm = realm;
    fields.password = password;
    fields.method = request->getMethodName();
    fields.uri = uri;
    fields.nonce = nonce;
    fields.algorithm = algorithm;
    fields.hasOpaque = hasOpaque;
    fields.opaque = opaque;
    fields.qop = qop;
    fields.nc = nc;
    fields.cnonce = cnonce;
    UniStrBuf out;
    out.append("Digest ");
    out.append(digest_answer::credentials(fields));
    text = UniStr(out);
    logger->debug("Digest answer for realm \"%s\", user \"%s\", qop %s, nc %s (response ***).",
                  realm.c_str(), user.c_str(), qop.isEmpty() ? "(none)" : qop.c_str(),
                  nc.isEmpty() ? "-" : nc.c_str());
    return Result::ANSWERED;
}

SIPAuth::Result SIPAuth::buildSecurityContext(const SIPAuthParams& params, SIPMessage* request,
                                              bool retry, int cseq, Challenge& challenge,
                                              UniStr& text) {
    UniLogger* logger = host_->getLogger();
    const UniStr scheme = params.getScheme();
    const UniStr realm = params.get("realm");
    const UniStr targetName = params.get("targetname");
    const UniStr inputToken = params.get("gssapi-data");
    const UniStr opaque = params.get("opaque");

    UniRef<SIPRegistrationClient> client = findRegClient(request->getFromURI());
    SIPSecurityContext* context = client ? client->getSecurityContext() : nullptr;
    if (context == nullptr) {
        logger->warn(
            "%s challenge for realm \"%s\": no registration with a security context for "
            "%s.",
            scheme.c_str(), realm.c_str(), request->getFromURI().toString().c_str());
        return Result::NO_ANSWER;
    }
    SIPAuthListener* listener =
        host_->getEndpoint() != nullptr ? host_->getEndpoint()->getAuthListener() : nullptr;
    bool stepped = false;
    for (int attempt = 0; attempt <= kMaxHandshakeRestarts && !stepped; ++attempt) {
        if (context->hasContext() && !context->getScheme().equalsIgnoreCase(scheme.c_str())) {
            context->reset();
        }
        if (!context->hasContext()) {
            UniStr user = client->getUser();
            UniStr domain = client->getDomain();
            UniStr password;
            const Result credentials = getCredentials(realm, user, password, domain,
                                                      retry || attempt > 0, request, challenge);
            if (credentials != Result::ANSWERED) return credentials;
            if (!context->create(scheme, realm, targetName, user, domain, password)) {
                return Result::NO_ANSWER;
            }
        }
        context->setInputToken(inputToken);
        context->setOpaque(opaque);
        stepped = context->stepHandshake();
        if (!stepped) {
            logger->warn("%s handshake step for realm \"%s\" failed (attempt %d).", scheme.c_str(),
                         realm.c_str(), attempt + 1);
            if (listener != nullptr) listener->onAuthenticationResult(realm, false);
            // A new context with fresh credentials, rather than the same
            // input stepped again.
            context->reset();
        }
    }
    if (!stepped) return Result::NO_ANSWER;
    if (scheme.equalsIgnoreCase("Kerberos") && listener != nullptr) {
        listener->onAuthenticationResult(realm, true);
    }

    const UniStr contextRealm = context->getAuthRealm();
    const UniStr contextTarget = context->getAuthTargetName();
    UniStrBuf out;
    out.append(scheme);
    out.append(' ');
    appendQuoted(out, "qop", UniStr("auth"));
    out.append(", ");
    appendQuoted(out, "realm", contextRealm);
    out.append(", ");
    appendQuoted(out, "targetname", contextTarget);
    out.append(", ");
    appendBare(out, "version", UniStr(kSecurityContextVersion));
    const UniStr token = context->getToken();
    if (token.isEmpty()) {
        out.append(", ");
        appendQuoted(out, "gssapi-data", UniStr());
        text = UniStr(out);
        return Result::ANSWERED;
    }
    const UniStr crand = makeRandomHexString(kCrandDigits);
    const UniStr contextScheme = context->getScheme();
    int sequence = 0;
    const UniStr signature = context->signAndAdvance(
        [&](int current) {
            return buildSignatureText(contextScheme, crand, current, contextRealm, contextTarget,
                                      request, cseq);
        },
        &sequence);
    if (signature.isEmpty()) {
        logger->warn("%s answer for realm \"%s\" could not be signed.", scheme.c_str(),
                     realm.c_str());
        return Result::NO_ANSWER;
    }
    appendSignedParameters(out, crand, sequence, context->getOpaque(), context->getSendTokenFlag(),
                           token, signature);
    text = UniStr(out);
    logger->debug("%s answer for realm \"%s\", cnum %d (token and response ***).", scheme.c_str(),
                  realm.c_str(), sequence);
    return Result::ANSWERED;
}

SIPAuth::Result SIPAuth::getCredentials(const UniStr& realm, UniStr& user, UniStr& password,
                                        UniStr& domain, bool retry, SIPMessage* request,
                                        Challenge& challenge) {
    if (isStopping()) return Result::NO_ANSWER;
    SIPEndpointHandler* endpoint = host_->getEndpoint();
    SIPAuthListener* listener = endpoint != nullptr ? endpoint->getAuthListener() : nullptr;
    if (listener != nullptr) {
        UniStr newDomain;
        if (!listener->onCredentialsRequest(realm, user, password, newDomain, retry)) {
            host_->getLogger()->info("Credentials for realm \"%s\" cancelled by the user.",
                                     realm.c_str());
            if (request->getMethod() == sip_method::REGISTER) {
                URI aor(UniStr("sip:") + user + "@" + domain, "sip");
                UniRef<SIPRegistrationClient> client = findRegClient(aor);
                if (client && (client->getState() == SIPRegistrationClient::STATE_REGISTERING ||
                               client->getState() == SIPRegistrationClient::STATE_UNREGISTERING)) {
                    host_->reportRegistrationStatus(
                        client.get(), SIPRegistrationClient::STATE_UNREGISTERED, 0, UniStr());
                }
            }
            if (challenge.call) {
                challenge.call->handle_stateChanged(
                    SIPCallHandler::CALLSTATE_DISCONNECTED,
                    SIPCallHandler::CALLSTATEMODE_DISCONNECTED_LOCAL, UniStr(kCancelText));
            }
            return Result::CANCELLED;
        }
        if (!newDomain.isEmpty()) domain = newDomain;
    } else if (endpoint != nullptr) {
        user = endpoint->getConfig().authUser;
        password = endpoint->getConfig().authPassword;
    }
    if (user.isEmpty()) {
        user = "anonymous";
        password.clear();
    }
    return Result::ANSWERED;
}

bool SIPAuth::resend(SIPMessage* copy, int kind, const UniStr& text, const UniStr& realm, int cseq,
                     Challenge& challenge, bool& handled) {
    UniLogger* logger = host_->getLogger();
    auto* request = static_cast<SIPRequest*>(copy);
    request->setRetransmission(false);
    request->setAuthenticationRetry(true);
    if (UniRef<SIPHeaderField_Via> via =
            firstField<SIPHeaderField_Via>(copy, SIPHeaderField::KIND_VIA)) {
        via->generateBranch();
    }
    UniRef<SIPHeaderField> field = UniRef<SIPHeaderField>::adopt(new SIPHeaderField(kind));
    field->setValueText(text);
    copy->addField(field.get());
    if (UniRef<SIPHeaderField_CSeq> number =
            firstField<SIPHeaderField_CSeq>(copy, SIPHeaderField::KIND_CSEQ)) {
        number->setInt(cseq);
    }

    // A SUBSCRIBE or REFER keeps its subscription: the copy becomes the
    // subscription's request before it leaves, so that its responses match.
    const int method = copy->getMethod();
    if (method == sip_method::SUBSCRIBE || method == sip_method::REFER) {
        UniRef<SIPSubscriptionHandler> subscription =
            UniRef<SIPSubscriptionHandler>::adopt(host_->findSubscription(challenge.request.get()));
        if (subscription) subscription->setRequest(copy);
    }

    // Known before it leaves: the response may come back before the sender
    // returns.
    Pending entry;
    entry.callId = copy->getCallId();
    entry.cseq = cseq;
    entry.method = copy->getMethod();
    entry.realm = realm;
    entry.chain = challenge.chain;
    {
        std::lock_guard<UniMutex> guard(pendingLock_);
        pending_.push_back(entry);
    }
    UniRef<SIPTransaction> transaction =
        UniRef<SIPTransaction>::adopt(host_->sendWithNewTransaction(request));
    {
        std::lock_guard<UniMutex> guard(pendingLock_);
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->cseq == entry.cseq && it->method == entry.method &&
                it->callId == entry.callId) {
                if (transaction) {
                    it->transaction = transaction;
                } else {
                    pending_.erase(it);
                }
                break;
            }
        }
    }
    if (!transaction) {
        logger->error("%s with credentials for realm \"%s\" could not be sent.",
                      copy->getMethodName().c_str(), realm.c_str());
        return false;
    }
    logger->info("%s sent again with credentials for realm \"%s\" (CSeq %d).",
                 copy->getMethodName().c_str(), realm.c_str(), cseq);
    if (challenge.call) {
        handled = true;
        challenge.call->setTransaction(transaction.get());
    }
    return true;
}

void SIPAuth::giveUp(Challenge& challenge, const char* reason) {
    SIPMessage* request = challenge.request.get();
    if (request->getMethod() == sip_method::REGISTER) {
        UniRef<SIPRegistrationClient> client = findRegClient(request->getToURI());
        if (client && (client->getState() == SIPRegistrationClient::STATE_REGISTERING ||
                       client->getState() == SIPRegistrationClient::STATE_UNREGISTERING)) {
            host_->reportRegistrationStatus(client.get(), SIPRegistrationClient::STATE_UNREGISTERED,
                                            0, UniStr(reason));
        }
    }
    if (challenge.call) {
        challenge.call->handle_stateChanged(SIPCallHandler::CALLSTATE_DISCONNECTED,
                                            SIPCallHandler::CALLSTATEMODE_DISCONNECTED_UNAUTHORIZED,
                                            UniStr(reason));
    }
}

int SIPAuth::nextCSeq(SIPMessage* request) {
    if (request->getMethod() == sip_method::REGISTER) {
        UniRef<SIPRegistrationClient> client = findRegClient(request->getFromURI());
        if (client) return client->takeNextCSeq();
    }
    // Without a registration's counter the request's own number moves on.
    return request->getCSeqNumber() + 1;
}

UniStr SIPAuth::nextNonceCount(const UniStr& nonce) {
    int count = 0;
    for (auto it = nonceCounts_.begin(); it != nonceCounts_.end(); ++it) {
        if (it->first == nonce) {
            count = ++it->second;
            break;
        }
    }
    if (count == 0) {
        if (static_cast<int>(nonceCounts_.size()) >= kMaxTrackedNonces) {
            nonceCounts_.erase(nonceCounts_.begin());
        }
        nonceCounts_.emplace_back(nonce, 1);
        count = 1;
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(count));
    return UniStr(text);
}

UniRef<SIPRegistrationClient> SIPAuth::findRegClient(const URI& uri) {
    SIPEndpointHandler* endpoint = host_->getEndpoint();
    return endpoint != nullptr ? endpoint->findRegClient(uri) : nullptr;
}

// --- outcomes of re-sent requests ------------------------------------------------------

bool SIPAuth::takePending(SIPTransaction* transaction, Pending& out) {
    if (transaction == nullptr) return false;
    {
        // Nothing pending (no request of ours was signed): the request's
        // keys are not worth reading.
        std::lock_guard<UniMutex> guard(pendingLock_);
        if (pending_.empty()) return false;
    }
    UniRef<SIPMessage> request = transaction->getRequest();
    if (!request) return false;
    const UniStr callId = request->getCallId();
    const int cseq = request->getCSeqNumber();
    const int method = request->getMethod();
    std::lock_guard<UniMutex> guard(pendingLock_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        const bool same = it->transaction
                              ? it->transaction.get() == transaction
                              : it->cseq == cseq && it->method == method && it->callId == callId;
        if (same) {
            out = std::move(*it);
            pending_.erase(it);
            return true;
        }
    }
    return false;
}

void SIPAuth::onTransactionCompleted(SIPTransaction* transaction) {
    endPending(transaction);
}

void SIPAuth::onTransactionEnded(SIPTransaction* transaction) {
    endPending(transaction);
}

void SIPAuth::endPending(SIPTransaction* transaction) {
    if (isStopping()) return;
    Pending entry;
    if (!takePending(transaction, entry)) return;
    const int status = transaction->getLastResponseStatus();
    bool success;
    if (sip_status::isChallenge(status)) {
        UniRef<SIPMessage> response = transaction->getLastResponse();
        const UniStr challenge = challengeOf(response.get(), status);
        const UniStr realm = SIPAuthParams(challenge).get("realm");
        success = !challenge.isEmpty() && !(realm == entry.realm);
    } else if (status == sip_status::kForbidden) {
        success = false;
    } else {
        // No final response (a timed-out request) proves nothing: failure.
        success = status >= sip_status::kOk;
    }
    if (success && transaction->getMethod() == sip_method::REGISTER) {
        UniRef<SIPMessage> response = transaction->getLastResponse();
        if (response) {
            UniRef<SIPRegistrationClient> client = findRegClient(response->getFromURI());
            if (client && client->getSecurityContext() != nullptr) {
                client->getSecurityContext()->setSendTokenFlag(false);
            }
        }
    }
    host_->getLogger()->info("Authentication for realm \"%s\" %s (status %d).", entry.realm.c_str(),
                             success ? "succeeded" : "failed", status);
    SIPEndpointHandler* endpoint = host_->getEndpoint();
    SIPAuthListener* listener = endpoint != nullptr ? endpoint->getAuthListener() : nullptr;
    if (listener != nullptr) listener->onAuthenticationResult(entry.realm, success);
}

// --- texts -------------------------------------------------------------------------------

UniStr SIPAuth::computeDigestResponse(const UniStr& user, const UniStr& realm,
                                      const UniStr& password, const UniStr& method,
                                      const UniStr& uri, const UniStr& nonce, const UniStr& nc,
                                      const UniStr& cnonce, const UniStr& qop) {
    return ::computeDigestResponse(user, realm, password, method, uri, nonce, nc, cnonce, qop);
}

bool SIPAuth::hasAuthorizationFor(SIPMessage* message, int kind, const UniStr& scheme,
                                  const UniStr& realm, bool remove, UniStr* nonce) {
    if (message == nullptr) return false;
    bool found = false;
    for (const UniRef<UniHeaderField>& field : fieldsOf(message, kind)) {
        const SIPAuthParams params(field->getValue());
        const UniStr fieldRealm = params.get("realm");
        const bool matches = params.getScheme().length() == scheme.length() &&
                             params.getScheme().equalsIgnoreCase(scheme.c_str()) &&
                             fieldRealm.length() == realm.length() &&
                             fieldRealm.equalsIgnoreCase(realm.c_str());
        if (!matches) continue;
        found = true;
        if (nonce != nullptr) *nonce = params.get("nonce");
        if (!remove) return true;
        message->removeField(field.get());
    }
    return found;
}
