// Fuzz target of the reading of the conversations service's reply: any text
// as the reply body. What must hold: no crash; nothing accepted without a
// bracketed array; no more messages than elements; every message kept has a
// conversation, a body and a non-negative decimal cursor.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "chat/conversation/RecentConversations.h"

namespace {

bool decimal(const std::string& text, bool allowSign) {
    size_t i = allowSign && !text.empty() && text[0] == '-' ? 1 : 0;
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > conversation::kMaxRecentsReplyBytes) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const xmpp::JID own("1001@example.com/desk");
    const conversation::RecentsReply reply = conversation::parseRecentsReply(text, 1500, own);
    FUZZ_CHECK(reply.bracketed || !reply.accepted);
    FUZZ_CHECK(reply.accepted || reply.messages.empty());
    FUZZ_CHECK(reply.messages.size() <= static_cast<size_t>(reply.entries));
    FUZZ_CHECK(reply.arrayText.size() <= text.size());
    for (const conversation::RecentMessage& message : reply.messages) {
        FUZZ_CHECK(!message.peer.empty());
        FUZZ_CHECK(!message.body.empty());
        FUZZ_CHECK(decimal(message.lastId, false));
        FUZZ_CHECK(decimal(message.timestamp, true));
        FUZZ_CHECK(!message.messageId.empty());
    }
    return 0;
}
