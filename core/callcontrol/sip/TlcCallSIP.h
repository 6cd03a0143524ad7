#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "callcontrol/mediacontrol/H239Message.h"
#include "callcontrol/sdp/TlcCallSDP.h"
#include "callcontrol/sip/TlcSipMediumSignalling.h"
#include "net/socket/DSocketAddr.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPManagedDialog.h"

class EvEvent;
class SIPDialog;
class SIPManagedDialog;
class SIPManager;
class SIPMessage;
class SIPTransaction;
class TlcEndpointSIP;
class TlcRetryTimer;
class TlcRetryTimerFactory;

// The SIP kind of the SDP call: its signalling is one dialog of the SIP stack
// (before the dialog exists, an outgoing call is followed through its INVITE
// client transaction). It records what the signalling says about both
// parties, turns the call's protocol operations into dialog actions (accept,
// 180, drop with the SIP status of the drop reason, 302, re-INVITE, OPTIONS
// keep-alive, INFO), runs on the call thread the SIP work the stack posts for
// it (method ids 67 to 72), paces re-INVITEs refused with 491 and carries the
// presentation token over INFO or emulates it with RFC 4796 content.
//
// Threads: every protocol operation and executeMethod run on the call thread.
// The SIP stack's threads only post (postNewSIPMessage, postTransactionEvent,
// postDialogEvent, postNewSIPInvite) or call the quick setters (setSIPDialog,
// clearSIPDialog, setTransaction, setPendingInvite, updateRemote...,
// setH239EmulationMode, restartSendCapabilitiesTimer).
// Locks: sipMutex_ (recursive, a leaf besides the dialog's own calls: the
// dialog, the transaction, the pending INVITE and the party records) — the
// dialog is taken with a reference under it and called after it is released.
// The emulation mode, the CANCEL-sent flag and the retry count are atomics.
class TlcCallSIP : public TlcCallSDP, public SIPCallHandler, public TlcSipMediumSignalling {
public:
    // H.239 emulation modes (bit values).
    static constexpr int H239_EMU_MODE_UNKNOWN = 0;
    // (RFC_4796 = 1, KV_TOKEN_CONTROL = 2, BFCP = 4 come from SIPCallHandler.)
    static constexpr const char* kTokenControlType = "application/presentation_token_control+xml";
    static constexpr const char* kZivoType = "application/x-zivo";
    // 491 pacing of re-INVITEs: random delay in [min, max] ms, at most
    // kMaxCapabilityRetries retries in a row.
    static constexpr int kRetryMinMs = 300;
    static constexpr int kRetryMaxMs = 1000;
    static constexpr int kMaxCapabilityRetries = 10;
    // The SIP method bits the call asks its peer about.
    static constexpr int METHOD_BIT_MESSAGE = 32;
    static constexpr int METHOD_BIT_REFER = 512;
    // The call's own command (outside the method table): end the dialog that
    // a 200 crossing our CANCEL confirmed.
    static constexpr int kMethodByeAfterCrossedAnswer = 0x5342;

    // An outgoing call without a dialog (null) or an incoming one bound to it.
    TlcCallSIP(TlcEndpointSIP* endpoint, SIPManagedDialog* dialog);

    // --- what the SIP stack and the SIP endpoint call --------------------------
    // Binds the dialog (once; a second call only warns) and reads both
    // parties from its initial request.
    void setSIPDialog(SIPManagedDialog* dialog) override;
    void clearSIPDialog() override;
    // The dialog with a reference added, or null.
    UniRef<SIPManagedDialog> getSIPDialog();
    void setTransaction(SIPTransaction* transaction) override;
    // The received INVITE a 180 will answer (references adjusted).
    void setPendingRequest(SIPMessage* request);
    // An outgoing INVITE on its way: remote contact address, transport and
    // the To party.
    void updateRemoteFromInvite(SIPMessage* request);
    // An incoming INVITE (remoteIsTo false) or a response to our INVITE (true).
    void updateRemoteFromMessage(SIPMessage* message, bool remoteIsTo);
    // An outgoing dialog's INVITE: local address, transport and the From party.
    void updateLocalFromInvite(SIPMessage* request);
    // -1 without a dialog or when the peer sent no Allow, 1 allowed, 0 not.
    int isMethodAllowedByPeer(int methodBit) override;
    // Stops the retry timer; false after kMaxCapabilityRetries retries in a
    // row, else starts it with a random 300..1000 ms delay.
    bool restartSendCapabilitiesTimer() override;
    // Logs a mode change and stores the mode (any thread).
    void setH239EmulationMode(int mode) override;
    int getH239EmulationMode() override { return h239Mode_.load(); }
    // "H239_EMU_MODE_RFC_4796,H239_EMU_MODE_KV_TOKEN_CONTROL", "?(0x00000008)", ...
    static UniStr emulationModeText(int mode);
    // The name of a single value 0..4 ("?" for 3 and others).
    static const char* emulationModeName(int mode);

    // The SIP status a drop reason is answered with (0: the dialog chooses).
    static int sipStatusForDropReason(int reason);
    // The token-control INFO body of an H.239 message; empty for identifiers
    // other than 3 to 6.
    static UniStr buildTokenControlBody(const H239Message& message);
    // The H.239 message of a token-control body the SIP stack read; invalid
    // (identifier -1) when the body named no known element.
    static H239Message tokenMessageFromInfo(const SIPTokenMessage& token);

    // --- TlcCall: protocol -------------------------------------------------------
    UniStr getDialogId() const override;
    UniStr getLocalUri() const override;
    UniStr getRemoteUri() const override;
    UniStr getRemoteContactAddress() const override;
    int getRemoteContactPort() const override;
    UniStr getRemoteUserAgent() const override;
    UniStr getLocalSignalingAddress() const override;
    int getLocalSignalingPort() const override;
    UniStr getCertificateUri() const override;
    UniStr getSignalingTransport() const override;
    UniStr getFirstHopHost() const;
    int getFirstHopPort() const;
    Negotiator* createNegotiator(int totalInputBandwidth, int totalOutputBandwidth,
                                 int capClassesRx, int capClassesTx, int negFlags,
                                 int videoFormatsRx, int videoFormatsTx) override;
    void setState(TlcCallState state, TlcCallStateMode mode, const UniStr& text) override;
    bool notifiesMediaBeforeStart() const override;
    void doAnswer(const UniStr& text, const TlcAliasList* localAliases) override;
    void doDrop() override;
    void doRedirect(const UniStr& destination) override;
    void doTransfer(const UniStr& destination, TlcCall* targetCall) override;
    void doRing() override;
    void sendCapabilities() override;
    void doSendZIVORequest(const UniStr& text) override;
    void doSendUserInput(const UniStr&) override {}
    bool isMessageAllowedByPeer() const override;
    void startDirectMediaPathProcedure(MethodContext&) override {}
    void setLocalTransferStatus(TlcCall* call, TlcCallTransferStatus status,
                                const UniStr& text) override;
    void doSetRemoteOnHold(bool on) override;
    void sendKeepAliveSignaling() override;
    bool protocolFlagQuery(bool) override { return true; }
    bool usesTokenMessages() const override;
    bool isH239Supported() const override;
    bool sendH239MessageOnSignalling(const H239Message& message) override;
    TlcMediumSDP* createMedium(int type) override;
    void executeMethod(MethodContext& context) override;
    void checkSDPChange() override;
    void onRemotePresentationChanged(int, int) override {}

    // --- TlcSipMediumSignalling ----------------------------------------------------
    int sendInfoInDialog(const char* contentType, const UniStr& body) override;
    bool isTransactionInProgress(int transactionId) override;
    void releaseTransaction(int transactionId) override;
    bool hasReceivedAck() override;

    // --- SIPCallHandler -------------------------------------------------------------
    int addRef() override { return ReferencedObject::addRef(); }
    int release() override { return ReferencedObject::release(); }
    UniStr getName() const override { return TlcCallSDP::getName(); }
    UniStr getName() override { return TlcCallSDP::getName(); }
    int getCallState() override { return static_cast<int>(getState()); }
    void postNewSIPMessage(SIPMessage* message) override;
    void postTransactionEvent(SIPTransaction* transaction, EvEvent* event) override;
    bool isCurrentTransaction(const SIPTransaction* transaction) override;
    UniRef<SIPManagedDialog> getDialog() override { return getSIPDialog(); }
    UniRef<SIPRemoteEndpoint> getRemoteEndpoint() override;
    void setRemoteEndpoint(SIPRemoteEndpoint* endpoint) override;
    int getBandwidth() override;
    UniStr getLocalAddressText() override;
    bool hasMediaCapabilities() override;
    int getLocalOfferAnswerCount() override { return getLocalOffers() + getLocalAnswers(); }
    void createLocalDescription(SDPDescSession* description, int flags) override;
    void handle_stateChanged(int state, int mode, const UniStr& text) override;
    void updateRemoteParty(SIPMessage* response, bool fromResponse) override;
    int getRemoteOfferAnswerCount() override { return getRemoteOffers() + getRemoteAnswers(); }
    bool hasReplacedCall() override { return TlcCall::hasReplacedCall(); }
    bool onRedirectRequested(const UniStr& calledAlias, const std::vector<UniStr>& aliases,
                             const UniStr& firstTarget, const UniStr& parameters) override;
    void releaseParentUnlessRedirecting() override;
    void onMediaSessionChangeDone() override { TlcCall::onMediaSessionChangeDone(); }
    void setMediaNegotiationResult(int accepted, int rejected, int retriable) override;
    void startQueuedNegotiation(int accepted, int rejected, int retriable) override;
    void onRemoteTransferStatusChanged(int status, const UniStr& text) override;
    UniStr getLocalSipUriAlias() override;
    UniStr getRemoteSipUriAlias() override;
    void setSecureSignalling(bool secure) override { TlcCallSDP::setSecureSignalling(secure); }
    void recordOutgoingInvite(SIPMessage* invite) override { updateRemoteFromInvite(invite); }
    void setDropReceived() override;
    bool isDropping() override;
    int getDropReason() override { return static_cast<int>(TlcCall::getDropReason()); }
    int getMediaEncryptionPolicy() override { return TlcCall::getMediaEncryptionPolicy(); }
    int getMediaEncryptionPolicy() const override { return TlcCall::getMediaEncryptionPolicy(); }
    UniStr getAliasText(int type) override;
    bool isSdesAllowed() override { return TlcCallSDP::isSdesAllowed(); }
    void setSdesAllowed(bool allowed) override { TlcCallSDP::setSdesAllowed(allowed); }
    void processRemoteDescription(SDPDescSession* description, int flags) override {
        processRemoteSDP(description, flags);
    }
    void postDialogEvent(SIPManagedDialog* dialog, EvEvent* event) override;
    UniStr getRemoteProductId() override { return getRemoteUserAgent(); }
    bool formatZIVORequest(const UniStr& request, UniStr& reply) override;
    void dispatchTokenControl(const SIPTokenMessage& message) override;
    bool hasMedium(int type) override;
    bool isMediumSending(int type) override;
    bool isMediumAccepted(int type) override;
    UniStr getMediumName(int type) override;
    void requestFastUpdate(int type) override;
    void setRemoteMaxBitrate(int type, int bitrate) override;
    void mediaSessionChangeStarted() override { TlcCall::MediaSessionChangeStarted(); }
    void mediaSessionChangeCompleted() override { TlcCall::MediaSessionChangeCompleted(); }
    int getOfferExchangeCount() override { return getRemoteOffers() + getLocalOffers(); }
    void postNewSIPInvite(SIPMessage* invite) override;
    void onIncomingCallInfo(const UniStr& displayName, const UniStr& userToUser) override {
        TlcCall::onIncomingCallInfo(displayName, userToUser);
    }
    void setPendingInvite(SIPMessage* invite) override { setPendingRequest(invite); }

    // --- state for tests and the endpoint ----------------------------------------------
    int getCapabilityRetryCount() const { return retryCount_.load(); }
    int getCapabilityRetryIntervalMs() const { return retryIntervalMs_.load(); }
    bool isCancelSent() const { return cancelSent_.load(); }
    bool hasPendingRequest() const;
    // The retry timer of re-INVITEs refused with 491 (null before the first use).
    TlcRetryTimer* getRetryTimer() const;

protected:
    // For tests and other owners: the SIP manager is found through
    // sipManager(), the retry timer made by timers (null: the process's).
    TlcCallSIP(TlcEndpoint* endpoint, SIPManagedDialog* dialog, MillisecondClock* clock,
               TlcRetryTimerFactory* timers);
    ~TlcCallSIP() override;

    // The endpoint's SIP manager (no reference; valid while the endpoint
    // keeps it), or null once the endpoint is gone or stopped.
    virtual SIPManager* sipManager() const;

private:
    void init(TlcEndpoint* endpoint, SIPManagedDialog* dialog);
    // The dialog as the stack's dialog class (reference added), or null.
    UniRef<SIPDialog> sipDialog();
    UniRef<SIPTransaction> currentTransaction();
    void executeSend183(MethodContext& context);
    bool sendTokenInEmulation(const H239Message& message);
    void postEmulatedIncoming(const H239Message& message);
    TlcRetryTimer* retryTimer();
    void setRemoteAliases(const UniStr& uriText, const UniStr& deviceId,
                          const UniStr& participantId, bool rebuild);
    void logReInviteResult(int result);
    void executeByeAfterCrossedAnswer();
    // A request of the method inside the dialog, with a body when
    // contentType is given; its client transaction when transactionOut is.
    bool sendInDialog(int methodBit, const char* contentType, const UniStr& body,
                      UniRef<SIPTransaction>* transactionOut);

    // The party records, under sipMutex_.
    struct Parties {
        UniStr localUri;
        DSocketAddr localSignalingAddress;
        UniStr remoteUri;
        UniStr remoteContactHost;
        int remoteContactPort = 0;
        UniStr remoteUserAgent;
        UniStr signalingTransport;
        UniStr firstHopHost;
        int firstHopPort = -1;
    };

    mutable UniMutex sipMutex_;
    SIPManagedDialog* dialog_ = nullptr;     // one reference; sipMutex_
    SIPTransaction* transaction_ = nullptr;  // one reference; sipMutex_
    SIPMessage* pendingRequest_ = nullptr;   // one reference; sipMutex_
    Parties parties_;                        // sipMutex_
    std::atomic<bool> cancelSent_{false};
    // An incoming call can be answered as soon as its line has it, which may
    // be before the call's thread took its INVITE: that answer waits for the
    // INVITE, so that the 200 answers the offer instead of carrying no
    // media. Call thread only.
    bool inviteTaken_ = false;
    bool answerWaiting_ = false;
    std::unique_ptr<TlcAliasList> waitingAnswerAliases_;
    std::atomic<int> retryCount_{0};
    // The retry timer's interval: the last 491 delay, back to kRetryMinMs
    // after a completed negotiation.
    std::atomic<int> retryIntervalMs_{kRetryMinMs};
    std::atomic<int> h239Mode_{H239_EMU_MODE_KV_TOKEN_CONTROL};
    TlcRetryTimerFactory* timers_;
    // The endpoint as its SIP self, found once at construction (null for an
    // endpoint of another kind); sipManager() reads it on every message.
    TlcEndpointSIP* sipEndpoint_ = nullptr;
    std::unique_ptr<TlcRetryTimer> retryTimer_;  // made once, sipMutex_
    // INFO transactions the media asked for, by id; sipMutex_.
    std::map<int, UniRef<SIPTransaction>> infoTransactions_;
    int nextInfoId_ = 1;  // sipMutex_
};
