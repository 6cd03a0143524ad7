/*
 * Drives the start-up as one resumable pass: run() walks the steps in a fixed order, asks the
 * completion mask which are still open and ORs their error bits into the result. The helpers each
 * handle one group of steps and set its bits. When configuration fails on a first call, the mask
 * ends at 0x1895, and the next call goes straight to configuration and what depends on it. Steps
 * without a bit repeat on each call until one returns OK.
 */
#include "app/core/CoreStartup.h"

#include "app/core/CoreStartupSteps.h"
#include "base/logging/UniLogger.h"
#include "base/sysinfo/UniSysInfo.h"
#include "services/host/CoreResult.h"

CoreStartup::CoreStartup(UniLogger* logger) : logger_(logger) {}

uint64_t CoreStartup::run(CoreStartupSteps& steps, LogInRequest* request) {
    if (lastResult_.load() == CoreResult::OK) return CoreResult::OK;
    logger_->info("Initializing TaveshCore");
    logger_->info("Running %s %s build on %s", "RELEASE", "64 bit",
                  UniSysInfo::getOSDescription().c_str());
    uint64_t result = 0;
    // Folders come before the flag step, because the flag file is created inside one of them.
    if (!isDone(DONE_PATHS_AND_FILES)) {
        result |= steps.createPathsAndFiles();
        markDone(DONE_PATHS_AND_FILES);
    }
    if (!isDone(DONE_STARTUP_FLAG)) result |= examineStartupFlag(steps);
    readDevice(steps);
    if (isDone(DONE_MODEL_READ) && !isDone(DONE_CONFIGURATION)) {
        const uint64_t provisioning = steps.performProvisioning(request);
        if (lastStartupFailed_.load()) logger_->warn("Last startup failed.");
        // The bit is set on success alone, so a failed configuration is tried again by the next
        // call, with that call's own request. Until then lines, media, statistics and completion
        // are skipped.
        if (provisioning == 0) markDone(DONE_CONFIGURATION);
        result |= provisioning;
    }
    if (isDone(DONE_CONFIGURATION) && !isDone(DONE_AUTOSTART_RESET)) {
        steps.clearLoginItem();
        markDone(DONE_AUTOSTART_RESET);
    }
    if (!isDone(DONE_PLATFORM_CHECKS)) result |= runPlatformChecks(steps);
    if (isDone(DONE_CONFIGURATION)) result |= checkConfiguration(steps);
    if (!isDone(DONE_IPP)) {
        // The bit is set even on failure, so this error appears in one call's result and a later
        // call can still return OK.
        if (!steps.initIPP()) result |= CoreResult::ERR_INITIALIZING_IPP;
        markDone(DONE_IPP);
    }
    if (isDone(DONE_CONFIGURATION) && !isDone(DONE_LINES)) {
        steps.createLines();
        markDone(DONE_LINES);
    }
    steps.createMediaManagerAndDeviceHandler();
    if (isDone(DONE_LINES) && !isDone(DONE_MEDIA_FOR_LINES)) {
        // The bit comes before the media's own result: a device that fails
        // is reported, not retried (a device change brings it back).
        const uint64_t media = steps.initMediaForLines();
        markDone(DONE_MEDIA_FOR_LINES);
        result |= media;
    }
    if (isDone(DONE_CONFIGURATION) && !isDone(DONE_STATISTICS_SENDER)) {
        steps.createStatisticsSender();
        markDone(DONE_STATISTICS_SENDER);
    }
    if (isDone(DONE_MEDIA_FOR_LINES) && isDone(DONE_CONFIGURATION)) result |= complete(steps);
    // The update check's answer belongs to this call's result.
    result |= updateCheck_.take();
    connectionResetPending_.store(false);
    lastResult_.store(result);
    return result;
}

// A flag file left over means an earlier start ended before complete() removed it. The error bit
// goes into this call's result alone, while lastStartupFailed_ stays set for later readers. If the
// old file can't be removed, no failure is reported, since its presence then proves nothing.
uint64_t CoreStartup::examineStartupFlag(CoreStartupSteps& steps) {
    uint64_t result = 0;
    const UniStr path = steps.getStartupFlagFilePath();
    bool checkEnabled = true;
    if (steps.startupFlagFileExists()) {
        logger_->warn("Found startup flag file \"%s\".", path.c_str());
        if (steps.removeStartupFlagFile()) {
            lastStartupFailed_.store(true);
            logger_->warn("Last startup failed.");
            result |= CoreResult::ERR_LAST_STARTUP_FAILED;
        } else {
            checkEnabled = false;
        }
    } else {
        logger_->info("Last startup was successful.");
    }
    if (!steps.createStartupFlagFile()) {
        logger_->error("Can't create startup flag file \"%s\".", path.c_str());
        logger_->error("Startup check is disabled.");
    } else if (!checkEnabled) {
        logger_->error("Startup check is disabled.");
    }
    markDone(DONE_STARTUP_FLAG);
    return result;
}

void CoreStartup::readDevice(CoreStartupSteps& steps) {
    if (!isDone(DONE_MODEL_READ)) {
        steps.getHardwareModel();
        markDone(DONE_MODEL_READ);
    }
    if (!isDone(DONE_DEVICE_LOGGED)) {
        const UniStr model = steps.getHardwareModel();
        logger_->info("Device \"%s\" is supported.", model.c_str());
        markDone(DONE_DEVICE_LOGGED);
    }
}

// Runs once whatever the outcome: an unsupported system or processor is reported by the first call
// and does not block later ones.
uint64_t CoreStartup::runPlatformChecks(CoreStartupSteps& steps) {
    uint64_t result = 0;
    if (!steps.checkOperatingSystem()) result |= CoreResult::ERR_UNSUPPORTED_OS;
    if (!steps.checkCpu()) result |= CoreResult::ERR_UNSUPPORTED_CPU;
    steps.noteTimerPrecision();
    markDone(DONE_PLATFORM_CHECKS);
    return result;
}

uint64_t CoreStartup::checkConfiguration(CoreStartupSteps& steps) {
    // The update check goes on beside the later steps; run() adds its bits.
    updateCheck_.start([&steps] { return steps.checkForUpdate(); });
    uint64_t result = 0;
    if (!steps.hasCameraDeviceKey()) {
        logger_->warn("User configuration is invalid.");
        result |= CoreResult::ERR_MISSING_MANDATORY_CFG;
    }
    const uint64_t stacks = steps.checkStackConfiguration();
    steps.createVAMHandlerWhenEnabled();
    return result | stacks;
}

uint64_t CoreStartup::complete(CoreStartupSteps& steps) {
    if (!isDone(DONE_AUTOSTART_APPLIED)) {
        steps.refreshAutostart();
        markDone(DONE_AUTOSTART_APPLIED);
    }
    // Removing the file is what tells the next launch that this one got through. It happens even
    // if other steps of this call reported errors.
    steps.removeStartupFlagFile();
    return 0;
}
