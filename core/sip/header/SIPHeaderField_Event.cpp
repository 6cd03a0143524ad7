#include "sip/header/SIPHeaderField_Event.h"

SIPHeaderField_Event::SIPHeaderField_Event(const UniStrAbstract& event)
    : SIPHeaderField(KIND_EVENT) {
    setValueText(event);
}

SIPHeaderField_Event::SIPHeaderField_Event(const UniStrAbstract& event, const UniStrAbstract& id)
    : SIPHeaderField_Event(event) {
    setId(id);
}

UniHeaderField* SIPHeaderField_Event::clone() const {
    SIPHeaderField_Event* copy = new SIPHeaderField_Event(UniStr());
    if (!shareUnread(copy)) copyTo(copy);
    return copy;
}

void SIPHeaderField_Event::setId(const UniStrAbstract& id) {
    if (id.isEmpty()) {
        removeParam("id");
    } else {
        setParam("id", id);
    }
}

UniStr SIPHeaderField_Event::getPackage() const {
    resolve();
    const int dot = value_.indexOf('.');
    return dot < 0 ? value_ : value_.substring(0, dot);
}

UniStr SIPHeaderField_Event::getTemplate() const {
    resolve();
    const int dot = value_.indexOf('.');
    return dot < 0 ? value_ : value_.substring(dot + 1);
}

bool SIPHeaderField_Event::equals(const SIPHeaderField_Event* other) const {
    if (!other) return false;
    resolve();
    other->resolve();
    return value_ == other->value_ && getParam("id") == other->getParam("id");
}
