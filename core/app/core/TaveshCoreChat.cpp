// What the core's chat reaches of the core object, and the way the chat
// manager's reports travel: posted into the SIP call-control endpoint's
// queue (the manager's thread never runs the core's handling), then handed
// back by the endpoint handler on the endpoint's thread.

#include <memory>

#include "app/core/TaveshCore.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "calls/endpoint/EndpointHandler.h"
#include "chat/manager/XmppManager.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/report/XmppReportTarget.h"
#include "datastore/contact/AddressBook.h"

CoreChatParts TaveshCore::makeChatParts() {
    chatLogin_.setReportPoster([this](int kind, XmppReportPayload* payload) -> int {
        if (isShuttingDown()) return -1;
        const UniRef<EndpointHandler> handler = getEndpointHandler();
        const std::shared_ptr<TlcEndpoint> endpoint =
            handler ? handler->getEndpoint() : std::shared_ptr<TlcEndpoint>();
        if (!endpoint) return -1;
        if (kind == XmppReportTarget::XMPP_AVAILABILITY) {
            // The endpoint tells the service itself whether chat is there.
            const XmppReportItem* available = payload->at(0);
            const XmppReportItem* reason = payload->at(1);
            endpoint->postXmppSupportChange(available != nullptr && available->flag,
                                            reason != nullptr ? &reason->text : nullptr);
            delete payload;
            return 0;
        }
        if (kind < XmppReportTarget::XMPP_PRESENCE_BATCH ||
            kind > XmppReportTarget::XMPP_PARTICIPANTS)
            return -1;
        endpoint->postXmppPayload(kind, std::make_unique<CoreXmppPayload>(payload));
        return 0;
    });
    CoreChatParts parts;
    parts.addressBook = [this] { return getAddressBook(); };
    parts.manager = [this]() -> XmppManager* {
        return isShuttingDown() ? nullptr : chatLogin_.getManager();
    };
    parts.cfgParams = [this] { return getCfgParams(); };
    parts.userSettings = [this] { return getUserSettings(); };
    parts.publish = [this](const UniStr& target, const UniStr& eventType, const UniStr& contentType,
                           const UniStr& body) {
        return sendPublish(target, eventType, contentType, body);
    };
    return parts;
}

void CoreEndpointCore::onXmppReport(int kind, TlcXmppPayload* payload) {
    auto* report = dynamic_cast<CoreXmppPayload*>(payload);
    if (report == nullptr || report->payload == nullptr) return;
    context_.core.getChat().onXmppReport(kind, *report->payload);
}
