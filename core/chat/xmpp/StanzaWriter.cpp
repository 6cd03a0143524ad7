#include <gloox/tag.h>

#include "chat/xmpp/ArchivePayloads.h"
#include "chat/xmpp/FormPayloads.h"
#include "chat/xmpp/Namespaces.h"
#include "chat/xmpp/PresencePayloads.h"
#include "chat/xmpp/PubSubPayloads.h"
#include "chat/xmpp/detail/StanzaCodec.h"
#include "chat/xmpp/detail/XmlElementText.h"

namespace xmpp::codec {

namespace writing {

using gloox::Tag;

Tag* element(Tag* parent, const char* name, const char* xmlns = nullptr) {
    Tag* tag = parent != nullptr ? new Tag(parent, name) : new Tag(name);
    if (xmlns != nullptr) tag->setXmlns(xmlns);
    return tag;
}

void textChild(Tag* parent, const char* name, const std::string& text) {
    new Tag(parent, name, text);
}

bool stanzaInto(Tag* parent, const Stanza& stanza, Tag** made);

// False when a raw text is not one element (nothing is added then).
bool raw(Tag* parent, const RawXMLPayload& payload) {
    std::unique_ptr<Tag> parsed = parseElement(payload.getRawXML());
    if (!parsed) return false;
    parent->addChild(parsed.release());
    return true;
}

void delay(Tag* parent, const Delay& payload) {
    Tag* tag = element(parent, "delay", ns::kDelay);
    tag->addAttribute("stamp", datetime::toString(payload.getStamp()));
    if (payload.getFrom() != nullptr) tag->addAttribute("from", payload.getFrom()->toString());
}

bool forwarded(Tag* parent, const Forwarded& payload) {
    Tag* tag = element(parent, "forwarded", ns::kForward);
    if (payload.getDelay()) delay(tag, *payload.getDelay());
    if (payload.getStanza()) {
        Tag* inner = nullptr;
        if (!stanzaInto(tag, *payload.getStanza(), &inner)) return false;
        inner->setXmlns(ns::kClient);
    }
    return true;
}

void resultSet(Tag* parent, const ResultSet& set) {
    Tag* tag = element(parent, "set", ns::kRsm);
    if (set.maxItems) textChild(tag, "max", std::to_string(*set.maxItems));
    if (set.count) textChild(tag, "count", std::to_string(*set.count));
    if (set.index) textChild(tag, "index", std::to_string(*set.index));
    if (set.firstID) {
        Tag* first = new Tag(tag, "first", *set.firstID);
        if (set.firstIDIndex) first->addAttribute("index", *set.firstIDIndex);
    }
    if (set.lastID) textChild(tag, "last", *set.lastID);
    if (set.before) textChild(tag, "before", *set.before);
    if (set.after) textChild(tag, "after", *set.after);
}

void form(Tag* parent, const Form& payload) {
    static const char* const kTypes[] = {"form", "submit", "cancel", "result"};
    Tag* tag = element(parent, "x", ns::kDataForms);
    tag->addAttribute("type", kTypes[payload.getType()]);
    for (const FormField& field : payload.getFields()) {
        Tag* entry = new Tag(tag, "field");
        entry->addAttribute("var", field.getName());
        if (!field.getType().empty()) entry->addAttribute("type", field.getType());
        for (const std::string& value : field.getValues()) textChild(entry, "value", value);
    }
}

bool items(Tag* tag, const std::vector<PubSubItem>& list) {
    for (const PubSubItem& item : list) {
        Tag* entry = new Tag(tag, "item");
        if (!item.id.empty()) entry->addAttribute("id", item.id);
        for (const auto& data : item.data) {
            if (!raw(entry, *data)) return false;
        }
    }
    return true;
}

bool pubSubOperation(Tag* tag, const PubSubPayload& operation) {
    if (auto* list = dynamic_cast<const PubSubItems*>(&operation)) {
        Tag* entry = new Tag(tag, "items");
        entry->addAttribute("node", list->node);
        if (list->maximumItems) entry->addAttribute("max_items", *list->maximumItems);
        if (list->subscriptionID) entry->addAttribute("subid", *list->subscriptionID);
        return items(entry, list->items);
    }
    if (auto* publish = dynamic_cast<const PubSubPublish*>(&operation)) {
        Tag* entry = new Tag(tag, "publish");
        entry->addAttribute("node", publish->node);
        return items(entry, publish->items);
    }
    if (auto* retract = dynamic_cast<const PubSubRetract*>(&operation)) {
        Tag* entry = new Tag(tag, "retract");
        entry->addAttribute("node", retract->node);
        if (retract->notify) entry->addAttribute("notify", *retract->notify ? "true" : "false");
        return items(entry, retract->items);
    }
    if (auto* subscribe = dynamic_cast<const PubSubSubscribe*>(&operation)) {
        Tag* entry = new Tag(tag, "subscribe");
        entry->addAttribute("node", subscribe->node);
        entry->addAttribute("jid", subscribe->jid.toString());
        return true;
    }
    if (auto* unsubscribe = dynamic_cast<const PubSubUnsubscribe*>(&operation)) {
        Tag* entry = new Tag(tag, "unsubscribe");
        entry->addAttribute("node", unsubscribe->node);
        entry->addAttribute("jid", unsubscribe->jid.toString());
        if (unsubscribe->subscriptionID) entry->addAttribute("subid", *unsubscribe->subscriptionID);
        return true;
    }
    if (auto* subscriptions = dynamic_cast<const PubSubSubscriptions*>(&operation)) {
        Tag* entry = new Tag(tag, "subscriptions");
        if (subscriptions->node) entry->addAttribute("node", *subscriptions->node);
        for (const PubSubSubscription& subscription : subscriptions->subscriptions) {
            Tag* one = new Tag(entry, "subscription");
            one->addAttribute("node", subscription.node);
            one->addAttribute("jid", subscription.jid.toString());
        }
        return true;
    }
    if (auto* create = dynamic_cast<const PubSubCreate*>(&operation)) {
        Tag* entry = new Tag(tag, "create");
        entry->addAttribute("node", create->node);
        if (create->configure) form(new Tag(tag, "configure"), *create->configure);
        return true;
    }
    if (auto* configure = dynamic_cast<const PubSubConfigure*>(&operation)) {
        Tag* entry = new Tag(tag, "configure");
        if (configure->form) form(entry, *configure->form);
        return true;
    }
    return false;
}

bool payload(Tag* parent, const Payload& item) {
    if (auto* rawPayload = dynamic_cast<const RawXMLPayload*>(&item))
        return raw(parent, *rawPayload);
    if (auto* delayPayload = dynamic_cast<const Delay*>(&item)) {
        delay(parent, *delayPayload);
        return true;
    }
    if (auto* forward = dynamic_cast<const Forwarded*>(&item)) return forwarded(parent, *forward);
    if (auto* sent = dynamic_cast<const CarbonsSent*>(&item)) {
        Tag* tag = element(parent, "sent", ns::kCarbons);
        return !sent->getForwarded() || forwarded(tag, *sent->getForwarded());
    }
    if (auto* received = dynamic_cast<const CarbonsReceived*>(&item)) {
        Tag* tag = element(parent, "received", ns::kCarbons);
        return !received->getForwarded() || forwarded(tag, *received->getForwarded());
    }
    if (dynamic_cast<const CarbonsEnable*>(&item) != nullptr) {
        element(parent, "enable", ns::kCarbons);
        return true;
    }
    if (auto* query = dynamic_cast<const MAMQuery*>(&item)) {
        Tag* tag = element(parent, "query", ns::kMam0);
        if (query->queryID) tag->addAttribute("queryid", *query->queryID);
        if (query->node) tag->addAttribute("node", *query->node);
        if (query->form) form(tag, *query->form);
        if (query->resultSet) resultSet(tag, *query->resultSet);
        return true;
    }
    if (auto* result = dynamic_cast<const MAMResult*>(&item)) {
        Tag* tag = element(parent, "result", ns::kMam0);
        tag->addAttribute("id", result->id);
        if (result->queryID) tag->addAttribute("queryid", *result->queryID);
        return !result->forwarded || forwarded(tag, *result->forwarded);
    }
    if (auto* fin = dynamic_cast<const MAMFin*>(&item)) {
        Tag* tag = element(parent, "fin", ns::kMam0);
        if (fin->complete) tag->addAttribute("complete", "true");
        if (!fin->stable) tag->addAttribute("stable", "false");
        if (fin->queryID) tag->addAttribute("queryid", *fin->queryID);
        if (fin->resultSet) resultSet(tag, *fin->resultSet);
        return true;
    }
    if (auto* set = dynamic_cast<const ResultSet*>(&item)) {
        resultSet(parent, *set);
        return true;
    }
    if (auto* pubsub = dynamic_cast<const PubSub*>(&item)) {
        Tag* tag = element(parent, "pubsub", ns::kPubSub);
        if (pubsub->getPayload() && !pubSubOperation(tag, *pubsub->getPayload())) return false;
        if (pubsub->resultSet) resultSet(tag, *pubsub->resultSet);
        return true;
    }
    if (auto* formPayload = dynamic_cast<const Form*>(&item)) {
        form(parent, *formPayload);
        return true;
    }
    if (auto* idle = dynamic_cast<const Idle*>(&item)) {
        element(parent, "idle", ns::kIdle)
            ->addAttribute("since", datetime::toString(idle->getSince()));
        return true;
    }
    if (auto* time = dynamic_cast<const EntityTime*>(&item)) {
        Tag* tag = element(parent, "time", ns::kTime);
        if (time->utc != datetime::kNotATime) {
            textChild(tag, "tzo", time->tzo.empty() ? "Z" : time->tzo);
            textChild(tag, "utc", datetime::toString(time->utc));
        }
        return true;
    }
    if (auto* mucPayload = dynamic_cast<const MUCPayload*>(&item)) {
        Tag* tag = element(parent, "x", ns::kMuc);
        if (mucPayload->maxStanzas || mucPayload->maxChars || mucPayload->seconds) {
            Tag* history = new Tag(tag, "history");
            if (mucPayload->maxStanzas)
                history->addAttribute("maxstanzas", *mucPayload->maxStanzas);
            if (mucPayload->maxChars) history->addAttribute("maxchars", *mucPayload->maxChars);
            if (mucPayload->seconds) history->addAttribute("seconds", *mucPayload->seconds);
        }
        if (mucPayload->password) textChild(tag, "password", *mucPayload->password);
        return true;
    }
    if (auto* version = dynamic_cast<const SoftwareVersion*>(&item)) {
        Tag* tag = element(parent, "query", ns::kVersion);
        if (!version->name.empty()) textChild(tag, "name", version->name);
        if (!version->version.empty()) textChild(tag, "version", version->version);
        if (!version->os.empty()) textChild(tag, "os", version->os);
        return true;
    }
    return false;
}

const char* typeName(const Stanza& stanza) {
    static const char* const kMessageTypes[] = {"normal", "chat", "groupchat", "headline", "error"};
    static const char* const kPresenceTypes[] = {nullptr,      "unavailable", "subscribe",
                                                 "subscribed", "unsubscribe", "unsubscribed",
                                                 "probe",      "error"};
    static const char* const kIQTypes[] = {"get", "set", "result", "error"};
    if (auto* message = dynamic_cast<const Message*>(&stanza))
        return kMessageTypes[message->getType()];
    if (auto* presence = dynamic_cast<const Presence*>(&stanza)) {
        return kPresenceTypes[presence->getType()];
    }
    if (auto* iq = dynamic_cast<const IQ*>(&stanza)) return kIQTypes[iq->getType()];
    return nullptr;
}

bool stanzaInto(Tag* parent, const Stanza& stanza, Tag** made) {
    const char* name = dynamic_cast<const Message*>(&stanza)    ? "message"
                       : dynamic_cast<const Presence*>(&stanza) ? "presence"
                                                                : "iq";
    Tag* tag = element(parent, name);
    *made = tag;
    if (const char* type = typeName(stanza)) tag->addAttribute("type", type);
    if (stanza.getFrom().isValid()) tag->addAttribute("from", stanza.getFrom().toString());
    if (stanza.getTo().isValid()) tag->addAttribute("to", stanza.getTo().toString());
    if (!stanza.getID().empty()) tag->addAttribute("id", stanza.getID());
    if (auto* message = dynamic_cast<const Message*>(&stanza)) {
        if (message->getBody()) textChild(tag, "body", *message->getBody());
    } else if (auto* presence = dynamic_cast<const Presence*>(&stanza)) {
        static const char* const kShows[] = {nullptr, "away", "chat", "dnd", "xa"};
        if (presence->getShow() != Presence::None)
            textChild(tag, "show", kShows[presence->getShow()]);
        if (!presence->getStatus().empty()) textChild(tag, "status", presence->getStatus());
        if (presence->getPriority() != 0) {
            textChild(tag, "priority", std::to_string(presence->getPriority()));
        }
    }
    for (const PayloadRef& item : stanza.getPayloads()) {
        if (!payload(tag, *item)) return false;
    }
    return true;
}

}  // namespace writing

gloox::Tag* writeStanza(const Stanza& stanza) {
    gloox::Tag* made = nullptr;
    if (!writing::stanzaInto(nullptr, stanza, &made)) {
        delete made;
        return nullptr;
    }
    return made;
}

}  // namespace xmpp::codec
