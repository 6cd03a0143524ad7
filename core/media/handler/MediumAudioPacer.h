#pragma once

#include <cstdint>

class MillisecondClock;

// When the audio send thread sends its next packet: each packet follows the
// one before by that packet's duration, and only every 32nd packet (the
// first, the 33rd, ...) asks the clock, so that the schedule does not drift
// with the thread's wake-ups. There a schedule more than 200 ms behind the
// clock starts again from now, and the packet carries the marker, as does
// the first.
class MediumAudioPacer {
public:
    static constexpr int kClockCheckEvery = 32;
    static constexpr int32_t kMaxLateMs = 200;

    struct Slot {
        uint32_t sendMs = 0;    // when the packet goes
        uint32_t offsetMs = 0;  // its time since the run started (its timestamp)
        bool first = false;
        bool marker = false;
        bool resynced = false;
    };

    // The slot of the packet after `sent` packets of this run.
    Slot next(int sent, MillisecondClock& clock);
    // The packet went at its slot and lasts durationMs.
    void sent(const Slot& slot, uint32_t durationMs);

private:
    uint32_t startMs_ = 0;
    uint32_t lastSendMs_ = 0;
    uint32_t lastPacketMs_ = 0;
};
