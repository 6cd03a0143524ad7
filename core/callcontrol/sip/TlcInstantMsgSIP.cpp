#include "callcontrol/sip/TlcInstantMsgSIP.h"

#include "sip/header/SIPMethods.h"
#include "sip/message/SIPMessage.h"

TlcInstantMsgSIP::TlcInstantMsgSIP(const UniStr& target, const UniStr& senderUri,
                                   const UniStr& senderDisplayName, const UniBody& content)
    : senderDisplayName(senderDisplayName) {
    to = target;
    from = senderUri;
    body = content;
}

TlcInstantMsgSIP* TlcInstantMsgSIP::fromRequest(SIPMessage* request) {
    if (request == nullptr || !request->isRequest() ||
        request->getMethod() != sip_method::MESSAGE) {
        return nullptr;
    }
    auto* message = new TlcInstantMsgSIP();
    message->from = request->getFromURI().toString();
    message->to = request->getToURI().toString();
    message->contact = request->getRemoteAddress().toString();
    message->body = request->getBody();
    return message;
}

void TlcInstantMsgSIP::setTransaction(SIPTransaction* transaction) {
    std::lock_guard<std::mutex> guard(transactionLock_);
    transaction_ = UniRef<SIPTransaction>(transaction);
}

bool TlcInstantMsgSIP::isForTransaction(const SIPTransaction* transaction) {
    std::lock_guard<std::mutex> guard(transactionLock_);
    return transaction != nullptr && transaction_.get() == transaction;
}
