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
// lines for their recordings while it holds its own lock).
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
    // recording is current.
    PacketQRVWriterV3* writer(Stream stream);

private:
    std::recursive_mutex mutex_;
    std::atomic<bool> recording_{false};
    UniRef<RecordedCall> current_;                     // under mutex_
    UniRef<PacketQRVWriterV3> writers_[STREAM_COUNT];  // under mutex_
};
