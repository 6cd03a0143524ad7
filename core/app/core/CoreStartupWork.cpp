/*
 * Carries out the start-up steps on the core's shared context, which holds the parts, the paths
 * and the deployment mode. The configuration step creates the store first, and the later steps
 * read it to build lines, media, voice mail and statistics, then place the results back in the
 * context for the rest of the core. Steps that need the store take their own shared pointer and
 * fall back to a harmless answer when it is absent.
 */
#include "app/core/CoreStartupWork.h"

#include "app/core/CoreParts.h"
#include "app/core/CorePaths.h"
#include "app/core/CoreStatisticsRule.h"
#include "app/core/TaveshCore.h"
#include "app/host/CoreApplication.h"
#include "base/file/UniFile.h"
#include "base/logging/UniLogger.h"
#include "calls/line/LinesManager.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "media/manager/MediaManager.h"
#include "services/config/TaveshCfg.h"
#include "services/host/CoreResult.h"
#include "services/upload/StatisticsSender.h"
#include "services/vam/VAMHandler.h"

uint64_t CoreStartupWork::createPathsAndFiles() {
    return context_.paths.createPathsAndFiles();
}

UniStr CoreStartupWork::getStartupFlagFilePath() {
    return context_.paths.getFilePath(CorePaths::FILE_STARTING);
}

bool CoreStartupWork::startupFlagFileExists() {
    return UniFile(getStartupFlagFilePath()).exists();
}

bool CoreStartupWork::removeStartupFlagFile() {
    const UniStr path = getStartupFlagFilePath();
    const UniFile file(path);
    // An absent file counts as success without a removal attempt, so the completion step can call
    // this on every pass.
    if (!file.exists() || file.remove()) return true;
    context_.logger->error("Cannot destroy startup flag file \"%s\".", path.c_str());
    return false;
}

bool CoreStartupWork::createStartupFlagFile() {
    return UniFile(getStartupFlagFilePath()).create(true);
}

UniStr CoreStartupWork::getHardwareModel() {
    return context_.core.checkDevice();
}

bool CoreStartupWork::checkOperatingSystem() {
    return context_.core.checkOperatingSystem();
}

bool CoreStartupWork::checkCpu() {
    return context_.core.checkCPU();
}

void CoreStartupWork::noteTimerPrecision() {
    context_.core.checkTimersPrecision();
}

bool CoreStartupWork::initIPP() {
    return context_.core.initIPP();
}

uint64_t CoreStartupWork::performProvisioning(LogInRequest* request) {
    // The store is made once and kept across calls, so a repeated configuration step continues
    // with the same object.
    if (!context_.parts.config.exists())
        context_.parts.config.set(std::make_unique<TaveshCfg>(hosts_.config));
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    // Checked before either source is tried: without user settings nothing is loaded, and the
    // non-zero result keeps the configuration step open for the next call.
    if (!config->hasUserSettings()) return CoreResult::ERR_REQUEST_USERSETTINGS;
    if (context_.deployment.carrierProvisioning) {
        const uint64_t result = provisionFromCarrier(*config, request);
        if (result != 0) return result;
    } else {
        context_.logger->info("Tavesh standalone configuration.");
        if (!config->load()) {
            context_.logger->warn("Failed to read user config from file.");
            // Returning 0 lets the start-up go on with the store as it stands. The address check
            // and the application's notification below are not reached on this path.
            return 0;
        }
    }
    localAddressValid_.store(config->isCurrentLocalAddressValid());
    // The application is told after the address flag is stored, so a handler that reads
    // isLocalAddressValid() sees the new value.
    if (context_.application != nullptr) context_.application->onCoreSettingsAvailable();
    return 0;
}

// Passes the server's result on unchanged. Rejected credentials are logged as a warning, because a
// new request can cure them, while other failures are logged as fatal.
uint64_t CoreStartupWork::provisionFromCarrier(TaveshCfg& config, LogInRequest* request) {
    context_.logger->info("Tavesh Carrier Server configuration");
    const uint64_t result = config.internal_performTCSProvisioningPhase(request, false, false);
    if (result == CoreResult::ERR_PROV_AUTH_REQUIRED) {
        context_.logger->warn(
            "TCS provisioning rejected by server because of missing/mismatching credentials.");
    } else if (result != 0) {
        context_.logger->fatal("TCS provisioning failed");
    } else {
        context_.logger->info("TCS provisioning completed");
    }
    return result;
}

void CoreStartupWork::clearLoginItem() {
    if (const std::shared_ptr<TaveshCfg> config = context_.parts.config.get())
        config->setLoginItem(false);
}

uint64_t CoreStartupWork::checkForUpdate() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    // Runs on the worker thread, so it takes its own shared pointer, which keeps the store alive
    // for the whole check even if the part is released meanwhile.
    return config != nullptr ? config->checkForUpdate() : 0;
}

bool CoreStartupWork::hasCameraDeviceKey() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr && config->hasCameraDeviceKey();
}

uint64_t CoreStartupWork::checkStackConfiguration() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? static_cast<uint64_t>(config->checkStackConfiguration()) : 0;
}

void CoreStartupWork::createVAMHandlerWhenEnabled() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    // This step runs on every call once the configuration is there, so an existing handler is left
    // alone rather than replaced.
    if (config == nullptr || context_.parts.vam.exists()) return;
    const CfgParams values = config->getCfgParams();
    if (!values.enableVAM) return;
    auto vam = std::make_unique<VAMHandler>(&hosts_.vam);
    // The handler is configured before it is placed in the parts, so other threads can't pick up
    // one without settings.
    vam->configure(values);
    context_.parts.vam.set(std::move(vam));
}

void CoreStartupWork::refreshAutostart() {
    if (const std::shared_ptr<TaveshCfg> config = context_.parts.config.get())
        config->refreshAutostart();
}

void CoreStartupWork::createLines() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    // Without a store the manager is still created, with zero lines, so later code finds an object
    // rather than null.
    const int count = config != nullptr ? config->getNumLines() : 0;
    context_.parts.lines.set(std::make_unique<LinesManager>(&hosts_.calls, count));
}

void CoreStartupWork::createMediaManagerAndDeviceHandler() {
    // The two parts are tested separately because the step repeats on every call: each is created
    // when missing and otherwise kept, and the listener is added just once for each handler.
    if (!context_.parts.getMediaManager()) {
        context_.parts.setMediaManager(
            UniRef<MediaManager>::adopt(new MediaManager(&hosts_.media)));
    }
    if (context_.parts.deviceHandler == nullptr) {
        context_.parts.deviceHandler = std::make_unique<DeviceHandlerOSX>();
        // The process-wide instance is a plain pointer to an object owned by the parts, so it has
        // to be replaced or cleared before that owner lets the handler go.
        DeviceHandlerOSX::setInstance(context_.parts.deviceHandler.get());
        context_.parts.deviceHandler->addListener(&hosts_.devices);
    }
}

uint64_t CoreStartupWork::initMediaForLines() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    const UniRef<MediaManager> manager = context_.parts.getMediaManager();
    if (config == nullptr || !manager) return 0;
    // A local copy, because applySettings() may change the device choices in it. The store is
    // updated from this copy afterwards.
    CfgParams values = config->getCfgParams();
    const std::shared_ptr<LinesManager> lines = context_.parts.lines.get();
    const int count = lines != nullptr ? lines->getNumLines() : 0;
    // The video engine is created for the line count before the settings are applied and before
    // any line gets its output size.
    manager->createEngineVideo(count);
    const uint64_t result = manager->applySettings(values, true);
    // What the manager ended up using (a working device in place of a
    // failing configured one) is what the store reports as in use.
    config->setMicDevice(values.micDevice);
    config->setAecAlgorithm(values.aecAlgorithm);
    config->setSpeakerDevice(values.speakerDevice);
    config->setRingNotifications(values.ringNotifications);
    config->setCameraDevice(values.cameraDevice);
    const int width = values.getMaxVideoWidth();
    const int height = values.getMaxVideoHeight();
    for (int line = 0; line < count; ++line) {
        if (width > 0 && height > 0) manager->setLineOutputSize(line, width, height, false);
    }
    return result;
}

void CoreStartupWork::createStatisticsSender() {
    // run() marks this step done even when it returns early, so a sender skipped here is not
    // created by a later call.
    if (!context_.deployment.carrierProvisioning) return;
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    if (config == nullptr) return;
    auto sender =
        std::make_unique<StatisticsSender>(hosts_.statistics, config->getConnectionSettings());
    // The enabled state is set and leftovers are packed before the sender starts, and it is
    // published last, so others get a sender that is already running.
    sender->setEnabled(CoreStatisticsRule::isSendingEnabled(context_.parts));
    sender->packLeftovers();
    sender->start();
    context_.parts.statisticsSender.set(std::move(sender));
}
