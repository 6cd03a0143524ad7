/*
 * Lets tests drive SIPAuth by hand, without a network or a real SIP manager. A test builds a
 * request and a response as text and passes the challenge to SIPAuth, which asks the endpoint for
 * credentials and clients and hands the new request to the host. The host stores that request
 * together with its transaction, so the test can inspect it and feed the transaction a further
 * response. SIPAuth may call in from its own thread, so recorded data is kept behind a mutex and
 * should be read through the locking accessors while work is pending.
 */
#pragma once

// Stand-ins around client authentication: a host that records every request
// sent again (each in a real client transaction that sends nothing), an
// endpoint with a scripted credentials listener, and a registration client
// that keeps a security context.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "base/logging/UniLogger.h"
#include "sip/api/SIPAuthListener.h"
#include "sip/api/SIPSubscriptionHandler.h"
#include "sip/auth/SIPAuth.h"
#include "sip/auth/SIPAuthHost.h"
#include "sip/auth/SIPAuthParams.h"
#include "sip/auth/SIPSecurityContext.h"
#include "testsupport/WaitFor.h"

namespace sip_auth_test {

using sip_manager_test::FakeCall;
using sip_manager_test::FakeEndpoint;
using sip_manager_test::FakeRegClient;

constexpr const char* kLogCategory = "test.sipauth";

// The owner of the transactions the host creates: they never send; what
// they report is ignored (the tests drive SIPAuth's hooks themselves).
class SilentOwner : public SIPTransactionOwner {
public:
    int getInviteTimeoutCount() override { return 64; }
    int getNonInviteTimeoutCount() override { return 64; }
    int trySendRequest(SIPMessage*) override { return 0; }
    bool transmitResponse(SIPMessage*, SIPMessage*) override { return true; }
    SIPMessage* createACK(SIPMessage*, SIPMessage*) override { return nullptr; }
    SIPMessage* createCANCEL(SIPMessage*) override { return nullptr; }
    UniRef<SIPResponse> createResponseFor(SIPMessage*, int) override { return nullptr; }
    bool isLoopedRequest(SIPMessage*) override { return false; }
    void onTransactionCompleted(SIPTransaction*) override {}
    void onTransactionTerminated(SIPTransaction*) override {}
    void postTransactionTimerEvent(SIPTransaction*, EvEvent*) override {}
    void onTransactionResponse(SIPTransaction*, SIPMessage*, bool) override {}
    // Reports that no dialog took the request and leaves the response pointer untouched.
    int offerRequestToDialog(SIPTransaction*, SIPMessage*, SIPResponse**) override {
        return DIALOG_NONE;
    }
    void answerRequest(SIPTransaction*, SIPMessage*) override {}
    void onInviteTimedOut(SIPTransaction*) override {}
    void onClientTransactionEnded(SIPTransaction*) override {}
};

// Answers from its public fields and records what it was asked and told. The fields have no
// locking setters, so set them before the first challenge is queued.
class ScriptedListener : public SIPAuthListener {
public:
    struct Request {
        std::string realm;
        bool retry;
    };
    // The request is recorded before cancel is looked at, so a refused one still counts. User and
    // domain keep the values passed in when the script leaves them empty, while the password is
    // overwritten in either case, by default with "secret".
    bool onCredentialsRequest(const UniStr& realm, UniStr& user, UniStr& password, UniStr& domain,
                              bool retry) override {
        std::lock_guard<std::mutex> guard(mutex);
        requests.push_back({realm.c_str(), retry});
        if (cancel) return false;
        if (!userName.empty()) user = userName.c_str();
        password = secret.c_str();
        if (!domainName.empty()) domain = domainName.c_str();
        return true;
    }
    void onAuthenticationResult(const UniStr& realm, bool success) override {
        std::lock_guard<std::mutex> guard(mutex);
        results.push_back({realm.c_str(), success});
    }
    // Returns a copy, so the caller can loop over it without holding the lock while further
    // results arrive.
    std::vector<std::pair<std::string, bool>> resultsCopy() {
        std::lock_guard<std::mutex> guard(mutex);
        return results;
    }

    std::mutex mutex;
    std::vector<Request> requests;
    std::vector<std::pair<std::string, bool>> results;
    bool cancel = false;
    std::string userName;
    std::string secret = "secret";
    std::string domainName;
};

class AuthEndpoint : public FakeEndpoint {
public:
    SIPAuthListener* getAuthListener() override { return listener; }
    // Not owned, and null by default; a test that sets it must keep the listener alive as long as
    // the endpoint is in use.
    SIPAuthListener* listener = nullptr;
};

class ContextRegClient : public FakeRegClient {
public:
    using FakeRegClient::FakeRegClient;
    // The context is a member, so the pointer is valid just as long as the client; callers get no
    // reference with it.
    SIPSecurityContext* getSecurityContext() override { return &context; }
    SIPSecurityContext context;
};

// A subscription whose current request is the one it was given last.
class RecordingSubscription : public ReferencedObject, public SIPSubscriptionHandler {
public:
    // Both base classes deal in references. Forwarding to ReferencedObject makes one counter serve
    // both, whichever interface the caller holds.
    int addRef() override { return ReferencedObject::addRef(); }
    int release() override { return ReferencedObject::release(); }
    bool isResponseToCurrentRequest(SIPMessage*) override { return false; }
    bool isCurrentRequest(SIPMessage* request) override {
        std::lock_guard<std::mutex> guard(mutex);
        // Requests are matched by CSeq number and Call-ID, not by address, so a parsed copy
        // matches too. After setRequest() with CSeq 2, the earlier request with CSeq 1 is no
        // longer current; with no request set, nothing matches.
        return current && request->getCSeqNumber() == current->getCSeqNumber() &&
               request->getCallId() == current->getCallId();
    }
    void setRequest(SIPMessage* request) override {
        std::lock_guard<std::mutex> guard(mutex);
        current = UniRef<SIPMessage>(request);
    }
    int getRequestedDuration() override { return 60; }
    UniRef<SIPManagedDialog> getDialog() override { return nullptr; }
    void setDialog(SIPManagedDialog*) override {}
    void onSubStateACTIVE(int) override {}
    void terminate(int) override {}

    std::mutex mutex;
    UniRef<SIPMessage> current;
};

class FakeAuthHost : public SIPAuthHost {
public:
    explicit FakeAuthHost(SIPEndpointHandler* endpoint) : endpoint_(endpoint) {}
    ~FakeAuthHost() override {
        // The transactions are real ones with timers, although they send nothing. The timers are
        // deleted here, while the host and the owner they report to still exist.
        for (auto& transaction : transactions) transaction->deleteTimers();
    }

    UniLogger* getLogger() override { return UniLogger::getLogger(kLogCategory); }
    SIPEndpointHandler* getEndpoint() override { return endpoint_; }
    SIPCallHandler* findCallForTransaction(SIPTransaction* transaction) override {
        std::lock_guard<std::mutex> guard(mutex);
        for (const UniRef<FakeCall>& call : calls) {
            if (call->isCurrentTransaction(transaction)) {
                // The reference is added under the lock and passes to the caller, who must release
                // it. findSubscription() follows the same rule.
                call->addRef();
                return call.get();
            }
        }
        return nullptr;
    }
    SIPTransaction* sendWithNewTransaction(SIPRequest* request) override {
        std::lock_guard<std::mutex> guard(mutex);
        // A refusal records nothing, so sentCount() tells only of requests that were accepted.
        if (refuseSending) return nullptr;
        // Request and transaction are stored under one lock, so the same index in sent and
        // transactions belongs to the same request. Tests rely on this when they pair sentAt(i)
        // with transactionAt(i).
        sent.push_back(UniRef<SIPMessage>(request));
        auto* transaction = new SIPTransaction(&owner_, request, SIPTransaction::ROLE_CLIENT);
        transactions.push_back(UniRef<SIPTransaction>(transaction));
        return transaction;  // the new object's own reference goes to the caller
    }
    SIPSubscriptionHandler* findSubscription(SIPMessage* request) override {
        std::lock_guard<std::mutex> guard(mutex);
        if (!subscription || !subscription->isCurrentRequest(request)) return nullptr;
        subscription->addRef();
        return subscription.get();
    }
    void reportRegistrationStatus(SIPRegistrationClient*, int state, int,
                                  const UniStr& reason) override {
        // Keeps the state and the reason; the client and the third argument are dropped.
        std::lock_guard<std::mutex> guard(mutex);
        statuses.push_back({state, reason.c_str()});
    }

    size_t sentCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return sent.size();
    }
    UniRef<SIPMessage> sentAt(size_t index) {
        std::lock_guard<std::mutex> guard(mutex);
        // The returned reference keeps the message alive after the lock is gone, even if the
        // vector grows meanwhile. An index past the end throws, which fails the test at that
        // point.
        return sent.at(index);
    }
    UniRef<SIPTransaction> transactionAt(size_t index) {
        std::lock_guard<std::mutex> guard(mutex);
        return transactions.at(index);
    }

    std::mutex mutex;
    std::vector<UniRef<FakeCall>> calls;
    std::vector<UniRef<SIPMessage>> sent;
    std::vector<UniRef<SIPTransaction>> transactions;
    std::vector<std::pair<int, std::string>> statuses;
    UniRef<RecordingSubscription> subscription;
    bool refuseSending = false;

private:
    SIPEndpointHandler* endpoint_;
    SilentOwner owner_;
};

// Branch, From tag and Call-ID are fixed, so two requests differ just in what the caller passes. A
// test that needs separate calls has to replace the Call-ID in the text.
inline std::string request(const char* method, const char* requestUri, const char* from,
                           const char* to, int cseq, const char* extra = nullptr) {
    std::string text = std::string(method) + " " + requestUri + " SIP/2.0\r\n";
    text += "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK-00000000aa-QB\r\n";
    text += std::string("From: <") + from + ">;tag=QB00000000f1\r\n";
    text += std::string("To: <") + to + ">\r\n";
    text += "Call-ID: QB00000000c1\r\n";
    text += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
    text += "Max-Forwards: 70\r\n";
    // Must consist of whole header lines, each ending in CRLF, because Content-Length follows
    // directly.
    if (extra != nullptr) text += extra;
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

// A response to request with the status and the extra header lines.
inline UniRef<SIPMessage> responseTo(SIPMessage* request, int status, const std::string& extra) {
    std::string text = "SIP/2.0 " + std::to_string(status) + " Whatever\r\n";
    // Branch, From tag, Call-ID and CSeq are copied from the request, since these tie a response
    // to its transaction. The To tag is a fixed one, as a server would add.
    text +=
        "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=" + sip_test::str(request->getViaBranch()) + "\r\n";
    text += "From: <" + sip_test::str(request->getFromURI().toString()) +
            ">;tag=" + sip_test::str(request->getFromTag()) + "\r\n";
    text += "To: <" + sip_test::str(request->getToURI().toString()) + ">;tag=srv\r\n";
    text += "Call-ID: " + sip_test::str(request->getCallId()) + "\r\n";
    text += "CSeq: " + std::to_string(request->getCSeqNumber()) + " " +
            sip_test::str(request->getMethodName()) + "\r\n";
    text += extra;
    text += "Content-Length: 0\r\n\r\n";
    return sip_test::parseMessage(text);
}

// The value of the first field of a kind, "" when missing.
inline std::string fieldValue(SIPMessage* message, int kind) {
    UniHeaderField* field = message->getFieldByType(kind, 0);
    if (field == nullptr) return std::string();
    // The value is copied out before the field is released, because the lookup hands over a
    // reference and the field may not outlive it.
    const std::string value = sip_test::str(field->getValue());
    field->release();
    return value;
}

// Returns false when the time runs out instead of failing by itself, so callers must check the
// result.
inline bool waitIdle(SIPAuth& auth) {
    return test_wait::waitFor([&] { return auth.isIdle(); }, 10000);
}

}  // namespace sip_auth_test
