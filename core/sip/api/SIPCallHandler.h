#pragma once

#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "sdp/offeranswer/SDPMediumHandler.h"
#include "sip/api/SIPCallStates.h"
#include "sip/api/SIPCountedHandle.h"

class EvEvent;
class SDPDescSession;
class SIPManagedDialog;
class SIPMessage;
class SIPRemoteEndpoint;
class SIPTokenMessage;
class SIPTransaction;

// What the SIP stack needs of one SIP call of call control. The call runs on a
// thread of its own: the post operations queue work there and return at once;
// the others are quick reads or writes of the call's state.
class SIPCallHandler : public SIPCountedHandle {
public:
    // Call states the stack tests (1 DIALTONE .. 10 INCOMPLETE_ADDRESS).
    static constexpr int CALLSTATE_PROCEEDING = static_cast<int>(TlcCallState::PROCEEDING);
    static constexpr int CALLSTATE_IDLE = static_cast<int>(TlcCallState::IDLE);
    static constexpr int CALLSTATE_OFFERING = static_cast<int>(TlcCallState::OFFERING);

    virtual int getCallState() = 0;
    // Queues a copy of a received message ("SIP_onNewSIPMessage"); the call's
    // thread hands it to SIPManager::onIncomingRequest or onIncomingResponse.
    virtual void postNewSIPMessage(SIPMessage* message) = 0;
    // Queues a transaction's timer event (references to both kept until it
    // has run); the call's thread runs SIPTransaction::onTimerEvent.
    virtual void postTransactionEvent(SIPTransaction* transaction, EvEvent* event) = 0;

    // The call's current transaction.
    virtual bool isCurrentTransaction(const SIPTransaction* transaction) = 0;
    virtual void setTransaction(SIPTransaction* transaction) = 0;
    // The call's SIP dialog (reference added), or null.
    virtual UniRef<SIPManagedDialog> getDialog() = 0;
    // The built-in registrar's remote endpoint the call came from, or null;
    // setRemoteEndpoint takes its own reference.
    virtual UniRef<SIPRemoteEndpoint> getRemoteEndpoint() = 0;
    virtual void setRemoteEndpoint(SIPRemoteEndpoint* endpoint) = 0;

    // Offer building: the call's bandwidth in bit/s, its local signalling
    // address text, whether any of its media has an input capability, how
    // many local offers and answers it built, and the media sections of a
    // local description with SDP exchange flags.
    virtual int getBandwidth() = 0;
    virtual UniStr getLocalAddressText() = 0;
    virtual bool hasMediaCapabilities() = 0;
    virtual int getLocalOfferAnswerCount() = 0;
    virtual void createLocalDescription(SDPDescSession* description, int flags) = 0;

    // --- transaction outcomes and the outgoing INVITE ---------------------------
    // Call states and state modes that responses and ended transactions
    // report through handle_stateChanged.
    static constexpr int CALLSTATE_RINGBACK = static_cast<int>(TlcCallState::RINGBACK);
    static constexpr int CALLSTATE_CONNECTED = static_cast<int>(TlcCallState::CONNECTED);
    static constexpr int CALLSTATE_DISCONNECTED = static_cast<int>(TlcCallState::DISCONNECTED);
    static constexpr int CALLSTATEMODE_NONE = static_cast<int>(TlcCallStateMode::NONE);
    static constexpr int CALLSTATEMODE_CONNECTED_CALL_SETUP =
        static_cast<int>(TlcCallStateMode::CONNECTED_CALL_SETUP);
    static constexpr int CALLSTATEMODE_CONNECTED_CALL =
        static_cast<int>(TlcCallStateMode::CONNECTED_CALL);
    static constexpr int CALLSTATEMODE_DISCONNECTED_BUSY =
        static_cast<int>(TlcCallStateMode::DISCONNECTED_BUSY);
    static constexpr int CALLSTATEMODE_DISCONNECTED_REJECT =
        static_cast<int>(TlcCallStateMode::DISCONNECTED_REJECT);
    static constexpr int CALLSTATEMODE_DISCONNECTED_UNREACHABLE =
        static_cast<int>(TlcCallStateMode::DISCONNECTED_UNREACHABLE);
    static constexpr int CALLSTATEMODE_DISCONNECTED_UNKNOWN =
        static_cast<int>(TlcCallStateMode::DISCONNECTED_UNKNOWN);
    static constexpr int CALLSTATEMODE_DISCONNECTED_LOCAL =
        static_cast<int>(TlcCallStateMode::DISCONNECTED_LOCAL);
    static constexpr int CALLSTATEMODE_DISCONNECTED_UNANSWERED =
        static_cast<int>(TlcCallStateMode::DISCONNECTED_UNANSWERED);
    static constexpr int CALLSTATEMODE_DISCONNECTED_UNAUTHORIZED =
        static_cast<int>(TlcCallStateMode::DISCONNECTED_UNAUTHORIZED);
    static constexpr int CALLSTATEMODE_DISCONNECTED_REPLACED =
        static_cast<int>(TlcCallStateMode::DISCONNECTED_REPLACED);
    static constexpr int CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA =
        static_cast<int>(TlcCallStateMode::DISCONNECTED_UNSUPPORTED_MEDIA);
    static constexpr int CALLSTATEMODE_DISCONNECTED_TEMPORARILY_UNAVAILABLE =
        static_cast<int>(TlcCallStateMode::DISCONNECTED_TEMPORARILY_UNAVAILABLE);
    // Transfer status of a REFER that timed out.
    static constexpr int CALLTRANSFERSTATUS_FAILED =
        static_cast<int>(TlcCallTransferStatus::FAILED);

    virtual void handle_stateChanged(int state, int mode, const UniStr& text) = 0;
    // The remote party (To display name and URI, product) from a response.
    virtual void updateRemoteParty(SIPMessage* response, bool fromResponse) = 0;
    // Binds the call to its dialog (reference taken) or unbinds it.
    virtual void setSIPDialog(SIPManagedDialog* dialog) = 0;
    virtual void clearSIPDialog() = 0;
    // Remote SDP offers plus remote SDP answers the call has received.
    virtual int getRemoteOfferAnswerCount() = 0;
    // The call replaces another call (attended transfer).
    virtual bool hasReplacedCall() = 0;
    // Offers the targets of a 3xx to the call's listener: the called target
    // alias text, one alias text per target (SIP URI aliases), the first
    // target URI text and the parameter text. False when the call has no
    // listener (nothing offered).
    virtual bool onRedirectRequested(const UniStr& calledAlias, const std::vector<UniStr>& aliases,
                                     const UniStr& firstTarget, const UniStr& parameters) = 0;
    // Drops the call's parent call unless that parent is redirecting itself.
    virtual void releaseParentUnlessRedirecting() = 0;
    virtual void onMediaSessionChangeDone() = 0;
    // A failed re-INVITE: whether a new capability exchange was scheduled,
    // and the element masks (accepted, rejected, retriable) of the pending
    // media negotiation.
    virtual bool restartSendCapabilitiesTimer() = 0;
    virtual void setMediaNegotiationResult(int accepted, int rejected, int retriable) = 0;
    virtual void startQueuedNegotiation(int accepted, int rejected, int retriable) = 0;
    virtual void onRemoteTransferStatusChanged(int status, const UniStr& text) = 0;
    // The text of the call's first local and first remote alias of type SIP
    // URI; empty when it has none.
    virtual UniStr getLocalSipUriAlias() = 0;
    virtual UniStr getRemoteSipUriAlias() = 0;
    // Whether the call's offer went out over TLS only.
    virtual void setSecureSignalling(bool secure) = 0;
    // Keeps the remote address, Via transport and To URI of the INVITE sent.
    virtual void recordOutgoingInvite(SIPMessage* invite) = 0;

    // --- what a dialog asks of its call -------------------------------------------
    // Medium types of the media operations below (the SDP medium types).
    static constexpr int MEDIUM_AUDIO = SDPMediumHandler::MEDIUM_AUDIO;
    static constexpr int MEDIUM_VIDEO = SDPMediumHandler::MEDIUM_VIDEO;
    static constexpr int MEDIUM_PRESENTATION = SDPMediumHandler::MEDIUM_VIDEO_H239;
    static constexpr int MEDIUM_H224 = SDPMediumHandler::MEDIUM_H224;
    // Drop reasons the dialog maps to disconnect modes.
    static constexpr int DROPREASON_INCOMPATIBLE_CAPABILITIES =
        static_cast<int>(TlcDropReason::INCOMPATIBLE_CAPABILITIES);
    static constexpr int DROPREASON_MEDIA_ENCR_NEGO_FAILURE =
        static_cast<int>(TlcDropReason::MEDIA_ENCR_NEGO_FAILURE);
    // Media encryption policy.
    static constexpr int ENCRYPTION_DISABLED = SDPMediumHandler::POLICY_DISABLED;
    static constexpr int ENCRYPTION_ENABLED = SDPMediumHandler::POLICY_ENABLED;
    static constexpr int ENCRYPTION_REQUIRED = SDPMediumHandler::POLICY_REQUIRED;
    // Alias types read for the dialog's Contact parameters.
    static constexpr int ALIAS_DEVICE_ID = 128;
    static constexpr int ALIAS_PDS_PARTICIPANT_ID = 256;
    // H.239 emulation modes.
    static constexpr int H239_EMU_MODE_RFC_4796 = 1;
    static constexpr int H239_EMU_MODE_KV_TOKEN_CONTROL = 2;
    static constexpr int H239_EMU_MODE_BFCP = 4;

    // The call's log name.
    virtual UniStr getName() = 0;
    // Set before the dialog reports DISCONNECTED: the call then neither starts
    // nor processes a further drop.
    virtual void setDropReceived() = 0;
    // The call's drop command is queued (an incoming INVITE's offer is then
    // not applied).
    virtual bool isDropping() = 0;
    virtual int getDropReason() = 0;
    virtual int getMediaEncryptionPolicy() = 0;
    // The text of the call's first alias of the type; empty when none.
    virtual UniStr getAliasText(int type) = 0;
    // Whether SDES keys may travel in this call's SDP.
    virtual bool isSdesAllowed() = 0;
    virtual void setSdesAllowed(bool allowed) = 0;
    // Processes a remote description with SDP exchange flags (the call keeps
    // no reference to the description).
    virtual void processRemoteDescription(SDPDescSession* description, int flags) = 0;
    // Queues a dialog's timer event to the call's thread (references to both
    // kept until it has run); there the call runs dialog->onResendTimer(event).
    virtual void postDialogEvent(SIPManagedDialog* dialog, EvEvent* event) = 0;
    // The peer's product identification kept by the call.
    virtual UniStr getRemoteProductId() = 0;
    virtual int getH239EmulationMode() = 0;
    virtual void setH239EmulationMode(int mode) = 0;
    // In-call text: false when the call has no ZIVO handler, else true with
    // the handler's reply to the request text.
    virtual bool formatZIVORequest(const UniStr& request, UniStr& reply) = 0;
    // A presentation-token message received in an INFO.
    virtual void dispatchTokenControl(const SIPTokenMessage& message) = 0;
    // Media by type: present, sending (direction with TX or sending active),
    // accepted (state 1), log name; fast update of the sent video; the bit
    // rate the peer asks for; the bracket around a change of a medium.
    virtual bool hasMedium(int type) = 0;
    virtual bool isMediumSending(int type) = 0;
    virtual bool isMediumAccepted(int type) = 0;
    virtual UniStr getMediumName(int type) = 0;
    virtual void requestFastUpdate(int type) = 0;
    virtual void setRemoteMaxBitrate(int type, int bitrate) = 0;
    virtual void mediaSessionChangeStarted() = 0;
    virtual void mediaSessionChangeCompleted() = 0;
    // --- the incoming INVITE ---
    // SDP offers the call has received plus those it has sent.
    virtual int getOfferExchangeCount() = 0;
    // Queues "SIP_onNewSIPInvite" with the INVITE (reference kept) to the
    // call's thread, which calls SIPManager::acceptInvite with the call.
    virtual void postNewSIPInvite(SIPMessage* invite) = 0;
    virtual void onIncomingCallInfo(const UniStr& displayName, const UniStr& userToUser) = 0;
    // Keeps the INVITE the call will answer (reference), dropping an earlier one.
    virtual void setPendingInvite(SIPMessage* invite) = 0;

protected:
    virtual ~SIPCallHandler() = default;
};
