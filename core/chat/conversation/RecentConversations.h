#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chat/xmpp/JID.h"

// The reply of the conversations service: a JSON array, possibly inside
// other text, ["OK", {"recents": [{...}, ...]}], each element naming a
// conversation and its last message as a message stanza's XML text.
namespace conversation {

// The largest reply body read; longer replies are cut there and fail to parse.
constexpr size_t kMaxRecentsReplyBytes = 1024 * 1024;

struct RecentMessage {
    std::string peer;       // "peer_jid"
    std::string body;       // the stanza's body
    std::string timestamp;  // ms since 1970 in client time, decimal
    std::string messageId;  // the stanza's id, else "message_id"
    std::string lastId;     // "message_id", decimal: the archive cursor
    bool outgoing = false;  // sent by the user (bare JIDs equal)
};

struct RecentsReply {
    // The reply held a bracketed array at all.
    bool bracketed = false;
    // From the first "[" through the last "]".
    std::string arrayText;
    // The array parsed and began with "OK" and an object.
    bool accepted = false;
    // The elements of "recents", those skipped included.
    int entries = 0;
    std::vector<RecentMessage> messages;
};

// Reads a reply; the server clock offset (server minus local, ms) is taken
// off every time; own: the user's JID, for the outgoing test.
RecentsReply parseRecentsReply(const std::string& text, int64_t serverClockOffsetMs,
                               const xmpp::JID& own);

}  // namespace conversation
