#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "base/logging/UniLogger.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LinesManager.h"
#include "datastore/contact/AddressBook.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "media/manager/MediaManager.h"
#include "services/config/TaveshCfg.h"
#include "services/host/CoreResult.h"
#include "settings/UserSettingsParams.h"
#include "support/AppTestFolders.h"
#include "support/CoreFileDevices.h"
#include "support/FakeApplicationChannel.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

int modeOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return -1;
    return static_cast<int>(status.st_mode & 07777);
}

std::string threadNames() {
    std::string names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return names;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names += name + ";";
    }
    closedir(tasks);
    return names;
}

int threadCount() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

// A standalone core on file devices: the first call asks for user settings,
// the test gives them, the second call completes.
struct StartedCore {
    explicit StartedCore(AppTestFolders& folders)
        : application("Tavesh", &channel), core(*application.getCore()) {
        (void)folders;
    }
    uint64_t start() {
        first = core.initialize();
        if (std::shared_ptr<TaveshCfg> config = core.getCfg())
            config->setUserSettings(UserSettingsParams());
        return core.initialize();
    }
    FakeApplicationChannel channel;
    TaveshApplicationJSON application;
    TaveshCore& core;
    uint64_t first = 0;
};

class TaveshCoreStartup : public ::testing::Test {
protected:
    void SetUp() override {
        devices_ = std::make_unique<CoreFileDevices>(folders_.folder("resources"));
        ASSERT_TRUE(devices_->ok()) << devices_->error();
    }
    void TearDown() override { devices_.reset(); }
    void writeConfig() {
        mkdir((folders_.folder("config") + "Tavesh").c_str(), 0700);
        CoreFileDevices::writeUserConfig(folders_.folder("config") + "Tavesh/",
                                         CoreFileDevices::kMicrophone,
                                         CoreFileDevices::kLoudspeaker, CoreFileDevices::kCamera);
    }

    AppTestFolders folders_;
    std::unique_ptr<CoreFileDevices> devices_;
};

// First run on a clean account: the folders and files appear private to the
// user, the configuration file empty; without user settings the lines and
// the sender wait while the media manager and the device handler come.
TEST_F(TaveshCoreStartup, FirstRunOnACleanAccount) {
    StartedCore started(folders_);
    TaveshCore& core = started.core;
    const uint64_t first = core.initialize();
    EXPECT_EQ(first, CoreResult::ERR_MISSING_MANDATORY_CFG | CoreResult::ERR_REQUEST_USERSETTINGS);
    const std::string product = "Tavesh";
    for (const std::string& folder :
         {folders_.folder("data") + product, folders_.folder("config") + product,
          folders_.folder("data") + product + "/history_gui",
          folders_.folder("state") + product + "/log", folders_.folder("data") + product + "/rec",
          folders_.folder("runtime") + product + "/updates", folders_.folder("cache") + product,
          folders_.folder("runtime") + product + "/temp"}) {
        EXPECT_EQ(modeOf(folder), 0700) << folder;
    }
    for (const std::string& file : {folders_.folder("config") + product + "/Tavesh.ini",
                                    folders_.folder("config") + product + "/contacts.db",
                                    folders_.folder("state") + product + "/log/log.db",
                                    folders_.folder("config") + product + "/starting.tmp"}) {
        EXPECT_EQ(modeOf(file), 0600) << file;
    }
    EXPECT_TRUE(core.getMediaManager());
    EXPECT_TRUE(core.hasDeviceHandler());
    EXPECT_EQ(DeviceHandlerOSX::getInstance() != nullptr, true);
    EXPECT_EQ(core.getLinesManager(), nullptr);
    EXPECT_FALSE(core.hasStatisticsSender());
    // The configuration file is there now: only the camera key is missing.
    core.getCfg()->setUserSettings(UserSettingsParams());
    const uint64_t second = core.initialize();
    EXPECT_EQ(second & CoreResult::ERR_REQUEST_USERSETTINGS, 0u);
    EXPECT_NE(second & CoreResult::ERR_MISSING_MANDATORY_CFG, 0u);  // no camera key, no SIP
    EXPECT_NE(core.getLinesManager(), nullptr);
    EXPECT_EQ(core.getLinesManager()->getNumLines(), 2);
}

// Standalone, file devices, user settings given: the start-up completes,
// the media manager's steps open the configured file devices, and the
// shut-down lets everything go.
TEST_F(TaveshCoreStartup, CompletesOnFileDevicesAndShutsDown) {
    writeConfig();
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    StartedCore started(folders_);
    TaveshCore& core = started.core;
    EXPECT_EQ(started.start(), 0u) << CoreResult::describe(core.getLastResult()).c_str();
    EXPECT_EQ(started.first, CoreResult::ERR_REQUEST_USERSETTINGS);
    EXPECT_EQ(core.getCompletionMask(), 0x3FB7u);
    EXPECT_TRUE(core.isLocalAddressValid());
    std::shared_ptr<TaveshCfg> config = core.getCfg();
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(config->getMicDevice().c_str(), CoreFileDevices::kMicrophone);
    EXPECT_STREQ(config->getSpeakerDevice().c_str(), CoreFileDevices::kLoudspeaker);
    // The camera in use is named by its unique id and its name.
    EXPECT_TRUE(std::string(config->getCameraDevice().c_str()).find(CoreFileDevices::kCamera) !=
                std::string::npos)
        << config->getCameraDevice().c_str();
    EXPECT_FALSE(started.application.getCore() == nullptr);
    // The flag file went with the completion step; a further call is silent.
    EXPECT_EQ(modeOf(folders_.folder("config") + "Tavesh/starting.tmp"), -1);
    const size_t lines = log.lines().size();
    EXPECT_EQ(core.initialize(), 0u);
    EXPECT_EQ(log.lines().size(), lines);

    UniRef<MediaManager> manager = core.getMediaManager();
    config.reset();  // a share kept would hold the shut-down up (and be waited for)
    core.uninitialize();
    EXPECT_TRUE(core.isUninitialized());
    EXPECT_EQ(core.getCfg(), nullptr);
    EXPECT_FALSE(core.getMediaManager());
    EXPECT_FALSE(core.getAddressBook());
    EXPECT_FALSE(core.hasDeviceHandler());
    EXPECT_EQ(DeviceHandlerOSX::getInstance(), nullptr);
    EXPECT_EQ(manager->getRefCount(), 1);
    EXPECT_TRUE(log.has("Uninitializing TaveshCore"));
    EXPECT_EQ(core.initialize(), 0u);  // after the shut-down nothing starts again
}

// The start-up's first call runs the core's platform checks, once, in their
// order and with their lines; this machine passes all of them, so the
// result holds no platform bit. The second call repeats none of them.
TEST_F(TaveshCoreStartup, ThePlatformChecksRunOnceWithTheirLines) {
    writeConfig();
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    StartedCore started(folders_);
    EXPECT_EQ(started.start(), 0u);
    EXPECT_EQ(started.first & (CoreResult::ERR_UNSUPPORTED_OS | CoreResult::ERR_UNSUPPORTED_CPU |
                               CoreResult::ERR_INITIALIZING_IPP),
              0u);
    const std::vector<std::string> wanted = {
        "Device \"",
        "Checking host Operating System",
        "Host Operating System is supported",
        "System reports ",
        "CPU Vendor: ",
        "CPU Brand:  ",
        "CPU is supported",
        "Checking sys timers precision.",
        "Unkown sys timers precision. Assuming at least 1 ms.",
        "IPP: Initializing lib:",
        "IPP: Initialization success [0=",
    };
    const std::vector<std::string> lines = log.lines();
    size_t at = 0;
    for (const std::string& text : wanted) {
        while (at < lines.size() && lines[at].rfind(text, 0) != 0) ++at;
        EXPECT_LT(at, lines.size()) << "missing, or out of order: " << text;
        EXPECT_EQ(log.count(text), 1) << text;
    }
}

// A standalone configuration that cannot be read lets the start-up go on,
// without telling the application the settings are available.
TEST_F(TaveshCoreStartup, AnUnreadableConfigurationStillCompletesTheStep) {
    // A folder in the file's place cannot be read, whoever runs the test.
    mkdir((folders_.folder("config") + "Tavesh").c_str(), 0700);
    mkdir((folders_.folder("config") + "Tavesh/Tavesh.ini").c_str(), 0700);
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    StartedCore started(folders_);
    started.start();
    EXPECT_TRUE(log.has("Failed to read user config from file."));
    EXPECT_TRUE(started.core.getCompletionMask() & CoreStartup::DONE_CONFIGURATION);
    // Step 5 of the configuration (local address, the application told the
    // settings are available) did not run.
    EXPECT_FALSE(started.core.isLocalAddressValid());
}

// A start after a run that died: "starting.tmp" was left behind.
TEST_F(TaveshCoreStartup, ALeftOverFlagFileIsReportedOnce) {
    writeConfig();
    std::ofstream(folders_.folder("config") + "Tavesh/starting.tmp") << "";
    StartedCore started(folders_);
    EXPECT_EQ(started.start(), 0u);
    EXPECT_EQ(started.first,
              CoreResult::ERR_LAST_STARTUP_FAILED | CoreResult::ERR_REQUEST_USERSETTINGS);
    EXPECT_TRUE(started.core.hasLastStartupFailed());
}

// Accessors and core events from eight threads while the shut-down runs:
// nothing is handed out once it has begun, and nothing is used after it is
// gone (the sanitizers watch).
TEST_F(TaveshCoreStartup, AccessorsAndCoreEventsFromEightThreadsDuringTheShutDown) {
    writeConfig();
    StartedCore started(folders_);
    TaveshCore& core = started.core;
    ASSERT_EQ(started.start(), 0u);
    std::atomic<bool> stop{false};
    std::atomic<int> afterShutDown{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            while (!stop.load()) {
                const bool shuttingDown = core.isShuttingDown();
                bool handedOut = false;
                switch (i % 4) {
                    case 0:
                        handedOut = core.getCfg() != nullptr;
                        break;
                    case 1:
                        handedOut = static_cast<bool>(core.getMediaManager());
                        break;
                    case 2:
                        handedOut = core.getLinesManager() != nullptr;
                        break;
                    default:
                        handedOut = static_cast<bool>(core.getAddressBook());
                        break;
                }
                if (shuttingDown && handedOut) afterShutDown.fetch_add(1);
                core.postCoreEvent(MediaCoreHost::CORE_EVENT_NOTIFICATION_STOPPED, UniStr());
                core.getMediaCoreHost().getCfgParams();
                core.getCallCore().getCfgParams();
                core.getEndpointCore().getNumLines();
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    core.uninitialize();
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(afterShutDown.load(), 0);
    EXPECT_FALSE(core.postCoreEvent(1, UniStr()));
}

// Fifty fresh cores started and stopped in a row: every part goes, and the
// process is left as it was (threads, live handlers, the device handler).
TEST_F(TaveshCoreStartup, FiftyCoresInARowLeaveNothingBehind) {
    writeConfig();
    int baseline = -1;
    for (int round = 0; round < 50; ++round) {
        UniRef<AddressBook> contacts;
        UniRef<MediaManager> manager;
        {
            StartedCore started(folders_);
            ASSERT_EQ(started.start(), 0u) << round;
            contacts = started.core.getAddressBook();
            manager = started.core.getMediaManager();
        }
        ASSERT_EQ(contacts->getRefCount(), 1) << round;
        ASSERT_EQ(manager->getRefCount(), 1) << round;
        contacts.reset();
        manager.reset();
        ASSERT_EQ(DeviceHandlerOSX::getInstance(), nullptr) << round;
        ASSERT_EQ(CallHandler::liveCount(), 0) << round;
        ASSERT_EQ(EndpointHandler::liveCount(), 0) << round;
        // The first round starts the process-wide threads (chat, timers).
        if (round == 0) baseline = threadCount();
        // A thread's own end may follow its join by a moment.
        test_wait::waitFor([&] { return threadCount() <= baseline; }, 2000);
        ASSERT_LE(threadCount(), baseline) << round << ": " << threadNames();
    }
}

}  // namespace
