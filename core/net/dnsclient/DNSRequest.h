#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "net/dns/DNSMessage.h"
#include "net/socket/DSocketAddr.h"

// One question that the DNS client sends over UDP, with the server it went to
// and its resend bookkeeping. Times are millisecond ticks: unsigned 32-bit
// values that wrap, compared by unsigned subtraction.
class DNSRequest : public DNSMessage {
public:
    // A query (QR 0) holding one question of the name, type and class.
    DNSRequest(const UniStrAbstract& name, int type, int cls);

    // Stores the three header values unchanged.
    void setHeader(int id, int opcode, bool recursionDesired);

    // Records a send to destination at now: the next resend is due interval
    // later, or, with doubling, interval << (sends so far) later (the shift
    // taken modulo 32, in 32-bit arithmetic); the send count goes up by one.
    void markSent(const DSocketAddr& destination, uint32_t now, uint32_t interval, bool doubling);
    // Whether the resend time has come at now, across a wrap of the tick: true
    // once (now - sent at) reaches (resend at - sent at).
    bool isResendDue(uint32_t now) const;

    // " dns=<destination, padded to 22> sendCount=... ts=... resendTs=..." and
    // each question's class, type and name.
    void appendDetails(UniStrBuf& text, bool verbose) const override;

    const DSocketAddr& getDestination() const { return destination_; }
    int getSendCount() const { return sendCount_; }
    uint32_t getSentAt() const { return sentAt_; }
    uint32_t getResendAt() const { return resendAt_; }

protected:
    ~DNSRequest() override;

private:
    DSocketAddr destination_;
    int sendCount_ = 0;
    uint32_t sentAt_ = 0;
    uint32_t resendAt_ = 0;
};
