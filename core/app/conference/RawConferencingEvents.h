#pragma once

#include "base/text/UniStr.h"

class ApplicationChannel;

// The service's own conferencing packages ("x-tavesh-conferencing" PUBLISH
// bodies the core does not read itself), passed to the interface. The body
// is a JSON array of elements, or one element alone:
//
//   {"event": e, "details": d}           posted as the event "onRawEvent"
//                                        with the element as its details
//   {"app_id": n or "digits", "seqn": n, a response to the interface's
//    "command": text, "result": {...},   command: appID, seqN, broadcast
//    "broadcast": bool?, "appData": {}?} (true only when given true),
//                                        command, result, appData ("{}")
//   anything else                        skipped
//
// A text "app_id" counts only when every character is a decimal digit (the
// empty text is 0) and its value fits an int. Nothing is posted for another
// package. This is the one entry of such bodies: the facade, the tests and
// the fuzz target all come through it.
namespace RawConferencingEvents {

static constexpr const char* kEventPackage = "x-tavesh-conferencing";
static constexpr const char* kRawEventName = "onRawEvent";

// The elements posted (events and responses) for the package and body;
// 0 when the package is another (compared ignoring case) or nothing in the
// body was posted.
int dispatch(ApplicationChannel& channel, const UniStrAbstract& eventType,
             const UniStrAbstract& body);

}  // namespace RawConferencingEvents
