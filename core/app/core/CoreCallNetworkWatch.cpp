/*
 * Keeps one record per line, written from two sides. onCallEvent raises, clears or resets the
 * network alarm, while read gathers the four media flags from a call's handlers and passes them to
 * sample, which advances the record and returns a copy of it. Both sides lock the same mutex, and
 * read queries the handlers before sample takes it.
 */
#include "app/core/CoreCallNetworkWatch.h"

#include "base/object/UniRef.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/handler/CallHandler.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandler.h"

namespace {

// A medium flows while its direction has a receiving or sending bit.
constexpr int kDirectionBits = 0x3;

bool flows(MediumHandler* counted) {
    if (counted == nullptr) return false;
    const bool flowing =
        counted->getMedium() != nullptr && (counted->getDirection() & kDirectionBits) != 0;
    // The getter handed over a counted reference, so it is given back here, after the last use of
    // the handler.
    counted->release();
    return flowing;
}

}  // namespace

void CoreCallNetworkWatch::onCallEvent(int line, int event) {
    if (line < 0 || line >= CallsOverlay::MAX_LINES) return;
    std::lock_guard<std::mutex> guard(mutex_);
    Line& state = lines_[static_cast<size_t>(line)];
    switch (event) {
        case call_event::STATE_DIALTONE:
        case call_event::STATE_INCOMING:
        case call_event::STATE_TERMINATED:
            // Replacing the whole record also drops the media history and counters, so the next
            // call on this line inherits nothing.
            state = Line();
            break;
        case call_event::BAD_NETWORK_DETECTED:
            // A repeated report while the alarm stands must not restart the count: after three
            // samples, a second one leaves alarmSamples at 3.
            if (!state.alarm) {
                state.alarm = true;
                state.alarmSamples = 0;
            }
            break;
        case call_event::GOOD_NETWORK_DETECTED:
            state.alarm = false;
            state.alarmSamples = 0;
            state.blinkCounter = 0;
            break;
        default:
            break;
    }
}

CallOverlayLine CoreCallNetworkWatch::read(int line, CallHandler& handler) {
    // The order fixes the indexes: handlers A, V, H239 and H224 become media 0 to 3.
    const bool media[CallOverlayLine::MEDIA_COUNT] = {
        flows(handler.getMediumHandlerA()), flows(handler.getMediumHandlerV()),
        flows(handler.getMediumHandlerH239()), flows(handler.getMediumHandlerH224())};
    return sample(line, handler.getCallDuration(), media);
}

CallOverlayLine CoreCallNetworkWatch::sample(int line, int64_t durationMs,
                                             const bool (&media)[CallOverlayLine::MEDIA_COUNT]) {
    CallOverlayLine values;
    values.present = true;
    values.durationMs = durationMs;
    // An unknown line still gets its duration back, but no media or alarm values.
    if (line < 0 || line >= CallsOverlay::MAX_LINES) return values;
    std::lock_guard<std::mutex> guard(mutex_);
    Line& state = lines_[static_cast<size_t>(line)];
    // Example: a first sample at 0 ms with only media 0 on sets mediaChangeMs to 1, as 0 is the
    // value before any change. The same flags at 1000 ms leave it at 1, and previous then equals
    // media.
    bool changed = false;
    bool all = true;
    for (int i = 0; i < CallOverlayLine::MEDIA_COUNT; ++i) {
        state.previous[i] = state.media[i];
        changed = changed || state.media[i] != media[i];
        state.media[i] = media[i];
        all = all && media[i];
    }
    // The first sample of a call that carries media is its first change.
    if (changed) state.mediaChangeMs = durationMs > 0 ? durationMs : 1;
    state.sampled = true;
    if (state.alarm) {
        ++state.alarmSamples;
        ++state.blinkCounter;
    }
    values.alarmSamples = state.alarmSamples;
    values.blinkCounter = state.blinkCounter;
    values.mediaChangeMs = state.mediaChangeMs;
    for (int i = 0; i < CallOverlayLine::MEDIA_COUNT; ++i) {
        values.media[i] = state.media[i];
        values.mediaCopy[i] = state.previous[i];
    }
    values.allMedia = all;
    return values;
}
