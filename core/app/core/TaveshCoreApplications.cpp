// The core's list of shareable windows as the channel asks for it, and the
// list's refreshes reported to the application.

#include "app/core/TaveshCore.h"
#include "app/host/CoreApplication.h"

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
