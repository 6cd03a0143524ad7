#include "sip/header/SIPHeaderField_integer.h"

#include <cstdint>

#include "sip/header/SipText.h"

SIPHeaderField_integer::SIPHeaderField_integer(int kind, int number)
    : SIPHeaderField(kind), number_(number) {}

UniStr SIPHeaderField_integer::getValue() const {
    resolve();
    return UniStr() + number_;
}

UniHeaderField* SIPHeaderField_integer::clone() const {
    SIPHeaderField_integer* copy = new SIPHeaderField_integer(type_, 0);
    if (!shareUnread(copy)) copyTo(copy);
    return copy;
}

bool SIPHeaderField_integer::parseValue(const UniStrAbstract& valueText) {
    number_ = sip_text::readInt(valueText.view());
    return true;
}

void SIPHeaderField_integer::copyTo(UniHeaderField* target) const {
    resolve();
    if (auto* integer = dynamic_cast<SIPHeaderField_integer*>(target)) {
        integer->resolve();
        integer->number_ = number_;
    }
    SIPHeaderField::copyTo(target);
}

int SIPHeaderField_integer::increment() {
    change();
    number_ = static_cast<int>(static_cast<uint32_t>(number_) + 1u);
    return number_;
}

int SIPHeaderField_integer::decrement() {
    change();
    number_ = static_cast<int>(static_cast<uint32_t>(number_) - 1u);
    return number_;
}

bool SIPHeaderField_integer::setInt(int number) {
    change();
    number_ = number;
    return true;
}
