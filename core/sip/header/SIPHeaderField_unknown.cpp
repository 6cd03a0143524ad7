#include "sip/header/SIPHeaderField_unknown.h"

SIPHeaderField_unknown::SIPHeaderField_unknown(const UniStrAbstract& name)
    : SIPHeaderField(KIND_UNKNOWN), name_(name) {}

SIPHeaderField_unknown::SIPHeaderField_unknown(const char* name)
    : SIPHeaderField(KIND_UNKNOWN), name_(name) {}

UniStr SIPHeaderField_unknown::getName(bool /*compact*/) const {
    return name_;
}

UniHeaderField* SIPHeaderField_unknown::clone() const {
    SIPHeaderField_unknown* copy = new SIPHeaderField_unknown(name_);
    if (!shareUnread(copy)) copyTo(copy);
    return copy;
}

void SIPHeaderField_unknown::copyTo(UniHeaderField* target) const {
    if (auto* unknown = dynamic_cast<SIPHeaderField_unknown*>(target)) {
        unknown->resolve();
        unknown->name_ = name_;
    }
    SIPHeaderField::copyTo(target);
}
