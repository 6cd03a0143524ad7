#pragma once

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

// One layout a participant may switch to, as the service offers it in
// "availableLayouts": a name and a description. Immutable.
class ParticipantLayoutInfo : public ReferencedObject {
public:
    ParticipantLayoutInfo(const UniStrAbstract& name, const UniStrAbstract& description)
        : name_(name), description_(description) {}

    const UniStr& getName() const { return name_; }
    const UniStr& getDescription() const { return description_; }

private:
    ~ParticipantLayoutInfo() override = default;

    const UniStr name_;
    const UniStr description_;
};
