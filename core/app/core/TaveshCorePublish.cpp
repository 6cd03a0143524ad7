// The core's outgoing server packages: a SIP PUBLISH through the SIP
// endpoint, handed over and not waited for.

#include "app/core/TaveshCore.h"
#include "base/container/UniBody.h"
#include "base/logging/UniLogger.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "calls/endpoint/EndpointHandler.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr const char* kJsonContentType = "application/json; charset=utf-8";
constexpr const char* kRemoteEndpointPackage = "x-tavesh-remote-endpoint";

}  // namespace

bool TaveshCore::sendPublish(const UniStr& target, const UniStr& eventType,
                             const UniStr& contentType, const UniStr& body) {
    const UniRef<EndpointHandler> sip = getEndpointHandler();
    if (!sip) return false;
    const std::shared_ptr<TlcEndpoint> endpoint = sip->getEndpoint();
    if (endpoint == nullptr) return false;
    return endpoint->sendPublish(target, eventType, UniBody(contentType, body), nullptr);
}

UniStr TaveshCore::externalAppEventText(const UniStr& domain, const UniStr& eventType, int version,
                                        const JSON_object& body) {
    JSON_object details;
    details.set(UniStr("domain"), JSON_primitive(domain));
    details.set(UniStr("eventType"), JSON_primitive(eventType));
    details.set(UniStr("version"), JSON_primitive(version));
    details.set(UniStr("body"), body);
    JSON_object envelope;
    envelope.set(UniStr("event"), JSON_primitive("externalAppEventNotification"));
    envelope.set(UniStr("details"), details);
    return envelope.toString();
}

bool TaveshCore::sendExternalAppEvent(const UniStr& domain, const UniStr& eventType, int version,
                                      const JSON_object& body) {
    return sendPublish(UniStr(), UniStr(kRemoteEndpointPackage), UniStr(kJsonContentType),
                       externalAppEventText(domain, eventType, version, body));
}
