#pragma once

#include "base/object/UniRef.h"
#include "callcontrol/method/MethodContext.h"
#include "sip/message/SIPMessage.h"

// Payload of the method contexts that carry a received SIP message to the call
// or endpoint thread; the reference goes with the context, also when a context
// is discarded unrun.
struct SipMessageArgs : MethodArgs {
    UniRef<SIPMessage> message;
};
