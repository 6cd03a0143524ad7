#pragma once

#include "base/text/UniStr.h"

// What the recordings list and the disposal thread ask of the core object
// that owns them. The core object implements both; tests use fakes.

// The recordings in progress: each line's current call may be recording.
// Called by the recordings list's scan, with the list's table mutex held, on
// whichever thread runs the scan; an implementation answers from its own
// state under its own lock and never calls back into the list.
class RecordingLines {
public:
    virtual ~RecordingLines() = default;

    // The number of lines (0 before the lines exist).
    virtual int getLineCount() = 0;
    // The full path of the metadata file of the recording that the line's
    // current call is making; the empty text when it makes none.
    virtual UniStr getRecordingInProgress(int line) = 0;
};

// The core's list of recording workers, from which the disposal thread
// removes a finished one. Called on the disposal thread.
class RecordedCallWorkerOwner {
public:
    virtual ~RecordedCallWorkerOwner() = default;

    // Removes (and releases) the worker with that id; nothing when there is none.
    virtual void removeRecordedCallWorker(int workerId) = 0;
};
