#pragma once

#include "sip/header/SIPHeaderField.h"

// Event: <package>[.<template>];id=<id>
class SIPHeaderField_Event : public SIPHeaderField {
public:
    explicit SIPHeaderField_Event(const UniStrAbstract& event);
    SIPHeaderField_Event(const UniStrAbstract& event, const UniStrAbstract& id);

    UniHeaderField* clone() const override;

    virtual void setEvent(const UniStrAbstract& event) { setValueText(event); }
    virtual void setEvent(const char* event) { setValueText(UniStr(event)); }
    // A non-empty id is the "id" parameter; an empty one removes it.
    virtual void setId(const UniStrAbstract& id);
    virtual void setId(const char* id) { setId(UniStr(id)); }
    virtual UniStr getEvent() const {
        resolve();
        return value_;
    }
    // Up to the first "." (the whole text without one).
    virtual UniStr getPackage() const;
    // After the first "." (the whole text without one).
    virtual UniStr getTemplate() const;
    virtual UniStr getId() const { return getParam("id"); }
    // Same event text and same id, both case-sensitive.
    virtual bool equals(const SIPHeaderField_Event* other) const;

protected:
    ~SIPHeaderField_Event() override = default;
};
