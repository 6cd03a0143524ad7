/*
 * Connects the XMPP manager and the address book with the application's chat callbacks. Outgoing
 * requests turn an address into a contact's JID and pass it to the manager. Reports come back as
 * flat lists of typed items that are read by position; their JIDs are replaced by address book
 * parties where one is known, and the outcome leaves as JSON through application_. Messages
 * published by the server take a shorter route and keep the addresses they came with. Manager,
 * book and settings are fetched through parts_ at the time of use, and the code copes with their
 * absence.
 */
#include "app/chat/CoreChat.h"

#include <string_view>
#include <vector>

#include "app/host/CoreApplication.h"
#include "base/logging/UniLogger.h"
#include "chat/manager/XmppManager.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/report/XmppReportTarget.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/Contact.h"
#include "datastore/host/AddressBookChatView.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "services/secret/StringEncryption.h"

namespace {

constexpr const char* kContactPrefix = "contact:";
// Items per message: JID, text, timestamp, message id, own-message flag, history flag.
constexpr int kMessageGroup = 6;
// Items per presence entry: JID, status, idle-since time, chat availability.
constexpr int kPresenceGroup = 4;

// A position without an item, or with one of another kind, reads as an empty string, so callers
// can read a short report without checking. They cannot tell a missing item from an empty one. The
// three readers below follow the same rule with false and 0.
UniStr textAt(const XmppReportPayload& payload, int index) {
    const XmppReportItem* item = payload.at(index);
    return item != nullptr && item->kind == XmppReportItem::Text ? item->text : UniStr();
}

bool flagAt(const XmppReportPayload& payload, int index) {
    const XmppReportItem* item = payload.at(index);
    return item != nullptr && item->kind == XmppReportItem::Bool && item->flag;
}

int numberAt(const XmppReportPayload& payload, int index) {
    const XmppReportItem* item = payload.at(index);
    return item != nullptr && item->kind == XmppReportItem::Int ? item->number : 0;
}

uint64_t wideAt(const XmppReportPayload& payload, int index) {
    const XmppReportItem* item = payload.at(index);
    return item != nullptr && item->kind == XmppReportItem::UInt64 ? item->wide : 0;
}

// An empty text is not a number here, and neither is one with a leading plus: "4930" passes,
// "+4930" does not.
bool digitsOnly(const UniStr& text) {
    if (text.isEmpty()) return false;
    for (const char c : text.view()) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The cast relies on the book's records being Contacts. An empty id gives no contact without
// asking the book.
UniRef<Contact> contactById(AddressBook& book, const UniStr& id) {
    if (id.isEmpty()) return UniRef<Contact>();
    const UniStrAbstract* key = &id;
    return UniRef<Contact>::adopt(static_cast<Contact*>(book.find(key)));
}

// The space is added only between two non-empty parts, so a contact with just a surname gets no
// leading blank.
UniStr displayName(const Contact& contact) {
    UniStr name = contact.getText(Contact::TEXT_NAME);
    const UniStr surname = contact.getText(Contact::TEXT_SURNAME);
    if (!surname.isEmpty()) {
        if (!name.isEmpty()) name += " ";
        name += surname;
    }
    return name;
}

// The room or peer part of a JID ("room@conference.x/nick" gives
// "room@conference.x"), and what follows the "/".
UniStr barePart(const UniStr& jid) {
    const int slash = jid.indexOf('/', 0);
    return slash >= 0 ? UniStr(jid, 0, slash) : jid;
}

UniStr resourcePart(const UniStr& jid) {
    const int slash = jid.indexOf('/', 0);
    return slash >= 0 ? UniStr(jid, slash + 1, jid.length() - slash - 1) : UniStr();
}

void put(JSON_object& object, const char* name, const UniStr& value) {
    object.append(UniStr(name), JSON_primitive(value));
}

// A member of the service's message that must be a string; false when it
// is absent or of another type.
bool readString(const JSON_object& element, const char* name, UniStr& out) {
    bool found = false;
    out = element.getString(UniStr(name), &found);
    return found;
}

}  // namespace

const char* CoreChat::conversationType(const UniStr& jid) {
    return jid.indexOf("@conference", 0) >= 0 ? "MEETING" : "STANDARD";
}

// The order of the tests decides how an address is read. The prefix comes first, so "contact:12"
// is looked up as id "12" although a bare "12" would go to the JID lookup. Texts with "@" or ":"
// also go there, and what remains, such as "ab12", is taken as a contact id.
UniRef<Contact> CoreChat::findContactByAddress(const UniStr& address) const {
    const UniRef<AddressBook> book =
        parts_.addressBook ? parts_.addressBook() : UniRef<AddressBook>();
    if (!book) return UniRef<Contact>();
    if (address.startsWith(kContactPrefix)) {
        const int prefix = static_cast<int>(std::string_view(kContactPrefix).size());
        return contactById(*book, UniStr(address, prefix, address.length() - prefix));
    }
    if (address.indexOf('@', 0) >= 0 || address.indexOf(':', 0) >= 0 || digitsOnly(address))
        return UniRef<Contact>::adopt(book->findContactByJid(address));
    return contactById(*book, address);
}

// Sends over up to two paths, the chat service and a publication, and both are used when the
// contact allows both. True needs at least one path taken and no failed publication, so a message
// the chat service accepted still gives false when its publication fails. messageId comes from the
// chat service alone and stays empty when only the publication is used.
bool CoreChat::sendInstantMessage(const UniStr& address, const UniStr& text, UniStr& messageId) {
    const UniRef<Contact> contact = findContactByAddress(address);
    if (!contact) {
        logger_->warn("No contact for the instant message's destination %s", address.c_str());
        return false;
    }
    messageId = UniStr();
    bool pathTaken = false;
    bool handedOver = true;
    XmppManager* manager = parts_.manager ? parts_.manager() : nullptr;
    const UniStr jid = contact->getJid();
    if (manager != nullptr && manager->isActive() && contact->supportsInstantMsg() &&
        !jid.isEmpty()) {
        messageId = manager->sendInstantMsg(jid, text);
        pathTaken = !messageId.isEmpty();
        if (!pathTaken) logger_->warn("The chat service took no message for %s", jid.c_str());
    }
    // Not an alternative to the block above: this runs whether or not the chat service took the
    // message.
    if (contact->isChatAvailable()) {
        JSON_object body;
        put(body, "contentType", UniStr("text/plain; charset=utf-8"));
        put(body, "sourceUri", UniStr(kSelfAddress));
        put(body, "message", text);
        put(body, "destinationUri", address);
        handedOver = parts_.publish &&
                     parts_.publish(contact->getText(Contact::TEXT_SIP_ID), UniStr(kImEventType),
                                    UniStr(kPublishContentType), body.toString());
        if (!handedOver) logger_->warn("The instant message's publication was not sent");
        // Set even after a failed publication; handedOver carries that failure into the result.
        pathTaken = true;
    }
    return pathTaken && handedOver;
}

// An address without a contact passes through unchanged, which lets a room's JID be used directly.
// A contact that has no JID gives an empty string, which prepare() reports as ERROR_NO_IDENTITY.
UniStr CoreChat::chatAddress(const UniStr& address) const {
    const UniRef<Contact> contact = findContactByAddress(address);
    return contact ? contact->getJid() : address;
}

bool CoreChat::syncConversations(int& error) {
    XmppManager* manager = parts_.manager ? parts_.manager() : nullptr;
    if (manager == nullptr || !manager->isActive()) {
        error = ERROR_NOT_ACTIVE;
        return false;
    }
    return manager->syncConversations(error);
}

// The common entry check of the conversation requests. Null means that error has been set, and the
// callers then stop at their && without touching the manager. The manager is checked first, so an
// inactive service is reported before any address lookup.
XmppManager* CoreChat::prepare(const UniStr& address, UniStr& jid, int& error) const {
    XmppManager* manager = parts_.manager ? parts_.manager() : nullptr;
    if (manager == nullptr || !manager->isActive()) {
        error = ERROR_NOT_ACTIVE;
        return nullptr;
    }
    jid = chatAddress(address);
    if (jid.isEmpty()) {
        error = ERROR_NO_IDENTITY;
        return nullptr;
    }
    return manager;
}

bool CoreChat::getConversation(const UniStr& address, int limit, int& error) {
    UniStr jid;
    XmppManager* manager = prepare(address, jid, error);
    return manager != nullptr && manager->getConversation(jid, limit, error);
}

bool CoreChat::joinConversation(const UniStr& address, int& error) {
    UniStr jid;
    XmppManager* manager = prepare(address, jid, error);
    return manager != nullptr && manager->joinConversation(jid, error);
}

bool CoreChat::leaveConversation(const UniStr& address, int& error, bool immediate) {
    UniStr jid;
    XmppManager* manager = prepare(address, jid, error);
    return manager != nullptr && manager->leaveConversation(jid, error, immediate);
}

bool CoreChat::getConversationParticipants(const UniStr& address, int& error) {
    UniStr jid;
    XmppManager* manager = prepare(address, jid, error);
    return manager != nullptr && manager->getConversationParticipants(jid, error);
}

// ---- reports -------------------------------------------------------------------

CoreChat::Party CoreChat::resolveJid(const UniStr& jid) const {
    // Until a contact is found, the JID serves as both address and name, and stored stays false.
    // Callers use stored to decide whether the party may be reported at all.
    Party party{jid, jid, false};
    const UniRef<AddressBook> book =
        parts_.addressBook ? parts_.addressBook() : UniRef<AddressBook>();
    if (!book || jid.isEmpty()) return party;
    const UniRef<Contact> contact = UniRef<Contact>::adopt(book->findContactByJid(jid));
    if (!contact) return party;
    party.address = UniStr(kContactPrefix) + contact->key();
    party.name = displayName(*contact);
    party.stored = true;
    return party;
}

// In a meeting the sender is known only by nickname, which is looked up as a SIP address:
// stripSipScheme() supplies the bare address and the flags that findContactByUri() takes. An
// unknown nickname is shown as it is.
CoreChat::Party CoreChat::resolveNickname(const UniStr& nickname) const {
    Party party{nickname, nickname, false};
    const UniRef<AddressBook> book =
        parts_.addressBook ? parts_.addressBook() : UniRef<AddressBook>();
    if (!book || nickname.isEmpty()) return party;
    UniStr address;
    int flags = 0;
    AddressBook::stripSipScheme(nickname, address, flags);
    const UniRef<Contact> contact = UniRef<Contact>::adopt(book->findContactByUri(flags, address));
    if (!contact) return party;
    party.address = UniStr(kContactPrefix) + contact->key();
    party.name = displayName(*contact);
    party.stored = true;
    return party;
}

CoreChat::Party CoreChat::self() const {
    const CfgParams values = parts_.cfgParams ? parts_.cfgParams() : CfgParams();
    return Party{UniStr(kSelfAddress), values.SIP_displayName, true};
}

UniStr CoreChat::messageText(const UniStr& text, bool encrypted) const {
    if (!encrypted) return text;
    // An encrypt function given in parts_ takes precedence over StringEncryption.
    return parts_.encrypt ? parts_.encrypt(text) : StringEncryption::encrypt(logger_, text);
}

void CoreChat::onXmppReport(int kind, const XmppReportPayload& payload) {
    switch (kind) {
        case XmppReportTarget::XMPP_PRESENCE_BATCH:
            onPresenceUpdate(payload);
            break;
        case XmppReportTarget::XMPP_CONVERSATIONS:
            onConversationsChanged(payload);
            break;
        case XmppReportTarget::XMPP_PARTICIPANTS:
            onConversationParticipants(payload);
            break;
        case XmppReportTarget::XMPP_MESSAGES:
            onMessagesReceived(payload);
            break;
        default:
            break;
    }
}

void CoreChat::onPresenceUpdate(const XmppReportPayload& payload) {
    const UniRef<AddressBook> book =
        parts_.addressBook ? parts_.addressBook() : UniRef<AddressBook>();
    if (!book) return;
    std::vector<ChatPresenceReport> batch;
    // Only whole groups are read: with 10 items the loop takes those at 0 and 4 and leaves the
    // last two.
    for (int i = 0; i + kPresenceGroup <= payload.size(); i += kPresenceGroup) {
        ChatPresenceReport report;
        report.jid = textAt(payload, i);
        report.status = numberAt(payload, i + 1);
        report.idleSince = static_cast<int64_t>(wideAt(payload, i + 2));
        report.chatAvailable = flagAt(payload, i + 3);
        batch.push_back(std::move(report));
    }
    book->updateChatPresence(std::move(batch));
}

// Item 0 is the type and the items after it are JIDs. Only "created" and "deleted" carry a
// conversation list; other types are forwarded with the type alone.
void CoreChat::onConversationsChanged(const XmppReportPayload& payload) {
    if (application_ == nullptr || payload.isEmpty()) return;
    UniStr type = textAt(payload, 0);
    bool update = false;
    // An update is told to the application as a deletion followed by a creation. The deletion
    // names the JID itself, not a contact address, and must go out first, or it would remove what
    // the creation adds.
    if (type.view() == "updated") {
        JSON_object entry;
        put(entry, "id", textAt(payload, 1));
        JSON_array removed;
        removed.add(entry);
        JSON_object deleted;
        put(deleted, "type", UniStr("deleted"));
        deleted.append(UniStr("conversations"), removed);
        application_->onSyncConversations(deleted);
        type = UniStr("created");
        update = true;
    }
    JSON_object result;
    put(result, "type", type);
    const bool created = type.view() == "created";
    if (!created && type.view() != "deleted") {
        application_->onSyncConversations(result);
        return;
    }
    XmppManager* manager = parts_.manager ? parts_.manager() : nullptr;
    JSON_array conversations;
    for (int i = 1; i < payload.size(); ++i) {
        const UniStr jid = textAt(payload, i);
        const char* kind = conversationType(jid);
        const Party party = resolveJid(jid);
        JSON_object entry;
        if (party.stored) {
            put(entry, "id", party.address);
            put(entry, "name", party.name);
            put(entry, "conversationType", UniStr(kind));
        } else if (std::string_view(kind) == "STANDARD" && !update) {
            put(entry, "id", jid);
            put(entry, "name", UniStr());
            put(entry, "conversationType", UniStr(kind));
            if (created && manager != nullptr) manager->awaitContact(jid);
        } else {
            continue;
        }
        conversations.add(entry);
    }
    // A deletion that names nothing is not sent, while "created" goes out even with an empty list.
    if (conversations.getCount() == 0 && !created) return;
    result.append(UniStr("conversations"), conversations);
    application_->onSyncConversations(result);
}

// Items are the conversation's JID, the type, an error text and then the participants' JIDs.
// Nothing is reported for a conversation that is not in the book.
void CoreChat::onConversationParticipants(const XmppReportPayload& payload) {
    if (application_ == nullptr) return;
    const Party conversation = resolveJid(textAt(payload, 0));
    if (!conversation.stored) return;
    const UniStr type = textAt(payload, 1);
    JSON_object result;
    put(result, "id", conversation.address);
    put(result, "type", type);
    put(result, "error", textAt(payload, 2));
    const bool got = type.view() == "gotParticipants";
    if (got || type.view() == "joined" || type.view() == "left") {
        JSON_array participants;
        for (int i = 3; i < payload.size(); ++i) {
            const Party participant = resolveJid(textAt(payload, i));
            if (participant.stored) participants.add(JSON_primitive(participant.address));
        }
        // "joined" or "left" without a known participant says nothing and is dropped.
        // "gotParticipants" answers a question, so an empty list is still sent.
        if (participants.getCount() == 0 && !got) return;
        result.append(UniStr("participants"), participants);
    }
    application_->onConversationEvent(result);
}

// Appends one JSON message per whole group, for both history and live reports. Only history writes
// to result, which is why the live caller can pass an object it ignores.
void CoreChat::addMessages(const XmppReportPayload& payload, bool history, JSON_array& messages,
                           JSON_object& result) const {
    const bool encrypted = (parts_.userSettings ? parts_.userSettings() : UserSettingsParams())
                               .useInstantMsgEncryption;
    const Party me = self();
    for (int i = 0; i + kMessageGroup <= payload.size(); i += kMessageGroup) {
        const UniStr jid = textAt(payload, i);
        const UniStr text = textAt(payload, i + 1);
        // In history an empty text is no message but the sign that nothing older follows; it
        // becomes the "error" member. A live message with empty text is passed on.
        if (history && text.isEmpty()) {
            result.set(UniStr("error"), JSON_primitive(UniStr("NoMoreMessages")));
            continue;
        }
        const bool meeting = std::string_view(conversationType(jid)) == "MEETING";
        const Party conversation = resolveJid(barePart(jid));
        // A meeting message names its sender after the slash. Without one, the room itself stands
        // as the sender.
        const Party sender =
            meeting && jid.indexOf('/', 0) >= 0 ? resolveNickname(resourcePart(jid)) : conversation;
        JSON_object message;
        put(message, "message", messageText(text, encrypted));
        put(message, "timestamp", textAt(payload, i + 2));
        put(message, "messageID", textAt(payload, i + 3));
        put(message, "conversationType", UniStr(meeting ? "MEETING" : "STANDARD"));
        put(message, "conversationID", conversation.address);
        const bool mine = flagAt(payload, i + 4);
        const Party& source = mine ? me : sender;
        // A meeting message is addressed to the room whoever wrote it. In a one-to-one chat the
        // peer is the destination of own messages, and this user that of the others.
        const Party& destination = meeting ? conversation : (mine ? conversation : me);
        put(message, "sourceUri", source.address);
        put(message, "sourceDisplayName", source.name);
        put(message, "destinationUri", destination.address);
        put(message, "destinationDisplayName", destination.name);
        messages.add(message);
    }
}

void CoreChat::onConversationHistory(const XmppReportPayload& payload) {
    if (application_ == nullptr) return;
    // The first group's JID names the conversation for the whole answer, even when that group is
    // only the end mark.
    const Party conversation = resolveJid(barePart(textAt(payload, 0)));
    JSON_object result;
    put(result, "id", conversation.address);
    JSON_array messages;
    addMessages(payload, true, messages, result);
    result.append(UniStr("messages"), messages);
    application_->onGetConversation(result);
}

void CoreChat::onMessagesReceived(const XmppReportPayload& payload) {
    if (application_ == nullptr || payload.isEmpty()) return;
    // The first group's history flag decides for the entire report, so history and live messages
    // are not expected in one payload.
    if (flagAt(payload, 5)) {
        onConversationHistory(payload);
        return;
    }
    JSON_object unused;
    JSON_array messages;
    addMessages(payload, false, messages, unused);
    JSON_object result;
    result.append(UniStr("messages"), messages);
    application_->onInstantMsgReceived(result);
}

// Takes messages from the server's publication instead of the XMPP manager. Addresses and names
// are used as received, with no address book lookup; only the text goes through messageText().
void CoreChat::onServerInstantMessages(const JSON_object& body) {
    bool found = false;
    const UniStr event = body.getString(UniStr("event"), &found);
    if (event.view() != "onInstantMsgReceived") {
        logger_->warn("PUBLISH(eventType[x-tavesh-im],event[%s]): Unsupported event. Ignoring.",
                      event.c_str());
        return;
    }
    const JSON_array* details = body.getArray(UniStr("details"), &found);
    if (!found || details == nullptr) return;
    const bool encrypted = (parts_.userSettings ? parts_.userSettings() : UserSettingsParams())
                               .useInstantMsgEncryption;
    for (int i = 0; i < details->getCount(); ++i) {
        bool isObject = false;
        const JSON_object* element = details->getObject(i, &isObject);
        // An element that is not an object is read as an empty one, so it fails at "sourceUri" and
        // ends in the same warning as an incomplete message.
        const JSON_object empty;
        const JSON_object& fields = isObject && element != nullptr ? *element : empty;
        UniStr timestamp, source, destination, sourceName, destinationName, text, contentType;
        // The timestamp is optional, like the display names below: the result is ignored and an
        // absent value is sent on as it was read.
        readString(fields, "timestamp", timestamp);
        const char* missing = nullptr;
        if (!readString(fields, "sourceUri", source))
            missing = "sourceUri";
        else if (!readString(fields, "destinationUri", destination))
            missing = "destinationUri";
        if (missing == nullptr) {
            readString(fields, "sourceDisplayName", sourceName);
            readString(fields, "destinationDisplayName", destinationName);
            if (!readString(fields, "message", text))
                missing = "message";
            else if (!readString(fields, "contentType", contentType))
                missing = "contentType";
        }
        if (missing != nullptr) {
            logger_->warn(
                "PUBLISH(eventType[x-tavesh-im],onInstantMsgReceived): Unable to find \"%s\". "
                "Ignoring.",
                missing);
            // Ends the whole publication, not just this element: if the second of three lacks
            // "message", the first has already been delivered and the third is not looked at.
            return;
        }
        JSON_object message;
        put(message, "message", messageText(text, encrypted));
        put(message, "timestamp", timestamp);
        put(message, "destinationUri", destination);
        put(message, "destinationDisplayName", destinationName);
        put(message, "sourceUri", source);
        put(message, "sourceDisplayName", sourceName);
        // Each message is delivered in an event of its own, as a list of one, whereas
        // onMessagesReceived() sends a report's messages together.
        JSON_array one;
        one.add(message);
        JSON_object result;
        result.append(UniStr("messages"), one);
        if (application_ != nullptr) application_->onInstantMsgReceived(result);
    }
}
