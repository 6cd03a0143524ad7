#include "app/core/CoreShutdownWork.h"

#include "app/core/CoreCallStatsSlots.h"
#include "app/core/CoreEventQueue.h"
#include "app/core/CoreParts.h"
#include "app/core/CorePaths.h"
#include "app/core/CoreStartup.h"
#include "app/core/CoreStores.h"
#include "base/file/UniFile.h"
#include "base/logging/UniLogger.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/line/LinesManager.h"
#include "chat/manager/XmppManager.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "media/manager/MediaManager.h"
#include "services/config/TaveshCfg.h"
#include "services/sso/SSOFlowHandler.h"
#include "services/upload/StatisticsSender.h"
#include "services/vam/VAMHandler.h"

void CoreShutdownWork::logOutChat() {
    XmppManager::getInstance()->logout();
}

void CoreShutdownWork::stopSSOFlow() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    if (config != nullptr && config->getSSOFlow() != nullptr) config->getSSOFlow()->stop();
}

void CoreShutdownWork::releaseCallStatsListeners() {
    context_.statsSlots.clear();
}

void CoreShutdownWork::removeDeviceChangeListener() {
    if (context_.parts.deviceHandler != nullptr)
        context_.parts.deviceHandler->removeListener(&devices_);
}

void CoreShutdownWork::closeCoreEvents() {
    context_.events.close();
}

// The core's events are closed by now, so nothing starts the handler again;
// its recovery's timers post into the closed queue.
void CoreShutdownWork::uninitEndpoints() {
    if (const UniRef<EndpointHandler> sip = context_.parts.endpoints.getSip()) sip->uninit();
}

// Before the lines go: the handler keeps a pointer to them.
void CoreShutdownWork::releaseEndpoints() {
    context_.parts.endpoints.takeSip();
}

void CoreShutdownWork::destroyVAMHandler() {
    context_.parts.vam.destroy(context_.logger, "voice-mail poller");
}

void CoreShutdownWork::releaseStores() {
    stores_.releaseDataStores();
}

void CoreShutdownWork::destroyConferenceManager() {
    stores_.destroyConferenceManager();
}

void CoreShutdownWork::releaseCallSummaryAndStatisticsSender() {
    stores_.releaseCallSummary();
    context_.parts.statisticsSender.destroy(context_.logger, "statistics sender");
}

void CoreShutdownWork::destroyLines() {
    context_.parts.lines.destroy(context_.logger, "lines manager");
}

void CoreShutdownWork::destroyMediaManager() {
    UniRef<MediaManager> manager = context_.parts.takeMediaManager();
    if (manager) manager->shutdown();
}

void CoreShutdownWork::restoreScreensaver() {
    if (context_.parts.deviceHandler != nullptr)
        context_.parts.deviceHandler->enableScreensaver(true);
}

void CoreShutdownWork::reapplyAutostart() {
    if (!startup_.isDone(CoreStartup::DONE_CONFIGURATION)) return;
    if (const std::shared_ptr<TaveshCfg> config = context_.parts.config.get())
        config->refreshAutostart();
}

void CoreShutdownWork::destroyDeviceHandler() {
    if (context_.parts.deviceHandler == nullptr) return;
    DeviceHandlerOSX::setInstance(nullptr);
    context_.parts.deviceHandler.reset();
}

void CoreShutdownWork::destroyConfiguration() {
    context_.parts.config.destroy(context_.logger, "configuration store");
}

void CoreShutdownWork::removeStartupFlagFile() {
    const UniStr path = context_.paths.getFilePath(CorePaths::FILE_STARTING);
    const UniFile file(path);
    if (file.exists() && !file.remove())
        context_.logger->error("Cannot destroy startup flag file \"%s\".", path.c_str());
    file.remove();
}

void CoreShutdownWork::destroyCleaner() {
    stores_.destroyCleaner();
}
