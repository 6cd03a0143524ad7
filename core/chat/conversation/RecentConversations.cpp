#include "chat/conversation/RecentConversations.h"

#include "chat/xmpp/ArchivePayloads.h"
#include "chat/xmpp/StanzaText.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace conversation {

namespace {

// A string member that is present, a JSON string and not empty.
bool readText(const JSON_object& entry, const UniStr& name, std::string& out) {
    const JSON_primitive* value = entry.getPrimitive(name);
    if (value == nullptr || !value->isString()) return false;
    out = entry.getString(name).c_str();
    return !out.empty();
}

bool readNumber(const JSON_object& entry, const UniStr& name, long long& out) {
    const JSON_primitive* value = entry.getPrimitive(name);
    if (value == nullptr || !value->isNumber()) return false;
    bool found = false;
    out = entry.getInt64(name, &found);
    return found;
}

bool readEntry(const JSON_object& entry, int64_t offsetMs, const xmpp::JID& own,
               RecentMessage& out) {
    long long timestamp = 0;
    long long messageId = 0;
    std::string text;
    if (!readNumber(entry, UniStr("timestamp"), timestamp) || timestamp <= 0) return false;
    if (!readText(entry, UniStr("message"), text)) return false;
    if (!readText(entry, UniStr("peer_jid"), out.peer)) return false;
    if (!readNumber(entry, UniStr("message_id"), messageId) || messageId < 0) return false;
    std::shared_ptr<xmpp::Message> message = xmpp::parseMessageText(text);
    if (!message || message->getType() == xmpp::Message::Error) return false;
    out.body = message->getBody().value_or(std::string());
    if (out.body.empty()) return false;
    int64_t stampMs = timestamp / 1000;
    if (auto delay = message->getPayload<xmpp::Delay>()) {
        if (delay->getStamp() != xmpp::datetime::kNotATime) stampMs = delay->getStamp() / 1000;
    }
    out.timestamp = std::to_string(stampMs - offsetMs);
    out.lastId = std::to_string(messageId);
    out.messageId = message->getID().empty() ? out.lastId : message->getID();
    out.outgoing = message->getFrom().equals(own, xmpp::JID::WithoutResource);
    return true;
}

}  // namespace

RecentsReply parseRecentsReply(const std::string& text, int64_t serverClockOffsetMs,
                               const xmpp::JID& own) {
    RecentsReply reply;
    const std::string bounded = text.substr(0, kMaxRecentsReplyBytes);
    const size_t open = bounded.find('[');
    const size_t close = bounded.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return reply;
    reply.bracketed = true;
    reply.arrayText = bounded.substr(open, close - open + 1);
    JSON_array array;
    if (!array.fromString(
            UniStr(reply.arrayText.c_str(), static_cast<int>(reply.arrayText.size()))))
        return reply;
    bool isText = false;
    const JSON_primitive* first =
        static_cast<const JSON_primitive*>(array.getElement(0, JSON_abstract::TYPE_PRIMITIVE));
    isText = first != nullptr && first->isString();
    bool found = false;
    const JSON_object* body = array.getObject(1, &found);
    if (!isText || !array.getString(0).equals("OK") || !found) return reply;
    reply.accepted = true;
    const JSON_array* recents = body->getArray(UniStr("recents"));
    reply.entries = recents->getCount();
    for (int i = 0; i < recents->getCount(); ++i) {
        bool isObject = false;
        const JSON_object* entry = recents->getObject(i, &isObject);
        if (!isObject) continue;
        RecentMessage message;
        if (readEntry(*entry, serverClockOffsetMs, own, message)) reply.messages.push_back(message);
    }
    return reply;
}

}  // namespace conversation
