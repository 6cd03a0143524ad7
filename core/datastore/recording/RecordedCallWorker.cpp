#include "datastore/recording/RecordedCallWorker.h"

RecordedCallWorker::RecordedCallWorker() = default;

RecordedCallWorker::RecordedCallWorker(bool transcoding) : transcoding_(transcoding) {}

bool RecordedCallWorker::start() {
    return false;
}

int RecordedCallWorker::getId() const {
    return -1;
}

int RecordedCallWorker::getProgressPercent() const {
    return -1;
}

UniStr RecordedCallWorker::getOutputPath() const {
    return UniStr();
}

int RecordedCallWorker::getErrorCode() const {
    return errorCode_;
}

int RecordedCallWorker::pause() {
    return 0;
}

int RecordedCallWorker::resume() {
    return 0;
}

int RecordedCallWorker::seek(int64_t /*positionMs*/) {
    return 0;
}

int RecordedCallWorker::setVolume(int /*percent*/) {
    return 0;
}

int64_t RecordedCallWorker::getDurationMs() const {
    return 0;
}

int64_t RecordedCallWorker::getPositionMs() const {
    return 0;
}

int64_t RecordedCallWorker::getBytesWritten() const {
    return 0;
}

void RecordedCallWorker::stop() {}

void RecordedCallWorker::shutdown() {}
