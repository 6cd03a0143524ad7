// The manager's conversations: the interface operations that join, leave and
// read them, the list's operations on the manager thread, the
// publish-subscribe requests and the archive pages.

#include <mutex>
#include <string>

#include "base/logging/UniLogger.h"
#include "chat/conversation/ConversationErrors.h"
#include "chat/conversation/ConversationList.h"
#include "chat/conversation/ConversationRequests.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/xmpp/Client.h"

namespace {

bool refuse(int& error, int code) {
    error = code;
    return false;
}

bool allDigitText(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string textOf(const UniStr& text) {
    return std::string(text.c_str(), text.length());
}

void reportChange(XmppManagerImpl& manager, const char* change, const UniStr& jid) {
    auto* payload = new XmppReportPayload;
    payload->addText(change);
    payload->addText(jid);
    manager.postConversationChange(payload);
}

}  // namespace

// ---- the interface (callers' threads) ---------------------------------------

bool XmppManagerImpl::joinConversation(const UniStr& jid, int& error) {
    if (!instantMessaging()) return refuse(error, conversation::ConversationError_WrongParameter);
    if (!isActive()) return refuse(error, conversation::ConversationError_LoginInProgress);
    if (getSyncState() != SyncState_Completed)
        return refuse(error, conversation::ConversationError_SyncInProgress);
    const std::string text = textOf(jid);
    const size_t at = text.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= text.size())
        return refuse(error, conversation::ConversationError_WrongParameter);
    const std::string user = text.substr(0, at);
    const std::string domain = text.substr(at + 1);
    // The account's JID is the bare JID the client binds; read here because
    // the client itself belongs to the manager thread.
    const xmpp::JID own(configuredJid().c_str());
    if (domain != "conference." + own.getDomain()) {
        if (!allDigitText(user) || user == own.getNode() || domain != own.getDomain())
            return refuse(error, conversation::ConversationError_WrongParameter);
    }
    {
        std::lock_guard<UniMutex> guard(conversationMutex_);
        if (conversation::find(conversations_, jid) != nullptr)
            return refuse(error, conversation::ConversationError_AlreadyJoined);
    }
    loop_.post([this, jid] { addConversation(jid, "-1", false); });
    return true;
}

bool XmppManagerImpl::leaveConversation(const UniStr& jid, int& error, bool immediate) {
    if (!instantMessaging() || jid.isEmpty() || jid.equals(configuredJid().c_str()))
        return refuse(error, conversation::ConversationError_WrongParameter);
    if (!isActive()) return refuse(error, conversation::ConversationError_LoginInProgress);
    {
        std::lock_guard<UniMutex> guard(conversationMutex_);
        if (syncState_ != SyncState_Completed)
            return refuse(error, conversation::ConversationError_SyncInProgress);
        if (conversation::find(conversations_, jid) == nullptr)
            return refuse(error, conversation::ConversationError_JoinFirst);
    }
    loop_.post([this, jid, immediate] { dropConversation(jid, immediate); });
    return true;
}

bool XmppManagerImpl::getConversationParticipants(const UniStr& jid, int& error) {
    if (!instantMessaging() || jid.isEmpty() || jid.equals(configuredJid().c_str()) ||
        !conversation::isRoomJid(jid))
        return refuse(error, conversation::ConversationError_WrongParameter);
    if (!isActive()) return refuse(error, conversation::ConversationError_LoginInProgress);
    {
        std::lock_guard<UniMutex> guard(conversationMutex_);
        if (syncState_ != SyncState_Completed)
            return refuse(error, conversation::ConversationError_SyncInProgress);
        if (conversation::find(conversations_, jid) == nullptr)
            return refuse(error, conversation::ConversationError_JoinFirst);
    }
    loop_.post([this, jid] { requestParticipants(jid); });
    return true;
}

void XmppManagerImpl::setConversationEnabled(const UniStr& jid, bool enabled) {
    if (!isActive()) return;
    std::lock_guard<UniMutex> guard(conversationMutex_);
    if (syncState_ != SyncState_Completed) return;
    ConversationNode* node = conversation::find(conversations_, jid);
    if (node == nullptr) return;
    if (enabled) {
        openConversation(node);
    } else if (node->joined) {
        if (conversation::isRoomJid(node->jid)) sendRoomPresence(node->jid, false);
        node->joined = false;
        node->archiveCursor = "-1";
    }
}

bool XmppManagerImpl::getConversation(const UniStr& jid, int limit, int& error) {
    // A negative limit would go out as a negative page size.
    if (!instantMessaging() || jid.isEmpty() || jid.equals(configuredJid().c_str()) || limit <= 0)
        return refuse(error, conversation::ConversationError_WrongParameter);
    if (!isActive()) return refuse(error, conversation::ConversationError_LoginInProgress);
    int n = limit;
    {
        std::lock_guard<UniMutex> guard(conversationMutex_);
        if (syncState_ != SyncState_Completed)
            return refuse(error, conversation::ConversationError_SyncInProgress);
        ConversationNode* node = conversation::find(conversations_, jid);
        if (node == nullptr) return refuse(error, conversation::ConversationError_JoinFirst);
        if (node->archiveQueryRunning) return true;
        if (node->archiveCursor.isEmpty())
            return refuse(error, conversation::ConversationError_NoMoreMessages);
        node->archiveQueryRunning = true;
        if (node->pendingArchive) n = limit - 1;
    }
    loop_.post([this, jid, n] { queryArchive(jid, n); });
    return true;
}

// ---- the list (manager thread) ----------------------------------------------

ConversationNode* XmppManagerImpl::findConversation(const UniStr& jid) {
    std::lock_guard<UniMutex> guard(conversationMutex_);
    return conversation::find(conversations_, jid);
}

void XmppManagerImpl::addConversation(const UniStr& jid, const UniStr& cursor, bool immediate) {
    if (!immediate && (!isActive() || getSyncState() != SyncState_Completed)) return;
    std::lock_guard<UniMutex> guard(conversationMutex_);
    if (conversation::find(conversations_, jid) != nullptr) return;
    ConversationNode* node = conversation::append(conversations_, jid, cursor);
    const UniStr ownBare(ownJID().toBare().toString().c_str());
    if (conversation::isRoomJid(jid)) {
        node->publishRequestId = publishMember(jid, ownBare);
        node->subscribeRequestId = subscribeNode(jid);
    } else {
        node->publishRequestId = publishMember(ownBare, jid);
    }
    node->openedAt = serverNowUtc();
    if (immediate) {
        node->publishRequestId = UniStr();
        node->subscribeRequestId = UniStr();
        openConversation(node);
    }
}

void XmppManagerImpl::registerConversation(const UniStr& jid) {
    std::lock_guard<UniMutex> guard(conversationMutex_);
    if (conversation::find(conversations_, jid) != nullptr) return;
    openConversation(conversation::append(conversations_, jid, "-1"));
}

void XmppManagerImpl::openConversation(ConversationNode* node) {
    std::lock_guard<UniMutex> guard(conversationMutex_);
    node->openedAt = serverNowUtc();
    node->joined = true;
    if (conversation::isRoomJid(node->jid)) sendRoomPresence(node->jid, true);
    if (syncState_ == SyncState_Completed) reportChange(*this, "created", node->jid);
}

void XmppManagerImpl::closeConversation(ConversationNode* node) {
    std::lock_guard<UniMutex> guard(conversationMutex_);
    if (!node->joined) return;
    if (conversation::isRoomJid(node->jid)) sendRoomPresence(node->jid, false);
    node->joined = false;
    reportChange(*this, "deleted", node->jid);
}

void XmppManagerImpl::removeConversation(const UniStr& jid) {
    std::lock_guard<UniMutex> guard(conversationMutex_);
    for (int i = conversations_.size() - 1; i >= 0; --i) {
        ConversationNode* node = conversations_.get(i);
        if (!node->jid.equals(jid.c_str()) || !node->retractRequestId.isEmpty() ||
            !node->unsubscribeRequestId.isEmpty())
            continue;
        closeConversation(node);
        conversation::removeAt(conversations_, i);
        return;
    }
}

void XmppManagerImpl::dropConversation(const UniStr& jid, bool immediate) {
    if (!immediate && (!isActive() || getSyncState() != SyncState_Completed)) return;
    std::lock_guard<UniMutex> guard(conversationMutex_);
    const int index = conversation::indexOf(conversations_, jid);
    if (index < 0) return;
    ConversationNode* node = conversations_.get(index);
    const UniStr ownBare(ownJID().toBare().toString().c_str());
    if (conversation::isRoomJid(jid)) {
        node->retractRequestId = retractMember(jid, ownBare);
        node->unsubscribeRequestId = unsubscribeNode(jid);
    } else {
        node->retractRequestId = retractMember(ownBare, jid);
    }
    if (immediate) {
        closeConversation(node);
        conversation::removeAt(conversations_, index);
    }
}

void XmppManagerImpl::requestParticipants(const UniStr& jid) {
    if (!isActive() || getSyncState() != SyncState_Completed) return;
    std::lock_guard<UniMutex> guard(conversationMutex_);
    ConversationNode* node = conversation::find(conversations_, jid);
    if (node == nullptr || !node->participantsRequestId.isEmpty()) return;
    node->participantsRequestId = requestNodeItems(jid);
}

void XmppManagerImpl::sendRoomPresence(const UniStr& room, bool available) {
    // Built and sent on the manager thread, where the client and its full JID
    // live; setConversationEnabled gets here from the caller's thread.
    loop_.post([this, room, available] {
        if (client_)
            client_->sendPresence(
                conversation::roomPresence(textOf(room), client_->getJID(), available));
    });
}

// ---- requests (manager thread) ----------------------------------------------

UniStr XmppManagerImpl::sendConversationRequest(const std::shared_ptr<xmpp::IQ>& request) {
    if (!client_) return UniStr();
    return UniStr(client_->sendIQ(request).c_str());
}

UniStr XmppManagerImpl::publishMember(const UniStr& node, const UniStr& member) {
    return sendConversationRequest(conversation::publishMemberRequest(
        conversation::pubSubService(ownJID()), textOf(node), textOf(member)));
}

UniStr XmppManagerImpl::subscribeNode(const UniStr& node) {
    const xmpp::JID own = ownJID();
    return sendConversationRequest(conversation::subscribeNodeRequest(
        conversation::pubSubService(own), textOf(node), own.toBare()));
}

UniStr XmppManagerImpl::retractMember(const UniStr& node, const UniStr& item) {
    return sendConversationRequest(conversation::retractMemberRequest(
        conversation::pubSubService(ownJID()), textOf(node), textOf(item)));
}

UniStr XmppManagerImpl::unsubscribeNode(const UniStr& node) {
    const xmpp::JID own = ownJID();
    return sendConversationRequest(conversation::unsubscribeNodeRequest(
        conversation::pubSubService(own), textOf(node), own.toBare()));
}

UniStr XmppManagerImpl::createConversationNode(const UniStr& node) {
    return sendConversationRequest(conversation::createConversationNodeRequest(
        conversation::pubSubService(ownJID()), textOf(node)));
}

UniStr XmppManagerImpl::requestNodeItems(const UniStr& node) {
    return sendConversationRequest(
        conversation::requestNodeItemsRequest(conversation::pubSubService(ownJID()), textOf(node)));
}

UniStr XmppManagerImpl::requestSubscriptions() {
    return sendConversationRequest(
        conversation::requestSubscriptionsRequest(conversation::pubSubService(ownJID())));
}

// ---- the archive (manager thread) -------------------------------------------

void XmppManagerImpl::queryArchive(const UniStr& jid, int n) {
    if (!isActive() || getSyncState() != SyncState_Completed) return;
    std::lock_guard<UniMutex> guard(conversationMutex_);
    ConversationNode* node = conversation::find(conversations_, jid);
    if (node == nullptr) return;
    if (n == 0 && !node->archiveCursor.isEmpty()) {
        const UniStr cursor = node->archiveCursor;
        archivePageDone(jid, cursor);
        return;
    }
    int64_t end = node->openedAt != xmpp::datetime::kNotATime ? node->openedAt : serverLoginTime_;
    // Without the server's time at login the window ends now, on its clock.
    if (end == xmpp::datetime::kNotATime) end = serverNowUtc();
    node->archiveRequestId = sendConversationRequest(conversation::archiveQueryRequest(
        ownJID().toBare(), textOf(jid), end, n, textOf(node->archiveCursor)));
    if (node->archiveRequestId.isEmpty()) {
        // Nothing went out, so no answer will end the page: end it here.
        logger_->warn("PRIM queryArchive %s: not sent, page ended", jid.c_str());
        endArchivePage(node);
    }
}

void XmppManagerImpl::archivePageDone(const UniStr& jid, const UniStr& cursor) {
    std::lock_guard<UniMutex> guard(conversationMutex_);
    ConversationNode* node = conversation::find(conversations_, jid);
    if (node == nullptr) return;
    node->archiveCursor = cursor;
    if (cursor.isEmpty()) queueMessage(jid, UniStr(), UniStr(), UniStr(), false, true);
    endArchivePage(node);
}

void XmppManagerImpl::endArchivePage(ConversationNode* node) {
    std::lock_guard<UniMutex> guard(conversationMutex_);
    if (node->pendingArchive && node->archiveQueryRunning)
        postMessages(node->pendingArchive.release());
    node->archiveQueryRunning = false;
}

bool XmppManagerImpl::handleArchiveAnswer(const xmpp::IQ& iq) {
    if (iq.getID().empty()) return false;
    std::lock_guard<UniMutex> guard(conversationMutex_);
    for (int i = conversations_.size() - 1; i >= 0; --i) {
        ConversationNode* node = conversations_.get(i);
        if (node->archiveRequestId.isEmpty() || !node->archiveRequestId.equals(iq.getID().c_str()))
            continue;
        node->archiveRequestId = UniStr();
        if (iq.getType() == xmpp::IQ::Error) {
            // The cursor stays, so the next getConversation asks for this
            // page again.
            logger_->warn("PRIM archive request for %s failed: page ended", node->jid.c_str());
            endArchivePage(node);
        }
        return true;
    }
    return false;
}
