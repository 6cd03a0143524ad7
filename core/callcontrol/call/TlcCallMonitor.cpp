// The call's timers, its monitor run (statistics, network quality, the rate
// controller's input) and its bit-rate limits.

#include <algorithm>
#include <cstdint>

#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "base/time/UniTimer.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/medium/RtpSessionStats.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/method/MethodContext.h"
#include "rtp/ratecontrol/AIBC_Abstract.h"
#include "rtp/ratecontrol/AIBC_Input.h"

namespace {

// The smaller of two bit rates where a negative one means unset.
int minSet(int a, int b) {
    // A negative argument drops out, so minSet(-1, 512000) gives 512000, and two unset rates give
    // a negative result that callers can go on treating as unset. Zero counts as a set limit and
    // wins over every positive rate.
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

// A configured or negotiated call rate leaves 6 % for packet overhead.
int scaledForOverhead(int bps) {
    // Zero and negative values pass through unchanged, which keeps "unset" recognisable to
    // minSet(). The product is formed in 64 bits because bps * 94 exceeds a 32-bit int from about
    // 22.8 Mbit/s; 1000000 becomes 940000.
    if (bps <= 0) return bps;
    return static_cast<int>(static_cast<int64_t>(bps) * 94 / 100);
}

}  // namespace

// ---- Timers, monitor and bit rates ------------------------------------------------

void TlcCall::onEvent(EvEvent* event) {
    onTimer(event);
}

void TlcCall::onTimer(EvEvent* event) {
    // A tick does no work here: the source is compared by address and the matching request is
    // posted. Ticks of a call that has ended or is being destroyed are dropped.
    if (!event || !isAlive() || destroying_.load()) return;
    const void* source = event->getSource();
    if (source == keepAliveTimer_.load()) {
        postValue(TlcCall_SendKeepAliveSignaling, 0);
    } else if (source == sendCapabilityTimer_) {
        postValue(TlcCall_SendCapabiities, 0);
    } else if (source == monitorTimer_) {
        postValue(TlcCall_monitorTimer, 0);
    }
}

void TlcCall::runMonitor() {
    if (!isAlive()) return;
    const uint32_t now = nowMs();
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFF00 to
    // 0x00000100 it yields 512.
    const uint32_t elapsed = now - lastMonitorMs_;
    lastMonitorMs_ = now;
    // The time stamp is already updated, so the interval runs from the previous tick, including
    // one dropped here.
    if (elapsed < MONITOR_MIN_INTERVAL_MS) return;

    giveUpOpenNegotiation(now);
    if (!destroying_.load()) onMonitorTick();
    // Sampling comes before the listener call and feedRateControl(), so both follow this tick's
    // sample.
    MediaSnapshot media = snapshotMedia();
    for (auto& medium : media.media) {
        if (medium) medium->sampleStatistics();
    }
    if (TlcCallListener* listener = listener_.load()) listener->onNetworkQuality();
    feedRateControl();
}

void TlcCall::feedRateControl() {
    // The lock is held until onInput() returns, so anything the controller calls synchronously
    // from there runs under rateControlMutex_.
    std::lock_guard<UniMutex> guard(rateControlMutex_);
    AIBC_Abstract* controller = rateControl_.load();
    if (!controller) return;

    MediaSnapshot media = snapshotMedia();
    AIBC_Input input;
    input.callMaxBitrate = getMaxInputBitrate();
    struct Slot {
        int type;
        bool* active;
        int* maxBitrate;
        AIBC_MediaStats* stats;
    };
    // Each row ties a medium type, which also indexes the snapshot, to the input fields it fills.
    // A type without a medium leaves its fields as AIBC_Input initialised them.
    const Slot slots[] = {
        {TlcMedium::AUDIO, &input.audioActive, &input.audioMaxBitrate, &input.audio},
        {TlcMedium::VIDEO, &input.videoActive, &input.videoMaxBitrate, &input.video},
        {TlcMedium::VIDEO_H239, &input.presentationActive, &input.presentationMaxBitrate,
         &input.presentation},
    };
    int total = 0;
    for (const Slot& slot : slots) {
        TlcMedium* medium = media.media[slot.type].get();
        if (!medium) continue;
        *slot.active = medium->getState() == TlcMedium::VALID &&
                       (medium->getDirection() & TlcMedium::DIR_RX) != 0;
        *slot.maxBitrate = medium->getMaxInput();
        const RtpSessionStats stats = medium->getStatistics();
        slot.stats->totals = stats.cumulative;
        slot.stats->lastPeriod = stats.interval;
        slot.stats->rxCurrentBitrate = stats.receive.bitrates[1];
        // Audio counts towards the total even when inactive, the other types only while active:
        // audio at 64000, active video at 900000 and inactive presentation at 300000 give 964000.
        if (slot.type == TlcMedium::AUDIO || *slot.active) total += slot.stats->rxCurrentBitrate;
    }
    input.callCurrentBitrate = total;
    controller->onInput(input);
}

void TlcCall::onBitrateChange(const AIBC_Output& output) {
    onBitrateDecision(output.videoBitrate, output.presentationBitrate);
}

void TlcCall::onBitrateDecision(int videoBps, int presentationBps) {
    const int decisions[2][2] = {{TlcMedium::VIDEO, videoBps},
                                 {TlcMedium::VIDEO_H239, presentationBps}};
    for (const auto& decision : decisions) {
        // Zero leaves the medium alone, and a negative decision requests its own maximum. With
        // (-1, 0), video goes to getMaxInput() and presentation is untouched.
        if (decision[1] == 0) continue;
        UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(getMedium(decision[0]));
        if (!medium) continue;
        medium->requestChangeBitrate(decision[1] < 0 ? medium->getMaxInput() : decision[1]);
    }
}

int TlcCall::getMaxInputBitrate() const {
    // Only the negotiated and call rates are reduced for overhead; the limit applies as given.
    // Rates of 2000000 and 1000000 with a limit of 950000 give 940000, while a limit of 500000
    // gives 500000.
    return minSet(scaledForOverhead(minSet(negotiatedMaxInput_.load(), maxCallInput_.load())),
                  maxInputLimit_.load());
}

int TlcCall::getMaxOutputBitrate() const {
    return minSet(scaledForOverhead(minSet(negotiatedMaxOutput_.load(), maxCallOutput_.load())),
                  maxOutputLimit_.load());
}

void TlcCall::setMaxInputBitrate(int bps) {
    // One snapshot serves both loops, so each previous value goes back to the medium it was read
    // from.
    MediaSnapshot media = snapshotMedia();
    int previous[MEDIUM_COUNT];
    for (int i = 0; i < MEDIUM_COUNT; ++i)
        previous[i] = media.media[i] ? media.media[i]->getMaxInput() : -1;
    // The old maxima must be read before this store, because getMaxInputBitrate() reflects the new
    // limit from here on.
    maxInputLimit_.store(bps);
    for (int i = 0; i < MEDIUM_COUNT; ++i) {
        if (media.media[i]) media.media[i]->updateMaxInput(previous[i]);
    }
}

void TlcCall::setMaxOutputBitrate(int bps) {
    MediaSnapshot media = snapshotMedia();
    int previous[MEDIUM_COUNT];
    for (int i = 0; i < MEDIUM_COUNT; ++i)
        previous[i] = media.media[i] ? media.media[i]->getMaxOutput() : -1;
    // As for input, the store sits between reading the old maxima and the updates, so that each
    // medium is told its value from before the change.
    maxOutputLimit_.store(bps);
    for (int i = 0; i < MEDIUM_COUNT; ++i) {
        if (media.media[i]) media.media[i]->updateMaxOutput(previous[i]);
    }
}
