#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/event/EvEventListener.h"
#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "net/socket/DSocketAddr.h"
#include "net/uri/URI.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/dialog/SIPPeerCapabilities.h"
#include "sip/header/SIPRouteList.h"
#include "sip/transaction/SIPDialogID.h"

class EvEvent;
class SDPDescSession;
class SIPCallHandler;
class SIPDialogHost;
class SIPMessage;
class SIPRequest;
class SIPResponse;
class SIPTimer;
class SIPTimerSource;
class SIPTransaction;
class UniLogger;

// The RFC 3261 dialog of a call (or of a subscription): what two user agents
// share once a dialog-creating request has been answered with a tag. It keeps
// the identifier, both parties' URIs and tags, the remote target and route
// set, both CSeq counters and what the peer allows, requires, supports and
// accepts; it completes and sends every request inside the dialog, answers
// the requests that arrive in it, acknowledges 2xx responses (holding them
// while a delayed offer waits for the call's answer), retransmits its own 2xx
// to an INVITE until the ACK arrives, and ends itself with a cause that its
// call is told.
//
//   TRYING -provisional w/o tags-> PROCEEDING -provisional w/ tags-> EARLY
//   TRYING..EARLY -200 sent by accept / 2xx received-> CONFIRMED
//   any -terminate / final >= 300 to the initial INVITE-> TERMINATED
// The state only rises.
//
// Threads: the dialog is driven by the thread of its call (or the endpoint's
// thread) and by transaction handlers; its resend timer fires on the timer
// thread, which only hands the event to the call (onEvent). The manager's
// lookups read the identifier, the state and the local address from any
// thread: those sit under idLock_ (or are atomic). mutex_ (recursive) guards
// the call, the last 2xx, the last INVITE sent, the local CSeq and the
// pending 2xx list; no call into the call, the manager or a transaction is
// made while it is held. terminationCount_ makes terminate() run once.
class SIPDialog : public ReferencedObject, public EvEventListener, public SIPManagedDialog {
public:
    // 2xx resend timer: T1 doubling up to T2-like 4 s, given up past 32 s.
    static constexpr int kResendFirstMs = 500;
    static constexpr int kResendMaxPeriodMs = 4000;
    static constexpr uint32_t kResendGiveUpMs = 32000;
    static constexpr int kRouteSetCapacity = 32;

    // Results of sendReInvite.
    static constexpr int REINVITE_SENT = 0;
    static constexpr int REINVITE_NO_CALL = 1;
    static constexpr int REINVITE_INITIAL_PENDING = 2;
    static constexpr int REINVITE_LAST_PENDING = 3;
    static constexpr int REINVITE_SEND_FAILED = 4;

    // onIncomingRequest: a retransmitted INVITE that the dialog drops.
    static constexpr int RESULT_DROPPED_RETRANSMISSION = 1;

    // response: the one that creates a client dialog (or a NOTIFY that
    // overtook the 2xx of our SUBSCRIBE), or null. The dialog
    // lists itself with the manager. timers: null for the manager's dialog
    // timer source (itself null: the runtime's timer thread).
    SIPDialog(SIPDialogHost* manager, SIPMessage* initialRequest, SIPMessage* response,
              SIPTimerSource* timers = nullptr);

    SIPDialog(const SIPDialog&) = delete;
    SIPDialog& operator=(const SIPDialog&) = delete;

    // --- SIPCountedHandle ------------------------------------------------------------
    int addRef() override { return ReferencedObject::addRef(); }
    int release() override { return ReferencedObject::release(); }

    // --- SIPManagedDialog -------------------------------------------------------------
    SIPDialogID getDialogId() override;
    bool isTerminated() override { return getState() >= STATE_TERMINATED; }
    UniRef<SIPCallHandler> getCall() override;
    DSocketAddr getLocalAddress() override;
    void setLocalAddress(const DSocketAddr& address) override;
    void deleteResendTimer() override;
    bool isRetransmittedRequest(SIPMessage* request) override;
    // The status code the dialog answered with (200, 487, 491, 500, 501), 0
    // when the transaction layer answers, 1 for a dropped INVITE repeat.
    int onIncomingRequest(SIPMessage* request, SIPResponse** errorResponse) override;
    bool onIncomingResponse(SIPMessage* response) override;
    bool sendRequest(SIPRequest* request) override;
    void terminate(int cause, int code) override;
    void terminateSaying(int cause, int code, const UniStr& why) override;
    int getState() override { return state_.load(std::memory_order_acquire); }
    bool setState(int state) override;
    bool isOutgoing() override { return outgoing_; }
    int getInitialMethod() override;
    void setCall(SIPCallHandler* call) override;
    void setCallIfNone(SIPCallHandler* call) override;
    void setRemoteTag(const UniStrAbstract& tag) override;
    bool processRemoteSDP(SIPMessage* message, int flags) override;
    bool isDelayedAnswerPending() override;
    URI getRemoteURI() override { return remoteUri_; }
    int getConnectionId() override { return connectionId_.load(); }
    bool isFromRemoteParty(SIPMessage* request) override;
    void prepareResponse(SIPResponse* response) override;
    bool sendResponse(SIPMessage* request, SIPResponse* response, bool direct,
                      bool noResendTimer) override;
    void onResendTimer(EvEvent* event) override;

    // --- EvEventListener: the resend timer fired (timer thread) -------------------
    void onEvent(EvEvent* event) override;

    // --- set-up and ending --------------------------------------------------------------
    // Answers the initial INVITE with 200 and confirms the dialog; false for
    // an outgoing or confirmed dialog, when a Replaces check refuses the
    // INVITE, and when the 200 could not be sent.
    bool accept();
    void stopResendTimer();
    bool isResendTimerRunning();
    void markAckReceived();
    void setRedirectTarget(const UniStrAbstract& target) { redirectTarget_ = target; }

    // --- messages in the dialog ------------------------------------------------------
    bool sendACK(SIPMessage* response);
    // The ACK of a 2xx now, or the 2xx held while the call owes the answer
    // that its ACK carries.
    void acknowledge(SIPMessage* response);
    // Sends the ACKs held for the call's answer, tells the call CONNECTED; 0.
    virtual int sendPendingAcks();
    // REINVITE_* result.
    virtual int sendReInvite();
    SDPDescSession* buildLocalAnswer();
    bool isInitialTransactionPending();
    bool isLastInvitePending();
    void setLast2xxResponse(SIPMessage* response);
    bool resendLast2xxResponse();
    // Learns the peer's Allow, Require, Supported and Accept from a message.
    void updatePeerCapabilities(SIPMessage* message);
    void detectRemoteProduct();
    // -1 no Allow received yet, 1 allowed, 0 not.
    int isMethodAllowed(int methodBit) const { return peer_.isMethodAllowed(methodBit); }
    // -1 nothing received, 2 required, 1 supported, 0 neither.
    int optionTagSupport(int tagBit) const { return peer_.optionTagSupport(tagBit); }

    // --- accessors --------------------------------------------------------------------------
    SIPMessage* getInitialRequest();  // reference added
    SIPMessage* getLastInviteSent();  // reference added, or null
    void setLastInviteSent(SIPMessage* message);
    const URI& getLocalURI() const { return localUri_; }
    const URI& getRemoteTarget() const { return remoteTarget_; }
    const SIPRouteList& getRouteSet() const { return routeSet_; }
    const UniStr& getRemoteEpid() const { return remoteEpid_; }
    int getLocalCSeq();
    int getRemoteCSeq() const { return remoteCSeq_; }
    int getSecurityKind() const { return securityKind_; }
    bool isSecure() const { return secure_; }
    bool isAckReceived() const { return ackReceived_.load(); }
    int getTerminationCause() const { return terminationCause_; }
    int getTerminationCode() const { return terminationCode_; }
    int getLastStatusSent() const { return lastStatusSent_.load(); }
    const UniStr& getContactParameters() const { return contactParameters_; }
    const SIPPeerCapabilities& peer() const { return peer_; }
    const char* getStateName() const { return stateName(state_.load()); }
    static const char* stateName(int state);
    static const char* terminationCauseName(int cause);
    // Security kind of a request: its Request-URI's, unless that is none and
    // its first Record-Route entry (else its Contact) says otherwise.
    static int securityKindOf(SIPMessage* request);

protected:
    ~SIPDialog() override;

private:
    // peerMessage: the 2xx that creates the dialog, a NOTIFY that overtook
    // the 2xx of our SUBSCRIBE, or null.
    void initializeUAC(SIPMessage* peerMessage);
    void initializeUAS(SIPMessage* request);
    void setRouteSet(SIPMessage* message, bool reverse);
    void setRemoteTarget(const URI& uri);
    void createResendTimer();
    void startResendTimer();
    void notifyCallDisconnected();
    // Hands the manager list's reference to the release queue, once.
    void queueRelease();
    bool finishTermination();
    // Runs the Replaces checks of accept(); false when this dialog ended.
    bool checkReplaces();
    // The live transaction of a message of this dialog (reference added), or
    // null. sentHere: the message is a request this side sent, which went
    // out as a copy whose Via the sender rewrote.
    SIPTransaction* transactionOf(SIPMessage* message, bool sentHere);
    // An INFO with a body: the status the dialog answered, 0 to go on.
    int handleInfo(SIPMessage* request, SIPCallHandler* call);
    int answer(SIPMessage* request, int status, const char* phrase, bool noResendTimer);
    void log(const char* text);
    void setLocalTag(const UniStrAbstract& tag);
    UniStr getLocalTag();
    UniStr getRemoteTag();
    UniStr getCallId();

    UniLogger* logger_;
    UniMutex mutex_;
    SIPDialogHost* manager_;
    SIPTimerSource* timerSource_;
    // Set at construction, never changed after it.
    UniRef<SIPMessage> initialRequest_;
    UniRef<SIPCallHandler> call_;  // under mutex_
    std::atomic<int> lastStatusSent_{0};
    UniRef<SIPMessage> last2xx_;  // under mutex_
    bool outgoing_;
    std::atomic<int> state_{0};
    std::atomic<bool> ackReceived_{false};

    // The key and the local address, read by the manager's lookups.
    std::mutex idLock_;
    SIPDialogID id_;
    DSocketAddr localAddress_;

    bool secure_ = false;
    int securityKind_ = 0;
    SIPRouteList routeSet_;
    URI localUri_;
    URI remoteUri_;
    URI remoteTarget_;
    UniStr remoteEpid_;
    int remoteCSeq_ = -1;
    int localCSeq_ = -1;
    SIPPeerCapabilities peer_;

    // The resend timer and its running total, under timerLock_ (it is
    // created, stepped and deleted from different threads).
    std::mutex timerLock_;
    std::unique_ptr<SIPTimer> resendTimer_;
    uint32_t resendTotalMs_ = 0;
    bool delayedOffer_;
    std::atomic<bool> delayedAnswerDone_{false};
    std::vector<UniRef<SIPMessage>> pending2xx_;  // under mutex_
    UniRef<SIPMessage> lastInviteSent_;           // under mutex_
    std::atomic<uint32_t> terminationCount_{0};
    std::atomic<bool> releaseQueued_{false};
    std::atomic<int> connectionId_;
    int terminationCause_ = 0;
    int terminationCode_ = 0;
    // Set by terminateSaying before the one termination runs.
    UniStr terminationText_;
    UniStr redirectTarget_;
    UniStr contactParameters_;
};
