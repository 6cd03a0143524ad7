#include "sip/header/SIPHeaderField_routeset.h"

SIPHeaderField_routeset::SIPHeaderField_routeset(int kind, const SIPRouteList& routes)
    : SIPHeaderField(kind), routes_(routes) {}

UniStr SIPHeaderField_routeset::getValue() const {
    resolve();
    return routes_.toString();
}

UniHeaderField* SIPHeaderField_routeset::clone() const {
    SIPHeaderField_routeset* copy = new SIPHeaderField_routeset(type_, SIPRouteList());
    if (!shareUnread(copy)) copyTo(copy);
    return copy;
}

bool SIPHeaderField_routeset::parseValue(const UniStrAbstract& valueText) {
    routes_.parse(valueText);
    return true;
}

void SIPHeaderField_routeset::copyTo(UniHeaderField* target) const {
    resolve();
    if (auto* field = dynamic_cast<SIPHeaderField_routeset*>(target)) {
        field->resolve();
        field->routes_ = routes_;
    }
    SIPHeaderField::copyTo(target);
}
