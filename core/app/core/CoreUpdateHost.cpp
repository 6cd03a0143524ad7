/*
 * Looks up the updates folder on each request and passes download reports on to the application,
 * dropping them when the core has none.
 */
#include "app/core/CoreUpdateHost.h"

#include "app/core/CorePaths.h"
#include "app/host/CoreApplication.h"
#include "base/logging/UniLogger.h"

UniStr CoreUpdateHost::getUpdatesFolder() {
    const UniPath folder = context_.paths.getPath(CorePaths::PATH_UPDATES);
    // Only a missing folder is created, so one that already exists keeps the mode it has.
    if (!folder.exists() && !folder.createDirectories(UniPath::PRIVATE_FOLDER_MODE)) {
        context_.logger->error("Cannot create the updates folder \"%s\"", folder.c_str());
        return UniStr();
    }
    return UniStr(folder.getText());
}

void CoreUpdateHost::onUpdateProgress(int value, int total) {
    if (context_.application != nullptr)
        context_.application->onSoftwareUpdateProgress(value, total);
}

void CoreUpdateHost::launchUpdate(const UniStr& path) {
    if (context_.application != nullptr) context_.application->onSoftwareUpdateReady(path);
}
