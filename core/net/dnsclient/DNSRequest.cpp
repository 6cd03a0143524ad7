#include "net/dnsclient/DNSRequest.h"

DNSRequest::DNSRequest(const UniStrAbstract& name, int type, int cls) {
    response_ = false;
    addQuestion(new DNSQuestion(name, type, cls));
}

DNSRequest::~DNSRequest() = default;

void DNSRequest::setHeader(int id, int opcode, bool recursionDesired) {
    id_ = id;
    opcode_ = opcode;
    recursionDesired_ = recursionDesired;
}

void DNSRequest::markSent(const DSocketAddr& destination, uint32_t now, uint32_t interval,
                          bool doubling) {
    destination_ = destination;
    sentAt_ = now;
    uint32_t wait = interval;
    if (sendCount_ > 0 && doubling) wait = interval << (static_cast<uint32_t>(sendCount_) & 31u);
    resendAt_ = now + wait;
    sendCount_ += 1;
}

// Measured from the send, so that a wrap of the tick between the send and the
// resend time changes nothing, and a request is never due at the tick it was
// sent at (unless its wait is 0).
bool DNSRequest::isResendDue(uint32_t now) const {
    return now - sentAt_ >= resendAt_ - sentAt_;
}

void DNSRequest::appendDetails(UniStrBuf& text, bool /*verbose*/) const {
    text.appendFormat(" dns=%-22s", destination_.toString().c_str());
    text.appendFormat(" sendCount=%5d ts=%8d resendTs=%8d", sendCount_, static_cast<int>(sentAt_),
                      static_cast<int>(resendAt_));
    questions_.lock();
    for (int i = 0; i < questions_.size(); ++i) {
        if (i > 0) text.appendFormat(" | [%d]: ", i);
        appendQuestion(text, questions_.get(i));
    }
    questions_.unlock();
}
