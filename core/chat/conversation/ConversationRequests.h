#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "chat/xmpp/JID.h"
#include "chat/xmpp/Stanza.h"

// The stanzas that keep the conversations on the service: publish-subscribe
// requests to "pubsub." plus the own domain, the room entry and exit, and the
// archive query. Only built here; the manager sends them and keeps the ids.
namespace conversation {

// The publish-subscribe service of the user's domain.
xmpp::JID pubSubService(const xmpp::JID& ownJid);

// Sets: the item id = member whose content is the element "member" holding
// the member's JID.
xmpp::IQRef publishMemberRequest(const xmpp::JID& service, const std::string& node,
                                 const std::string& member);
xmpp::IQRef subscribeNodeRequest(const xmpp::JID& service, const std::string& node,
                                 const xmpp::JID& ownBare);
xmpp::IQRef retractMemberRequest(const xmpp::JID& service, const std::string& node,
                                 const std::string& item);
xmpp::IQRef unsubscribeNodeRequest(const xmpp::JID& service, const std::string& node,
                                   const xmpp::JID& ownBare);
// The node with its two-field submit form: never send the last item, only
// publishers publish.
xmpp::IQRef createConversationNodeRequest(const xmpp::JID& service, const std::string& node);
// Gets: up to 100 items of the node (with a result set of 100); the
// subscriptions of the user.
xmpp::IQRef requestNodeItemsRequest(const xmpp::JID& service, const std::string& node);
xmpp::IQRef requestSubscriptionsRequest(const xmpp::JID& service);

// The room entry (available) or exit (unavailable): to the room JID with the
// resource '"' + own full JID + '"', carrying one bare multi-user-chat element.
xmpp::PresenceRef roomPresence(const std::string& roomJid, const xmpp::JID& ownFull,
                               bool available);

// One archive page request to the user's own archive: queryid = jid, the
// form with "with" (or "withroom" for a room) and "end", a result set of max
// items before the cursor ("-1": the newest page, an empty "before").
xmpp::IQRef archiveQueryRequest(const xmpp::JID& ownBare, const std::string& jid,
                                int64_t endUtcMicros, int max, const std::string& cursor);

}  // namespace conversation
