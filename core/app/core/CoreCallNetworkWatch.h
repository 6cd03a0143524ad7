#pragma once

#include <array>
#include <mutex>

#include "app/core/CallsOverlay.h"
#include "app/core/CallsOverlaySource.h"

// What the calls overlay shows of each line's network and media, kept by
// the core from the call's own reports: the network alarm (the call's
// BAD_NETWORK_DETECTED until its GOOD_NETWORK_DETECTED) with the number of
// samples it has lasted and a blink counter that each sample advances, and
// the call's media set (audio, people video, presentation video, data:
// each flowing while its direction receives or sends), read at each
// sample and kept twice (this sample's and the one before), with the call
// time of its last change. Each redraw of the overlay takes one sample of
// every line's call; a call that starts or ends starts its line afresh.
//
// Threads: call events on the calls' threads, samples on the overlay's
// refresher; one mutex guards the lines.
class CoreCallNetworkWatch : public CallsOverlaySource {
public:
    // The call's events (its line's; lines from MAX_LINES on are ignored).
    void onCallEvent(int line, int event);
    CallOverlayLine read(int line, CallHandler& handler) override;
    // The same sample from given values: the call's length and the four
    // media's flags (the handler's reading above).
    CallOverlayLine sample(int line, int64_t durationMs,
                           const bool (&media)[CallOverlayLine::MEDIA_COUNT]);

private:
    struct Line {
        bool alarm = false;
        int alarmSamples = 0;
        int blinkCounter = 0;
        bool sampled = false;
        int64_t mediaChangeMs = 0;
        bool media[CallOverlayLine::MEDIA_COUNT] = {false, false, false, false};
        bool previous[CallOverlayLine::MEDIA_COUNT] = {false, false, false, false};
    };
    std::mutex mutex_;
    std::array<Line, CallsOverlay::MAX_LINES> lines_;
};
