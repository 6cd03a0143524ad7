#pragma once

// Call states of a line as the core reports them to onLineCallStateChanged.
enum MediaLineCallState : int {
    LINE_STATE_UNKNOWN = 0,
    LINE_STATE_DIALTONE = 1,
    LINE_STATE_INCOMING = 2,
    LINE_STATE_LOCAL_RINGING = 3,
    LINE_STATE_REMOTE_RINGING = 4,
    LINE_STATE_EARLYMEDIA = 5,
    LINE_STATE_CONNECTED = 6,
    LINE_STATE_DISCONNECTED = 7,
    LINE_STATE_TERMINATED = 8,
    LINE_STATE_TRANSFERRING_LOCAL = 9,
    LINE_STATE_TRANSFERRING_REMOTE = 10,
};

// Which sounds the call states of the two lines ask for: the remote ringing
// (the far end rings: a ring tone on the conference speaker while any line
// is in that state) and the ringing of incoming calls (on the notification
// devices while any line rings). A pure state machine: the manager feeds it
// the line states and plays or stops what it answers. Not thread-safe; the
// manager calls it under its mutex.
class LineRinging {
public:
    static constexpr int kLines = 2;

    // What one state change asks for.
    struct Actions {
        bool startRemoteRinging = false;
        bool stopRemoteRinging = false;
        // Start (again) the ringing of incoming calls: the first ringing
        // line, or the notification list changed since the ringing started.
        bool startRinging = false;
        bool stopRinging = false;
        // The line's call ended: its picture is no longer on hold.
        bool clearHold = false;
    };

    // The line's new call state (MediaLineCallState). canPlay: a resource
    // archive and a speaker are there, without which nothing starts ringing;
    // activeUpToDate: the ringing that plays is of the current notification list.
    Actions onState(int line, int state, bool canPlay, bool activeUpToDate);

    int ringingLines() const { return ringingLines_; }
    int remoteRingingLines() const { return remoteRingingLines_; }
    int callState(int line) const { return valid(line) ? callState_[line] : 0; }
    bool connected(int line) const { return valid(line) && connected_[line]; }

private:
    static bool valid(int line) { return line >= 0 && line < kLines; }

    int ringingLines_ = 0;
    int remoteRingingLines_ = 0;
    int callState_[kLines] = {0, 0};
    bool connected_[kLines] = {false, false};
    bool remoteRinging_[kLines] = {false, false};
};
