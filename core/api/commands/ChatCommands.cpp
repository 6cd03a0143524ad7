#include "api/commands/ChatCommands.h"

#include <string>

#include "api/commands/CommandContext.h"
#include "api/commands/JSONCommandTable.h"
#include "api/commands/ParamReader.h"
#include "app/core/TaveshCore.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_primitive.h"

namespace ChatCommands {
namespace {

// The member's number (-1 when it is none), with every member of the name
// removed.
int takeNumber(JSON_object& content, const char* name) {
    const int value = content.getInt(UniStr(name));
    while (content.remove(UniStr(name))) {
    }
    return value;
}

bool sendPublish(CommandContext& context, TaveshCore& core) {
    ParamReader reader(context);
    reader.setClassName("TaveshCore");
    UniStr destination;
    const JSON_object* content = nullptr;
    UniStr eventType;
    UniStr contentType(kDefaultPublishContentType);
    reader.read({.name = "destinationUri"}, destination);
    reader.read({.name = "content", .type = ParamType::OBJECT}, content);
    reader.read({.name = "eventType"}, eventType);
    reader.read({.name = "contentType", .mode = ParamMode::STRICT_OPTIONAL}, contentType);
    if (reader.failed() || content == nullptr) return true;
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
    if (idleMillis < 0) {
        UniLogger::getLogger("TaveshCoreJSON")
            ->warn(
                "idleMillis field in notifyIdle command is negative (%d) this value doesn't "
                "express a time amount. Setting idleMillis to 0.",
                idleMillis);
        idleMillis = 0;
    }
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

void bindAll(JSONCommandTable& table, TaveshCore* core) {
    if (core == nullptr) return;
    table.bind("sendPublish",
               [core](CommandContext& context) { return sendPublish(context, *core); });
}

void bindChannelRows(JSONCommandTable& table, ChannelPublishing channel) {
    table.bind("notifyIdle",
               [channel](CommandContext& context) { return notifyIdle(context, channel); });
    table.bind("setPublishBlocked",
               [channel](CommandContext& context) { return setPublishBlocked(context, channel); });
}

}  // namespace ChatCommands
