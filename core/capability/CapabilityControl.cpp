/*
 * Sets up control capabilities with media class CLASS_CONTROL and creates copies, each clone()
 * making its own type.
 */
#include "capability/CapabilityControl.h"

CapabilityControl::CapabilityControl(int type) : Capability(type) {
    mediaClass_ = CLASS_CONTROL;
}

Capability* CapabilityControl::clone() const {
    return cloneInto(new CapabilityControl(type_));
}

Capability* CapabilityControlH239::clone() const {
    return cloneInto(new CapabilityControlH239());
}
