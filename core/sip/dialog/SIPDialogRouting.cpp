#include "sip/dialog/SIPDialogRouting.h"

#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_routeset.h"
#include "sip/message/SIPRequest.h"

namespace sip_dialog {

namespace {

bool isSet(const URI& uri) {
    return !uri.getScheme().isEmpty();
}

// Appends a new field (the message takes its own reference).
void addRouteField(SIPRequest* request, const SIPRouteList& routes) {
    auto* field = new SIPHeaderField_routeset(SIPHeaderField::KIND_ROUTE, routes);
    request->addField(field);
    field->release();
}

void removeRoutes(SIPRequest* request) {
    while (request->removeFieldByType(SIPHeaderField::KIND_ROUTE, 0)) {
    }
}

}  // namespace

SIPRouteList routeSetOf(SIPMessage* message, bool reverse) {
    if (message == nullptr || !message->hasFieldType(SIPHeaderField::KIND_RECORD_ROUTE)) {
        return SIPRouteList();
    }
    SIPRouteList inOrder(message->getFieldValues(SIPHeaderField::KIND_RECORD_ROUTE));
    if (!reverse) return inOrder;
    SIPRouteList reversed;
    for (int i = inOrder.size() - 1; i >= 0; --i) reversed.append(*inOrder.get(i));
    return reversed;
}

void applyRouteSet(SIPRequest* request, const SIPRouteList& routeSet, const URI& remoteTarget) {
    if (routeSet.size() == 0) {
        if (isSet(remoteTarget)) request->setRequestURI(remoteTarget);
        request->removeFieldByType(SIPHeaderField::KIND_ROUTE, 0);
        return;
    }
    const URI& first = *routeSet.get(0);
    removeRoutes(request);
    if (first.hasParameter("lr")) {
        if (isSet(remoteTarget)) request->setRequestURI(remoteTarget);
        addRouteField(request, routeSet);
        return;
    }
    // A strict router wants to see itself in the Request-URI.
    request->setLooseRouting(false);
    request->setRequestURI(first);
    SIPRouteList rest = routeSet.subList(1, -1);
    if (isSet(remoteTarget)) rest.append(remoteTarget);
    if (rest.size() > 0) {
        addRouteField(request, rest);
    }
}

}  // namespace sip_dialog
