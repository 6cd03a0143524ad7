#include "app/core/CoreParts.h"

#include <chrono>
#include <thread>

#include "base/logging/UniLogger.h"
#include "calls/line/LinesManager.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "media/manager/MediaManager.h"
#include "services/config/TaveshCfg.h"
#include "services/upload/StatisticsSender.h"
#include "services/vam/VAMHandler.h"

template <typename Part>
void CoreHeld<Part>::destroy(UniLogger* logger, const char* what) {
    std::shared_ptr<Part> part;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        part = std::move(part_);
    }
    if (part == nullptr) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(MAX_WAIT_MS);
    while (part.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (part.use_count() > 1 && logger != nullptr) {
        logger->error("The %s is still in use: it goes with its last user", what);
    }
    part.reset();
}

template class CoreHeld<TaveshCfg>;
template class CoreHeld<LinesManager>;
template class CoreHeld<StatisticsSender>;
template class CoreHeld<VAMHandler>;

UniRef<MediaManager> CoreParts::getMediaManager() const {
    std::lock_guard<std::mutex> guard(mediaMutex_);
    return mediaManager_;
}

void CoreParts::setMediaManager(UniRef<MediaManager> manager) {
    std::lock_guard<std::mutex> guard(mediaMutex_);
    mediaManager_ = std::move(manager);
}

UniRef<MediaManager> CoreParts::takeMediaManager() {
    std::lock_guard<std::mutex> guard(mediaMutex_);
    return std::move(mediaManager_);
}
