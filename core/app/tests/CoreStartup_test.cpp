/*
 * Drives a resumable start-up with scripted steps and checks which steps run, in which order, and
 * which result bits each call returns. The fake steps record their names and answer from public
 * fields, so a test sets the fields, calls run, changes them and calls run again on the same
 * start-up object. State is shared between those calls: finished steps are not repeated, while
 * failed or repeatable ones are. The update check runs on a worker thread, so its place in the
 * record is not fixed and the record is locked. The last test covers the printed forms of the
 * result mask.
 */
#include "app/core/CoreStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/CoreResultLog.h"
#include "app/core/CoreStartupSteps.h"
#include "base/logging/UniLogger.h"
#include "services/host/CoreResult.h"
#include "testsupport/LogCapture.h"

namespace {

// Records every step called and answers as scripted. The update check comes
// on the start-up's worker: the record is locked.
class FakeSteps : public CoreStartupSteps {
public:
    // With these defaults every step succeeds, result masks being 0 and checks true, so a test
    // only sets the field it is about.
    uint64_t pathsResult = 0;
    // Stands for the flag file on disk: the create and remove steps change it, and a test can set
    // it beforehand to play a start-up that did not finish.
    bool flagFile = false;
    bool flagRemovable = true;
    bool flagCreatable = true;
    uint64_t provisioning = 0;
    uint64_t update = 0;
    bool cameraKey = true;
    uint64_t stacks = 0;
    bool osSupported = true;
    bool cpuSupported = true;
    bool ipp = true;
    uint64_t media = 0;
    std::vector<std::string> calls;

    // Reads the record without the lock, so it is meant for the time after run has returned, when
    // the update worker has answered. Each comparison adds 0 or 1.
    int count(const std::string& name) const {
        int n = 0;
        for (const std::string& call : calls) n += call == name;
        return n;
    }

    uint64_t createPathsAndFiles() override { return note("paths", pathsResult); }
    // This getter and the existence check below are not recorded, which is why the expected list
    // has no entries for them.
    UniStr getStartupFlagFilePath() override { return UniStr("/cfg/starting.tmp"); }
    bool startupFlagFileExists() override { return flagFile; }
    bool removeStartupFlagFile() override {
        record("removeFlag");
        if (flagRemovable) flagFile = false;
        // Reports whether the file is gone, not whether it was deleted: without a file the answer
        // is true even if flagRemovable is false.
        return !flagFile;
    }
    bool createStartupFlagFile() override {
        record("createFlag");
        if (flagCreatable) flagFile = true;
        return flagCreatable;
    }
    UniStr getHardwareModel() override {
        record("model");
        return UniStr("Probe Machine");
    }
    bool checkOperatingSystem() override { return note("os", osSupported); }
    bool checkCpu() override { return note("cpu", cpuSupported); }
    void noteTimerPrecision() override { record("timer"); }
    bool initIPP() override { return note("ipp", ipp); }
    // The log-in request is ignored; the tests pass a null pointer for it.
    uint64_t performProvisioning(LogInRequest*) override {
        return note("provisioning", provisioning);
    }
    void clearLoginItem() override { record("clearLoginItem"); }
    uint64_t checkForUpdate() override { return note("update", update); }
    bool hasCameraDeviceKey() override { return note("cameraKey", cameraKey); }
    uint64_t checkStackConfiguration() override { return note("stacks", stacks); }
    void createVAMHandlerWhenEnabled() override { record("vam"); }
    void refreshAutostart() override { record("autostart"); }
    void createLines() override { record("lines"); }
    void createMediaManagerAndDeviceHandler() override { record("mediaAndDevices"); }
    uint64_t initMediaForLines() override { return note("media", media); }
    void createStatisticsSender() override { record("statistics"); }

protected:
    // Open to subclasses, so that an overridden step can still add itself to the record.
    void record(const char* name) {
        std::lock_guard<std::mutex> guard(callsMutex_);
        calls.push_back(name);
    }

private:
    // Records the call and hands back the scripted answer. As a template it serves both the
    // boolean checks and the 64-bit result masks without a conversion between them.
    template <typename T>
    T note(const char* name, T value) {
        record(name);
        return value;
    }

    std::mutex callsMutex_;
};

// The 20 calls of a clean first run. The model is asked for twice, and the flag file is created
// near the start and removed at the very end, so it survives a start-up that stops in between. The
// place of "update" is only nominal; the test takes it out before comparing.
const std::vector<std::string> kCleanFirstCall = {
    "paths",           "createFlag", "model",      "model",     "provisioning",
    "clearLoginItem",  "os",         "cpu",        "timer",     "update",
    "cameraKey",       "stacks",     "vam",        "ipp",       "lines",
    "mediaAndDevices", "media",      "statistics", "autostart", "removeFlag"};

TEST(CoreStartup, AFirstCleanCallRunsEveryStepInOrder) {
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    CoreStartup startup(UniLogger::getLogger("TaveshCore"));
    FakeSteps steps;
    EXPECT_EQ(startup.getLastResult(), CoreResult::CORE_NOT_INITIALIZED);
    EXPECT_EQ(startup.run(steps, nullptr), 0u);
    // The update check runs on a worker from its place on: the other steps
    // keep their order, and the check comes after the platform checks.
    std::vector<std::string> others = steps.calls;
    // Taken out of both lists, since the worker may record it at any point among the later steps.
    std::erase(others, "update");
    std::vector<std::string> expected = kCleanFirstCall;
    std::erase(expected, "update");
    EXPECT_EQ(others, expected);
    // Has to hold before the position check: for a missing entry find would return the end, which
    // also compares greater than the place of "timer".
    ASSERT_EQ(steps.count("update"), 1);
    EXPECT_GT(std::find(steps.calls.begin(), steps.calls.end(), "update"),
              std::find(steps.calls.begin(), steps.calls.end(), "timer"));
    // Bits 0 to 13 without 3 and 6. A complete clean start leaves those two clear, so completeness
    // must not be tested as an unbroken run of ones.
    EXPECT_EQ(startup.getCompletionMask(), 0x3FB7u);
    EXPECT_TRUE(log.has("Initializing TaveshCore"));
    EXPECT_TRUE(log.has("Last startup was successful."));
    EXPECT_TRUE(log.has("Device \"Probe Machine\" is supported."));
    EXPECT_FALSE(steps.flagFile);
}

// An update check that answers only after the media step has run (a slow
// update service): the later steps do not wait for it, and the call does.
class SlowUpdateSteps : public FakeSteps {
public:
    bool sawMediaFirst = false;

    uint64_t checkForUpdate() override {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waiting releases the mutex, so the media step can set its flag. If the later steps did
        // wait for this check, the wait would end after ten seconds with false, and the test would
        // fail instead of hanging. If the media step has already run, the predicate holds at once.
        sawMediaFirst = woken_.wait_for(lock, std::chrono::seconds(10), [this] { return media_; });
        record("update");
        return CoreResult::ERR_UPDATE_FORCED;
    }
    uint64_t initMediaForLines() override {
        {
            // The inner scope frees the mutex before the notification, so the woken worker can
            // take it straight away.
            std::lock_guard<std::mutex> guard(mutex_);
            media_ = true;
        }
        woken_.notify_all();
        // The base class still records the call and returns the scripted result.
        return FakeSteps::initMediaForLines();
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool media_ = false;
};

TEST(CoreStartup, TheUpdateCheckRunsBesideTheLaterStepsAndItsBitsComeWithTheCall) {
    CoreStartup startup(UniLogger::getLogger("TaveshCore"));
    SlowUpdateSteps steps;
    // The bit comes from the worker, so run must have collected its answer before returning.
    EXPECT_EQ(startup.run(steps, nullptr), CoreResult::ERR_UPDATE_FORCED);
    EXPECT_TRUE(steps.sawMediaFirst);
    EXPECT_EQ(startup.getLastResult(), CoreResult::ERR_UPDATE_FORCED);
    // The forced update keeps the start-up open: the next call checks again.
    EXPECT_EQ(startup.run(steps, nullptr), CoreResult::ERR_UPDATE_FORCED);
    EXPECT_EQ(steps.count("update"), 2);
    // The media step is not repeated in the second call. Its flag is still set from the first, so
    // the second update check does not have to wait.
    EXPECT_EQ(steps.count("media"), 1);
}

// Edge cases of the resumable start-up, each a scripted first call and a
// second one.
TEST(CoreStartup, EdgeCases) {
    // One row scripts the answers, gives the result expected from the first call, changes the
    // answers and gives the result expected from the second. The scripts are plain function
    // pointers, so their lambdas cannot capture anything.
    struct Case {
        const char* name;
        void (*script)(FakeSteps&);
        uint64_t first;
        void (*between)(FakeSteps&);
        uint64_t second;
    };
    const Case cases[] = {
        // No user settings: the folders, flag, media manager and device
        // handler come, the lines and the sender do not; the next call
        // carries on with the configuration.
        {"no user settings",
         [](FakeSteps& s) { s.provisioning = CoreResult::ERR_REQUEST_USERSETTINGS; },
         CoreResult::ERR_REQUEST_USERSETTINGS, [](FakeSteps& s) { s.provisioning = 0; }, 0},
        {"unsupported platform bits stay in the first call",
         [](FakeSteps& s) {
             s.provisioning = CoreResult::ERR_REQUEST_USERSETTINGS;
             // These two stay false for the second call, yet 0 is expected from it: the platform
             // checks are not run again, and their bits are not carried over.
             s.osSupported = false;
             s.cpuSupported = false;
         },
         CoreResult::ERR_REQUEST_USERSETTINGS | CoreResult::ERR_UNSUPPORTED_OS |
             CoreResult::ERR_UNSUPPORTED_CPU,
         [](FakeSteps& s) { s.provisioning = 0; }, 0},
        // A left-over flag file is reported once.
        {"left-over start-up flag", [](FakeSteps& s) { s.flagFile = true; },
         CoreResult::ERR_LAST_STARTUP_FAILED, [](FakeSteps&) {}, 0},
        // A missing configuration file: from the folders step in the first
        // call only; later from the configuration check alone.
        {"missing configuration file",
         [](FakeSteps& s) { s.pathsResult = CoreResult::ERR_MISSING_MANDATORY_CFG; },
         CoreResult::ERR_MISSING_MANDATORY_CFG, [](FakeSteps&) {}, 0},
        {"camera key missing on every call", [](FakeSteps& s) { s.cameraKey = false; },
         CoreResult::ERR_MISSING_MANDATORY_CFG, [](FakeSteps&) {},
         CoreResult::ERR_MISSING_MANDATORY_CFG},
        {"update offered on every call",
         [](FakeSteps& s) { s.update = CoreResult::ERR_UPDATE_CONDITIONAL; },
         CoreResult::ERR_UPDATE_CONDITIONAL, [](FakeSteps& s) { s.update = 0; }, 0},
        {"provisioning failure repeats",
         [](FakeSteps& s) { s.provisioning = CoreResult::ERR_PROV_AUTH_REQUIRED; },
         CoreResult::ERR_PROV_AUTH_REQUIRED, [](FakeSteps&) {}, CoreResult::ERR_PROV_AUTH_REQUIRED},
        // A failed device is reported once: the media step completes.
        {"media failure", [](FakeSteps& s) { s.media = CoreResult::ERR_MM_VIDEO_DEVICE; },
         CoreResult::ERR_MM_VIDEO_DEVICE, [](FakeSteps&) {}, 0},
        {"primitive library failure", [](FakeSteps& s) { s.ipp = false; },
         CoreResult::ERR_INITIALIZING_IPP, [](FakeSteps&) {}, 0},
        // A flag file that cannot be made disables the check, silently in
        // the result.
        {"flag file not creatable", [](FakeSteps& s) { s.flagCreatable = false; }, 0,
         [](FakeSteps&) {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both objects keep state from call to call, so every row needs fresh ones.
        CoreStartup startup(UniLogger::getLogger("TaveshCore"));
        FakeSteps steps;
        c.script(steps);
        EXPECT_EQ(startup.run(steps, nullptr), c.first);
        // The stored result has to match the returned one, failures included.
        EXPECT_EQ(startup.getLastResult(), c.first);
        c.between(steps);
        const uint64_t second = startup.run(steps, nullptr);
        EXPECT_EQ(second, c.second);
        // The steps that run once ran once over both calls.
        for (const char* once : {"paths", "createFlag", "os", "ipp"}) {
            EXPECT_EQ(steps.count(once), 1) << once;
        }
        for (const char* atMostOnce : {"lines", "media", "statistics", "autostart"}) {
            // An upper bound and not an exact count, which leaves room for a row that does not get
            // as far as these steps.
            EXPECT_LE(steps.count(atMostOnce), 1) << atMostOnce;
        }
        // A call after one that returned 0 runs nothing.
        EXPECT_EQ(steps.count("mediaAndDevices"), c.first == 0 ? 1 : 2);
    }
}

TEST(CoreStartup, WithoutUserSettingsNoLinesNoSenderButMediaAndDevices) {
    CoreStartup startup(UniLogger::getLogger("TaveshCore"));
    FakeSteps steps;
    steps.provisioning = CoreResult::ERR_REQUEST_USERSETTINGS;
    startup.run(steps, nullptr);
    EXPECT_EQ(steps.count("paths"), 1);
    EXPECT_EQ(steps.count("createFlag"), 1);
    EXPECT_EQ(steps.count("mediaAndDevices"), 1);
    EXPECT_EQ(steps.count("lines"), 0);
    EXPECT_EQ(steps.count("statistics"), 0);
    // The update check lies behind the configuration step, so it is not reached without user
    // settings.
    EXPECT_EQ(steps.count("update"), 0);
    // The configuration stays open, which makes the next call ask for provisioning again.
    EXPECT_FALSE(startup.isDone(CoreStartup::DONE_CONFIGURATION));
    EXPECT_TRUE(steps.flagFile);  // until the completion step
    steps.provisioning = 0;
    startup.run(steps, nullptr);
    // Provisioning was asked for once per call, and this time its success lets the lines be
    // created and the flag file be removed.
    EXPECT_EQ(steps.count("provisioning"), 2);
    EXPECT_EQ(steps.count("lines"), 1);
    EXPECT_FALSE(steps.flagFile);
}

TEST(CoreStartup, ACallAfterACompleteOneReturnsZeroAndLogsNothing) {
    CoreStartup startup(UniLogger::getLogger("TaveshCore"));
    FakeSteps steps;
    ASSERT_EQ(startup.run(steps, nullptr), 0u);
    // Captured only from here on, so the lines of the complete first call do not count.
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    const size_t called = steps.calls.size();
    EXPECT_EQ(startup.run(steps, nullptr), 0u);
    EXPECT_EQ(steps.calls.size(), called);
    EXPECT_TRUE(log.lines().empty());
}

TEST(CoreStartup, ALeftOverFlagIsReportedOnceAndItsWarningRepeatsWithTheConfigurationStep) {
    CoreStartup startup(UniLogger::getLogger("TaveshCore"));
    FakeSteps steps;
    steps.flagFile = true;
    steps.provisioning = CoreResult::ERR_REQUEST_USERSETTINGS;
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    // Bits from different steps are combined: the left-over flag does not stop the start-up from
    // going on to provisioning.
    EXPECT_EQ(startup.run(steps, nullptr),
              CoreResult::ERR_LAST_STARTUP_FAILED | CoreResult::ERR_REQUEST_USERSETTINGS);
    EXPECT_TRUE(log.has("Found startup flag file \"/cfg/starting.tmp\"."));
    EXPECT_EQ(log.count("Last startup failed."), 2);  // the flag step and the configuration step
    EXPECT_EQ(startup.run(steps, nullptr), CoreResult::ERR_REQUEST_USERSETTINGS);
    // One more than before, from the configuration step alone; the flag step is done and does not
    // log again.
    EXPECT_EQ(log.count("Last startup failed."), 3);
    // The result bit was given only in the first call, but the knowledge of the failed start stays
    // with the object.
    EXPECT_TRUE(startup.hasLastStartupFailed());
}

TEST(CoreStartup, AFlagFileThatCannotBeRemovedDisablesTheCheck) {
    CoreStartup startup(UniLogger::getLogger("TaveshCore"));
    FakeSteps steps;
    steps.flagFile = true;
    steps.flagRemovable = false;
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    // Masked to the one bit under test, so other result bits do not matter. The file was there,
    // but since it cannot be removed it would be found at every start, and its presence proves
    // nothing.
    EXPECT_EQ(startup.run(steps, nullptr) & CoreResult::ERR_LAST_STARTUP_FAILED, 0u);
    EXPECT_TRUE(log.has("Startup check is disabled."));
    EXPECT_FALSE(startup.hasLastStartupFailed());
}

TEST(CoreResultLog, PrintedForms) {
    const struct {
        uint64_t mask;
        std::vector<std::string> lines;
    } cases[] = {
        {0, {"Core result mask 0000000000000000"}},
        {0x40002000,
         {"Core result mask 0000000040002000", "Core result mask detail:",
          "  - CORE_RESULT_ERR_MISSING_MANDATORY_CFG", "  - CORE_RESULT_ERR_LAST_STARTUP_FAILED"}},
        {0x100000, {"Core result mask 0000000000100000", "Core result mask detail:", "  - ?"}},
        {0x2000000000,
         {"Core result mask 0000002000000000",
          "Core result mask detail:", "  - CORE_RESULT_ERR_REQUEST_USERSETTINGS"}},
    };
    for (const auto& c : cases) {
        // A new capture for each mask, so the comparison covers exactly the lines of one call.
        LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
        logCoreResultMask(UniLogger::getLogger("TaveshCore"), c.mask);
        EXPECT_EQ(log.lines(), c.lines);
    }
    EXPECT_STREQ(CoreResult::describe(0x40002000).c_str(),
                 "CORE_RESULT_ERR_MISSING_MANDATORY_CFG|CORE_RESULT_ERR_LAST_STARTUP_FAILED");
    // An unnamed bit keeps its value in the joined text, while the log form prints just a question
    // mark.
    EXPECT_STREQ(CoreResult::describe(0x100000).c_str(), "?0x100000");
}

}  // namespace
