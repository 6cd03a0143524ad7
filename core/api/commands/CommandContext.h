#pragma once

#include <functional>

#include "base/text/UniStrAbstract.h"

class CommandChannel;
class JSON_object;

// Everything a handler gets for one command. The context refers to the
// worker's own objects and lives only for the one call of the handler; a
// handler that answers later copies what it needs (appID, seqN, broadcast,
// name, appData) before it returns.
//
// result is empty on entry; whatever the handler sets in it is the response
// (a result left empty means no response at all). It is an ordered object:
// setting a member that exists replaces its value in place, a new member is
// appended.
struct CommandContext {
    CommandChannel& channel;
    int appID;
    int seqN;
    bool broadcast;
    // The command name as the sender wrote it (its letter case kept).
    const UniStrAbstract& name;
    // The command's "params" (an empty object when it had none).
    const JSON_object& params;
    JSON_object& result;
    // The printed "appData" object, or the empty text when there was none.
    const UniStrAbstract& appData;
};

// A row's handler. Its return value counts only for the table-handler rows
// (contacts, history and recorded calls), where false means "not handled" and
// the command goes on to the core proxy; every other row is handled once its
// handler has run, whatever it returns.
using CommandHandler = std::function<bool(CommandContext& context)>;
