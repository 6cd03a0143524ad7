// The core's local call recording: a new recording named after the moment
// it starts, handed to the line's call handler, which writes the streams and
// adds the finished recording to the recordings list; and the recordings the
// list holds, found and deleted by id.

#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "base/logging/UniLogger.h"
#include "base/time/UniDate.h"
#include "calls/handler/CallHandler.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "datastore/recording/RecordedCallWorker.h"

UniStr TaveshCore::recordingFileName(const UniDate& date) {
    UniStr name = date.format(kRecordingNamePattern);
    name += ".rec";
    return name;
}

UniRef<RecordedCall> TaveshCore::createRecordedCall() const {
    UniRef<RecordedCall> recording = UniRef<RecordedCall>::adopt(new RecordedCall());
    UniStr path(getPath(CorePaths::PATH_REC).c_str());
    path += recordingFileName(UniDate(true));
    recording->setMetadataPath(path);
    return recording;
}

bool TaveshCore::startRecordingCall(int line) {
    const UniRef<CallHandler> handler = getCallHandler(line);
    if (!handler) {
        logger_->warn("Cannot start call recording on line[%d], no call is present.", line);
        return false;
    }
    // The handler keeps its own reference; ours goes at the end of the scope.
    const UniRef<RecordedCall> recording = createRecordedCall();
    return handler->startRecording(recording.get());
}

bool TaveshCore::stopRecordingCall(int line) {
    const UniRef<CallHandler> handler = getCallHandler(line);
    if (!handler) return false;
    handler->stopRecording();
    return true;
}

bool TaveshCore::isRecordingCall(int line) const {
    const UniRef<CallHandler> handler = getCallHandler(line);
    return handler && static_cast<bool>(handler->getRecordedCall());
}

UniRef<RecordedCall> TaveshCore::findRecordedCall(int id) const {
    const UniRef<RecordedCallList> list = getRecordedCallList();
    if (!list) return UniRef<RecordedCall>();
    const int32_t key = id;
    return UniRef<RecordedCall>::adopt(static_cast<RecordedCall*>(list->find(&key)));
}

bool TaveshCore::deleteRecording(int id, bool /*force*/) {
    // No recorded-call worker ever starts in this system (the playback
    // engine is absent), so no worker can hold the recording: nothing to
    // refuse and nothing to remove first.
    const UniRef<RecordedCallList> list = getRecordedCallList();
    const UniRef<RecordedCall> recording = findRecordedCall(id);
    if (!list || !recording) return false;
    bool deleted = false;
    {
        std::lock_guard<RecordedCallList> lock(*list);
        deleted = recording->deleteFiles();
    }
    list->remove(recording.get());
    return deleted;
}

// ---- playback and transcoding workers ----------------------------------------------------------
// A worker enters the registry only once it started; the worker of this
// system never starts (there is no playback engine), so every request ends
// as a failure with the worker's error code and the registry stays empty.

int TaveshCore::startPlayback(int recordingId) {
    if (!findRecordedCall(recordingId)) return -1;
    const UniRef<RecordedCallWorker> worker =
        UniRef<RecordedCallWorker>::adopt(new RecordedCallWorker(false));
    if (worker->start()) {
        logger_->error("A playback worker started without a worker registry.");
        worker->stop();
        return RecordedCallWorker::ERROR_UNKNOWN;
    }
    const int code = worker->getErrorCode();
    if (application_ != nullptr && !isShuttingDown())
        application_->onRecordedCallPlayback(worker->getId(), kWorkerStateFailed, code, 0);
    return code;
}

int TaveshCore::startTranscoding(int recordingId, const UniStr& /*folder*/,
                                 const UniStr& /*file*/) {
    if (!findRecordedCall(recordingId)) return -1;
    const UniRef<RecordedCallWorker> worker =
        UniRef<RecordedCallWorker>::adopt(new RecordedCallWorker(true));
    if (worker->start()) {
        logger_->error("A transcoding worker started without a worker registry.");
        worker->stop();
        return RecordedCallWorker::ERROR_UNKNOWN;
    }
    return worker->getErrorCode();
}

int TaveshCore::getWorkerIdForRecording(int /*recordingId*/) const {
    return -1;
}

bool TaveshCore::stopRecordedCallWorker(int /*workerId*/) {
    return false;
}
