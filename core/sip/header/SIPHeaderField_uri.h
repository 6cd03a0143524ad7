#pragma once

#include "net/uri/URI.h"
#include "sip/header/SIPHeaderField.h"

// A name-addr field: ["display name"] <uri> followed by ";" parameters.
// Base of To, From and Contact.
class SIPHeaderField_uri : public SIPHeaderField {
public:
    SIPHeaderField_uri(int kind, const UniStrAbstract& displayName, const URI& uri);

    // "display name" <uri>, the name quoted and escaped; "*" stays bare.
    UniStr getValue() const override;
    UniHeaderField* clone() const override;
    // Display name and URI from a name-addr or a bare URI; always true.
    bool parseValue(const UniStrAbstract& valueText) override;
    void copyTo(UniHeaderField* target) const override;

    virtual UniStr getDisplayName() const {
        resolve();
        return displayName_;
    }
    virtual URI getURI() const {
        resolve();
        return uri_;
    }
    virtual void setDisplayName(const UniStrAbstract& name) {
        change();
        displayName_ = name;
    }
    virtual void setURI(const URI& uri) {
        change();
        uri_ = uri;
    }

    // Without a copy, for readers that only look.
    const URI& uriRef() const {
        resolve();
        return uri_;
    }
    const UniStr& displayNameRef() const {
        resolve();
        return displayName_;
    }

protected:
    ~SIPHeaderField_uri() override = default;

    UniStr displayName_;
    URI uri_;
};
