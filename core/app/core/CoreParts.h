#pragma once

#include <memory>
#include <mutex>

#include "app/core/CoreEndpoints.h"
#include "base/object/UniRef.h"

class DeviceHandlerOSX;
class LinesManager;
class MediaManager;
class StatisticsSender;
class TaveshCfg;
class UniLogger;
class VAMHandler;

// One part of the core that other threads may use while the start-up thread
// makes it and the shut-down thread destroys it: a reader takes a share of
// it for the length of its use (or null when there is none), and the
// destroyer takes it out, waits until no reader uses it any more, and
// destroys it on its own thread. A reader that keeps its share past the wait
// (MAX_WAIT_MS) keeps the part alive: it then goes with that last share,
// after an ERROR line, never under a reader's feet.
template <typename Part>
class CoreHeld {
public:
    static constexpr int MAX_WAIT_MS = 30000;

    std::shared_ptr<Part> get() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return part_;
    }
    bool exists() const { return get() != nullptr; }
    void set(std::unique_ptr<Part> part) {
        std::lock_guard<std::mutex> guard(mutex_);
        part_ = std::move(part);
    }
    // Destroys the part (see above); nothing when there is none.
    void destroy(UniLogger* logger, const char* what);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Part> part_;
};

// The parts the start-up creates and the shut-down destroys: the
// configuration store, the lines manager, the media manager, the device
// handler, the statistics sender and the voice-mail poller; and the SIP
// endpoint handler, which the core's events make and the shut-down releases
// (before the lines it is made over). The core object
// owns it; the start-up work fills it, the adapters read it, the shut-down
// work empties it.
//
// Threads: the parts are set and destroyed on the start-up and shut-down
// thread; readers on any thread take shares (the media manager: a counted
// reference) under the holder's lock.
struct CoreParts {
    CoreHeld<TaveshCfg> config;
    CoreHeld<LinesManager> lines;
    CoreHeld<StatisticsSender> statisticsSender;
    CoreHeld<VAMHandler> vam;
    CoreEndpoints endpoints;
    // Used by the start-up and shut-down thread alone (and, as the
    // process-wide handler, by the device classes).
    std::unique_ptr<DeviceHandlerOSX> deviceHandler;

    UniRef<MediaManager> getMediaManager() const;
    void setMediaManager(UniRef<MediaManager> manager);
    // Taken out; the caller shuts it down and lets it go.
    UniRef<MediaManager> takeMediaManager();

private:
    mutable std::mutex mediaMutex_;
    UniRef<MediaManager> mediaManager_;
};
