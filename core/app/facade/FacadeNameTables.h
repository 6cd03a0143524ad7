#pragma once

#include <string>

// The texts the facade's JSON events carry for the core's numbers, read
// from the same tables as the facade's name functions
// (TaveshApplication::getCallEventName and its neighbours), so that a log
// line and an event never name one value two ways.
//
// A value without a name in an event reads "unknown(0x" + eight lower-case
// hexadecimal digits + ")".
namespace facade_names {

// "unknown(0x00000029)" for 41.
std::string unknownCode(int value);

// "callNotification": the "type" of an event ("STATE_CONNECTED") and the
// "subtype" of its detail: empty for detail 0, "REDIRECTED" for a
// terminated-redirected one, the network assessment "status:..., changed:..."
// for the network events' details above the table.
std::string callEventType(int event);
std::string callEventSubtype(int event, int detail);

// "presentationNotification"'s "status" after an event: "STARTED" for the
// presentation's start, "STOPPED" for its three ends (ended, failed, the
// shared window's end), null for any other event.
const char* presentationStatus(int event);

// "endpointNotification": "endpoint" of the kind ("unknown", "sip"), "type"
// of the status ("STATUS_REGISTERED"), "subtype" of the detail (empty for 0,
// "TCS_ADMIN" ...).
std::string endpointKindText(int kind);
std::string endpointStatusText(int status);
std::string endpointDetailText(int detail);

// The call-related notifications: "medium" ("AUDIO", "VIDEO", "VIDEO_H239",
// "DATA", else "?"); the list-change "type" ("created", "deleted",
// "updated", else "N/A"); "localPTZControl" ("byCore", "byDevice", null for
// any other mode); the recorded-call worker's "errorMsg" (null for 0,
// "N/A" for a code without a text).
const char* mediumText(int medium);
const char* listChangeText(int change);
const char* localPTZControlText(int mode);
const char* workerErrorText(int code);

}  // namespace facade_names
