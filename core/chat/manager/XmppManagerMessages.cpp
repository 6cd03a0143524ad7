// The message handler of the XMPP manager: every message stanza the client
// receives, sorted into live one-to-one and room messages (with the offline
// ones stamped by the server), carbons of the user's other devices, archive
// results and ends, and notifications about conversation nodes.
//
// Who may say what: a carbon only from the user's bare JID, an archive
// result or end only from it or from the server (no sender), a conversation
// notification only from the publish-subscribe service of the own domain.
// Anything else of those kinds is dropped (logged at debug).

#include <memory>
#include <string>

#include "base/logging/UniLogger.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/stanza/StanzaRules.h"
#include "chat/xmpp/ArchivePayloads.h"
#include "chat/xmpp/PubSubPayloads.h"

namespace {

UniStr reportTextOf(const std::string& text) {
    return UniStr(text.c_str(), static_cast<int>(text.size()));
}

std::string stanzaTextOf(const UniStr& text) {
    return std::string(text.c_str(), text.length());
}

// What the handler found in one message, reported with queueMessage.
struct MessageReport {
    std::string peer;
    std::string body;
    std::string timestamp;
    std::string id;
    bool outgoing = false;
    bool archived = false;
};

std::shared_ptr<xmpp::Message> forwardedMessage(const std::shared_ptr<xmpp::Forwarded>& forwarded) {
    return forwarded ? std::dynamic_pointer_cast<xmpp::Message>(forwarded->getStanza()) : nullptr;
}

// A participants event being built: posted once it has a member.
class ParticipantsEvent {
public:
    ParticipantsEvent(const UniStr& node, const char* type) : node_(node), type_(type) {}
    bool begun() const { return payload_ != nullptr; }
    void begin() {
        payload_ = std::make_unique<XmppReportPayload>();
        payload_->addText(node_);
        payload_->addText(type_);
        payload_->addText("");
    }
    void add(const UniStr& member) { payload_->addText(member); }
    void post(XmppManagerImpl& manager) {
        if (payload_) manager.postParticipantsEvent(payload_.release());
    }

private:
    UniStr node_;
    const char* type_;
    std::unique_ptr<XmppReportPayload> payload_;
};

}  // namespace

void XmppManagerImpl::handleMessageReceived(std::shared_ptr<xmpp::Message> message) {
    if (!message) return;
    const xmpp::JID own = ownJID();
    const std::string ownBare = own.toBare().toString();
    const xmpp::JID& from = message->getFrom();

    // Our own room message coming back from the room.
    if (stanza::isRoomSender(from) && from.getResource().find(own.toString()) != std::string::npos)
        return;

    MessageReport report;
    report.peer = stanzaTextOf(conversationIdOf(from));
    report.body = message->getBody().value_or("");
    report.id = message->getID();

    if (report.body.empty()) {
        if (message->getPayload<xmpp::PubSubEvent>()) {
            if (stanza::isPubSubService(from, own)) {
                handleConversationEvent(*message, own);
            } else {
                logger_->debug("PRIM conversation notification from %s dropped",
                               from.toString().c_str());
            }
        }
        auto sent = message->getPayload<xmpp::CarbonsSent>();
        auto received = message->getPayload<xmpp::CarbonsReceived>();
        auto result = message->getPayload<xmpp::MAMResult>();
        auto fin = message->getPayload<xmpp::MAMFin>();
        if ((sent || received) && !stanza::isCarbonSender(from, own)) {
            logger_->debug("PRIM carbon from %s dropped", from.toString().c_str());
            return;
        }
        if (!sent && !received && (result || fin) && !stanza::isArchiveSender(from, own)) {
            logger_->debug("PRIM archive message from %s dropped", from.toString().c_str());
            return;
        }
        if (sent) {
            auto copy = forwardedMessage(sent->getForwarded());
            if (!copy) return;
            report.peer = stanzaTextOf(conversationIdOf(copy->getTo()));
            report.body = copy->getBody().value_or("");
            report.id = copy->getID();
            report.outgoing = true;
        } else if (received) {
            auto copy = forwardedMessage(received->getForwarded());
            if (!copy) return;
            report.peer = stanzaTextOf(conversationIdOf(copy->getFrom()));
            report.body = copy->getBody().value_or("");
            report.id = copy->getID();
            report.outgoing = false;
        } else if (result) {
            auto archived = forwardedMessage(result->forwarded);
            if (!archived) return;
            const xmpp::JID& sender = archived->getFrom();
            if (stanza::isRoomSender(sender)) {
                report.outgoing = sender.getResource() == own.getNode();
                report.peer = report.outgoing ? sender.toBare().toString() : sender.toString();
            } else if (sender.equals(own, xmpp::JID::WithoutResource) ||
                       (sender.getNode().empty() && sender.getDomain() == own.getNode())) {
                report.peer = stanzaTextOf(conversationIdOf(archived->getTo()));
                report.outgoing = true;
            } else {
                report.peer = stanzaTextOf(conversationIdOf(sender));
                report.outgoing = false;
            }
            report.body = archived->getBody().value_or("");
            report.id = archived->getID().empty() ? result->id : archived->getID();
            int64_t stamp = xmpp::datetime::kNotATime;
            if (auto delay = archived->getPayload<xmpp::Delay>()) {
                stamp = delay->getStamp();
            } else if (auto delay = result->forwarded->getDelay()) {
                stamp = delay->getStamp();
            }
            if (stamp != xmpp::datetime::kNotATime)
                report.timestamp = stanza::localMillisText(stamp, serverClockOffsetMs_.load());
            report.archived = true;
        } else if (fin && fin->resultSet && fin->queryID) {
            // The query's id is the conversation's address.
            const bool more = !fin->complete && fin->resultSet->firstID.has_value();
            archivePageDone(reportTextOf(*fin->queryID),
                            more ? reportTextOf(*fin->resultSet->firstID) : UniStr());
        }
    } else {
        if (stanza::isRoomSender(from)) {
            const std::optional<std::string> quoted = stanza::quotedMember(from.getResource());
            if (quoted) {
                const xmpp::JID member(*quoted);
                if (member.isValid() && member.equals(own, xmpp::JID::WithoutResource)) {
                    report.outgoing = true;
                } else {
                    report.peer = from.toBare().toString() + "/" + member.getNode();
                }
            }
        }
        if (auto delay = message->getPayload<xmpp::Delay>()) {
            const int64_t stamp = delay->getStamp();
            if (stamp != xmpp::datetime::kNotATime) {
                lowerServerLoginTime(stamp);
                report.timestamp = stanza::localMillisText(stamp, serverClockOffsetMs_.load());
            }
        }
    }

    if (report.body.empty() || message->getType() == xmpp::Message::Error) return;
    if (report.timestamp.empty())
        report.timestamp = std::to_string(xmpp::datetime::nowUtc() / 1000);
    if (!report.archived && report.peer.find("@conference") == std::string::npos)
        addConversation(reportTextOf(report.peer),
                        report.id.empty() ? UniStr("-1") : reportTextOf(report.id), true);
    queueMessage(reportTextOf(report.peer), reportTextOf(report.body),
                 reportTextOf(report.timestamp), reportTextOf(report.id), report.outgoing,
                 report.archived);
}

void XmppManagerImpl::lowerServerLoginTime(int64_t stamp) {
    if (stamp >= serverLoginTime_) return;
    logger_->info("PRIM due to offline messages serverLoginTime_ = %s",
                  xmpp::datetime::toString(serverLoginTime_).c_str());
    serverLoginTime_ = stamp;
}

// A member's item published on a conversation node means it joined, a
// retraction that it left; the items of the user's own node name the user's
// conversations.
void XmppManagerImpl::handleConversationEvent(const xmpp::Message& message, const xmpp::JID& own) {
    auto event = message.getPayload<xmpp::PubSubEvent>();
    auto items = event ? event->getPayload<xmpp::PubSubEventItems>() : nullptr;
    if (!items) return;
    const UniStr ownBare(own.toBare().toString().c_str());
    const UniStr node = conversationIdOf(xmpp::JID(items->node));
    if (node.equals(ownBare.c_str())) {
        for (const xmpp::PubSubEventItem& item : items->items) {
            if (item.id) registerConversation(conversationIdOf(xmpp::JID(*item.id)));
        }
        for (const xmpp::PubSubEventRetract& retract : items->retracts) {
            removeConversation(conversationIdOf(xmpp::JID(retract.id)));
        }
        return;
    }
    ParticipantsEvent joined(node, "joined");
    for (const xmpp::PubSubEventItem& item : items->items) {
        // An item without an id names nobody.
        if (!item.id) continue;
        const UniStr member = conversationIdOf(xmpp::JID(*item.id));
        if (member.equals(ownBare.c_str())) {
            registerConversation(node);
            continue;
        }
        if (!joined.begun()) {
            registerConversation(node);
            joined.begin();
        }
        joined.add(member);
    }
    joined.post(*this);
    ParticipantsEvent left(node, "left");
    for (const xmpp::PubSubEventRetract& retract : items->retracts) {
        const UniStr member = conversationIdOf(xmpp::JID(retract.id));
        if (member.equals(ownBare.c_str())) {
            removeConversation(node);
            continue;
        }
        if (!left.begun()) {
            registerConversation(node);
            left.begin();
        }
        left.add(member);
    }
    left.post(*this);
}
