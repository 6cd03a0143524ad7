#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/text/UniStr.h"
#include "callcontrol/mediacontrol/H281Message.h"

class CallCameraSource;
class PTZInterface;
class TlcRetryTimer;
class TlcRetryTimerFactory;
class UniLogger;

// Far-end camera control of one call over H.281, in both roles.
//
// Controlling: a press of a direction button sends START (timeout octet 9,
// 450 ms), a CONTINUE every TX_PERIOD_MS while it is held and STOP at its
// release. Pressing another button while one is held switches at once with
// a new START.
//
// Controlled: a received START moves the local camera by its action octet
// and arms the receive timer for the octet's time-out (octet x 50 ms, 800 ms
// for 0); each CONTINUE renews that time, STOP stops the camera at once, and
// when the timer runs out the camera is stopped, so a lost STOP or a far end
// that falls silent cannot leave it moving.
//
// Threads: sendAction on the caller's thread, onH281Message on the H.224
// receive path, the timers' actions on their timer thread. The action being
// sent is under a mutex; no lock is held while a timer is stopped.
class FeccControl {
public:
    // Action indexes, as the core's commands name them.
    enum Action : int {
        NONE = 0,
        LEFT = 1,
        RIGHT = 2,
        DOWN = 3,
        UP = 4,
        ZOOM_IN = 5,
        ZOOM_OUT = 6,
        FOCUS_IN = 7,
        FOCUS_OUT = 8,
    };
    static constexpr int TX_PERIOD_MS = 200;
    // The receive time-out before any START gave one.
    static constexpr int RX_INITIAL_PERIOD_MS = 400;

    // Sends one H.281 message toward the far end; false when it did not go.
    using Sender = std::function<bool(const H281Message&)>;

    // tag: the call's log prefix. timers: null for the process's timer thread.
    FeccControl(UniLogger* logger, std::function<UniStr()> tag, int lineIndex, Sender send,
                TlcRetryTimerFactory* timers = nullptr);
    // Stops both timers and waits for an action in progress.
    ~FeccControl();

    FeccControl(const FeccControl&) = delete;
    FeccControl& operator=(const FeccControl&) = delete;

    // Not owned; may be null (received commands are then only logged).
    void setCameraSource(CallCameraSource* source);

    // A button pressed (active) or released. The send's result; true when
    // nothing had to be sent (the same button pressed again).
    bool sendAction(int index, bool active);
    int getCurrentAction() const;

    // The action octet of an index (0 outside LEFT .. FOCUS_OUT) and the
    // 16-bit code: the mask of the action's field, then the octet.
    static uint8_t actionOctet(int index);
    static int actionCode(int index);
    // "FECC_ACTION_LEFT" ...; -1 for an unknown name.
    static int actionFromName(const char* name);

    // One message of the far end.
    void onH281Message(const H281Message* message);
    // Stops the local camera (logged).
    void stopPtz();

    // The receive timer's period and state.
    int getRxPeriodMs() const;
    bool isRxTimerRunning() const;
    H281Message_START_ACTION getLastStart() const;

private:
    void onTxTick();
    void moveCamera(PTZInterface& ptz, uint8_t action);

    UniLogger* logger_;
    std::function<UniStr()> tag_;
    Sender send_;
    mutable std::mutex mutex_;
    int current_ = NONE;                        // under mutex_
    CallCameraSource* camera_ = nullptr;        // under mutex_
    int rxPeriodMs_ = RX_INITIAL_PERIOD_MS;     // under mutex_
    H281Message_START_ACTION lastStart_{0, 8};  // under mutex_
    // Last, so that they go first: their actions use the fields above.
    std::unique_ptr<TlcRetryTimer> txTimer_;
    std::unique_ptr<TlcRetryTimer> rxTimer_;
};
