#pragma once

#include <atomic>
#include <mutex>

#include "base/container/UniBody.h"
#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "callcontrol/endpoint/TlcInstantMsg.h"
#include "sip/api/SIPInstantMessage.h"
#include "sip/transaction/SIPTransaction.h"

class SIPMessage;

// An instant message carried by a SIP MESSAGE (RFC 3428): one this side sends
// (the SIP manager builds the MESSAGE from it and ties it to the client
// transaction that carries it, then marks it done once answered or ended) or
// one that arrived (made from the received request).
//
// Threads: the sender's thread fills the message before handing it to the
// manager; the transaction and the done flag are then changed by the
// manager's threads and have their own guard.
class TlcInstantMsgSIP : public TlcInstantMsg, public ReferencedObject, public SIPInstantMessage {
public:
    // A message to send: target, sender URI and display name (both may be
    // empty: the manager's own identity is used), body.
    TlcInstantMsgSIP(const UniStr& target, const UniStr& senderUri, const UniStr& senderDisplayName,
                     const UniBody& body);
    // The message of a received MESSAGE (one reference for the caller): From
    // and To URIs, the transport address it came from ("address:port") and
    // the body; null for anything but a MESSAGE request.
    static TlcInstantMsgSIP* fromRequest(SIPMessage* request);

    // SIPCountedHandle.
    int addRef() override { return ReferencedObject::addRef(); }
    int release() override { return ReferencedObject::release(); }

    // SIPInstantMessage.
    UniStr getTarget() override { return to; }
    UniStr getSenderUri() override { return from; }
    UniStr getSenderDisplayName() override { return senderDisplayName; }
    UniBody getBody() override { return body; }
    // Drops the previous transaction and keeps this one (null allowed).
    void setTransaction(SIPTransaction* transaction) override;
    // Pointer equality with the kept transaction (never for null).
    bool isForTransaction(const SIPTransaction* transaction) override;
    bool isDone() override { return done_.load(); }
    void setDone() override { done_.store(true); }

    UniStr senderDisplayName;

protected:
    ~TlcInstantMsgSIP() override = default;

private:
    TlcInstantMsgSIP() = default;

    std::mutex transactionLock_;
    UniRef<SIPTransaction> transaction_;  // under transactionLock_
    std::atomic<bool> done_{false};
};
