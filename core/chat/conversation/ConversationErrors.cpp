/*
 * Maps conversation error codes to the fixed texts of the JSON answers, which are string literals
 * that callers must not free.
 */
#include "chat/conversation/ConversationErrors.h"

namespace conversation {

const char* errorText(int code) {
    switch (code) {
        case ConversationError_WrongParameter:
            return "WrongParameter";
        case ConversationError_LoginInProgress:
            return "LoginInProgress";
        case ConversationError_SyncInProgress:
            return "SyncInProgress";
        case ConversationError_NoMoreMessages:
            return "NoMoreMessages";
        case ConversationError_JoinFirst:
            return "JoinFirst";
        case ConversationError_AlreadyJoined:
            return "AlreadyJoined";
        // ConversationError_None ends up here too, so success has no text and callers must allow
        // for null.
        default:
            return nullptr;
    }
}

}  // namespace conversation
