#pragma once

#include <functional>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

class AddressBook;
class Contact;
class CoreApplication;
class JSON_array;
class JSON_object;
class UniLogger;
class XmppManager;
class XmppReportPayload;

// What the core's chat reaches of the rest of the core object, which fills
// it in when it is made. An empty function answers none, false or the
// default values.
struct CoreChatParts {
    // The address book with a reference, or none.
    std::function<UniRef<AddressBook>()> addressBook;
    // The XMPP manager in use (the process's, or a test's), or null.
    std::function<XmppManager*()> manager;
    std::function<CfgParams()> cfgParams;
    std::function<UserSettingsParams()> userSettings;
    // A PUBLISH through the SIP endpoint (target, event type, content type,
    // body); false when it was not handed over.
    std::function<bool(const UniStr&, const UniStr&, const UniStr&, const UniStr&)> publish;
    // The channel's string cipher for the texts given to the interface
    // (empty: the session cipher of StringEncryption).
    std::function<UniStr(const UniStr&)> encrypt;
};

// The core's chat: between the interface's addresses and the two paths a
// message may take, the XMPP manager and the service's "x-tavesh-im"
// package.
//
// Outward, an interface address resolves to a contact of the address book:
//
//   address              looked up as
//   "contact:" + id      the id (an empty id finds nothing)
//   holds "@" or ":"     a chat or SIP address (findContactByJid)
//   digits only          a number, the same way
//   anything else        an id
//
// The conversation operations use the contact's JID in place of the
// address, or the address itself when no contact has it; they answer error
// 2 (ERROR_NOT_ACTIVE) while the manager is not active and 1
// (ERROR_NO_IDENTITY) for an empty address; the manager's own numbers
// pass through.
//
// Inward, the manager's reports become the interface's JSON, each JID
// turned back into "contact:" + id and the contact's name when it belongs
// to a stored contact, else the JID itself (the local user is
// "contact:self" with the configured display name):
//
//   report                     facade callback           event
//   presence groups            the address book's presences
//   conversation list          onSyncConversations       syncConversationsNotification
//   participants               onConversationEvent       join/leave/participants events
//   history messages           onGetConversation         getConversationNotification
//   new messages               onInstantMsgReceived      onInstantMsgReceived
//   "x-tavesh-im" package      onInstantMsgReceived      onInstantMsgReceived (one per message)
//
// With the user setting useInstantMsgEncryption on, the "message" members
// given to the interface are enciphered; the texts sent are never.
//
// Threads: the outward operations come from the channel's workers, the
// reports from the SIP call-control endpoint's thread; the address book and
// the manager lock themselves, and this object keeps no state of its own.
class CoreChat {
public:
    static constexpr int ERROR_NO_IDENTITY = 1;
    static constexpr int ERROR_NOT_ACTIVE = 2;
    static constexpr const char* kImEventType = "x-tavesh-im";
    static constexpr const char* kPublishContentType = "application/json; charset=utf-8";
    static constexpr const char* kSelfAddress = "contact:self";

    CoreChat(CoreApplication* application, CoreChatParts parts, UniLogger* logger)
        : application_(application), parts_(std::move(parts)), logger_(logger) {}

    // The contact an interface address names (see above), or none.
    UniRef<Contact> findContactByAddress(const UniStr& address) const;

    // The text over the XMPP manager (when it is active and the contact
    // takes XMPP messages and has a JID: messageId its id) and, when the
    // contact chats through SIP presence, as an "x-tavesh-im" publication to
    // its sip_id. True when a path was taken and a publication tried was
    // handed over; false (nothing sent) without a contact.
    bool sendInstantMessage(const UniStr& address, const UniStr& text, UniStr& messageId);

    bool syncConversations(int& error);
    bool getConversation(const UniStr& address, int limit, int& error);
    bool joinConversation(const UniStr& address, int& error);
    bool leaveConversation(const UniStr& address, int& error, bool immediate);
    bool getConversationParticipants(const UniStr& address, int& error);

    // A report of the XMPP manager (the kinds of XmppReportTarget), from the
    // endpoint's thread; the payload stays the caller's.
    void onXmppReport(int kind, const XmppReportPayload& payload);

    void onPresenceUpdate(const XmppReportPayload& payload);
    void onConversationsChanged(const XmppReportPayload& payload);
    void onConversationParticipants(const XmppReportPayload& payload);
    void onConversationHistory(const XmppReportPayload& payload);
    void onMessagesReceived(const XmppReportPayload& payload);

    // The service's instant messages ("x-tavesh-im", already parsed):
    // {"event": "onInstantMsgReceived", "details": [messages]}; each message
    // its own event, the walk stopping at the first one that lacks a
    // required member (logged).
    void onServerInstantMessages(const JSON_object& body);

    // "MEETING" for a JID with "@conference", else "STANDARD".
    static const char* conversationType(const UniStr& jid);

private:
    struct Party {
        UniStr address;
        UniStr name;
        bool stored = false;
    };
    Party resolveJid(const UniStr& jid) const;
    Party resolveNickname(const UniStr& nickname) const;
    Party self() const;
    UniStr messageText(const UniStr& text, bool encrypted) const;
    // The manager and the JID for a conversation operation, or null with
    // the error set.
    XmppManager* prepare(const UniStr& address, UniStr& jid, int& error) const;
    // The address as the manager takes it, or empty.
    UniStr chatAddress(const UniStr& address) const;
    void addMessages(const XmppReportPayload& payload, bool history, JSON_array& messages,
                     JSON_object& result) const;

    CoreApplication* application_;
    CoreChatParts parts_;
    UniLogger* logger_;
};
