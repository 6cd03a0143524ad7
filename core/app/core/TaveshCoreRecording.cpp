// The core's local call recording: a new recording named after the moment
// it starts, handed to the line's call handler, which writes the streams and
// adds the finished recording to the recordings list; and the recordings the
// list holds, found and deleted by id.

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "app/host/CoreApplication.h"
#include "base/logging/UniLogger.h"
#include "base/time/UniDate.h"
#include "callcontrol/call/TlcCall.h"
#include "calls/handler/CallHandler.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"
#include "datastore/recording/RecordedCallWorker.h"

UniStr TaveshCore::recordingFileName(const UniDate& date) {
    UniStr name = date.format(kRecordingNamePattern);
    name += ".rec";
    return name;
}

UniDate TaveshCore::recordingDate() {
    // The system's local time in whole seconds would give two recordings of
    // one second the same name: the milliseconds come from the same reading.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int milliseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return UniDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec, milliseconds, local.tm_wday,
                   static_cast<int>(local.tm_gmtoff / 3600), UniDate::LAYOUT_RFC1123);
}

UniRef<RecordedCall> TaveshCore::createRecordedCall() const {
    UniRef<RecordedCall> recording = UniRef<RecordedCall>::adopt(new RecordedCall());
    const std::string folder = getPath(CorePaths::PATH_REC).c_str();
    std::string path = folder + recordingFileName(recordingDate()).c_str();
    // Never over an earlier recording's files: the next millisecond's name.
    for (int tries = 0; tries < kRecordingNameTries && access(path.c_str(), F_OK) == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        path = folder + recordingFileName(recordingDate()).c_str();
    }
    recording->setMetadataPath(UniStr(path.c_str()));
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
    if (!handler->startRecording(recording.get())) return false;
    // A call that ended while the recording started has already stopped
    // its recording: this one would never be stopped and never join the
    // recordings list. The call's state is set before its end is handled.
    const UniRef<TlcCall> call = handler->getTlcCall();
    const TlcCallState state = call ? call->getState() : TlcCallState::IDLE;
    if (state == TlcCallState::DISCONNECTED || state == TlcCallState::IDLE) {
        logger_->info("Line[%d]: the call ended while its recording started.", line);
        handler->stopRecording();
    }
    return true;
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

int TaveshCore::countRecordedCallWorkers(bool /*playback*/, bool /*transcoding*/) const {
    return 0;
}

UniPath TaveshCore::getRecordedCallWorkerPath(int /*workerId*/) const {
    return UniPath();
}
