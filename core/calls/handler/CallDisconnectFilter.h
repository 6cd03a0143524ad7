#pragma once

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

class TlcCall;

// The endpoint handler's last word on a disconnection's detail: it may turn
// the detail the call handler computed from the call's mode into another one
// (a re-registration the service asked for). The endpoint handler implements
// it; a line without one leaves the detail as it is.
class CallDisconnectFilter : public virtual ReferencedObject {
public:
    virtual int filterDisconnectReason(int detail, const UniStr& verboseMsg) = 0;
    // The same with the call that ended, from which the endpoint handler
    // tells who wrote the text; the call handler calls this one.
    virtual int filterCallDisconnect(TlcCall* call, int detail, const UniStr& verboseMsg) {
        (void)call;
        return filterDisconnectReason(detail, verboseMsg);
    }
};
