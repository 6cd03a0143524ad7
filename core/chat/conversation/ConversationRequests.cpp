/*
 * Builds the stanzas for conversation membership, room presence and archive reading. Each function
 * returns a new stanza and sends nothing; none of them sets an id or touches shared state. The
 * pubsub requests all pass through pubSubIq, while roomPresence and archiveQueryRequest assemble
 * their own stanzas.
 */
#include "chat/conversation/ConversationRequests.h"

#include "chat/conversation/ConversationList.h"
#include "chat/xmpp/ArchivePayloads.h"
#include "chat/xmpp/DateTime.h"
#include "chat/xmpp/FormPayloads.h"
#include "chat/xmpp/PresencePayloads.h"
#include "chat/xmpp/PubSubPayloads.h"

namespace conversation {

namespace {

constexpr int kNodeItemsLimit = 100;

// Wraps one operation in a pubsub payload addressed to the service. The result set stays null
// unless the caller pages its answer, as requestNodeItemsRequest does.
xmpp::IQRef pubSubIq(const xmpp::JID& service, xmpp::IQ::Type type,
                     std::shared_ptr<xmpp::PubSubPayload> operation,
                     std::shared_ptr<xmpp::ResultSet> resultSet = nullptr) {
    auto iq = std::make_shared<xmpp::IQ>(type);
    iq->setTo(service);
    auto pubsub = std::make_shared<xmpp::PubSub>();
    pubsub->setPayload(std::move(operation));
    pubsub->resultSet = std::move(resultSet);
    iq->addPayload(pubsub);
    return iq;
}

xmpp::PubSubItem itemWithId(const std::string& id) {
    xmpp::PubSubItem item;
    item.id = id;
    return item;
}

}  // namespace

xmpp::JID pubSubService(const xmpp::JID& ownJid) {
    // A user at example.org gets the service pubsub.example.org.
    return xmpp::JID("pubsub." + ownJid.getDomain());
}

xmpp::IQRef publishMemberRequest(const xmpp::JID& service, const std::string& node,
                                 const std::string& member) {
    auto publish = std::make_shared<xmpp::PubSubPublish>();
    publish->node = node;
    // The member's text doubles as the item id, so a later retract can name the item without
    // looking it up first.
    xmpp::PubSubItem item = itemWithId(member);
    item.data.push_back(std::make_shared<xmpp::RawXMLPayload>("<member>" + member + "</member>"));
    publish->items.push_back(item);
    return pubSubIq(service, xmpp::IQ::Set, publish);
}

xmpp::IQRef subscribeNodeRequest(const xmpp::JID& service, const std::string& node,
                                 const xmpp::JID& ownBare) {
    auto subscribe = std::make_shared<xmpp::PubSubSubscribe>();
    subscribe->node = node;
    subscribe->jid = ownBare;
    return pubSubIq(service, xmpp::IQ::Set, subscribe);
}

xmpp::IQRef retractMemberRequest(const xmpp::JID& service, const std::string& node,
                                 const std::string& item) {
    auto retract = std::make_shared<xmpp::PubSubRetract>();
    retract->node = node;
    // Asks the service to tell the node's subscribers about the removal; without it they could
    // keep showing the member.
    retract->notify = true;
    retract->items.push_back(itemWithId(item));
    return pubSubIq(service, xmpp::IQ::Set, retract);
}

xmpp::IQRef unsubscribeNodeRequest(const xmpp::JID& service, const std::string& node,
                                   const xmpp::JID& ownBare) {
    auto unsubscribe = std::make_shared<xmpp::PubSubUnsubscribe>();
    unsubscribe->node = node;
    unsubscribe->jid = ownBare;
    return pubSubIq(service, xmpp::IQ::Set, unsubscribe);
}

xmpp::IQRef createConversationNodeRequest(const xmpp::JID& service, const std::string& node) {
    auto create = std::make_shared<xmpp::PubSubCreate>();
    create->node = node;
    // The settings travel inside the create request, so the node doesn't exist for a while with
    // the service's defaults.
    create->configure = std::make_shared<xmpp::Form>(xmpp::Form::SubmitType);
    // New subscribers aren't sent the last item on their own; the current items have to be fetched
    // with requestNodeItemsRequest.
    create->configure->addField(xmpp::FormField("pubsub#send_last_published_item", "never"));
    create->configure->addField(xmpp::FormField("pubsub#publish_model", "publishers"));
    return pubSubIq(service, xmpp::IQ::Set, create);
}

xmpp::IQRef requestNodeItemsRequest(const xmpp::JID& service, const std::string& node) {
    auto items = std::make_shared<xmpp::PubSubItems>();
    items->node = node;
    items->maximumItems = kNodeItemsLimit;
    auto page = std::make_shared<xmpp::ResultSet>();
    // The same limit of 100 is stated twice, once on the items element and once as the page size.
    // Change both together through the constant.
    page->maxItems = kNodeItemsLimit;
    return pubSubIq(service, xmpp::IQ::Get, items, page);
}

xmpp::IQRef requestSubscriptionsRequest(const xmpp::JID& service) {
    // No node is named, so the question covers the user's subscriptions across the whole service.
    return pubSubIq(service, xmpp::IQ::Get, std::make_shared<xmpp::PubSubSubscriptions>());
}

// Joining and leaving share this builder, so both address the same nickname. ownFull must
// therefore be the same on leaving as it was on joining.
xmpp::PresenceRef roomPresence(const std::string& roomJid, const xmpp::JID& ownFull,
                               bool available) {
    auto presence = std::make_shared<xmpp::Presence>();
    presence->setType(available ? xmpp::Presence::Available : xmpp::Presence::Unavailable);
    // The nickname is the own full JID in quotes: unique per resource, and
    // the other members can tell who is speaking.
    presence->setTo(xmpp::JID(roomJid + "/\"" + ownFull.toString() + "\""));
    presence->addPayload(std::make_shared<xmpp::MUCPayload>());
    return presence;
}

xmpp::IQRef archiveQueryRequest(const xmpp::JID& ownBare, const std::string& jid,
                                int64_t endUtcMicros, int max, const std::string& cursor) {
    auto query = std::make_shared<xmpp::MAMQuery>();
    // The query id is the conversation's JID, which lets results that echo the id be matched to
    // their conversation.
    query->queryID = jid;
    query->form = std::make_shared<xmpp::Form>(xmpp::Form::FormType);
    query->form->addField(xmpp::FormField("FORM_TYPE", "urn:xmpp:mam:0"));
    const bool room = isRoomJid(UniStr(jid.c_str()));
    // Rooms and peers are filtered through different fields, chosen by the "@conference" test in
    // isRoomJid.
    query->form->addField(xmpp::FormField(room ? "withroom" : "with", jid));
    query->form->addField(xmpp::FormField("end", xmpp::datetime::toString(endUtcMicros)));
    query->resultSet = std::make_shared<xmpp::ResultSet>();
    query->resultSet->maxItems = max;
    // An empty "before" asks for the last page of the archive. Cursor "-1" is turned into that, so
    // reading starts with the newest messages; another cursor is passed on unchanged and yields
    // the page just before it.
    query->resultSet->before = cursor == "-1" ? std::string() : cursor;
    auto iq = std::make_shared<xmpp::IQ>(xmpp::IQ::Set);
    // The query goes to the user's own archive, for rooms as well as for peers; the room's JID
    // appears in the filter and not as the address.
    iq->setTo(ownBare);
    iq->addPayload(query);
    return iq;
}

}  // namespace conversation
