#include "sip/header/SIPHeaderField_CSeq.h"

#include <cstdint>

#include "sip/header/SIPIdentifiers.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SipText.h"

SIPHeaderField_CSeq::SIPHeaderField_CSeq(int methodBit, bool randomStart)
    : SIPHeaderField_integer(KIND_CSEQ, randomStart ? sip_id::randomCSeqStart() : 1),
      method_(methodBit) {}

UniStr SIPHeaderField_CSeq::getValue() const {
    resolve();
    UniStr text;
    text += number_;
    text += ' ';
    if (method_ == 0 && !unknownMethod_.isEmpty()) {
        text += unknownMethod_;
    } else {
        text += sip_method::name(method_);
    }
    return text;
}

UniHeaderField* SIPHeaderField_CSeq::clone() const {
    SIPHeaderField_CSeq* copy = new SIPHeaderField_CSeq(0, false);
    if (!shareUnread(copy)) copyTo(copy);
    return copy;
}

bool SIPHeaderField_CSeq::parseValue(const UniStrAbstract& valueText) {
    sip_text::Pieces pieces(valueText.view(), " ");
    std::string_view number;
    std::string_view method;
    const bool hasNumber = pieces.next(number);
    const bool hasMethod = hasNumber && pieces.next(method);
    number_ = hasNumber ? sip_text::readInt(number) : 0;
    method_ = hasMethod ? sip_method::fromName(method.data(), static_cast<int>(method.size())) : 0;
    unknownMethod_ = method_ == 0 && hasMethod ? sip_text::toUniStr(method) : UniStr();
    return hasMethod;
}

void SIPHeaderField_CSeq::copyTo(UniHeaderField* target) const {
    resolve();
    if (auto* cseq = dynamic_cast<SIPHeaderField_CSeq*>(target)) {
        cseq->resolve();
        cseq->method_ = method_;
        cseq->unknownMethod_ = unknownMethod_;
    }
    SIPHeaderField_integer::copyTo(target);
}

int SIPHeaderField_CSeq::increment() {
    change();
    number_ = number_ >= -1 ? static_cast<int>(static_cast<uint32_t>(number_) + 1u) : 0;
    return number_;
}

bool SIPHeaderField_CSeq::setInt(int number) {
    if (number < 0) return false;
    change();
    number_ = number;
    return true;
}

void SIPHeaderField_CSeq::randomize() {
    change();
    number_ = sip_id::randomCSeqStart();
}
