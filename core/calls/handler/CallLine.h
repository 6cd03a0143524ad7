#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class CallCore;
class CallDisconnectFilter;
class CallHandler;
class TlcCall;

// What a call handler asks of the line that created it: its index, its core
// and endpoint handler, and the bookkeeping of transfers, replacements and
// released handlers. The line controller implements it; the line outlives
// its handlers (a handler tells it releaseCallHandler before it lets go).
//
// Threads: the calls' threads; the line guards its own fields.
class CallLine {
public:
    virtual ~CallLine() = default;

    virtual int getLineIndex() const = 0;
    virtual CallCore* getCore() const = 0;
    // With a reference for the caller, or null.
    virtual UniRef<CallDisconnectFilter> getDisconnectFilter() const = 0;

    // The new call of a local transfer (or the replacing call) took over.
    virtual void onLocalTransferCompleted(TlcCall* call, const UniStr& text) = 0;
    virtual void onLocalReplaceCompleted(TlcCall* call, const UniStr& text) = 0;
    // The handler reached idle: the line forgets it.
    virtual void releaseCallHandler(CallHandler* handler) = 0;
    // The handler of the line's transfer call with a reference, or null.
    virtual UniRef<CallHandler> getTransferCallHandler() = 0;
};
