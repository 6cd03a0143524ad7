#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

class Capability;
class CapSet;

// The negotiable elements of one medium: a direction, an input capability
// set and an output capability, each of which may be unset. Each medium keeps
// a proposed record (gathering wishes) and a negotiable one (the elements of
// the running negotiation). The record owns clones of what it is given.
// No lock: the medium guards its records with its data mutex.
class TlcNegotiableState {
public:
    // The direction of an unset record.
    static constexpr int32_t DIRECTION_UNSET = static_cast<int32_t>(0x80000000u);

    // Element bits of negotiation masks.
    static constexpr int ELEMENT_CAPSET_IN = 1;
    static constexpr int ELEMENT_DIRECTION = 2;
    static constexpr int ELEMENT_CAPABILITY_OUT = 4;

    TlcNegotiableState() = default;
    // Clones the set and the capability (null stays null).
    TlcNegotiableState(const CapSet* capSetIn, int direction, const Capability* capabilityOut);
    TlcNegotiableState(const TlcNegotiableState& other);
    TlcNegotiableState& operator=(const TlcNegotiableState& other);
    ~TlcNegotiableState();

    // Direction unset, both objects released.
    void clear();
    // Each set part of other replaces this one's (as a clone).
    void merge(const TlcNegotiableState& other);
    bool isEmpty() const;

    int getDirection() const { return direction_; }
    bool hasDirection() const { return direction_ != DIRECTION_UNSET; }
    void setDirection(int direction) { direction_ = direction; }
    void clearDirection() { direction_ = DIRECTION_UNSET; }

    // With a reference added, or null.
    CapSet* getCapSetIn() const;
    Capability* getCapabilityOut() const;
    // Without a reference (valid while the record holds it), or null.
    const CapSet* peekCapSetIn() const { return capSetIn_; }
    const Capability* peekCapabilityOut() const { return capabilityOut_; }
    // A new clone, or null.
    CapSet* cloneCapSetIn() const;
    Capability* cloneCapabilityOut() const;
    // Release the old object and store a clone (null clears).
    void setCapSetIn(const CapSet* set);
    void setCapabilityOut(const Capability* capability);

    // The set parts joined by ", ": "mediumDir: " + direction name,
    // "capSetIn: " + the set's text, "capabilityOut: " + the capability's text.
    UniStr toString(bool verbose) const;

private:
    int32_t direction_ = DIRECTION_UNSET;
    CapSet* capSetIn_ = nullptr;           // owned clone
    Capability* capabilityOut_ = nullptr;  // owned clone
};
