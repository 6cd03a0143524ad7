#pragma once

#include <memory>

#include "base/container/UniBody.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/config/TlcAlias.h"
#include "callcontrol/method/MethodContext.h"
#include "capability/TlcCallNegotiableState.h"

// The payload records of the call's own method ids. The plain fields of the
// context carry the rest: value (drop reason, medium type, keep-alive ms, hold
// flag, token verdict, state), value2 (mode), value3 (negotiation masks) and
// text (drop text, redirect destination, ZIVO request, user input, state text).

// TlcCall_Start.
struct CallStartArgs : MethodArgs {
    UniStr calledId;
    UniStr displayCaller;
    UniStr displayCalled;
    UniStr userUser;
};

// TlcCall_Answer: text and alias list, each optional.
struct CallAnswerArgs : MethodArgs {
    std::unique_ptr<UniStr> text;
    std::unique_ptr<TlcAliasList> localAliases;
};

// TlcCall_Transfer: destination (optional) and the target call with a
// reference of the command's own (optional).
struct CallTransferArgs : MethodArgs {
    std::unique_ptr<UniStr> destination;
    UniRef<TlcCall> targetCall;
};

// TlcCall_SendPublish.
struct CallPublishArgs : MethodArgs {
    UniStr destination;
    UniStr eventType;
    UniBody body;
};

// TlcCall_proposeNegotiableState: the proposal's copy.
struct CallProposalArgs : MethodArgs {
    explicit CallProposalArgs(const TlcCallNegotiableState& proposal) : state(proposal) {}
    TlcCallNegotiableState state;
};
