#pragma once

#include <cstdint>

#include "base/thread/UniMutex.h"
#include "log/stats/TimeMovingWindow.h"
#include "rtp/ratecontrol/AIBC_Abstract.h"

class MeasureRepo;
class MillisecondClock;

// Adaptive receive bitrate control of one call. It watches the packet loss of
// the received media (from the call's periodic AIBC_Input) and the growth of
// the transit delay of received video frames (from onRtpPacket); when either
// grows it asks the far end for less and holds off (RECOVER), and after the
// hold it raises the request step by step (RAMP_UP) up to the call's maximum.
//
//   RECOVER --(hold - 500 ms passed)--> RAMP_UP --(every 5.5 s)--> raise
//   RAMP_UP --(loss drift > 3, delay drift > 50 ms)--> RECOVER, 60 s hold
//   any     --(loss drift > 10)--> RECOVER, 30 s hold
//   RECOVER --(delay drift > 300 ms)--> RECOVER again, 30 s hold
//
// rateControl (call's thread) and onRtpPacket (receive thread) are serialised
// by one mutex, which is also held while the listener is told.
class AIBC_Connections2 : public AIBC_Abstract {
public:
    static constexpr int STATE_RAMP_UP = 0;
    static constexpr int STATE_RECOVER = 1;

    static constexpr int MIN_BITRATE = 96000;
    static constexpr int DEFAULT_BITRATE = 384000;
    static constexpr int INITIAL_HOLD_MS = 30000;
    static constexpr int LONG_HOLD_MS = 60000;
    static constexpr int RAMP_STEP_MS = 5500;
    static constexpr int HOLD_EARLY_EXIT_MS = 500;
    static constexpr int DRIFT_WARMUP_MS = 1000;

    static constexpr double LOSS_DRIFT_DROP = 10.0;      // points, any state
    static constexpr double LOSS_DRIFT_RAMP_STOP = 3.0;  // points, RAMP_UP
    static constexpr int DELAY_DRIFT_RAMP_STOP_MS = 50;
    static constexpr int DELAY_DRIFT_DROP_MS = 300;

    static constexpr const char* DRIFT_MEASURE_NAME = "rateControl.drift";

    // Null clock: the monotonic millisecond clock; null repository: the
    // process's MeasureRepo; null logger: "AIBC".
    explicit AIBC_Connections2(const UniStrAbstract& name, MillisecondClock* clock = nullptr,
                               MeasureRepo* measures = nullptr, UniLogger* logger = nullptr);
    ~AIBC_Connections2() override;

    void rateControl(const AIBC_Input& input) override;
    void onRtpPacket(int medium, const PacketRtp& packet, uint32_t arrivalMs) override;

    // "AIBC_CONNECTIONS2_STATE_RAMP_UP", "AIBC_CONNECTIONS2_STATE_RECOVER", else "?".
    static const char* stateName(int state);

    int getState() const;
    // The last delay drift in ms.
    int getDrift() const;
    // The current receive request: the last requested rate when positive,
    // else the last input's call maximum when positive, else 384000.
    int getConfiguredRate() const;
    int getLastRequested() const;  // -1 before the first request
    int getLastKnownGood() const;  // -1 before the first increase
    int getHoldTime() const;       // ms

private:
    // A sequence number no packet carries: nothing of the medium seen yet.
    static constexpr int NO_PACKET_YET = 0x10000;

    int configuredRateLocked() const;
    void enterState(int state);
    // Turns a target rate into the output and tells the listener.
    void applyBitrate(const AIBC_Input& input, int64_t rate);
    // The new delay drift after a measured frame start.
    int measureDrift(int64_t transitDelayMs);
    void unwrapPacketTimes(uint32_t timestamp, uint32_t arrivalMs);
    void logStep(const AIBC_Input& input, double lossDrift, double loss) const;

    MillisecondClock* const clock_;
    MeasureRepo* const measures_;
    mutable UniMutex mutex_;

    int state_ = STATE_RECOVER;
    uint32_t stateTimeMs_;
    int holdTimeMs_ = INITIAL_HOLD_MS;
    int lastRequested_ = -1;
    int lastKnownGood_ = -1;
    int driftMs_ = 0;

    TimeMovingWindow delaySamples_;
    TimeMovingWindow delayHistory_;
    TimeMovingWindow callRateSamples_;
    TimeMovingWindow lossSamples_;
    TimeMovingWindow lossHistory_;

    // The previous packet of the watched medium.
    bool prevMarker_ = false;
    int prevSeq_ = NO_PACKET_YET;
    uint32_t prevTimestamp_ = 0;
    uint32_t prevArrivalMs_ = 0;
    // RTP timestamp and arrival tick extended past their 32-bit wrap, so
    // that a wrap of either is not taken for a jump in transit delay.
    int64_t extTimestamp_ = 0;
    int64_t extArrivalMs_ = 0;

    AIBC_Input prevInput_;
};
