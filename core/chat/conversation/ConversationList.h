#pragma once

#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"
#include "chat/conversation/ConversationNode.h"

// The manager's conversation list: record pointers in the order they were
// added, owned by the list. Every lookup walks from the last entry to the
// first and takes the first record whose JID is the same text exactly.
// Callers hold the manager's conversation mutex.
namespace conversation {

using ConversationList = TUniVector<ConversationNode*>;

// A room's JID holds "@conference" somewhere after its first character.
bool isRoomJid(const UniStr& jid);

// The index of the record with this JID, -1 without one.
int indexOf(const ConversationList& list, const UniStr& jid);
// The record with this JID, or null.
ConversationNode* find(const ConversationList& list, const UniStr& jid);
// A new record (cursor as given, nothing outstanding) appended to the list.
ConversationNode* append(ConversationList& list, const UniStr& jid, const UniStr& cursor);
// Takes the record at index out of the list and frees it (its held reports
// with it); later entries move down one place.
void removeAt(ConversationList& list, int index);
// Frees every record.
void clear(ConversationList& list);

}  // namespace conversation
