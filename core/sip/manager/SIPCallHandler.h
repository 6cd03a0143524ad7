#pragma once

#include "base/text/UniStr.h"
#include "sip/manager/SIPCountedHandle.h"

class EvEvent;
class SDPDescSession;
class SIPManagedDialog;
class SIPMessage;
class SIPRemoteEndpoint;
class SIPTransaction;

// What the SIP stack needs of one SIP call of call control. The call runs on a
// thread of its own: the post operations queue work there and return at once;
// the others are quick reads or writes of the call's state.
class SIPCallHandler : public SIPCountedHandle {
public:
    // Call states the stack tests (1 DIALTONE .. 10 INCOMPLETE_ADDRESS).
    static constexpr int CALLSTATE_PROCEEDING = 2;
    static constexpr int CALLSTATE_IDLE = 7;
    static constexpr int CALLSTATE_OFFERING = 8;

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
    virtual SIPManagedDialog* getDialog() = 0;
    // The built-in registrar's remote endpoint the call came from (reference
    // added), or null; setRemoteEndpoint takes its own reference.
    virtual SIPRemoteEndpoint* getRemoteEndpoint() = 0;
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

protected:
    virtual ~SIPCallHandler() = default;
};
