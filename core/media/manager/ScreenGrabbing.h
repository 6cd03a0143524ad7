#pragma once

#include <cstdint>
#include <mutex>

#include "base/object/UniRef.h"

class CapturerVideo;
class CapturerVideoScreenGrabberFullOSX;
class EngineVideo;

// The screen or window grabber and its route into the video engine: made
// on the first request to grab, handed to the engine's screen source once,
// then pointed at the window (0: the whole screen), started and stopped as
// the application asks. A request equal to the last one changes nothing
// unless forced.
//
// Threads: any caller; `mutex_` guards the grabber and the last request,
// and is held across the grabber's start and stop.
class ScreenGrabbing {
public:
    // The grabber's rates: ordinary and for standard video sharing.
    static constexpr int64_t kFrameNs = 100000000;
    static constexpr double kSharingFrameRate = 50.0;

    explicit ScreenGrabbing(int deviceTimeoutMs);
    ~ScreenGrabbing();

    void set(bool on, uint64_t windowId, bool force, EngineVideo* engine);
    // False without a grabber or for a rate that is not positive.
    bool setFrameRate(double fps);
    // Standard video sharing sends the screen at kSharingFrameRate.
    void rateForSharing();
    bool isOn();
    // Null before the first grabbing.
    UniRef<CapturerVideo> grabber();
    // Stops the grabber and lets it go.
    void shutdown();

private:
    const int timeoutMs_;
    std::mutex mutex_;
    UniRef<CapturerVideoScreenGrabberFullOSX> grabber_;  // mutex_
    bool on_ = false;                                    // mutex_
    uint64_t windowId_ = 0;                              // mutex_
};
