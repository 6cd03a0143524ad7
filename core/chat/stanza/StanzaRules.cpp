#include "chat/stanza/StanzaRules.h"

#include <algorithm>

#include "chat/xmpp/PresencePayloads.h"

namespace stanza {

void mergePresence(PresenceSummary& summary, const xmpp::Presence& presence,
                   int64_t serverClockOffsetMs) {
    if (presence.getType() != xmpp::Presence::Available) return;
    summary.chatAvailable = summary.chatAvailable || presence.getPriority() > 0;
    if (summary.status == kStatusActive) return;
    auto idle = presence.getPayload<xmpp::Idle>();
    // An idle element whose time did not read is no idle time.
    if (idle && idle->getSince() != xmpp::datetime::kNotATime) {
        summary.status = kStatusIdle;
        summary.idleSince =
            std::max<int64_t>(summary.idleSince, idle->getSince() / 1000 - serverClockOffsetMs);
    } else {
        summary.status = kStatusActive;
        summary.idleSince = 0;
    }
}

bool isRoomSender(const xmpp::JID& jid) {
    return jid.getDomain().find("conference") != std::string::npos;
}

std::optional<std::string> quotedMember(const std::string& nickname) {
    const size_t first = nickname.find('"');
    if (first == std::string::npos) return std::nullopt;
    const size_t last = nickname.rfind('"');
    if (last == first) return std::nullopt;
    return nickname.substr(first + 1, last - first - 1);
}

bool isCarbonSender(const xmpp::JID& from, const xmpp::JID& own) {
    return from.isValid() && from.isBare() && from.equals(own, xmpp::JID::WithoutResource);
}

bool isArchiveSender(const xmpp::JID& from, const xmpp::JID& own) {
    return !from.isValid() || isCarbonSender(from, own);
}

bool isPubSubService(const xmpp::JID& from, const xmpp::JID& own) {
    return from.isValid() && !own.getDomain().empty() &&
           from == xmpp::JID("pubsub." + own.getDomain());
}

std::string localMillisText(int64_t stampMicros, int64_t serverClockOffsetMs) {
    return std::to_string(stampMicros / 1000 - serverClockOffsetMs);
}

}  // namespace stanza
