#include "callcontrol/endpoint/TlcEndpointListener.h"

#include "callcontrol/endpoint/TlcSubscription.h"

bool TlcEndpointListener::onSubscriptionRequest(TlcSubscription* subscription) {
    // A presence notifier answers at once that this endpoint is online.
    if (subscription != nullptr && subscription->getRole() == TlcSubscription::ROLE_NOTIFIER &&
        subscription->getEvent().equals("presence")) {
        subscription->setPresence(TlcSubscription::PRESENCE_OPEN, UniStr("online"));
    }
    return true;
}
