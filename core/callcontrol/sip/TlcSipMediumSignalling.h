#pragma once

#include "base/text/UniStr.h"

// What a SIP medium needs of its call's signalling: the far end's Allow list,
// INFO requests inside the dialog and the state of their transactions, the
// dialog's ACK flag and the call's H.239 emulation mode. The SIP call
// implements it; the medium finds it on its call.
//
// Threads: the medium calls it on the call thread.
class TlcSipMediumSignalling {
public:
    // SIP method bit of INFO.
    static constexpr int METHOD_INFO = 8;
    // H.239 emulation modes of a SIP call.
    static constexpr int H239_MODE_RFC_4796 = 1;
    static constexpr int H239_MODE_TOKEN_CONTROL = 2;

    // -1 when the far end sent no Allow header, 1 when it allows the method,
    // 0 when it does not.
    virtual int isMethodAllowedByPeer(int methodBit) = 0;
    // Sends an INFO with the body inside the call's dialog. Answers the id
    // (above 0) of the client transaction that carries it, 0 when the request
    // went without one, -1 when the call has no dialog.
    virtual int sendInfoInDialog(const char* contentType, const UniStr& body) = 0;
    // The transaction of that id is still in TRYING, CALLING or PROCEEDING.
    virtual bool isTransactionInProgress(int transactionId) = 0;
    // The transaction is no longer needed by the medium.
    virtual void releaseTransaction(int transactionId) = 0;
    // The dialog has received the ACK of its 2xx answer.
    virtual bool hasReceivedAck() = 0;
    virtual int getH239EmulationMode() = 0;

protected:
    ~TlcSipMediumSignalling() = default;
};
