#pragma once

class RecordedCall;

// What the recordings list reports: its state, and each recording added,
// found by a scan, replaced or removed. Implemented by the JSON API's
// recordings handler.
//
// Every call is made with the list's table mutex held, on the thread that
// made the change (the list's loader for loads). A listener may read the list
// but must not call RecordedCallList::start from a callback: that start would
// wait for the loader, which waits for the callback to return.
class RecordedCallListListener {
public:
    virtual ~RecordedCallListListener() = default;

    // The state (0 not loaded, 1 loading, 2 loaded) changed; context is that
    // of the load under way, or null.
    virtual void onStateChanged(int state, void* context) = 0;
    // RecordedCallList::addRecording added the recording.
    virtual void onRecordingCreated(RecordedCall* recording) = 0;
    // A scan added the recording: total metadata files found, remaining still
    // to examine after this one, number this one's position from 1.
    virtual void onRecordingFound(RecordedCall* recording, int total, int remaining,
                                  int number) = 0;
    // A recording was replaced by this one.
    virtual void onRecordingUpdated(RecordedCall* recording) = 0;
    // The recording was removed from the list.
    virtual void onRecordingDeleted(RecordedCall* recording) = 0;
};
