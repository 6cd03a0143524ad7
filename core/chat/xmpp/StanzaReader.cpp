#include <gloox/tag.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "chat/xmpp/ArchivePayloads.h"
#include "chat/xmpp/FormPayloads.h"
#include "chat/xmpp/Namespaces.h"
#include "chat/xmpp/PresencePayloads.h"
#include "chat/xmpp/PubSubPayloads.h"
#include "chat/xmpp/detail/StanzaCodec.h"

namespace xmpp::codec {

namespace reading {

using gloox::Tag;

bool isElement(const Tag& tag, const char* name, const char* xmlns) {
    return tag.name() == name && tag.xmlns() == xmlns;
}

// The first child of that name in that namespace (inherited or its own).
const Tag* childIn(const Tag& tag, const char* name, const char* xmlns) {
    for (const Tag* candidate : tag.children()) {
        if (isElement(*candidate, name, xmlns)) return candidate;
    }
    return nullptr;
}

const std::string* attribute(const Tag& tag, const char* name) {
    if (!tag.hasAttribute(name)) return nullptr;
    return &tag.findAttribute(name);
}

std::optional<std::string> optionalAttribute(const Tag& tag, const char* name) {
    const std::string* value = attribute(tag, name);
    if (value == nullptr) return std::nullopt;
    return *value;
}

// A decimal int; none for anything else (no sign games, no overflow).
std::optional<int> parseInt(const std::string& text) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = strtol(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<int> childInt(const Tag& tag, const char* name) {
    const Tag* child = tag.findChild(name);
    if (child == nullptr) return std::nullopt;
    return parseInt(child->cdata());
}

std::optional<int> attributeInt(const Tag& tag, const char* name) {
    const std::string* value = attribute(tag, name);
    if (value == nullptr) return std::nullopt;
    return parseInt(*value);
}

std::shared_ptr<Stanza> stanzaAt(const Tag& element, int depth);

std::shared_ptr<Delay> delay(const Tag& tag) {
    auto result = std::make_shared<Delay>();
    result->setStamp(datetime::fromString(tag.findAttribute("stamp")));
    const std::string* from = attribute(tag, "from");
    if (from != nullptr) {
        const JID jid(*from);
        if (jid.isValid()) result->setFrom(jid);
    }
    return result;
}

std::shared_ptr<Forwarded> forwarded(const Tag& tag, int depth) {
    auto result = std::make_shared<Forwarded>();
    for (const Tag* child : tag.children()) {
        if (isElement(*child, "delay", ns::kDelay)) {
            if (!result->getDelay()) result->setDelay(delay(*child));
        } else if (!result->getStanza() && depth < kMaxForwardDepth) {
            result->setStanza(stanzaAt(*child, depth + 1));
        }
    }
    return result;
}

std::shared_ptr<Forwarded> forwardedChild(const Tag& tag, int depth) {
    const Tag* child = childIn(tag, "forwarded", ns::kForward);
    return child != nullptr ? forwarded(*child, depth) : nullptr;
}

std::shared_ptr<ResultSet> resultSet(const Tag& tag) {
    auto result = std::make_shared<ResultSet>();
    result->maxItems = childInt(tag, "max");
    result->count = childInt(tag, "count");
    result->index = childInt(tag, "index");
    if (const Tag* first = tag.findChild("first")) {
        result->firstID = first->cdata();
        result->firstIDIndex = attributeInt(*first, "index");
    }
    if (const Tag* last = tag.findChild("last")) result->lastID = last->cdata();
    if (const Tag* before = tag.findChild("before")) result->before = before->cdata();
    if (const Tag* after = tag.findChild("after")) result->after = after->cdata();
    return result;
}

std::shared_ptr<ResultSet> resultSetChild(const Tag& tag) {
    const Tag* child = childIn(tag, "set", ns::kRsm);
    return child != nullptr ? resultSet(*child) : nullptr;
}

std::shared_ptr<Form> form(const Tag& tag) {
    static const std::pair<const char*, Form::Type> kTypes[] = {{"form", Form::FormType},
                                                                {"submit", Form::SubmitType},
                                                                {"cancel", Form::CancelType},
                                                                {"result", Form::ResultType}};
    auto result = std::make_shared<Form>();
    for (const auto& [name, type] : kTypes) {
        if (tag.findAttribute("type") == name) result->setType(type);
    }
    for (const Tag* child : tag.children()) {
        if (child->name() != "field") continue;
        FormField field;
        field.setName(child->findAttribute("var"));
        field.setType(child->findAttribute("type"));
        for (const Tag* value : child->children()) {
            if (value->name() == "value") field.addValue(value->cdata());
        }
        result->addField(field);
    }
    return result;
}

std::shared_ptr<Form> formChild(const Tag& tag) {
    const Tag* child = childIn(tag, "x", ns::kDataForms);
    return child != nullptr ? form(*child) : nullptr;
}

std::vector<std::shared_ptr<RawXMLPayload>> rawChildren(const Tag& tag) {
    std::vector<std::shared_ptr<RawXMLPayload>> data;
    for (const Tag* child : tag.children())
        data.push_back(std::make_shared<RawXMLPayload>(child->xml()));
    return data;
}

std::vector<PubSubItem> pubSubItems(const Tag& tag) {
    std::vector<PubSubItem> items;
    for (const Tag* child : tag.children()) {
        if (child->name() != "item") continue;
        PubSubItem item;
        item.id = child->findAttribute("id");
        item.data = rawChildren(*child);
        items.push_back(std::move(item));
    }
    return items;
}

PubSubSubscription subscription(const Tag& tag) {
    static const std::pair<const char*, PubSubSubscription::Type> kStates[] = {
        {"none", PubSubSubscription::None},
        {"pending", PubSubSubscription::Pending},
        {"subscribed", PubSubSubscription::Subscribed},
        {"unconfigured", PubSubSubscription::Unconfigured}};
    PubSubSubscription result;
    result.node = tag.findAttribute("node");
    result.jid = JID(tag.findAttribute("jid"));
    result.subscriptionID = optionalAttribute(tag, "subid");
    for (const auto& [name, state] : kStates) {
        if (tag.findAttribute("subscription") == name) result.subscription = state;
    }
    return result;
}

std::shared_ptr<PubSub> pubSub(const Tag& tag) {
    auto result = std::make_shared<PubSub>();
    result->resultSet = resultSetChild(tag);
    std::shared_ptr<PubSubCreate> create;
    for (const Tag* child : tag.children()) {
        const std::string& name = child->name();
        if (name == "items") {
            auto items = std::make_shared<PubSubItems>();
            items->node = child->findAttribute("node");
            items->maximumItems = attributeInt(*child, "max_items");
            items->subscriptionID = optionalAttribute(*child, "subid");
            items->items = pubSubItems(*child);
            result->setPayload(items);
        } else if (name == "publish") {
            auto publish = std::make_shared<PubSubPublish>();
            publish->node = child->findAttribute("node");
            publish->items = pubSubItems(*child);
            result->setPayload(publish);
        } else if (name == "retract") {
            auto retract = std::make_shared<PubSubRetract>();
            retract->node = child->findAttribute("node");
            if (const std::string* notify = attribute(*child, "notify")) {
                retract->notify = *notify == "true" || *notify == "1";
            }
            retract->items = pubSubItems(*child);
            result->setPayload(retract);
        } else if (name == "subscribe") {
            auto subscribe = std::make_shared<PubSubSubscribe>();
            subscribe->node = child->findAttribute("node");
            subscribe->jid = JID(child->findAttribute("jid"));
            result->setPayload(subscribe);
        } else if (name == "unsubscribe") {
            auto unsubscribe = std::make_shared<PubSubUnsubscribe>();
            unsubscribe->node = child->findAttribute("node");
            unsubscribe->jid = JID(child->findAttribute("jid"));
            unsubscribe->subscriptionID = optionalAttribute(*child, "subid");
            result->setPayload(unsubscribe);
        } else if (name == "subscription") {
            result->setPayload(std::make_shared<PubSubSubscription>(subscription(*child)));
        } else if (name == "subscriptions") {
            auto subscriptions = std::make_shared<PubSubSubscriptions>();
            subscriptions->node = optionalAttribute(*child, "node");
            for (const Tag* entry : child->children()) {
                if (entry->name() == "subscription") {
                    subscriptions->subscriptions.push_back(subscription(*entry));
                }
            }
            result->setPayload(subscriptions);
        } else if (name == "create") {
            create = std::make_shared<PubSubCreate>();
            create->node = child->findAttribute("node");
            result->setPayload(create);
        } else if (name == "configure") {
            if (create) {
                create->configure = formChild(*child);
            } else {
                auto configure = std::make_shared<PubSubConfigure>();
                configure->form = formChild(*child);
                result->setPayload(configure);
            }
        }
    }
    return result;
}

std::shared_ptr<PubSubEvent> pubSubEvent(const Tag& tag) {
    auto result = std::make_shared<PubSubEvent>();
    for (const Tag* child : tag.children()) {
        const std::string& name = child->name();
        if (name == "items") {
            auto items = std::make_shared<PubSubEventItems>();
            items->node = child->findAttribute("node");
            for (const Tag* entry : child->children()) {
                if (entry->name() == "item") {
                    PubSubEventItem item;
                    item.id = optionalAttribute(*entry, "id");
                    item.publisher = optionalAttribute(*entry, "publisher");
                    item.data = rawChildren(*entry);
                    items->items.push_back(std::move(item));
                } else if (entry->name() == "retract") {
                    items->retracts.push_back(PubSubEventRetract{entry->findAttribute("id")});
                }
            }
            result->setPayload(items);
            break;
        }
        if (name == "purge") {
            auto purge = std::make_shared<PubSubEventPurge>();
            purge->node = child->findAttribute("node");
            result->setPayload(purge);
            break;
        }
        if (name == "delete") {
            auto removed = std::make_shared<PubSubEventDelete>();
            removed->node = child->findAttribute("node");
            result->setPayload(removed);
            break;
        }
        if (name == "configuration") {
            auto configuration = std::make_shared<PubSubEventConfiguration>();
            configuration->node = child->findAttribute("node");
            configuration->form = formChild(*child);
            result->setPayload(configuration);
            break;
        }
    }
    return result;
}

std::shared_ptr<MUCUserPayload> mucUser(const Tag& tag) {
    auto result = std::make_shared<MUCUserPayload>();
    if (const Tag* item = tag.findChild("item")) {
        result->affiliation = item->findAttribute("affiliation");
        result->role = item->findAttribute("role");
        result->jid = optionalAttribute(*item, "jid");
    }
    for (const Tag* child : tag.children()) {
        if (child->name() != "status") continue;
        if (std::optional<int> code = attributeInt(*child, "code"))
            result->statusCodes.push_back(*code);
    }
    return result;
}

std::shared_ptr<MUCPayload> muc(const Tag& tag) {
    auto result = std::make_shared<MUCPayload>();
    if (const Tag* password = tag.findChild("password")) result->password = password->cdata();
    if (const Tag* history = tag.findChild("history")) {
        result->maxStanzas = attributeInt(*history, "maxstanzas");
        result->maxChars = attributeInt(*history, "maxchars");
        result->seconds = attributeInt(*history, "seconds");
    }
    return result;
}

// One child of a stanza as a payload; null for the stanza's own fields.
PayloadRef payload(const Tag& tag, int depth) {
    const std::string xmlns = tag.xmlns();
    const std::string& name = tag.name();
    if (xmlns == ns::kClient || xmlns.empty()) {
        static const char* const kOwnFields[] = {"body",   "subject",  "thread", "show",
                                                 "status", "priority", "error"};
        for (const char* field : kOwnFields) {
            if (name == field) return nullptr;
        }
    }
    if (xmlns == ns::kDelay && name == "delay") return delay(tag);
    if (xmlns == ns::kForward && name == "forwarded") return forwarded(tag, depth);
    if (xmlns == ns::kCarbons) {
        if (name == "sent") {
            auto sent = std::make_shared<CarbonsSent>();
            sent->setForwarded(forwardedChild(tag, depth));
            return sent;
        }
        if (name == "received") {
            auto received = std::make_shared<CarbonsReceived>();
            received->setForwarded(forwardedChild(tag, depth));
            return received;
        }
        if (name == "enable") return std::make_shared<CarbonsEnable>();
    }
    if (xmlns == ns::kMam0) {
        if (name == "result") {
            auto result = std::make_shared<MAMResult>();
            result->id = tag.findAttribute("id");
            result->queryID = optionalAttribute(tag, "queryid");
            result->forwarded = forwardedChild(tag, depth);
            return result;
        }
        if (name == "fin") {
            auto fin = std::make_shared<MAMFin>();
            const std::string& complete = tag.findAttribute("complete");
            fin->complete = complete == "true" || complete == "1";
            const std::string* stable = attribute(tag, "stable");
            fin->stable = stable == nullptr || *stable == "true" || *stable == "1";
            fin->queryID = optionalAttribute(tag, "queryid");
            fin->resultSet = resultSetChild(tag);
            return fin;
        }
        if (name == "query") {
            auto query = std::make_shared<MAMQuery>();
            query->queryID = optionalAttribute(tag, "queryid");
            query->node = optionalAttribute(tag, "node");
            query->form = formChild(tag);
            query->resultSet = resultSetChild(tag);
            return query;
        }
    }
    if (xmlns == ns::kRsm && name == "set") return resultSet(tag);
    if (xmlns == ns::kPubSub && name == "pubsub") return pubSub(tag);
    if (xmlns == ns::kPubSubEvent && name == "event") return pubSubEvent(tag);
    if (xmlns == ns::kDataForms && name == "x") return form(tag);
    if (xmlns == ns::kIdle && name == "idle") {
        return std::make_shared<Idle>(datetime::fromString(tag.findAttribute("since")));
    }
    if (xmlns == ns::kTime && name == "time") {
        auto time = std::make_shared<EntityTime>();
        if (const Tag* utc = tag.findChild("utc")) time->utc = datetime::fromString(utc->cdata());
        if (const Tag* tzo = tag.findChild("tzo")) time->tzo = tzo->cdata();
        return time;
    }
    if (xmlns == ns::kMuc && name == "x") return muc(tag);
    if (xmlns == ns::kMucUser && name == "x") return mucUser(tag);
    if (xmlns == ns::kVersion && name == "query") {
        auto version = std::make_shared<SoftwareVersion>();
        if (const Tag* child = tag.findChild("name")) version->name = child->cdata();
        if (const Tag* child = tag.findChild("version")) version->version = child->cdata();
        if (const Tag* child = tag.findChild("os")) version->os = child->cdata();
        return version;
    }
    return std::make_shared<RawXMLPayload>(tag.xml());
}

JID address(const Tag& element, const char* name) {
    const std::string* text = attribute(element, name);
    return text != nullptr ? JID(*text) : JID();
}

std::shared_ptr<Message> message(const Tag& element) {
    static const std::pair<const char*, Message::Type> kTypes[] = {
        {"chat", Message::Chat},
        {"groupchat", Message::Groupchat},
        {"headline", Message::Headline},
        {"error", Message::Error},
        {"normal", Message::Normal}};
    auto result = std::make_shared<Message>();
    for (const auto& [name, type] : kTypes) {
        if (element.findAttribute("type") == name) result->setType(type);
    }
    for (const Tag* child : element.children()) {
        if (child->name() == "body" && (child->xmlns() == ns::kClient || child->xmlns().empty())) {
            result->setBody(child->cdata());
            break;
        }
    }
    return result;
}

std::shared_ptr<Presence> presence(const Tag& element) {
    static const std::pair<const char*, Presence::Type> kTypes[] = {
        {"unavailable", Presence::Unavailable},
        {"subscribe", Presence::Subscribe},
        {"subscribed", Presence::Subscribed},
        {"unsubscribe", Presence::Unsubscribe},
        {"unsubscribed", Presence::Unsubscribed},
        {"probe", Presence::Probe},
        {"error", Presence::Error}};
    static const std::pair<const char*, Presence::Show> kShows[] = {{"away", Presence::Away},
                                                                    {"chat", Presence::Chat},
                                                                    {"dnd", Presence::DND},
                                                                    {"xa", Presence::XA}};
    auto result = std::make_shared<Presence>();
    for (const auto& [name, type] : kTypes) {
        if (element.findAttribute("type") == name) result->setType(type);
    }
    if (const Tag* show = element.findChild("show")) {
        for (const auto& [name, value] : kShows) {
            if (show->cdata() == name) result->setShow(value);
        }
    }
    if (std::optional<int> priority = childInt(element, "priority")) {
        result->setPriority(std::clamp(*priority, -128, 127));
    }
    if (const Tag* status = element.findChild("status")) result->setStatus(status->cdata());
    return result;
}

std::shared_ptr<IQ> iq(const Tag& element) {
    static const std::pair<const char*, IQ::Type> kTypes[] = {
        {"get", IQ::Get}, {"set", IQ::Set}, {"result", IQ::Result}, {"error", IQ::Error}};
    for (const auto& [name, type] : kTypes) {
        if (element.findAttribute("type") == name) return std::make_shared<IQ>(type);
    }
    return nullptr;
}

std::shared_ptr<Stanza> stanzaAt(const Tag& element, int depth) {
    const std::string xmlns = element.xmlns();
    if (xmlns != ns::kClient && !xmlns.empty()) return nullptr;
    std::shared_ptr<Stanza> result;
    if (element.name() == "message") {
        result = message(element);
    } else if (element.name() == "presence") {
        result = presence(element);
    } else if (element.name() == "iq") {
        result = iq(element);
    }
    if (!result) return nullptr;
    result->setFrom(address(element, "from"));
    result->setTo(address(element, "to"));
    result->setID(element.findAttribute("id"));
    for (const Tag* child : element.children()) result->addPayload(payload(*child, depth));
    return result;
}

}  // namespace reading

std::shared_ptr<Stanza> readStanza(const gloox::Tag& element) {
    return reading::stanzaAt(element, 0);
}

}  // namespace xmpp::codec
