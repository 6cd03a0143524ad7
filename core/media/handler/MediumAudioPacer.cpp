#include "media/handler/MediumAudioPacer.h"

#include "base/time/MillisecondClock.h"

MediumAudioPacer::Slot MediumAudioPacer::next(int sent, MillisecondClock& clock) {
    Slot slot;
    slot.sendMs = lastSendMs_ + lastPacketMs_;
    if (sent % kClockCheckEvery == 0) {
        const uint32_t now = clock.nowMs();
        if (sent == 0) {
            slot.first = true;
            slot.marker = true;
            startMs_ = now;
            slot.sendMs = now;
        } else if (static_cast<int32_t>(now - slot.sendMs) > kMaxLateMs) {
            slot.marker = true;
            slot.resynced = true;
            slot.sendMs = now;
        }
    }
    slot.offsetMs = slot.sendMs - startMs_;
    return slot;
}

void MediumAudioPacer::sent(const Slot& slot, uint32_t durationMs) {
    lastSendMs_ = slot.sendMs;
    lastPacketMs_ = durationMs;
}
