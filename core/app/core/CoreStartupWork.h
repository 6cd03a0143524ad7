#pragma once

#include <atomic>

#include "app/core/CoreContext.h"
#include "app/core/CoreStartupSteps.h"

class CallCore;
class ConfigStoreHost;
class DeviceChangeListener;
class MediaCoreHost;
class StatisticsSenderHost;
class TaveshCfg;
class VAMHost;

// The core object's start-up steps on its real parts: the folders and files,
// the start-up flag file, the configuration store and its checks, the lines,
// the media manager and the device handler, the media of the lines, the
// statistics sender and the voice-mail poller (CoreStartup decides which run).
//
// The platform checks (machine model, operating system, processor, timer,
// primitive library) are the core's own (TaveshCore::checkDevice and the
// others), which log what they find.
//
// Threads: the thread that runs TaveshCore::initialize.
class CoreStartupWork : public CoreStartupSteps {
public:
    struct Hosts {
        ConfigStoreHost& config;
        MediaCoreHost& media;
        CallCore& calls;
        StatisticsSenderHost& statistics;
        VAMHost& vam;
        DeviceChangeListener& devices;
    };

    CoreStartupWork(CoreContext& context, const Hosts& hosts) : context_(context), hosts_(hosts) {}

    // Set by a configuration step that made the configuration available.
    bool isLocalAddressValid() const { return localAddressValid_.load(); }

    uint64_t createPathsAndFiles() override;
    UniStr getStartupFlagFilePath() override;
    bool startupFlagFileExists() override;
    bool removeStartupFlagFile() override;
    bool createStartupFlagFile() override;
    UniStr getHardwareModel() override;
    bool checkOperatingSystem() override;
    bool checkCpu() override;
    void noteTimerPrecision() override;
    bool initIPP() override;
    uint64_t performProvisioning(LogInRequest* request) override;
    void clearLoginItem() override;
    uint64_t checkForUpdate() override;
    bool hasCameraDeviceKey() override;
    uint64_t checkStackConfiguration() override;
    void createVAMHandlerWhenEnabled() override;
    void refreshAutostart() override;
    void createLines() override;
    void createMediaManagerAndDeviceHandler() override;
    uint64_t initMediaForLines() override;
    void createStatisticsSender() override;

private:
    uint64_t provisionFromCarrier(TaveshCfg& config, LogInRequest* request);

    CoreContext& context_;
    Hosts hosts_;
    std::atomic<bool> localAddressValid_{false};
};
