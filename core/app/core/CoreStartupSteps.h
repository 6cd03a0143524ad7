#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

class LogInRequest;

// The work of each start-up step, as the start-up sequence (CoreStartup)
// calls it: the core object gives the real parts, the tests a fake that
// records the calls and scripts the answers. The sequence decides which steps
// run and which bits they add; the steps do the work and log it.
//
// Called on the thread that runs TaveshCore::initialize, but for
// checkForUpdate (below).
class CoreStartupSteps {
public:
    // ---- folders, files and the start-up flag ----
    // The folders and the empty files that must exist; their result bits.
    virtual uint64_t createPathsAndFiles() = 0;
    // The start-up flag file ("starting.tmp" in the configuration folder).
    virtual UniStr getStartupFlagFilePath() = 0;
    virtual bool startupFlagFileExists() = 0;
    // True when the file is absent afterwards (logged when it is not).
    virtual bool removeStartupFlagFile() = 0;
    // Creates it empty (0600); false when that fails.
    virtual bool createStartupFlagFile() = 0;

    // ---- platform ----
    virtual UniStr getHardwareModel() = 0;
    // False when the operating system, respectively the processor, is not
    // supported; the timer note only logs.
    virtual bool checkOperatingSystem() = 0;
    virtual bool checkCpu() = 0;
    virtual void noteTimerPrecision() = 0;
    // False when the primitive library could not be initialised.
    virtual bool initIPP() = 0;

    // ---- configuration ----
    // The configuration step (TaveshCore::performProvisioning): 0 when the
    // configuration is available, else the bits of what is missing.
    virtual uint64_t performProvisioning(LogInRequest* request) = 0;
    // Takes the application off the session's login items.
    virtual void clearLoginItem() = 0;
    // 0, or the update bits. Called on a worker thread of its own, at the
    // same time as the steps after it up to the end of the call (which waits
    // for it): it may touch only what is safe to use from two threads.
    virtual uint64_t checkForUpdate() = 0;
    // Whether the configuration file's section holds "cameraDevice".
    virtual bool hasCameraDeviceKey() = 0;
    // 0, or the missing-stack bit in standalone mode.
    virtual uint64_t checkStackConfiguration() = 0;
    // Makes the voice-mail poller when the configuration enables it and
    // there is none yet.
    virtual void createVAMHandlerWhenEnabled() = 0;
    // Applies the configured autostart setting.
    virtual void refreshAutostart() = 0;

    // ---- the parts ----
    virtual void createLines() = 0;
    // The media manager and the device handler, each when missing; the
    // handler becomes the process's and the core listens to it.
    virtual void createMediaManagerAndDeviceHandler() = 0;
    // The video engine for the lines, the media initialisation and the
    // devices in use written back; the media bits.
    virtual uint64_t initMediaForLines() = 0;
    // In carrier-server mode makes and starts the statistics sender; nothing
    // standalone.
    virtual void createStatisticsSender() = 0;

protected:
    ~CoreStartupSteps() = default;
};
