#pragma once

// The codes that the conversation operations of the manager's interface
// write into the caller's variable when they refuse, and the texts the JSON
// layer answers with.
namespace conversation {

enum ConversationError {
    ConversationError_None = 0,
    ConversationError_WrongParameter = 1,
    ConversationError_LoginInProgress = 2,
    ConversationError_SyncInProgress = 3,
    ConversationError_NoMoreMessages = 4,
    ConversationError_JoinFirst = 5,
    ConversationError_AlreadyJoined = 6,
};

// "WrongParameter", "LoginInProgress", ...; null for a code not in the table.
const char* errorText(int code);

}  // namespace conversation
