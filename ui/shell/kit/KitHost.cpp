#include "KitHost.h"

#include "platform/foundation/UiLog.h"

namespace kit {

namespace {

KitHost* gInstalledHost = nullptr;

}  // namespace

void DefaultKitHost::log(const char* method, const QString& message) {
    fnd::UiLog::log(method, message);
}

KitHost& KitHost::current() {
    if (gInstalledHost != nullptr) return *gInstalledHost;
    static DefaultKitHost fallback;
    return fallback;
}

KitHost* KitHost::install(KitHost* host) {
    KitHost* old = gInstalledHost;
    gInstalledHost = host;
    return old;
}

}  // namespace kit
