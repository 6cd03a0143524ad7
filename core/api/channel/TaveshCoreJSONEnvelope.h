#pragma once

#include "base/text/UniStr.h"

class JSON_object;
class UniLogger;

// The envelopes of the channel's texts.
//
// Command (a JSON object; member order free; names may come without quotes):
//   "appID"     number   default -1  the sender's id (fraction dropped)
//   "seqN"      number   default -1  echoed in the response
//   "broadcast" bool     default true
//   "command"   string   mandatory   matched without regard to case
//   "params"    object   mandatory   the empty object is valid
//   "appData"   object   optional    echoed unchanged; other types ignored
// An object or array for appID, seqN or broadcast counts as absent; a
// primitive that does not convert gives the default with a warning.
//
// Response, printed without blanks, members in this order:
//   {"appID":..,"seqN":..,"broadcast":..,"command":"..","result":{..}[,"appData":{..}]}
// Event:
//   {"seqN":..,"event":"..","details":{..}}
namespace TaveshCoreJSONEnvelope {

// The channel's own errors, in the order of its failure table.
enum class ChannelError {
    NONE,
    PARSER_ERROR,
    MISSING_COMMAND,
    INVALID_COMMAND,
    MISSING_PARAMS,
    STATE_REFUSED,
    NO_WORKERS,
    WORKER_FAILED,
};

// The error name of the response ({"error": name}); for STATE_REFUSED the
// caller puts the state's name instead.
const char* errorName(ChannelError error);
// The reason logged with the error; WORKER_FAILED's is built by the caller.
const char* errorReason(ChannelError error);

// A command as the envelope gives it.
struct Command {
    int appID = -1;
    int seqN = -1;
    bool broadcast = true;
    // The name as received (empty when missing or invalid).
    UniStr name;
    // The printed "params" object and, when the command carried one as an
    // object, the printed "appData" (else empty).
    UniStr params;
    UniStr appData;
};

// Reads the envelope of a parsed command: the defaults' warnings and the
// "CMD" debug line (secrets masked) go to the logger. NONE, or the first of
// MISSING_COMMAND, INVALID_COMMAND, MISSING_PARAMS that applies; appID, seqN
// and broadcast are read in every case.
ChannelError readCommand(const JSON_object& object, UniLogger* logger, Command& out);

// The "command" member a channel error's response carries: "" for a parser
// error, "UnknownCommand" for a missing or invalid name, else the name.
UniStr responseCommandName(ChannelError error, const UniStrAbstract& name);

// The response text. An appData text that parses as an object is printed
// again as that object, any other non-empty text as a JSON string.
UniStr printResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                     const JSON_object& result, const UniStrAbstract& appData);
UniStr printEvent(int seqN, const UniStrAbstract& eventName, const JSON_object& details);

// Appends the text as a JSON string, quotes included.
void appendJsonString(UniStr& out, const UniStrAbstract& text);
// The text with each byte of an ill-formed UTF-8 sequence replaced by U+FFFD.
// Both printers pass their texts through it, so that a name or value taken
// from a command never makes a response that strict readers refuse.
void makeWellFormedUtf8(UniStr& text);

}  // namespace TaveshCoreJSONEnvelope
