// The IQ handler of the XMPP manager: the answers to its own requests,
// recognised by their ids. While the login phase runs, the three login-phase
// answers (the server's time, the own node's items, the subscriptions); then
// the answers to the requests a conversation has outstanding (archive pages,
// join, leave, participants), which become the room events for the core.
//
//   event            error text    produced when
//   gotParticipants  ""            the participants request is answered with items
//   selfJoined       ""            both join requests are answered with results
//   selfJoinFailed   "MeetingFull" a join request is answered with an error
//   selfLeft         ""            both leave requests are answered
//
// Every join error is reported as "MeetingFull", whatever the service said:
// the core knows no other reason.

#include <memory>
#include <mutex>
#include <string>

#include "base/logging/UniLogger.h"
#include "chat/conversation/ConversationList.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/xmpp/Client.h"
#include "chat/xmpp/PresencePayloads.h"
#include "chat/xmpp/PubSubPayloads.h"

namespace {

bool isAnswerTo(const UniStr& pending, const std::string& id) {
    return !pending.isEmpty() && pending.equals(id.c_str());
}

XmppReportPayload* roomEvent(const UniStr& jid, const char* type, const char* error) {
    auto* payload = new XmppReportPayload;
    payload->addText(jid);
    payload->addText(type);
    payload->addText(error);
    return payload;
}

}  // namespace

void XmppManagerImpl::handleStanzaReceived(const std::shared_ptr<xmpp::Stanza>& stanza) {
    if (auto message = std::dynamic_pointer_cast<xmpp::Message>(stanza)) {
        handleMessageReceived(message);
    } else if (auto presence = std::dynamic_pointer_cast<xmpp::Presence>(stanza)) {
        handlePresenceReceived(presence);
    } else if (auto iq = std::dynamic_pointer_cast<xmpp::IQ>(stanza)) {
        handleIQReceived(iq);
    }
}

void XmppManagerImpl::handleIQReceived(std::shared_ptr<xmpp::IQ> iq) {
    if (!iq) return;
    if (!isActive()) {
        for (UniStr* pending :
             {&entityTimeRequestId_, &ownNodeItemsRequestId_, &subscriptionsRequestId_}) {
            if (isAnswerTo(*pending, iq->getID())) {
                handleLoginAnswer(*iq, *pending);
                return;
            }
        }
    }
    handleConversationAnswer(*iq);
}

void XmppManagerImpl::handleLoginAnswer(const xmpp::IQ& iq, UniStr& answered) {
    const xmpp::JID own = ownJID();
    const bool fromService = iq.getPayload<xmpp::PubSub>() != nullptr ||
                             iq.getFrom().toString() == "pubsub." + own.getDomain();
    auto pubsub = iq.getPayload<xmpp::PubSub>();
    if (&answered == &entityTimeRequestId_) {
        entityTimeRequestId_ = UniStr();
        auto time = iq.getPayload<xmpp::EntityTime>();
        if (time && time->utc != xmpp::datetime::kNotATime) {
            serverLoginTime_ = time->utc;
            const int64_t now = xmpp::datetime::nowUtc();
            serverClockOffsetMs_ = (serverLoginTime_ - now) / 1000;
            logger_->info("PRIM serverLoginTime_ = %s, clientLoginTime_ = %s",
                          xmpp::datetime::toString(serverLoginTime_).c_str(),
                          xmpp::datetime::toString(now).c_str());
        }
    } else if (&answered == &ownNodeItemsRequestId_) {
        ownNodeItemsRequestId_ = UniStr();
        if (iq.getType() == xmpp::IQ::Error) {
            ownNodeKnown_ = false;
        } else if (fromService && pubsub) {
            // A result without the items is taken as an empty node.
            if (auto items = pubsub->getPayload<xmpp::PubSubItems>()) {
                std::lock_guard<UniMutex> guard(conversationMutex_);
                for (const xmpp::PubSubItem& item : items->items) {
                    openConversation(conversation::append(
                        conversations_, conversationIdOf(xmpp::JID(item.id)), "-1"));
                }
            }
        }
    } else {
        subscriptionsRequestId_ = UniStr();
        if (iq.getType() == xmpp::IQ::Result && fromService) {
            auto list = pubsub ? pubsub->getPayload<xmpp::PubSubSubscriptions>() : nullptr;
            if (list) {
                const UniStr ownBare(own.toBare().toString().c_str());
                bool ownSubscribed = false;
                std::lock_guard<UniMutex> guard(conversationMutex_);
                for (const xmpp::PubSubSubscription& subscription : list->subscriptions) {
                    // An entry without a node names no conversation.
                    if (subscription.node.empty()) continue;
                    const UniStr address = conversationIdOf(xmpp::JID(subscription.node));
                    if (address.equals(ownBare.c_str())) {
                        ownSubscribed = true;
                    } else {
                        openConversation(conversation::append(conversations_, address, "-1"));
                    }
                }
                ownNodeKnown_ = ownNodeKnown_ && ownSubscribed;
            } else {
                ownNodeKnown_ = false;
            }
        }
    }
    if (entityTimeRequestId_.isEmpty() && ownNodeItemsRequestId_.isEmpty() &&
        subscriptionsRequestId_.isEmpty()) {
        completeLoginPhase();
    }
}

void XmppManagerImpl::expectLoginAnswers(const UniStr& entityTime, const UniStr& ownNodeItems,
                                         const UniStr& subscriptions) {
    entityTimeRequestId_ = entityTime;
    ownNodeItemsRequestId_ = ownNodeItems;
    subscriptionsRequestId_ = subscriptions;
}

void XmppManagerImpl::completeLoginPhase() {
    const UniStr ownBare(ownJID().toBare().toString().c_str());
    // A missing own node is made before the recent conversations can name
    // conversations on it, and subscribed once it exists.
    if (!ownNodeKnown_) {
        logger_->debug("PRIM completeLoginPhase: creating the own node %s", ownBare.c_str());
        createConversationNode(ownBare);
    }
    logger_->debug("PRIM completeLoginPhase: fetching the recent conversations");
    fetchRecentConversations();
    if (!ownNodeKnown_) {
        logger_->debug("PRIM completeLoginPhase: subscribing to the own node %s", ownBare.c_str());
        subscribeNode(ownBare);
    }
    ownNodeKnown_ = true;
    loginRequestsDone_ = true;
    setActive();
}

void XmppManagerImpl::handleConversationAnswer(const xmpp::IQ& iq) {
    // Archive requests go to the user's own archive, not the service.
    if (handleArchiveAnswer(iq)) return;
    auto pubsub = iq.getPayload<xmpp::PubSub>();
    const xmpp::JID own = ownJID();
    if (!pubsub && iq.getFrom().toString() != "pubsub." + own.getDomain()) return;
    const std::string& id = iq.getID();
    if (id.empty()) return;
    const UniStr ownBare(own.toBare().toString().c_str());
    XmppReportPayload* event = nullptr;
    {
        std::lock_guard<UniMutex> guard(conversationMutex_);
        for (int i = conversations_.size() - 1; i >= 0; --i) {
            ConversationNode* node = conversations_.get(i);
            if (pubsub && isAnswerTo(node->participantsRequestId, id)) {
                node->participantsRequestId = UniStr();
                event = roomEvent(node->jid, "gotParticipants", "");
                if (auto items = pubsub->getPayload<xmpp::PubSubItems>()) {
                    for (const xmpp::PubSubItem& item : items->items) {
                        const UniStr member = conversationIdOf(xmpp::JID(item.id));
                        if (!member.equals(ownBare.c_str())) event->addText(member);
                    }
                }
                break;
            }
            const bool publish = isAnswerTo(node->publishRequestId, id);
            if (publish || isAnswerTo(node->subscribeRequestId, id)) {
                if (iq.getType() == xmpp::IQ::Error) {
                    node->publishRequestId = UniStr();
                    node->subscribeRequestId = UniStr();
                    event = roomEvent(node->jid, "selfJoinFailed", "MeetingFull");
                    const UniStr jid = node->jid;
                    dropConversation(jid, true);
                } else if (iq.getType() == xmpp::IQ::Result) {
                    (publish ? node->publishRequestId : node->subscribeRequestId) = UniStr();
                    if (node->publishRequestId.isEmpty() && node->subscribeRequestId.isEmpty()) {
                        event = roomEvent(node->jid, "selfJoined", "");
                        openConversation(node);
                    }
                }
                break;
            }
            const bool retract = isAnswerTo(node->retractRequestId, id);
            if (retract || isAnswerTo(node->unsubscribeRequestId, id)) {
                (retract ? node->retractRequestId : node->unsubscribeRequestId) = UniStr();
                if (node->retractRequestId.isEmpty() && node->unsubscribeRequestId.isEmpty()) {
                    event = roomEvent(node->jid, "selfLeft", "");
                    if (node->pendingArchive && !node->pendingArchive->isEmpty())
                        postMessages(node->pendingArchive.release());
                    node->pendingArchive.reset();
                    closeConversation(node);
                    conversation::removeAt(conversations_, i);
                }
                break;
            }
        }
    }
    if (event != nullptr) postParticipantsEvent(event);
}
