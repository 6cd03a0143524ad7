#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/object/UniRef.h"

class PacketQRVWriterV3;
class RecordedCall;

// The state of a call's local recording: the current RecordedCall and the
// six packet dump writers of its streams, each created on the first request
// of a medium handler and kept until the recording stops. A writer writes
// its stream's dump file of the recording (created or truncated, owner-only
// permissions) with the source code "TAVE" in every record.
//
// Threads: the writers are asked for on the medium handlers' threads, start
// and stop come from the JSON workers and the call's thread. One recursive
// mutex guards the recording and the writers; the call handler takes the
// recordings list's lock only after letting it go (the list's scan asks the
// lines for their recordings while it holds its own lock). The medium
// handlers' packet locks (the session's listener mutex, the handler's send
// mutex) come before this one: a writer is asked for under them.
class CallRecording {
public:
    enum Stream : int {
        AUDIO_IN = 0,
        AUDIO_OUT,
        VIDEO_IN,
        VIDEO_OUT,
        PRESENTATION_IN,
        PRESENTATION_OUT,
        STREAM_COUNT,
    };
    // "TAVE" as the dump records carry it (big-endian).
    static constexpr uint32_t kSourceCode = 0x54415645;

    CallRecording() = default;
    ~CallRecording();
    CallRecording(const CallRecording&) = delete;
    CallRecording& operator=(const CallRecording&) = delete;

    std::recursive_mutex& mutex() { return mutex_; }

    // With a reference, or empty.
    UniRef<RecordedCall> current();
    bool isRecording() const { return recording_.load(); }
    // Makes the recording current (a reference added); the caller stopped
    // the previous one.
    void setCurrent(RecordedCall* recordedCall);
    // Clears the current recording and releases every writer (a dump file
    // is closed with its writer's last reference); the recording, or empty.
    UniRef<RecordedCall> takeCurrent();

    // The stream's writer with a reference for the caller, or null when no
    // recording is current or the stream waits to be opened.
    PacketQRVWriterV3* writer(Stream stream);

    // The RTP session's count of a stream's packets when its writer was
    // opened and closed; -1 where the stream opened without one (its medium
    // came after the start, or went before the stop, or changed in between).
    struct StreamSpan {
        int64_t atOpen = -1;
        int64_t atClose = -1;
        bool counted() const { return atOpen >= 0 && atClose >= atOpen; }
        int64_t packets() const { return counted() ? atClose - atOpen : -1; }
    };
    // A recording made current has every stream waiting: openStream, called
    // while the stream's packets are held (MediumHandler::withRecordedFlowsHeld),
    // lets its writer be made from the next packet on, noting the count and
    // the flow it was read from. Streams left waiting by the start are opened
    // by openUncounted. closeStream notes the count at the stop (the same
    // flow's, or nothing) and stops the writing. All three do nothing unless
    // recordedCall is still the current recording.
    void openStream(const RecordedCall* recordedCall, Stream stream, int64_t count,
                    const void* flow);
    void openUncounted(const RecordedCall* recordedCall);
    void closeStream(const RecordedCall* recordedCall, Stream stream, int64_t count,
                     const void* flow);
    // The spans of the current recording, or of the last one once stopped.
    StreamSpan span(Stream stream);

private:
    enum StreamState : uint8_t { STREAM_WAITING, STREAM_OPEN, STREAM_CLOSED };
    std::recursive_mutex mutex_;
    std::atomic<bool> recording_{false};
    UniRef<RecordedCall> current_;                     // under mutex_
    UniRef<PacketQRVWriterV3> writers_[STREAM_COUNT];  // under mutex_
    StreamState states_[STREAM_COUNT] = {};            // under mutex_
    StreamSpan spans_[STREAM_COUNT];                   // under mutex_
    const void* flows_[STREAM_COUNT] = {};             // under mutex_
};
