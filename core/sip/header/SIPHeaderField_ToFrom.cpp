#include "sip/header/SIPHeaderField_ToFrom.h"

#include "sip/header/SIPIdentifiers.h"

SIPHeaderField_ToFrom::SIPHeaderField_ToFrom(bool isTo, const UniStrAbstract& displayName,
                                             const URI& uri)
    : SIPHeaderField_uri(isTo ? KIND_TO : KIND_FROM, displayName, uri) {}

UniHeaderField* SIPHeaderField_ToFrom::clone() const {
    SIPHeaderField_ToFrom* copy = new SIPHeaderField_ToFrom(type_ == KIND_TO, UniStr(), URI());
    if (!shareUnread(copy)) copyTo(copy);
    return copy;
}

bool SIPHeaderField_ToFrom::onParamChanged(const UniStrAbstract& name,
                                           const UniStrAbstract& value) {
    if (name.equalsIgnoreCase("tag")) tag_ = value;
    return true;
}

void SIPHeaderField_ToFrom::copyTo(UniHeaderField* target) const {
    resolve();
    if (auto* field = dynamic_cast<SIPHeaderField_ToFrom*>(target)) {
        field->resolve();
        field->tag_ = tag_;
    }
    SIPHeaderField_uri::copyTo(target);
}

void SIPHeaderField_ToFrom::setTag(const UniStrAbstract& tag) {
    change();
    const UniStr copy(tag);
    tag_ = copy;
    setParam("tag", copy);
}

void SIPHeaderField_ToFrom::generateTag() {
    setTag(sip_id::newTag());
}
