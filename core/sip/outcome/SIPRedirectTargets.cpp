// Redirect targets of a 3xx to an outgoing INVITE.

#include "sip/outcome/SIPRedirectTargets.h"

#include "base/object/UniRef.h"
#include "base/text/UniHeader.h"
#include "net/uri/URI.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/message/SIPRequest.h"

namespace {

UniStr withoutHeaders(const URI& uri) {
    URI copy = uri;
    copy.setHeaders(UniStr());
    return copy.toString();
}

UniStr quotedName(const UniStrAbstract& name) {
    UniStr text("\"");
    text += name;
    text += "\" ";
    return text;
}

}  // namespace

SIPRedirectTargets SIPRedirectTargets::collect(SIPMessage* invite, SIPMessage* response) {
    SIPRedirectTargets targets;
    if (invite == nullptr || response == nullptr) return targets;
    const URI requestUri =
        invite->isRequest() ? static_cast<SIPRequest*>(invite)->getRequestURI() : URI();

    if (auto to = invite->getFieldAs<SIPHeaderField_ToFrom>(SIPHeaderField::KIND_TO)) {
        if (!to->displayNameRef().isEmpty()) targets.calledAlias = quotedName(to->displayNameRef());
        targets.calledAlias += withoutHeaders(to->uriRef());
    }

    UniHeader::Fields* fields = response->getFieldsByType(SIPHeaderField::KIND_CONTACT);
    for (int i = 0; i < fields->size(); ++i) {
        auto* field = static_cast<UniHeaderField*>(fields->get(i));
        auto* contact = dynamic_cast<SIPHeaderField_Contact*>(field);
        if (contact != nullptr) {
            const URI& uri = contact->uriRef();
            const UniStr text = uri.toString();
            if (!text.isEmpty() && !uri.equals(requestUri)) {
                targets.uris.push_back(text);
                targets.aliases.push_back(quotedName(contact->displayNameRef()) +
                                          withoutHeaders(uri));
            }
        }
        field->release();
    }
    delete fields;
    return targets;
}
