/*
 * Implements the lookups and the ownership of the conversation list; find and clear build on
 * indexOf and removeAt.
 */
#include "chat/conversation/ConversationList.h"

namespace conversation {

bool isRoomJid(const UniStr& jid) {
    const int at = jid.indexOf("@conference", 0);
    // Rejects both -1 (no match) and 0, where nothing stands before the "@".
    return at > 0;
}

int indexOf(const ConversationList& list, const UniStr& jid) {
    for (int i = list.size() - 1; i >= 0; --i) {
        if (list.get(i)->jid.equals(jid.c_str())) return i;
    }
    return -1;
}

ConversationNode* find(const ConversationList& list, const UniStr& jid) {
    const int index = indexOf(list, jid);
    return index >= 0 ? list.get(index) : nullptr;
}

ConversationNode* append(ConversationList& list, const UniStr& jid, const UniStr& cursor) {
    auto* node = new ConversationNode(jid, cursor);
    list.add(node);
    return node;
}

void removeAt(ConversationList& list, int index) {
    if (index < 0 || index >= list.size()) return;
    // Fetch the pointer before removal; afterwards this index names the next record or none.
    ConversationNode* node = list.get(index);
    list.removeAt(index);
    delete node;
}

void clear(ConversationList& list) {
    while (list.size() > 0) removeAt(list, list.size() - 1);
}

}  // namespace conversation
