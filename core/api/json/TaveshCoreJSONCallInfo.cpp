#include "api/json/TaveshCoreJSON.h"

#include "app/core/TaveshCore.h"
#include "app/facade/CallNotificationsJSON.h"
#include "base/logging/UniLogger.h"
#include "calls/handler/CallHandler.h"
#include "log/json/JSON_object.h"
#include "media/handler/MediumHandler.h"

namespace {

namespace cnj = call_notifications_json;

// The medium's direction as the handler holds it now; the reference the
// call handler handed out is released on return.
cnj::MediumChannel channelOf(MediumHandler* handler, const char* member, UniLogger* logger) {
    UniRef<MediumHandler> held = UniRef<MediumHandler>::adopt(handler);
    cnj::MediumChannel channel;
    if (!held) return channel;
    channel.present = true;
    channel.direction = held->getDirection();
    channel.accepted = held->isMediaAccepted();
    logger->debug("addLocalMediaChannelsInfoToJSON: %s Channel Direction: %d, isMediaAccepted: %s",
                  member, channel.direction, channel.accepted ? "true" : "false");
    return channel;
}

}  // namespace

bool TaveshCoreJSON::getRemotePartyInfo(int line, JSON_object& info) {
    if (core_ == nullptr) return false;
    CallRemoteInfo remote;
    {
        UniRef<CallHandler> handler = core_->getCallHandler(line);
        if (!handler) return false;
        remote = handler->getRemoteInfo();
    }
    const JSON_object filled = cnj::remotePartyInfo(remote);
    // Members set one by one, so that an object the caller filled before
    // keeps its own others.
    info.remove(UniStr("display"));
    info.remove(UniStr("aliasList"));
    for (int i = 0; i < filled.getCount(); ++i) {
        const JSON_member* member = filled.getMemberAt(i);
        info.set(member->getName(), *member->getValue());
    }
    return true;
}

bool TaveshCoreJSON::addLocalMediaChannelsInfoToJSON(int line, JSON_object& channels) {
    UniRef<CallHandler> handler =
        core_ != nullptr ? core_->getCallHandler(line) : UniRef<CallHandler>();
    if (!handler) {
        logger_->error("addLocalMediaChannelsInfoToJSON: CallHandler Not Available");
        return false;
    }
    cnj::MediaChannels media;
    media.audio = channelOf(handler->getMediumHandlerA(), "Audio", logger_);
    media.video = channelOf(handler->getMediumHandlerV(), "Video", logger_);
    media.h239 = channelOf(handler->getMediumHandlerH239(), "H239", logger_);
    media.h224 = channelOf(handler->getMediumHandlerH224(), "H224", logger_);
    handler = UniRef<CallHandler>();
    const JSON_object filled = cnj::mediaChannels(media);
    for (int i = 0; i < filled.getCount(); ++i) {
        const JSON_member* member = filled.getMemberAt(i);
        channels.set(member->getName(), *member->getValue());
    }
    return true;
}
