#pragma once

// What the conference cameras of line 0 must show (their lamps and the
// display's call state, the remote party and the running call time),
// derived from the core's reports: line 0's call events, its hold changes
// and the SIP registration. The reports set a target state; each cycle of
// the cameras' push (about every 100 ms) brings the current state to it and
// says what to push.
//
// Threads: none of its own; the manager calls it under its mutex.

#include <cstdint>
#include <functional>

#include "base/text/UniStr.h"

class ConferenceCamCallState {
public:
    // The display's call states.
    enum Display {
        NONE = 0,
        HOME = 1,
        REGISTERED = 2,
        INCOMING = 3,
        OUTGOING = 4,
        ONCALL = 5,
        CALLHOLD = 6,
        CALLENDED = 7,
    };
    // The call event states of line 0 (the facade's numbers).
    static constexpr int EVENT_DIALTONE = 1;
    static constexpr int EVENT_INCOMING = 2;
    static constexpr int EVENT_LOCAL_RINGING = 3;
    static constexpr int EVENT_REMOTE_RINGING = 4;
    static constexpr int EVENT_CONNECTED = 6;
    static constexpr int EVENT_DISCONNECTED = 7;
    static constexpr int EVENT_TERMINATED = 8;
    // The registration status that shows REGISTERED, and the one endpoint
    // kind (SIP) whose registration counts.
    static constexpr int STATUS_REGISTERED = 3;
    static constexpr int PROTOCOL_SIP = 1;
    // How long a call's end stays shown once the call has terminated.
    static constexpr int64_t kReturnDelayMs = 5000;
    // How often the running call time is read.
    static constexpr int64_t kDurationPeriodMs = 1000;

    // What the core tells of line 0's call when a cycle asks.
    struct CallSource {
        std::function<UniStr()> remoteName;
        std::function<UniStr()> remoteNumber;
        // Milliseconds since the call's start.
        std::function<int()> callTimeMs;
    };
    // One cycle's push: pushed false means nothing to send.
    struct Push {
        bool pushed = false;
        Display previous = NONE;
        Display target = NONE;
        // The remote name and number go out with it.
        bool texts = false;
        UniStr remoteName;
        UniStr remoteNumber;
        // The call time in ms, -1 when not sent.
        int durationMs = -1;
    };

    explicit ConferenceCamCallState(int64_t nowMs);

    // Line 0 only; the same event twice changes nothing the second time.
    void onCallEvent(int line, int event, int detail, int64_t nowMs);
    void onHoldChanged(bool on);
    void onRegistrationStatus(int status, int protocol);
    Push cycle(int64_t nowMs, const CallSource& source);

    Display current() const { return current_; }
    Display target() const { return target_; }
    bool isOnHold() const { return hold_; }
    // The text shown as remote name when an outgoing call ends with this
    // detail (empty for most).
    static const char* endReasonText(int detail);
    static const char* displayName(int state);

private:
    int callEvent_ = 0;
    int endReason_ = 0;
    bool hold_ = false;
    int registration_ = 0;
    Display current_ = NONE;
    Display target_ = HOME;
    int64_t callEndMs_;
    int64_t lastDurationMs_;
    UniStr remoteName_;
    UniStr remoteNumber_;
};
