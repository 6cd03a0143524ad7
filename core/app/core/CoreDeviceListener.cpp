#include "app/core/CoreDeviceListener.h"

#include "app/core/CoreParts.h"
#include "media/manager/MediaManager.h"

void CoreDeviceListener::onDeviceChange(int mask) {
    const UniRef<MediaManager> manager = context_.parts.getMediaManager();
    if (manager) manager->onDeviceChange(mask);
}
