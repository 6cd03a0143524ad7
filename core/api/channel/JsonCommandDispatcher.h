#pragma once

#include "base/text/UniStr.h"

class JSON_object;

// What a command carries to its handler: the sender's appID, the command's
// seqN and broadcast flag, its name as received, the parsed "params", the
// result object (empty on entry; whatever the handler writes is the answer)
// and the printed "appData" (empty when there was none).
struct JsonCommandContext {
    int appID;
    int seqN;
    bool broadcast;
    const UniStr& command;
    const JSON_object& params;
    JSON_object& result;
    const UniStr& appData;
};

// The second chance for a name the command table does not know: the core
// proxy, which each worker owns. True when it took the command.
class JsonCommandFallback {
public:
    virtual ~JsonCommandFallback() = default;
    virtual bool handleCommand(const JsonCommandContext& context) = 0;
};

// How a worker reaches the command table; the channel object implements it.
// dispatchCommand runs the table and, for a name the table does not know,
// the worker's fallback (may be null), both under the channel mutex, so that
// commands never overlap whatever the number of workers. True when either
// took the command; a stopped channel takes every command and runs nothing.
class JsonCommandDispatcher {
public:
    virtual bool dispatchCommand(const JsonCommandContext& context,
                                 JsonCommandFallback* fallback) = 0;

protected:
    ~JsonCommandDispatcher() = default;
};
