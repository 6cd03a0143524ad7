// The call handler's local recording: start and stop, the recording's
// metadata, and the six stream writers handed to the medium handlers.
#include "base/logging/UniLogger.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/handler/CallHandler.h"
#include "calls/handler/CallRecordingHost.h"
#include "calls/host/CallCore.h"
#include "codec/dump/PacketQRVWriterV3.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "media/handler/MediumHandler.h"
#include "media/handler/MediumHandlerV.h"

namespace {

// The medium's direction bits.
constexpr int kMediumReceives = 1;
constexpr int kMediumSends = 2;

// The recorded media and their streams.
struct RecordedMedium {
    int type;
    CallRecording::Stream in;
    CallRecording::Stream out;
};
constexpr RecordedMedium kRecordedMedia[] = {
    {TlcMedium::AUDIO, CallRecording::AUDIO_IN, CallRecording::AUDIO_OUT},
    {TlcMedium::VIDEO, CallRecording::VIDEO_IN, CallRecording::VIDEO_OUT},
    {TlcMedium::VIDEO_H239, CallRecording::PRESENTATION_IN, CallRecording::PRESENTATION_OUT},
};

// The core object answers for the list and the notices when it can.
CallRecordingHost* recordingHostOf(CallCore* core) {
    return dynamic_cast<CallRecordingHost*>(core);
}

// The recording joins the list, or takes the place of its earlier copy.
void addOrUpdate(RecordedCallList* list, RecordedCall* recordedCall) {
    list->lock();
    bool replaced = false;
    for (int i = 0; i < list->getCount() && !replaced; ++i) {
        UniRef<UniRecord> record = UniRef<UniRecord>::adopt(list->getAt(i));
        const auto* known = dynamic_cast<const RecordedCall*>(record.get());
        if (known != nullptr && known->isSameRecording(recordedCall)) {
            if (known != recordedCall) {
                recordedCall->setKey(known->key());
                list->replace(record.get(), recordedCall);
            }
            replaced = true;
        }
    }
    if (!replaced) list->addRecording(recordedCall);
    list->unlock();
}

}  // namespace

bool CallHandler::startRecording(RecordedCall* recordedCall) {
    const UniRef<TlcCall> call = getTlcCall();
    if (!call || recordedCall == nullptr) return false;
    CallRecordingHost* host = recordingHostOf(core_);
    RecordedCallList* list = host != nullptr ? host->getRecordedCallList() : nullptr;
    if (list != nullptr && list->getState() == RecordedCallList::STATE_NOT_LOADED) {
        list->reload(RecordedCallList::MODE_SCAN);
    }
    // The recording this one replaces is taken out under the recording's
    // lock, and joins the list only after the lock is let go: the list's
    // scan holds the list's lock while it asks the lines for their
    // recordings in progress, which takes this lock.
    // The streams are opened and closed while their packets are held, which
    // takes the sessions' locks before the recording's: never under it.
    bool started = false;
    UniRef<RecordedCall> replaced;
    {
        const UniRef<RecordedCall> previous = recording_.current();
        if (previous && previous.get() != recordedCall) closeRecordedStreams(previous.get());
        std::lock_guard<std::recursive_mutex> guard(recording_.mutex());
        const UniRef<RecordedCall> current = recording_.current();
        if (current.get() != recordedCall) {
            if (current) replaced = takeRecording();
            fillRecordedCallInfo(recordedCall);
            recordedCall->saveMetadata();
            recording_.setCurrent(recordedCall);
            started = true;
        }
    }
    if (started) openRecordedStreams(recordedCall);
    if (replaced) finishRecording(replaced, list, host);
    logger_->info("%s: Call recording started for %s.", getTag().c_str(),
                  recordedCall->getQuotedName().c_str());
    // Both recorded directions of each video medium start with a key frame:
    // the far end is asked for one, and the local encoder acts as if asked.
    for (int type : {TlcMedium::VIDEO, TlcMedium::VIDEO_H239}) {
        const UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(call->getMedium(type));
        if (!medium) continue;
        if ((medium->getDirection() & kMediumReceives) != 0) medium->requestFastUpdate();
        if ((medium->getDirection() & kMediumSends) != 0) {
            const UniRef<MediumHandler> handler = UniRef<MediumHandler>::adopt(mediumHandler(type));
            if (handler) handler->onFastUpdateRequest();
        }
    }
    logRecordingState();
    if (host != nullptr) {
        host->onRecordingCallNotification(getLineIndex(), CallRecordingHost::STATUS_STARTED);
    }
    return true;
}

void CallHandler::stopRecording() {
    CallRecordingHost* host = recordingHostOf(core_);
    RecordedCallList* list = host != nullptr ? host->getRecordedCallList() : nullptr;
    const UniRef<RecordedCall> current = recording_.current();
    if (current) closeRecordedStreams(current.get());
    const UniRef<RecordedCall> stopped = takeRecording();
    if (stopped) finishRecording(stopped, list, host);
}

void CallHandler::openRecordedStreams(const RecordedCall* recordedCall) {
    for (const RecordedMedium& medium : kRecordedMedia) {
        const UniRef<MediumHandler> handler =
            UniRef<MediumHandler>::adopt(mediumHandler(medium.type));
        if (!handler) continue;
        handler->withRecordedFlowsHeld([&](const void* session, int64_t delivered, int64_t taken) {
            recording_.openStream(recordedCall, medium.in, delivered, session);
            recording_.openStream(recordedCall, medium.out, taken, session);
        });
    }
    // A medium that comes later is recorded from its first packet on.
    recording_.openUncounted(recordedCall);
}

void CallHandler::closeRecordedStreams(const RecordedCall* recordedCall) {
    for (const RecordedMedium& medium : kRecordedMedia) {
        const UniRef<MediumHandler> handler =
            UniRef<MediumHandler>::adopt(mediumHandler(medium.type));
        if (!handler) continue;
        handler->withRecordedFlowsHeld([&](const void* session, int64_t delivered, int64_t taken) {
            recording_.closeStream(recordedCall, medium.in, delivered, session);
            recording_.closeStream(recordedCall, medium.out, taken, session);
        });
    }
}

CallRecording::StreamSpan CallHandler::getRecordingSpan(CallRecording::Stream stream) {
    return recording_.span(stream);
}

UniRef<RecordedCall> CallHandler::takeRecording() {
    std::lock_guard<std::recursive_mutex> guard(recording_.mutex());
    UniRef<RecordedCall> stopped = recording_.takeCurrent();
    if (stopped) {
        stopped->setEndDate(core_->getLocalTime());
        stopped->saveMetadata();
    }
    return stopped;
}

void CallHandler::finishRecording(const UniRef<RecordedCall>& stopped, RecordedCallList* list,
                                  CallRecordingHost* host) {
    // Never under the recording's lock: the list's scan asks the lines for
    // their recordings in progress while it holds its own.
    if (list != nullptr) addOrUpdate(list, stopped.get());
    logger_->info("%s: Call recording stopped for %s.", getTag().c_str(),
                  stopped->getQuotedName().c_str());
    logRecordingState();
    if (list != nullptr) list->rescan();
    if (host != nullptr) {
        host->onRecordingCallNotification(getLineIndex(), CallRecordingHost::STATUS_STOPPED);
    }
}

UniRef<RecordedCall> CallHandler::getRecordedCall() {
    return recording_.current();
}

PacketQRVWriterV3* CallHandler::getRecordingWriterAudioIn() {
    return recording_.writer(CallRecording::AUDIO_IN);
}

PacketQRVWriterV3* CallHandler::getRecordingWriterAudioOut() {
    return recording_.writer(CallRecording::AUDIO_OUT);
}

PacketQRVWriterV3* CallHandler::getRecordingWriterVideoIn() {
    return recording_.writer(CallRecording::VIDEO_IN);
}

PacketQRVWriterV3* CallHandler::getRecordingWriterVideoOut() {
    return recording_.writer(CallRecording::VIDEO_OUT);
}

PacketQRVWriterV3* CallHandler::getRecordingWriterPresentationIn() {
    return recording_.writer(CallRecording::PRESENTATION_IN);
}

PacketQRVWriterV3* CallHandler::getRecordingWriterPresentationOut() {
    return recording_.writer(CallRecording::PRESENTATION_OUT);
}

PacketQRVWriterV3* CallHandler::getVideoInputRecorder(bool presentation) {
    return presentation ? getRecordingWriterPresentationIn() : getRecordingWriterVideoIn();
}

PacketQRVWriterV3* CallHandler::getVideoOutputRecorder(bool presentation) {
    return presentation ? getRecordingWriterPresentationOut() : getRecordingWriterVideoOut();
}

void CallHandler::fillRecordedCallInfo(RecordedCall* recordedCall) {
    if (recordedCall == nullptr) return;
    if (!recordedCall->getStartDate().isValid()) recordedCall->setStartDate(core_->getLocalTime());
    const UniRef<TlcCall> call = getTlcCall();
    UniStr remote;
    if (call && !call->isIncoming()) remote = getRemoteAlias();
    if (remote.isEmpty()) remote = getCalledId();
    recordedCall->setName(remote.isEmpty() ? UniStr("Unknown") : remote);
    recordedCall->setRemoteParty(remote);
    recordedCall->setLocalParty(getCallerId());
    const CallRemoteInfo info = getRemoteInfo();
    UniStr endpoint = info.productID;
    if (!info.versionID.isEmpty()) {
        endpoint += " ";
        endpoint += info.versionID;
    }
    recordedCall->setRemoteEndpoint(endpoint);
}

void CallHandler::logRecordingState() {
    const bool recorded = recording_.isRecording();
    const UniRef<MediumHandler> audio = UniRef<MediumHandler>::adopt(getMediumHandlerA());
    const UniRef<MediumHandler> video = UniRef<MediumHandler>::adopt(getMediumHandlerV());
    auto sends = [](const UniRef<MediumHandler>& handler) {
        TlcMedium* medium = handler ? handler->getMedium() : nullptr;
        return medium != nullptr && (medium->getDirection() & kMediumSends) != 0;
    };
    const bool audioSends = sends(audio);
    const bool videoSends = sends(video);
    logger_->debug("Call is %sbeing recorded. Audio TX: %s. Video TX: %s.", recorded ? "" : "not ",
                   audioSends ? "enabled" : "disabled", videoSends ? "enabled" : "disabled");
    // The video engine shows the recording overlay on the outgoing video.
    if (videoSends) {
        if (auto* people = dynamic_cast<MediumHandlerV*>(video.get()))
            people->setRecording(recorded);
    }
}
