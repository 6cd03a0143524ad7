#pragma once

#include "base/object/UniRef.h"
#include "callcontrol/medium/TlcNegotiableState.h"
#include "callcontrol/method/MethodContext.h"
#include "capability/Capability.h"

// Payloads of the medium's queued commands; the context owns them.

// TlcMedium_CreateChannelIn, _CreateChannelOut, _setOutputCapability: a clone
// of the caller's capability (or none).
struct MediumCapabilityArgs : MethodArgs {
    explicit MediumCapabilityArgs(const Capability* source)
        : capability(UniRef<Capability>::adopt(source ? source->clone() : nullptr)) {}
    UniRef<Capability> capability;
};

// TlcMedium_proposeNegotiableState: a copy of the proposal.
struct MediumNegotiableStateArgs : MethodArgs {
    explicit MediumNegotiableStateArgs(const TlcNegotiableState& proposal) : state(proposal) {}
    TlcNegotiableState state;
};
