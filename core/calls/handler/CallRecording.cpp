/*
 * Keeps one call's recording and hands out the packet dump writers of its streams. setCurrent puts
 * each stream in the waiting state, openStream or openUncounted opens it, and closeStream ends it;
 * no step leads back except another setCurrent. writer() makes a stream's dump file on the first
 * request after the opening, so a stream nobody asks for leaves no file from here. takeCurrent
 * drops the recording and its writers but leaves states and spans, which is why span() still
 * answers after the stop.
 */
#include "calls/handler/CallRecording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file/WriterFile.h"
#include "codec/dump/PacketQRVWriterV3.h"
#include "datastore/recording/RecordedCall.h"

namespace {

// The recording's files of each stream, in Stream order.
constexpr int kStreamFiles[CallRecording::STREAM_COUNT] = {
    RecordedCall::FILE_AUDIO_IN,        RecordedCall::FILE_AUDIO_OUT,
    RecordedCall::FILE_VIDEO_IN,        RecordedCall::FILE_VIDEO_OUT,
    RecordedCall::FILE_PRESENTATION_IN, RecordedCall::FILE_PRESENTATION_OUT,
};

// A call's media are private: the dump file is made (or cut to nothing)
// readable by its owner alone before the buffered writer appends to it.
UniRef<WriterFile> openDumpFile(const UniStr& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // The mode given to open counts only when the file is created; a file that already existed
        // with wider permissions is narrowed here.
        fchmod(fd, 0600);
        ::close(fd);
    }
    // A file that cannot be opened still gets its writer, whose writes fail.
    return UniRef<WriterFile>::adopt(new WriterFile(path.c_str(), WriterFile::MODE_APPEND));
}

}  // namespace

CallRecording::~CallRecording() {
    takeCurrent();
}

UniRef<RecordedCall> CallRecording::current() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return current_;
}

// writers_ is not touched here, so takeCurrent must have run before: writer() returns a filled
// slot without looking at the state, and packets would go on into the previous recording's file.
void CallRecording::setCurrent(RecordedCall* recordedCall) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    current_ = UniRef<RecordedCall>(recordedCall);
    for (int i = 0; i < STREAM_COUNT; ++i) {
        states_[i] = STREAM_WAITING;
        spans_[i] = StreamSpan();
        flows_[i] = nullptr;
    }
    recording_.store(recordedCall != nullptr);
}

void CallRecording::openStream(const RecordedCall* recordedCall, Stream stream, int64_t count,
                               const void* flow) {
    if (stream < 0 || stream >= STREAM_COUNT) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // A late call for a recording that has since been replaced or taken fails the pointer
    // comparison and changes nothing.
    if (!current_ || current_.get() != recordedCall || states_[stream] != STREAM_WAITING) return;
    states_[stream] = STREAM_OPEN;
    spans_[stream].atOpen = count;
    flows_[stream] = flow;
}

void CallRecording::openUncounted(const RecordedCall* recordedCall) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!current_ || current_.get() != recordedCall) return;
    // No count or flow is noted, so atOpen stays -1 and packets() gives -1 whatever the stop
    // reports.
    for (StreamState& state : states_)
        if (state == STREAM_WAITING) state = STREAM_OPEN;
}

// With the same flow, a stream opened at 1200 and closed at 1500 gives packets() 300.
void CallRecording::closeStream(const RecordedCall* recordedCall, Stream stream, int64_t count,
                                const void* flow) {
    if (stream < 0 || stream >= STREAM_COUNT) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!current_ || current_.get() != recordedCall || states_[stream] != STREAM_OPEN) return;
    // Closed rather than waiting: with the slot emptied below, a further writer() call would
    // otherwise be able to make the file anew and truncate what was recorded.
    states_[stream] = STREAM_CLOSED;
    // A count of another flow (the medium was replaced) tells nothing.
    if (flow != nullptr && flow == flows_[stream]) spans_[stream].atClose = count;
    writers_[stream] = UniRef<PacketQRVWriterV3>();
}

CallRecording::StreamSpan CallRecording::span(Stream stream) {
    if (stream < 0 || stream >= STREAM_COUNT) return StreamSpan();
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return spans_[stream];
}

UniRef<RecordedCall> CallRecording::takeCurrent() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    UniRef<RecordedCall> taken = std::move(current_);
    current_ = UniRef<RecordedCall>();
    recording_.store(false);
    for (UniRef<PacketQRVWriterV3>& writer : writers_) writer = UniRef<PacketQRVWriterV3>();
    return taken;
}

PacketQRVWriterV3* CallRecording::writer(Stream stream) {
    if (stream < 0 || stream >= STREAM_COUNT) return nullptr;
    // The common answer while nothing is recorded, without the lock.
    if (!recording_.load()) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    UniRef<PacketQRVWriterV3>& slot = writers_[stream];
    if (!slot) {
        // Both checks matter: after takeCurrent a state may still read open while no recording is
        // there to name the file.
        if (!current_ || states_[stream] != STREAM_OPEN) return nullptr;
        const UniRef<WriterFile> file = openDumpFile(current_->getFile(kStreamFiles[stream]));
        slot = UniRef<PacketQRVWriterV3>::adopt(new PacketQRVWriterV3(file.get(), kSourceCode));
    }
    // The slot keeps its own reference; the one released from this copy belongs to the caller, who
    // can finish a packet even if the stream is closed meanwhile.
    return UniRef<PacketQRVWriterV3>(slot).release();
}
