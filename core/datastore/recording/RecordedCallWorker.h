#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

// The object through which the core would play a recording back or
// transcode it to a file. This system has no such engine: the worker does
// nothing, its start fails, and the core reports every playback or
// transcoding request as failed with the worker's error code (0, as the
// worker never sets one). The codes below, with the texts the core's
// notification gives them, are those a working engine would report.
class RecordedCallWorker : public ReferencedObject {
public:
    static constexpr int ERROR_INITIALIZING = -1;  // "Error initializing worker"
    static constexpr int ERROR_READING = -2;       // "Worker reading error"
    static constexpr int ERROR_WRITING = -3;       // "Worker writing error"
    static constexpr int ERROR_UNKNOWN = -4;       // "Unknown worker error"
    static constexpr int ERROR_ABORTED = -5;       // "Worker was aborted"

    // A playback worker.
    RecordedCallWorker();
    // A transcoding worker.
    explicit RecordedCallWorker(bool transcoding);

    bool isTranscoding() const { return transcoding_; }
    // Always false: nothing is played or transcoded.
    bool start();
    // -1: the id the playback and transcoding notifications carry.
    int getId() const;
    // -1: no progress is known.
    int getProgressPercent() const;
    // The empty text: no output is made.
    UniStr getOutputPath() const;
    // 0, and nothing changes.
    int getErrorCode() const;
    int pause();
    int resume();
    int seek(int64_t positionMs);
    int setVolume(int percent);
    int64_t getDurationMs() const;
    int64_t getPositionMs() const;
    int64_t getBytesWritten() const;
    // Nothing to stop or shut down.
    void stop();
    void shutdown();

protected:
    ~RecordedCallWorker() override = default;

private:
    // No engine sets an error: the code stays 0.
    int errorCode_ = 0;
    bool transcoding_ = false;
};
