#include "sip/header/SIPHeaderField_Contact.h"

#include <cstdio>
#include <cstdlib>

#include "sip/header/SipText.h"

SIPHeaderField_Contact::SIPHeaderField_Contact(const UniStrAbstract& displayName, const URI& uri)
    : SIPHeaderField_uri(KIND_CONTACT, displayName, uri) {
    removeParam("q");
    q_ = -1;
    setExpires(-1);
}

UniHeaderField* SIPHeaderField_Contact::clone() const {
    SIPHeaderField_Contact* copy = new SIPHeaderField_Contact(UniStr(), URI());
    if (!shareUnread(copy)) copyTo(copy);
    return copy;
}

bool SIPHeaderField_Contact::onParamChanged(const UniStrAbstract& name,
                                            const UniStrAbstract& value) {
    if (name.equalsIgnoreCase("q")) {
        q_ = static_cast<float>(value.toDouble());
    } else if (name.equalsIgnoreCase("expires")) {
        expires_ = sip_text::readInt(value.view());
    }
    return true;
}

void SIPHeaderField_Contact::copyTo(UniHeaderField* target) const {
    resolve();
    if (auto* field = dynamic_cast<SIPHeaderField_Contact*>(target)) {
        field->resolve();
        field->q_ = q_;
        field->expires_ = expires_;
    }
    SIPHeaderField_uri::copyTo(target);
}

bool SIPHeaderField_Contact::setQ(float q) {
    change();
    if (q == -1.0f) {
        removeParam("q");
        q_ = -1;
        return true;
    }
    if (!(q >= 0.0f && q <= 1.0f)) return false;
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(q));
    setParam("q", UniStr(text));
    q_ = q;
    return true;
}

bool SIPHeaderField_Contact::setExpires(int expires) {
    change();
    if (expires == -1) {
        removeParam("expires");
        expires_ = -1;
        return true;
    }
    if (expires < -1) return false;
    setParam("expires", UniStr() + expires);
    expires_ = expires;
    return true;
}
