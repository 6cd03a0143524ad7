// The user's side of chat and presence: a chat message into an open
// conversation, the idle and active presence, and the wait of a
// conversation for its contact.
//
// A message id is handed out before the message is sent on the manager
// thread; when the manager stops being active or synchronised in between,
// the message is dropped and its id logged at warning (the interface has no
// report for it).

#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "chat/conversation/ConversationList.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/xmpp/Client.h"
#include "chat/xmpp/PresencePayloads.h"

UniStr XmppManagerImpl::sendInstantMsg(const UniStr& jid, const UniStr& text) {
    if (!isActive()) return UniStr();
    {
        std::lock_guard<UniMutex> guard(conversationMutex_);
        if (syncState_ != SyncState_Completed) return UniStr();
        if (conversation::find(conversations_, jid) == nullptr) return UniStr();
    }
    // The account, "/", and the milliseconds on the server's clock.
    UniStrBuf id;
    id.appendFormat("%s/%lld", configuredJid().c_str(),
                    static_cast<long long>(serverNowUtc() / 1000));
    const UniStr messageId(id);
    loop_.post([this, jid, text, messageId] { sendChatMessage(jid, text, messageId); });
    return messageId;
}

void XmppManagerImpl::sendChatMessage(const UniStr& jid, const UniStr& text,
                                      const UniStr& messageId) {
    if (!isActive() || getSyncState() != SyncState_Completed || !client_) {
        logger_->warn("PRIM sendInstantMsg %s dropped: no longer active and synchronised",
                      messageId.c_str());
        return;
    }
    auto message = std::make_shared<xmpp::Message>();
    message->setType(xmpp::Message::Chat);
    const xmpp::JID peer(jid.c_str());
    if (conversation::isRoomJid(jid)) {
        message->setType(xmpp::Message::Groupchat);
        message->setTo(peer);
    } else {
        // The most recent resource that takes chat, else the bare JID.
        xmpp::JID recipient = peer.toBare();
        std::lock_guard<UniMutex> guard(presenceMutex_);
        if (const StoredPresences::Resources* resources = presences_.find(peer)) {
            for (auto it = resources->rbegin(); it != resources->rend(); ++it) {
                if (it->presence->getPriority() > 0) {
                    recipient = it->presence->getFrom();
                    break;
                }
            }
        }
        message->setTo(recipient);
    }
    message->setFrom(client_->getJID());
    message->setID(messageId.c_str());
    message->setBody(std::string(text.c_str(), text.length()));
    if (!client_->sendMessage(message)) {
        logger_->warn("PRIM sendInstantMsg %s dropped: the client did not send it",
                      messageId.c_str());
    }
}

void XmppManagerImpl::notifyIdle(Presence kind, unsigned idleMillis) {
    loop_.post([this, kind, idleMillis] { handlePresenceState(kind, idleMillis); });
}

void XmppManagerImpl::handlePresenceState(Presence kind, unsigned idleMillis) {
    if (kind == presenceSent_) return;
    presenceSent_ = kind;
    if (!client_) return;
    auto presence = std::make_shared<xmpp::Presence>();
    if (kind == Presence_Idle) {
        // Since when, on the server's clock.
        presence->addPayload(
            std::make_shared<xmpp::Idle>(serverNowUtc() - static_cast<int64_t>(idleMillis) * 1000));
    } else if (kind == Presence_Active) {
        if (instantMessaging()) presence->setPriority(1);
    } else {
        return;
    }
    client_->sendPresence(presence);
}

void XmppManagerImpl::awaitContact(const UniStr& jid) {
    if (!isActive()) return;
    std::lock_guard<UniMutex> guard(conversationMutex_);
    if (syncState_ != SyncState_Completed) return;
    ConversationNode* node = conversation::find(conversations_, jid);
    if (node != nullptr) node->awaitingContact = true;
}
