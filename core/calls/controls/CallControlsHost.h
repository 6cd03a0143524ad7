#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class AIBC_Connections2;
class CallCore;
class CapSet;
class MediumHandler;
class RFC2833Handler;
class TlcCall;
class TlcMedium;
class UniLogger;

// What the in-call controls ask of the call handler that owns them: the
// call, its line, tag and protocol, its medium handlers and telephone-event
// handler, the local capability masks, the presentation token and share,
// the rate controller, the statistics window and the core that hears its
// events. CallHandler implements it; the controls live no longer than it.
class CallControlsHost {
public:
    virtual ~CallControlsHost() = default;

    virtual UniLogger* getControlsLogger() const = 0;
    virtual UniStr getTag() const = 0;
    virtual int lineIndex() const = 0;
    // TlcEndpoint::PROTOCOL_SIP or another protocol's kind; 0 without a call.
    virtual int protocolKind() const = 0;
    virtual bool isPrimary() const = 0;
    virtual UniRef<TlcCall> getTlcCall() const = 0;
    virtual CallCore* core() const = 0;

    // The medium handlers, each with a reference for the caller, or null.
    virtual MediumHandler* getMediumHandlerA() = 0;
    virtual MediumHandler* getMediumHandlerH224() = 0;
    virtual MediumHandler* mediumHandler(int type) = 0;
    // The call's telephone-event handler (not counted), or null.
    virtual RFC2833Handler* getRfc2833Handler() const = 0;

    // The local capability masks in the order the capability plan keeps
    // them (0 input, 1 output, 2 people video formats, 4 and 5 presentation
    // input and output, 6 presentation video formats).
    virtual int localCapabilityMask(int index) const = 0;
    // A new input capability set for the medium (the caller's reference).
    virtual CapSet* createCapSetIn(TlcMedium* medium) = 0;

    virtual bool isPresentationTokenOwned() const = 0;
    virtual void setPresentationTokenOwned(bool owned) = 0;
    virtual int getH239VideoPercentage() const = 0;
    virtual void setH239VideoPercentage(int percent) = 0;
    virtual AIBC_Connections2* getRateController() const = 0;
    // The interface's statistics window of the line on or off.
    virtual void startListenerStatistics(bool on) = 0;
};
