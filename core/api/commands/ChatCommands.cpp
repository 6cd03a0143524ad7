/*
 * Turns chat, publish and idle commands from the channel into calls on the core's chat, its
 * publish operation or the channel's own callbacks. The two bind functions tie command names to
 * handlers; a handler that takes parameters reads them all first and goes on only when the reader
 * reports no failure. Outcomes travel back by two routes: as members of the context's result or,
 * for the room commands, as an event posted when the core refuses. No state is kept here between
 * commands, so handlers work only on the context and the references they are handed.
 */
#include "api/commands/ChatCommands.h"

#include <string>

#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "api/commands/JSONCommandTable.h"
#include "api/commands/ParamReader.h"
#include "app/chat/CoreChat.h"
#include "app/core/TaveshCore.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_primitive.h"
#include "services/secret/StringEncryption.h"

namespace ChatCommands {
namespace {

// The member's number (-1 when it is none), with every member of the name
// removed.
int takeNumber(JSON_object& content, const char* name) {
    // The number has to be read before the loop, which deletes the member it comes from. Removal
    // repeats until nothing of that name is left, so a duplicate cannot travel on beside the
    // renamed member.
    const int value = content.getInt(UniStr(name));
    while (content.remove(UniStr(name))) {
    }
    return value;
}

// The channel's names of the chat error codes (null: none).
const char* chatErrorName(int code) {
    // Null covers 0 as well as codes past 6. Callers test the code before using the name, because
    // putText builds its text straight from the pointer.
    switch (code) {
        case 1:
            return "WrongParameter";
        case 2:
            return "LoginInProgress";
        case 3:
            return "SyncInProgress";
        case 4:
            return "NoMoreMessages";
        case 5:
            return "JoinFirst";
        case 6:
            return "AlreadyJoined";
        default:
            return nullptr;
    }
}

void putText(JSON_object& object, const char* name, const char* text) {
    object.set(UniStr(name), JSON_primitive(UniStr(text)));
}

bool syncConversations(CommandContext& context, TaveshCore& core) {
    int error = 0;
    const bool accepted = core.getChat().syncConversations(error);
    context.result.set(UniStr("returnValue"), JSON_primitive(accepted));
    // A refusal with a code other than 2 or 3 answers "returnValue" false and no "error" member.
    if (!accepted && (error == 2 || error == 3))
        putText(context.result, "error", chatErrorName(error));
    return true;
}

bool getConversation(CommandContext& context, TaveshCore& core) {
    ParamReader reader(context);
    UniStr id;
    int limit = 1;
    reader.read({.name = "id", .mode = ParamMode::LENIENT}, id);
    reader.read({.name = "limit", .type = ParamType::INT, .mode = ParamMode::LENIENT_OPTIONAL},
                limit);
    if (reader.failed()) return true;
    int error = 0;
    const bool accepted = core.getChat().getConversation(id, limit, error);
    context.result.set(UniStr("returnValue"), JSON_primitive(accepted));
    context.result.set(UniStr("id"), JSON_primitive(id));
    // An accepted request carries an "error" member too, used here to report progress. A refusal
    // with code 4 answers false and "NoMoreMessages", while 0 or 6 leaves the member out.
    if (accepted) {
        putText(context.result, "error", "CommandInProgress");
    } else if (error >= 1 && error <= 5) {
        putText(context.result, "error", chatErrorName(error));
    }
    reader.finish();
    return true;
}

// join, leave and participants: nothing answered; a refusal at once posts
// the family's event with {"id", "error"}. The one code the family names
// beside 2 and 3; every other code is "WrongParameter".
enum class RoomOperation { JOIN, LEAVE, PARTICIPANTS };

// Shared body of three rows that differ only in the core call, the event name and the one extra
// code they may name. Once the id has been read, the result stays empty on success and refusal
// alike, so a refusal shows only in the event.
bool roomCommand(CommandContext& context, TaveshCore& core, RoomOperation operation) {
    ParamReader reader(context);
    UniStr id;
    reader.read({.name = "id", .mode = ParamMode::LENIENT}, id);
    if (reader.failed()) return true;
    int error = 0;
    CoreChat& chat = core.getChat();
    const char* event = nullptr;
    int ownCode = 0;
    bool accepted = false;
    switch (operation) {
        case RoomOperation::JOIN:
            accepted = chat.joinConversation(id, error);
            event = "joinConversationNotification";
            ownCode = 6;
            break;
        case RoomOperation::LEAVE:
            accepted = chat.leaveConversation(id, error, false);
            event = "leaveConversationNotification";
            ownCode = 5;
            break;
        case RoomOperation::PARTICIPANTS:
            accepted = chat.getConversationParticipants(id, error);
            event = "getConversationParticipantsNotification";
            ownCode = 5;
            break;
    }
    if (!accepted) {
        JSON_object details;
        details.set(UniStr("id"), JSON_primitive(id));
        // The filter depends on the operation: a join refused with 6 is posted as "AlreadyJoined",
        // a leave refused with 6 as "WrongParameter". It also keeps a null name away from putText,
        // since 2, 3, 5 and 6 all have one.
        const bool named = error == 2 || error == 3 || error == ownCode;
        putText(details, "error", named ? chatErrorName(error) : "WrongParameter");
        context.channel.postEvent(UniStr(event), details);
    }
    reader.finish();
    return true;
}

bool sendPublish(CommandContext& context, TaveshCore& core) {
    ParamReader reader(context);
    reader.setClassName("TaveshCore");
    UniStr destination;
    const JSON_object* content = nullptr;
    UniStr eventType;
    // Filled in beforehand, so that a command without the optional "contentType" publishes with
    // the default.
    UniStr contentType(kDefaultPublishContentType);
    reader.read({.name = "destinationUri"}, destination);
    reader.read({.name = "content", .type = ParamType::OBJECT}, content);
    reader.read({.name = "eventType"}, eventType);
    reader.read({.name = "contentType", .mode = ParamMode::STRICT_OPTIONAL}, contentType);
    // The null test guards the dereference below, as content is a pointer that only the reader
    // fills.
    if (reader.failed() || content == nullptr) return true;
    // publishContent works on its own copy, so the command's parameters keep their original member
    // names.
    const bool sent =
        core.sendPublish(destination, eventType, contentType, publishContent(*content).toString());
    context.result.set(UniStr("returnValue"), JSON_primitive(sent));
    reader.finish();
    return true;
}

bool notifyIdle(CommandContext& context, const ChannelPublishing& channel) {
    ParamReader reader(context);
    bool isIdle = false;
    int idleMillis = 0;
    reader.read({.name = "isIdle", .type = ParamType::BOOL}, isIdle);
    reader.read({.name = "idleMillis", .type = ParamType::INT}, idleMillis);
    if (reader.failed()) return true;
    // A time of -5 is logged as -5 and handed on as 0; the command still goes through.
    if (idleMillis < 0) {
        UniLogger::getLogger("TaveshCoreJSON")
            ->warn(
                "idleMillis field in notifyIdle command is negative (%d) this value doesn't "
                "express a time amount. Setting idleMillis to 0.",
                idleMillis);
        idleMillis = 0;
    }
    // The callback is tested first because calling an empty std::function throws.
    if (channel.notifyIdle) channel.notifyIdle(isIdle, idleMillis);
    reader.finish();
    return true;
}

bool setPublishBlocked(CommandContext& context, const ChannelPublishing& channel) {
    ParamReader reader(context);
    bool block = false;
    reader.read({.name = "block", .type = ParamType::BOOL}, block);
    if (reader.failed()) return true;
    if (channel.setPublishBlocked) channel.setPublishBlocked(block);
    reader.finish();
    return true;
}

}  // namespace

bool sendInstantMsg(CommandContext& context, TaveshCore& core, bool textEnciphered) {
    ParamReader reader(context);
    reader.setClassName("TaveshCore");
    UniStr destination;
    UniStr message;
    reader.read({.name = "destinationUri", .mode = ParamMode::LENIENT}, destination);
    reader.read({.name = "message", .mode = ParamMode::LENIENT}, message);
    if (reader.failed()) return true;
    // Deciphering waits until both parameters are known to be good and replaces the text in place,
    // so the send below is the same for either setting.
    if (textEnciphered)
        message = StringEncryption::decrypt(UniLogger::getLogger("TaveshCoreJSON"), message);
    UniStr messageId;
    const bool sent = core.getChat().sendInstantMessage(destination, message, messageId);
    // The id is answered even when the send was refused, with whatever the call left in it; it
    // must therefore be set after the call.
    context.result.set(UniStr("messageID"), JSON_primitive(messageId));
    context.result.set(UniStr("returnValue"), JSON_primitive(sent));
    reader.finish();
    return true;
}

// Renames the two members on a copy, leaving out those that are absent. For example {"appID": 7,
// "seqN": 12, "x": 1} becomes {"x": 1, "app_id": "7", "seqn": 12}: the renamed members move to the
// end, and only the first turns into text.
JSON_object publishContent(const JSON_object& content) {
    JSON_object copy(content);
    if (copy.hasMember(UniStr("appID"))) {
        const int appId = takeNumber(copy, "appID");
        copy.append(UniStr("app_id"), JSON_primitive(UniStr(std::to_string(appId).c_str())));
    }
    if (copy.hasMember(UniStr("seqN"))) {
        const int seqN = takeNumber(copy, "seqN");
        copy.append(UniStr("seqn"), JSON_primitive(seqN));
    }
    return copy;
}

// With a null core no row is bound at all, so the handlers can dereference the pointer without a
// test. They keep the raw pointer and do not own the core.
void bindAll(JSONCommandTable& table, TaveshCore* core) {
    if (core == nullptr) return;
    table.bind("sendPublish",
               [core](CommandContext& context) { return sendPublish(context, *core); });
    table.bind("syncConversations",
               [core](CommandContext& context) { return syncConversations(context, *core); });
    table.bind("getConversation",
               [core](CommandContext& context) { return getConversation(context, *core); });
    table.bind("joinConversation", [core](CommandContext& context) {
        return roomCommand(context, *core, RoomOperation::JOIN);
    });
    table.bind("leaveConversation", [core](CommandContext& context) {
        return roomCommand(context, *core, RoomOperation::LEAVE);
    });
    table.bind("getConversationParticipants", [core](CommandContext& context) {
        return roomCommand(context, *core, RoomOperation::PARTICIPANTS);
    });
    // The setting is looked up on each command, so a change counts from the next message on
    // without binding again.
    table.bind("sendInstantMsg", [core](CommandContext& context) {
        // The interface enciphers the text with the channel's session
        // cipher when the user asked for it.
        return sendInstantMsg(context, *core, core->getUserSettings().useInstantMsgEncryption);
    });
}

// Each handler captures its own copy of the callbacks, so the argument may go once this returns.
// Whatever the callbacks themselves refer to must last as long as the table is used.
void bindChannelRows(JSONCommandTable& table, ChannelPublishing channel) {
    table.bind("notifyIdle",
               [channel](CommandContext& context) { return notifyIdle(context, channel); });
    table.bind("setPublishBlocked",
               [channel](CommandContext& context) { return setPublishBlocked(context, channel); });
}

}  // namespace ChatCommands
