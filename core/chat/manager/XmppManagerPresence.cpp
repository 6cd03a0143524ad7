// Presence: the stored presences (the last available presence of every
// resource of every contact, at most one per full JID, kept per contact),
// the contact's summary over its resources reported only when it changed,
// and the address book's question about one contact.

#include <mutex>

#include "base/logging/UniLogger.h"
#include "chat/manager/XmppManagerImpl.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/stanza/StanzaRules.h"
#include "chat/xmpp/PresencePayloads.h"

namespace {

// A presence about a room: the layer reads the room elements as their own
// payloads; any other element it keeps raw.
bool holdsMuc(const xmpp::Presence& presence) {
    if (presence.getPayload<xmpp::MUCPayload>() || presence.getPayload<xmpp::MUCUserPayload>())
        return true;
    auto raw = presence.getPayload<xmpp::RawXMLPayload>();
    return raw && raw->getRawXML().find("muc") != std::string::npos;
}

}  // namespace

void XmppManagerImpl::handlePresenceReceived(std::shared_ptr<xmpp::Presence> presence) {
    if (!presence) return;
    const xmpp::JID& from = presence->getFrom();
    // Room occupants are no contacts.
    if (stanza::isRoomSender(from)) return;
    const xmpp::JID own = ownJID();
    const bool ownPresence = from == own;
    // The server reflecting our own presence (not a room's) opens the
    // conversations' synchronisation.
    if (ownPresence && instantMessaging() && getSyncState() == SyncState_Idle &&
        !holdsMuc(*presence)) {
        setSyncState(SyncState_Available, "handlePresenceReceived");
    }

    const int64_t offset = serverClockOffsetMs_.load();
    stanza::PresenceSummary before;
    stanza::PresenceSummary after;
    stanza::mergePresence(after, *presence, offset);
    {
        std::lock_guard<UniMutex> guard(presenceMutex_);
        bool replaced = false;
        if (const StoredPresences::Resources* resources = presences_.find(from)) {
            for (const StoredPresences::Stored& stored : *resources) {
                stanza::mergePresence(before, *stored.presence, offset);
                if (stored.presence->getFrom() == from) {
                    replaced = true;
                } else {
                    stanza::mergePresence(after, *stored.presence, offset);
                }
            }
        }
        if (replaced) presences_.remove(from);
        if (presence->getType() == xmpp::Presence::Available) {
            if (presences_.size() < options_.maxStoredPresences) {
                presences_.add(*presence);
            } else {
                logger_->warn("PRIM presence of %s not stored: %d presences held",
                              from.toString().c_str(), presences_.size());
            }
        }
    }
    if (after.status == stanza::kStatusOffline) after.chatAvailable = true;
    if (!(after == before)) {
        queuePresenceUpdate(UniStr(from.toBare().toString().c_str()), after.status,
                            after.chatAvailable, static_cast<uint64_t>(after.idleSince));
    }
    // Our own presence goes to the core at once, with what waited before it.
    if (ownPresence && isBatchTimerRunning()) flushBatches();
}

int XmppManagerImpl::storedPresenceCount() {
    std::lock_guard<UniMutex> guard(presenceMutex_);
    return presences_.size();
}

bool XmppManagerImpl::contactUpdated(const UniStr& jid, int& status, uint64_t& idleSince,
                                     bool& chatAvailable) {
    const xmpp::JID contact(jid.c_str());
    stanza::PresenceSummary summary;
    {
        std::lock_guard<UniMutex> guard(presenceMutex_);
        if (const StoredPresences::Resources* resources = presences_.find(contact)) {
            for (const StoredPresences::Stored& stored : *resources) {
                stanza::mergePresence(summary, *stored.presence, serverClockOffsetMs_.load());
            }
        }
    }
    if (summary.status == stanza::kStatusOffline) summary.chatAvailable = true;
    status = summary.status;
    idleSince = static_cast<uint64_t>(summary.idleSince);
    chatAvailable = summary.chatAvailable;
    bool refreshed = false;
    {
        std::lock_guard<UniMutex> guard(conversationMutex_);
        if (syncState_ == SyncState_Completed) {
            for (int i = conversations_.size() - 1; i >= 0; --i) {
                ConversationNode* node = conversations_.get(i);
                if (node->awaitingContact && node->jid.equals(jid.c_str())) {
                    // Its history starts afresh from now.
                    node->archiveCursor = "-1";
                    node->awaitingContact = false;
                    node->openedAt = serverNowUtc();
                    refreshed = true;
                    break;
                }
            }
        }
    }
    if (refreshed) {
        auto* payload = new XmppReportPayload;
        payload->addText("updated");
        payload->addText(jid);
        postConversationChange(payload);
    }
    return true;
}
