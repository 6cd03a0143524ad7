#pragma once

#include "sip/header/SIPHeaderField_uri.h"

// To / From: a name-addr with the "tag" parameter mirrored in a member.
class SIPHeaderField_ToFrom : public SIPHeaderField_uri {
public:
    SIPHeaderField_ToFrom(bool isTo, const UniStrAbstract& displayName, const URI& uri);

    UniHeaderField* clone() const override;
    bool onParamChanged(const UniStrAbstract& name, const UniStrAbstract& value) override;
    void copyTo(UniHeaderField* target) const override;

    // Stores the tag and sets the "tag" parameter, also to an empty text.
    virtual void setTag(const UniStrAbstract& tag);
    virtual UniStr getTag() const {
        resolve();
        return tag_;
    }
    // A new "QB" + 10 hex digits tag.
    virtual void generateTag();

    const UniStr& tagRef() const {
        resolve();
        return tag_;
    }

protected:
    ~SIPHeaderField_ToFrom() override = default;

private:
    UniStr tag_;
};
