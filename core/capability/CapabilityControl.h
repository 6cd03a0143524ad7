#pragma once

#include "capability/Capability.h"

// Control protocols a party can run beside its media.
class CapabilityControl : public Capability {
public:
    explicit CapabilityControl(int type);
    Capability* clone() const override;
};

// H.239: the party can run a presentation stream with the H.239 token
// procedures. Prints as "H239P-CONTROL"; its JSON "class" stays "CTRL_H239".
class CapabilityControlH239 : public CapabilityControl {
public:
    CapabilityControlH239() : CapabilityControl(TYPE_CTRL_H239) {}
    Capability* clone() const override;
    void copyTo(Capability& target) const override { CapabilityControl::copyTo(target); }
    UniStr getTypeName() const override { return UniStr("H239P-CONTROL"); }
    int getMaxBitRate() const override { return 0; }
    int getMinBitRate() const override { return 0; }
};
