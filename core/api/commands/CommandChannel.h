#pragma once

#include "base/text/UniStrAbstract.h"

class JSON_object;

// What a command handler may ask of the channel that runs it, and nothing
// more: posting an event to every listener, and posting a response later than
// the command itself (the table handlers' synchronisations and the conference
// commands answer after their command has returned). `TaveshCoreJSON`
// implements it; the tests of this folder use a recording fake.
//
// Both calls are safe from any thread and never wait for a listener: the
// texts are built at once and queued on the event pump. Each returns whether
// the text was queued.
class CommandChannel {
public:
    virtual bool postEvent(const UniStrAbstract& name, const JSON_object& details) = 0;
    // appData: the printed "appData" object of the command being answered, or
    // the empty text when it had none.
    virtual bool postResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                              const JSON_object& result, const UniStrAbstract& appData) = 0;

protected:
    ~CommandChannel() = default;
};
