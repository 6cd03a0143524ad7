#include "sip/transaction/SIPTransactionRecord.h"

#include <cstring>

#include "base/object/UniRef.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/message/SIPMessage.h"
#include "sip/message/SIPRequest.h"

namespace {

std::string_view view(const UniStrAbstract& value) {
    return std::string_view(value.c_str(), static_cast<size_t>(value.length()));
}

}  // namespace

bool SIPTransactionRecord::CompactAddress::set(const DSocketAddr& address) {
    if (address.isNull()) {
        length_ = 0;
        return true;
    }
    const int length = address.getLength();
    if (length <= 0 || length > static_cast<int>(sizeof(bytes_))) return false;
    std::memcpy(bytes_, address.sockAddr(), static_cast<size_t>(length));
    length_ = static_cast<unsigned char>(length);
    return true;
}

DSocketAddr SIPTransactionRecord::CompactAddress::get() const {
    DSocketAddr address;
    if (length_ > 0) address.setFromSockAddr(reinterpret_cast<const sockaddr*>(bytes_), length_);
    return address;
}

std::unique_ptr<SIPTransactionRecord> SIPTransactionRecord::capture(
    SIPMessage* request, SIPMessage* response, std::string_view datagram,
    const DSocketAddr& destination) {
    if (request == nullptr || response == nullptr) return nullptr;
    UniRef<SIPHeaderField_Via> via = UniRef<SIPHeaderField_Via>::adopt(
        static_cast<SIPHeaderField_Via*>(request->getFieldByType(SIPHeaderField::KIND_VIA, 0)));
    if (!via) return nullptr;

    std::unique_ptr<SIPTransactionRecord> record(new SIPTransactionRecord());
    if (!record->local_.set(request->getLocalAddress()) || !record->destination_.set(destination)) {
        return nullptr;
    }
    const UniStr callId = request->getCallId();
    const UniStr fromTag = request->getFromTag();
    const UniStr toTag = request->getToTag();
    const UniStr sentBy = via->getHostPort();
    const bool rfc3261 = view(via->getBranch()).starts_with(kMagicCookie);
    // RFC 2543 peers are matched on the whole request identity.
    const UniStr viaText = rfc3261 ? UniStr() : via->getText(false);
    const UniStr responseToTag = rfc3261 ? UniStr() : response->getToTag();
    const std::string_view pieces[PIECE_COUNT] = {
        datagram,    view(via->getBranch()), view(sentBy),       view(callId), view(fromTag),
        view(toTag), view(viaText),          view(responseToTag)};
    size_t total = 0;
    for (std::string_view piece : pieces) total += piece.size();
    // A datagram and its fields are far below this; anything else is kept whole.
    if (total > UINT32_MAX / 2) return nullptr;
    record->text_.reserve(total);
    for (int i = 0; i < PIECE_COUNT; ++i) {
        record->text_.append(pieces[i]);
        record->ends_[i] = static_cast<uint32_t>(record->text_.size());
    }
    record->cseq_ = request->getCSeqNumber();
    if (UniRef<SIPHeaderField_CSeq> cseq =
            UniRef<SIPHeaderField_CSeq>::adopt(static_cast<SIPHeaderField_CSeq*>(
                request->getFieldByType(SIPHeaderField::KIND_CSEQ, 0)))) {
        record->cseqMethod_ = cseq->getMethod();
    }
    record->method_ = request->getMethod();
    record->status_ = response->getCode();
    if (!rfc3261) {
        record->rfc2543_ = std::make_unique<Rfc2543>();
        if (request->isRequest()) {
            record->rfc2543_->requestUri = static_cast<SIPRequest*>(request)->getRequestURI();
        }
    }
    return record;
}

size_t SIPTransactionRecord::footprint() const {
    size_t bytes = sizeof(*this);
    if (text_.capacity() > std::string().capacity()) bytes += text_.capacity() + 1;
    if (rfc2543_) bytes += sizeof(Rfc2543);
    return bytes;
}
