#pragma once

#include "capability/Capability.h"

// How a party can send user input: strings, DTMF digits, hook flash and
// telephone events (RFC 2833). Apart from the telephone events, the meaning
// lies in the type bit and the base fields; compare, isUsable and intersect
// are the base ones, so a user-input capability is usable only under a mask
// with MASK_CLOCKRATE set or once a clock rate above 0 is set.
class CapabilityUserInput : public Capability {
public:
    explicit CapabilityUserInput(int type);

    Capability* clone() const override;
    void copyTo(Capability& target) const override { Capability::copyTo(target); }
    JSON_object toJSON() const override { return Capability::toJSON(); }
    bool fromJSON(const JSON_object& json) override { return Capability::fromJSON(json); }
};

class CapabilityUserInputBasicString : public CapabilityUserInput {
public:
    CapabilityUserInputBasicString() : CapabilityUserInput(TYPE_UI_BASICSTRING) {}
    Capability* clone() const override;
};

class CapabilityUserInputGeneralString : public CapabilityUserInput {
public:
    CapabilityUserInputGeneralString() : CapabilityUserInput(TYPE_UI_GENERALSTRING) {}
    Capability* clone() const override;
};

class CapabilityUserInputHookFlash : public CapabilityUserInput {
public:
    CapabilityUserInputHookFlash() : CapabilityUserInput(TYPE_UI_HOOKFLASH) {}
    Capability* clone() const override;
};

class CapabilityUserInputIA5String : public CapabilityUserInput {
public:
    CapabilityUserInputIA5String() : CapabilityUserInput(TYPE_UI_IA5STRING) {}
    Capability* clone() const override;
};

class CapabilityUserInputDTMF : public CapabilityUserInput {
public:
    CapabilityUserInputDTMF() : CapabilityUserInput(TYPE_UI_DTMF) {}
    Capability* clone() const override;
};

// Telephone events: default payload type 101, events "0-16". Its clock rate
// field stays -1, so the effective clock rate is the type's default 8000.
class CapabilityUserInputRFC2833 : public CapabilityUserInput {
public:
    CapabilityUserInputRFC2833() : CapabilityUserInput(TYPE_UI_RFC2833) {}
    Capability* clone() const override;
    int getDefaultPayloadType() const override { return 101; }
    // The supported event list.
    virtual UniStr getEvents() const { return UniStr("0-16"); }
};
