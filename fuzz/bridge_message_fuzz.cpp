// Fuzz target of the interface's reading of what the core delivers: any bytes
// as an event text and as a response text through the listener's delivery
// entries into a recording delegate, then every message and chat record and
// both call models built from what parses.
// What must hold: no crash, memory bounded by the input, an invalid text
// dropped with at most one line, and every accessor of every record answers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include <QtCore/QByteArray>
#include <QtCore/QJsonDocument>

#include "ui/bridge/listener/TaveshCoreListener.h"
#include "ui/bridge/records/LineModels.h"
#include "ui/bridge/wire/ChatRecords.h"
#include "ui/bridge/wire/CoreRecords.h"

namespace {

struct Recorder : bridge::TaveshCoreListenerDelegate {
    std::shared_ptr<const bridge::JSONEvent> event;
    std::shared_ptr<const bridge::JSONResponse> response;
    void didReceiveEvent(bridge::TaveshCoreListener&,
                         std::shared_ptr<const bridge::JSONEvent> e) override {
        if (!e->isValid()) abort();
        event = std::move(e);
    }
    void didReceiveResponse(bridge::TaveshCoreListener&,
                            std::shared_ptr<const bridge::JSONResponse> r) override {
        if (!r->isValid()) abort();
        response = std::move(r);
    }
};

// Reads every accessor; the sum keeps the reads from being dropped.
size_t readAll(const QJsonObject& dictionary) {
    size_t n = 0;
    const bridge::CoreMediaChannels channels(dictionary.value("mediaChannels").toObject());
    n += channels.isVideo() + channels.isVoicePlus() + channels.isVoiceOnly() +
         channels.isPresentationOnly() + channels.isPresenting() + channels.supportsH224() +
         size_t(channels.description().size());
    const bridge::CoreAuthenticationNotification auth(dictionary);
    n += auth.isValid() + auth.isServerRequired() + auth.hasErrorReasonCode() +
         auth.isRequiredAuthTypeTcs() + size_t(auth.realm().size());
    const bridge::CoreLogInTypesNotification types(dictionary);
    n += types.isValid() + types.isSupportedLoginTypeSSOOnly();
    const bridge::CoreResponse response(dictionary);
    n += response.isValid() + response.failedWithError() + response.resultAsBool();
    const bridge::CoreOnInstantMsgReceived im(dictionary);
    for (const auto& m : im.messages()) {
        n += m.isSent() + m.isMessageNotDeliveredBody() + m.timestamp().has_value() +
             size_t(m.sourceUri().size() + m.message().size()) + m.conversationType();
    }
    const bridge::CoreSyncConversationsNotification sync(dictionary);
    for (const auto& c : sync.conversations()) n += c.isMeeting() + size_t(c.description().size());
    n += sync.isValid() + sync.isTypeInit();
    const bridge::CoreGetConversationNotification get(dictionary);
    n += get.isValid() + get.messages().size() + get.isErrorNoMoreMessages();
    const bridge::CoreMeetingConversationNotification meeting(dictionary);
    n += meeting.isValid() + meeting.joined() + size_t(meeting.participants().size());
    const bridge::CoreSyncConversationsResponse syncResponse(dictionary);
    const bridge::CoreGetConversationResponse getResponse(dictionary);
    n += syncResponse.errorTryAgain() + getResponse.isValid() + size_t(getResponse.ID().size());

    bridge::EndPointModel endpoint(1);
    const QJsonObject details = dictionary.value("details").toObject();
    endpoint.parseEndPointNotificationDetails(details);
    bridge::LineModel& line = *endpoint.getLineModelForLineNum(0);
    line.parseCallNotificationDetails(details);
    const auto s = line.snapshot();
    n += size_t(s.lineStatus) + size_t(s.lineStatusSubType) + s.hasAudio() + s.hasH224() +
         size_t(s.getDisplayName().size() + s.pdsConfID.size()) + line.isConnected() +
         size_t(endpoint.getEndPointStatus());
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static bridge::TaveshCoreListener* listener = [] {
        auto* made = new bridge::TaveshCoreListener;
        made->setSink([](const QByteArray&) {});
        return made;
    }();
    auto recorder = std::make_shared<Recorder>();
    listener->setDelegate(recorder);
    listener->onEvent("fuzz", text);
    listener->onResponse("fuzz", text);
    listener->setDelegate(nullptr);

    const QJsonDocument document = QJsonDocument::fromJson(text);
    volatile size_t sink = 0;
    if (document.isObject()) {
        sink = sink + readAll(document.object());
        const QJsonObject details = document.object().value("details").toObject();
        sink = sink + readAll(details);
    }
    if (recorder->event) sink = sink + size_t(recorder->event->debugDescription().size());
    if (recorder->response) sink = sink + size_t(recorder->response->command().size());
    return 0;
}
