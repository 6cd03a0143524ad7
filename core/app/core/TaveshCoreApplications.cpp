// The core's list of shareable windows as the channel asks for it, and the
// list's refreshes reported to the application.

#include "app/core/TaveshCore.h"
#include "app/host/CoreApplication.h"
#include "media/manager/MediaManager.h"
#include "platform/coregraphics/Application.h"

UniRef<ApplicationList> TaveshCore::getApplicationList(bool create) {
    if (!getCfgParams().enableVideoShare) return UniRef<ApplicationList>();
    if (create && isShuttingDown()) create = false;
    return applicationList_.get(create);
}

bool TaveshCore::releaseApplicationList() {
    if (isShuttingDown()) return false;
    return applicationList_.release();
}

void TaveshCore::onApplicationListChange(const UniStr& key, int change) {
    if (isShuttingDown() || application_ == nullptr) return;
    application_->onPresentationEntry(key, change);
}

bool TaveshCore::shareApplication(int applicationId, bool /*flag*/) {
    const UniRef<ApplicationList> list =
        applicationId != -1 ? getApplicationList(false) : UniRef<ApplicationList>();
    UniRef<Application> found;
    if (list) {
        const int32_t key = applicationId;
        found = UniRef<Application>::adopt(static_cast<Application*>(list->find(&key)));
    }
    // A window is shared by grabbing it: grabbing stays on for every entry
    // found (the desktop's window 0 is the whole screen), not only for the
    // desktop, or no window could ever be shared this way.
    if (const UniRef<MediaManager> media = getMediaManager())
        media->setScreenGrabbing(static_cast<bool>(found), found ? found->windowHandle() : 0,
                                 false);
    return static_cast<bool>(found);
}
