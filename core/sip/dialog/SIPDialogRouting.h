#pragma once

#include "net/uri/URI.h"
#include "sip/header/SIPRouteList.h"

class SIPMessage;
class SIPRequest;

// How a request inside a dialog is routed (RFC 3261 section 12.2.1.1):
//
//   route set empty         R-URI = remote target; no Route
//   first entry has ";lr"   R-URI = remote target; Route = whole route set
//   first entry strict      R-URI = first entry; Route = rest + remote target
//
// A remote target counts as set when its scheme is not empty.
namespace sip_dialog {

// The Record-Route entries of a message in order (reversed for the client
// side of a dialog); empty without Record-Route.
SIPRouteList routeSetOf(SIPMessage* message, bool reverse);

// Writes the Request-URI and the Route field of a request from the dialog's
// route set and remote target.
void applyRouteSet(SIPRequest* request, const SIPRouteList& routeSet, const URI& remoteTarget);

}  // namespace sip_dialog
