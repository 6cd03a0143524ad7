#pragma once

#include "api/channel/JsonCommandDispatcher.h"
#include "base/text/UniStrAbstract.h"

class JSON_object;
class TaveshCore;

// The worker's second chance for a command name the command table does not
// know: fifteen core methods called by name, their parameters read through
// ParamReader (class "TaveshCore" in the log texts), their result put in
// "returnValue". A name it does not know either is left to the worker, which
// answers "UnknownCommand". Each channel worker owns one; it owns nothing
// and keeps no state besides the core it serves.
//
// Threads: the worker that took the command, under the channel mutex (the
// dispatcher runs it there); the core methods guard their own state.
class JSONProxy_TaveshCore : public JsonCommandFallback {
public:
    explicit JSONProxy_TaveshCore(TaveshCore* core) : core_(core) {}
    ~JSONProxy_TaveshCore() override = default;

    JSONProxy_TaveshCore(const JSONProxy_TaveshCore&) = delete;
    JSONProxy_TaveshCore& operator=(const JSONProxy_TaveshCore&) = delete;

    // False when the name (compared without regard to ASCII case) is none of
    // the proxy's: the result is then untouched.
    bool callMethod(const UniStrAbstract& name, const JSON_object& params, JSON_object& result);

    bool handleCommand(const JsonCommandContext& context) override {
        return callMethod(context.command, context.params, context.result);
    }

private:
    TaveshCore* core_;
};
