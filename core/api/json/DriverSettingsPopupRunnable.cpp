#include "api/json/DriverSettingsPopupRunnable.h"

#include "app/core/TaveshCore.h"
#include "media/manager/MediaManager.h"

void DriverSettingsPopupRunnable::run() {
    const UniRef<MediaManager> media = core_.getMediaManager();
    lastShown_ = media && media->showVideoCaptureDriverSettings();
}
