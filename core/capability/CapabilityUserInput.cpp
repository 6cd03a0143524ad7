#include "capability/CapabilityUserInput.h"

CapabilityUserInput::CapabilityUserInput(int type) : Capability(type) {
    mediaClass_ = CLASS_USERINPUT;
}

Capability* CapabilityUserInput::clone() const {
    return cloneInto(new CapabilityUserInput(type_));
}

Capability* CapabilityUserInputBasicString::clone() const {
    return cloneInto(new CapabilityUserInputBasicString());
}

Capability* CapabilityUserInputGeneralString::clone() const {
    return cloneInto(new CapabilityUserInputGeneralString());
}

Capability* CapabilityUserInputHookFlash::clone() const {
    return cloneInto(new CapabilityUserInputHookFlash());
}

Capability* CapabilityUserInputIA5String::clone() const {
    return cloneInto(new CapabilityUserInputIA5String());
}

Capability* CapabilityUserInputDTMF::clone() const {
    return cloneInto(new CapabilityUserInputDTMF());
}

Capability* CapabilityUserInputRFC2833::clone() const {
    return cloneInto(new CapabilityUserInputRFC2833());
}
