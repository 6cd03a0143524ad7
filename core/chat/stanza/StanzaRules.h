#pragma once

// The rules the three stanza handlers apply, kept apart from the manager so
// that each can be tested alone: whom a stanza may come from for what it
// claims, the member named by a room nickname, the time a stamp stands for,
// and the presence summary of a contact over its resources.

#include <cstdint>
#include <optional>
#include <string>

#include "chat/xmpp/JID.h"
#include "chat/xmpp/Stanza.h"

namespace stanza {

// The status values of a presence summary (the manager's presence kinds).
constexpr int kStatusOffline = 1;
constexpr int kStatusIdle = 2;
constexpr int kStatusActive = 3;

// One contact's presence over all its available resources.
//
//   status         1 none available, 2 available and idle, 3 available and active
//   chatAvailable  a resource announces a priority above 0
//   idleSince      ms since 1970 UTC on the local clock (status 2 only), else 0
struct PresenceSummary {
    int status = kStatusOffline;
    bool chatAvailable = false;
    int64_t idleSince = 0;

    bool operator==(const PresenceSummary& other) const {
        return status == other.status && chatAvailable == other.chatAvailable &&
               idleSince == other.idleSince;
    }
};

// Folds one presence into a summary: only available presences count; one
// active resource outweighs any number of idle ones; among idle ones the
// latest idle-since time (less the server clock offset) wins.
void mergePresence(PresenceSummary& summary, const xmpp::Presence& presence,
                   int64_t serverClockOffsetMs);

// A room occupant or a room: its domain holds "conference".
bool isRoomSender(const xmpp::JID& jid);

// The JID text that a room nickname quotes: members name themselves as a
// double quote, their full JID and a double quote. The text between the
// first and the last double quote; none without two of them.
std::optional<std::string> quotedMember(const std::string& nickname);

// Message carbons are copies the user's own server makes: they come from the
// user's bare JID and from nowhere else (a carbon from anyone else would let
// them write messages in the user's name).
bool isCarbonSender(const xmpp::JID& from, const xmpp::JID& own);

// Archive results and ends come from the user's own archive: the user's bare
// JID, or no sender at all (the server itself).
bool isArchiveSender(const xmpp::JID& from, const xmpp::JID& own);

// Conversation notifications come from the publish-subscribe service of the
// user's own domain.
bool isPubSubService(const xmpp::JID& from, const xmpp::JID& own);

// The decimal milliseconds since 1970 UTC on the local clock for a stamp in
// microseconds UTC on the server's clock.
std::string localMillisText(int64_t stampMicros, int64_t serverClockOffsetMs);

}  // namespace stanza
