#pragma once

class RecordedCallList;

// What a call's recording asks of the core object beside the call: the
// recorded-calls list the finished recording joins, and the application's
// recording notice of the line. The core object implements it; a core that
// does not leaves the list alone and reports nothing.
class CallRecordingHost {
public:
    // The status of a notice: 0 started; any other value is reported as
    // stopped (2 when a recording stops).
    static constexpr int STATUS_STARTED = 0;
    static constexpr int STATUS_STOPPED = 2;

    virtual ~CallRecordingHost() = default;
    // The core's list (no reference added), or null.
    virtual RecordedCallList* getRecordedCallList() = 0;
    virtual void onRecordingCallNotification(int lineIndex, int status) = 0;
};
