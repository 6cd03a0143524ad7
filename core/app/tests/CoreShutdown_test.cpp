/*
 * Checks the order in which a shut-down calls its steps and writes its log lines, and that a
 * repeated run does almost nothing. A recording implementation of the step interface turns each
 * call into a numbered text and puts the log lines captured since the previous call in front of
 * it. Calls and log output thus form one list that is compared as a whole. The log capture has to
 * exist before the recorder, which keeps a reference to it.
 */
#include "app/core/CoreShutdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/CoreShutdownSteps.h"
#include "base/logging/UniLogger.h"
#include "testsupport/LogCapture.h"

namespace {

// Records the steps, and the log lines of the shut-down between them.
class RecordingSteps : public CoreShutdownSteps {
public:
    explicit RecordingSteps(LogCapture& log) : log_(log) {}
    std::vector<std::string> order;

    // The numbers are positions in the full sequence. 2, 4, 25 and 26 have no step method here;
    // the two log lines show up in the gaps after 3 and after 24.
    void logOutChat() override { note("1 chat log-out"); }
    void stopSSOFlow() override { note("3 single sign-on"); }
    void releaseCallStatsListeners() override { note("5 statistics listeners"); }
    void removeDeviceChangeListener() override { note("6 device listener"); }
    void closeCoreEvents() override { note("7 core events"); }
    void uninitEndpoints() override { note("8 endpoints uninitialised"); }
    void releaseRecordedCallWorkers() override { note("9 recorded-call workers"); }
    void destroyVAMHandler() override { note("10 voice-mail poller"); }
    void releaseEndpoints() override { note("11 endpoint handlers"); }
    void releaseStores() override { note("12 data stores"); }
    void destroyConferenceManager() override { note("13 conference manager"); }
    void releaseCallSummaryAndStatisticsSender() override { note("14 summary and sender"); }
    void releaseApplicationList() override { note("15 applications list"); }
    void releaseCallMedia() override { note("16 call media"); }
    void destroyLines() override { note("17 lines"); }
    void destroyMediaManager() override { note("18 media manager"); }
    void restoreScreensaver() override { note("19 screensaver"); }
    void reapplyAutostart() override { note("20 autostart"); }
    void destroyDeviceHandler() override { note("21 device handler"); }
    void destroyConfiguration() override { note("22 configuration"); }
    void removeStartupFlagFile() override { note("23 flag file"); }
    void releaseCoreEventDescriptor() override { note("24 event descriptor"); }
    void destroyCleaner() override { note("27 cleaner"); }

private:
    void note(const char* step) {
        // The log lines written since the last step come first.
        const std::vector<std::string> lines = log_.lines();
        // Catches up with the log before adding the step. When step 5 arrives, for example, the
        // "Uninitializing" line is still unread and lands between 3 and 5. Lines written after the
        // last step would not reach the list.
        for (; logged_ < lines.size(); ++logged_) order.push_back("log: " + lines[logged_]);
        order.push_back(step);
    }
    LogCapture& log_;
    // Index of the first captured line not yet copied; it only grows, so no line is recorded
    // twice.
    size_t logged_ = 0;
};

TEST(CoreShutdown, TheTwentySevenStepsInOrder) {
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    CoreShutdown shutdown(UniLogger::getLogger("TaveshCore"));
    RecordingSteps steps(log);
    EXPECT_FALSE(shutdown.isShuttingDown());
    shutdown.run(steps, "4242");
    // Holds 25 entries: 23 step calls and 2 log lines.
    const std::vector<std::string> expected = {
        "1 chat log-out",
        "3 single sign-on",
        "log: Uninitializing TaveshCore",
        "5 statistics listeners",
        "6 device listener",
        "7 core events",
        "8 endpoints uninitialised",
        "9 recorded-call workers",
        "10 voice-mail poller",
        "11 endpoint handlers",
        "12 data stores",
        "13 conference manager",
        "14 summary and sender",
        "15 applications list",
        "16 call media",
        "17 lines",
        "18 media manager",
        "19 screensaver",
        "20 autostart",
        "21 device handler",
        "22 configuration",
        "23 flag file",
        "24 event descriptor",
        "log: TaveshCore uninitialized. Current process was: \"4242\"",
        "27 cleaner",
    };
    EXPECT_EQ(steps.order, expected);
    EXPECT_TRUE(shutdown.isShuttingDown());
    EXPECT_TRUE(shutdown.isUninitialized());
}

TEST(CoreShutdown, ASecondCallOnlyLogsTheChatOut) {
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    CoreShutdown shutdown(UniLogger::getLogger("TaveshCore"));
    RecordingSteps steps(log);
    shutdown.run(steps, "1");
    // Empties only the list. The recorder's position in the log stays, so lines of the first run
    // do not come back in the second.
    steps.order.clear();
    // The number of lines is compared directly, because a line logged after the chat log-out would
    // have no later step to carry it into the list.
    const size_t lines = log.lines().size();
    shutdown.run(steps, "1");
    EXPECT_EQ(steps.order, std::vector<std::string>{"1 chat log-out"});
    EXPECT_EQ(log.lines().size(), lines);
}

}  // namespace
