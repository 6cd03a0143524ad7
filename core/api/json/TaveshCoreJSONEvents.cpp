// The events the channel builds itself (beside those of the facade) and the
// messages it publishes to the service.
#include "api/json/TaveshCoreJSON.h"

#include "api/json/ChannelPublishBodies.h"

#include "app/core/TaveshCore.h"
#include "base/logging/UniLogger.h"
#include "chat/manager/XmppManager.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

using ChannelPublishBodies::kContactsPackage;
using ChannelPublishBodies::kRemoteEndpointPackage;
constexpr const char* kServiceContentType = "application/json; charset=utf-8";

void setDetail(JSON_object& object, const char* name, const JSON_primitive& value) {
    object.set(UniStr(name), value);
}

JSON_object lineDetails(int line) {
    JSON_object details;
    setDetail(details, "lineNum", JSON_primitive(line));
    return details;
}

// {"command", "app_id", "seqn", "params"} of a contacts request.
JSON_object contactsRequest(const char* command, int appId, int seqN, const JSON_object& params) {
    JSON_object body;
    setDetail(body, "command", JSON_primitive(command));
    setDetail(body, "app_id", JSON_primitive(appId));
    setDetail(body, "seqn", JSON_primitive(seqN));
    body.set(UniStr("params"), params);
    return body;
}

}  // namespace

void TaveshCoreJSON::onRedirectRequest(int line, const UniStr& requestedBy,
                                       const UniStr& destination, const UniStr& context) {
    JSON_object details = lineDetails(line);
    setDetail(details, "requestedBy", JSON_primitive(requestedBy));
    setDetail(details, "destination", JSON_primitive(destination));
    setDetail(details, "ctx", JSON_primitive(context));
    postEvent(UniStr("onRedirectRequest"), details);
}

void TaveshCoreJSON::onTransferRequest(int line, const UniStr& requestedBy,
                                       const UniStr& transferTo) {
    JSON_object details = lineDetails(line);
    setDetail(details, "requestedBy", JSON_primitive(requestedBy));
    setDetail(details, "transferTo", JSON_primitive(transferTo));
    postEvent(UniStr("onTransferRequest"), details);
}

void TaveshCoreJSON::onChangedVideoFormatRX(int line, int width, int height) {
    JSON_object details = lineDetails(line);
    setDetail(details, "width", JSON_primitive(width));
    setDetail(details, "height", JSON_primitive(height));
    postEvent(UniStr("onChangedVideoFormatRX"), details);
}

void TaveshCoreJSON::onChangedH239VideoFormatRX(int line, int width, int height) {
    JSON_object details = lineDetails(line);
    setDetail(details, "width", JSON_primitive(width));
    setDetail(details, "height", JSON_primitive(height));
    postEvent(UniStr("onChangedH239VideoFormatRX"), details);
}

void TaveshCoreJSON::onZIVOOpenLink(int line, const UniStr& url) {
    JSON_object details = lineDetails(line);
    setDetail(details, "url", JSON_primitive(url));
    postEvent(UniStr("onZIVOOpenLink"), details);
}

void TaveshCoreJSON::onZIVOZoneChange(int line, int zoneId, double x, double y, double w,
                                      double h) {
    JSON_object details = lineDetails(line);
    setDetail(details, "id", JSON_primitive(zoneId));
    setDetail(details, "x", JSON_primitive(x));
    setDetail(details, "y", JSON_primitive(y));
    setDetail(details, "w", JSON_primitive(w));
    setDetail(details, "h", JSON_primitive(h));
    postEvent(UniStr("onZIVOZoneChange"), details);
}

void TaveshCoreJSON::onZIVOZoneDelete(int line, int zoneId) {
    JSON_object details = lineDetails(line);
    setDetail(details, "id", JSON_primitive(zoneId));
    postEvent(UniStr("onZIVOZoneDelete"), details);
}

void TaveshCoreJSON::onVAMMessageCountChanged(int count) {
    JSON_object details;
    setDetail(details, "messageCount", JSON_primitive(count));
    postEvent(UniStr("onVAMMessageCountChanged"), details);
}

// --- the bodies ----------------------------------------------------------------------

JSON_object ChannelPublishBodies::idleStatusChange(bool isIdle, int idleMillis) {
    JSON_object details;
    setDetail(details, "isIdle", JSON_primitive(isIdle));
    if (isIdle) setDetail(details, "idleMillis", JSON_primitive(idleMillis));
    return remoteEndpointEvent(UniStr("idleStatusChange"), details);
}

JSON_object ChannelPublishBodies::remoteEndpointEvent(const UniStr& event,
                                                      const JSON_object& details) {
    JSON_object body;
    setDetail(body, "event", JSON_primitive(event));
    body.set(UniStr("details"), details);
    return body;
}

JSON_object ChannelPublishBodies::contactSave(int appId, int seqN, const JSON_object& contact) {
    JSON_object params;
    params.set(UniStr("contact"), contact);
    bool textId = false;
    const UniStr id = contact.getString(UniStr("id"), &textId);
    if (textId) setDetail(params, "id", JSON_primitive(id));
    return contactsRequest("contactSave", appId, seqN, params);
}

JSON_object ChannelPublishBodies::contactDelete(int appId, int seqN, const UniStr& id) {
    JSON_object params;
    setDetail(params, "id", JSON_primitive(id));
    return contactsRequest("contactDelete", appId, seqN, params);
}

JSON_object ChannelPublishBodies::contactsGet(int appId, int seqN, const UniStr& lastId,
                                              int limit) {
    JSON_object params;
    setDetail(params, "last_id", JSON_primitive(lastId));
    setDetail(params, "limit", JSON_primitive(limit));
    return contactsRequest("contactsGet", appId, seqN, params);
}

// --- publishes ---------------------------------------------------------------------

bool TaveshCoreJSON::publishToService(const char* package, const JSON_object& body) {
    TaveshCore* core = core_;
    if (core == nullptr || core->isShuttingDown() || core->isUninitialized()) return false;
    return core->sendPublish(UniStr(), UniStr(package), UniStr(kServiceContentType),
                             body.toString());
}

void TaveshCoreJSON::notifyIdle(bool isIdle, int idleMillis) {
    TaveshCore* core = core_;
    if (core == nullptr || core->isShuttingDown() || core->isUninitialized()) return;
    logger_->debug("notifyIdle %d:%d", isIdle ? 1 : 0, idleMillis);
    publishToService(kContactsPackage, ChannelPublishBodies::idleStatusChange(isIdle, idleMillis));
    XmppManager* chat = XmppManager::getInstance();
    if (chat != nullptr && chat->isActive()) {
        chat->notifyIdle(isIdle ? XmppManager::Presence_Idle : XmppManager::Presence_Active,
                         isIdle && idleMillis > 0 ? static_cast<unsigned>(idleMillis) : 0u);
    }
}

void TaveshCoreJSON::setPublishBlocked(bool block) {
    JSON_object details;
    setDetail(details, "block", JSON_primitive(block));
    publishRemoteEndpointEvent(UniStr("setPublishBlock"), details);
}

void TaveshCoreJSON::publishRemoteEndpointEvent(const UniStr& event, const JSON_object& details) {
    publishToService(kRemoteEndpointPackage,
                     ChannelPublishBodies::remoteEndpointEvent(event, details));
}

void TaveshCoreJSON::publishContactSave(int appId, int seqN, const JSON_object& contact) {
    publishToService(kContactsPackage, ChannelPublishBodies::contactSave(appId, seqN, contact));
}

void TaveshCoreJSON::publishContactDelete(int appId, int seqN, const UniStr& id) {
    publishToService(kContactsPackage, ChannelPublishBodies::contactDelete(appId, seqN, id));
}

void TaveshCoreJSON::publishContactsGet(int appId, int seqN, const UniStr& lastId, int limit) {
    publishToService(kContactsPackage,
                     ChannelPublishBodies::contactsGet(appId, seqN, lastId, limit));
}

void TaveshCoreJSON::publishMeetingSave(int /*appId*/, int /*seqN*/,
                                        const JSON_object& /*meeting*/) {}

void TaveshCoreJSON::publishMeetingDelete(int /*appId*/, int /*seqN*/, const UniStr& /*id*/) {}
