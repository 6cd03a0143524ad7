// Sleep and wake through logind on a private system bus: a fake logind
// (core/testsupport/fake_logind.py) hands out the sleep inhibitor and emits
// PrepareForSleep when the test asks.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/facade/TaveshApplicationJSON.h"
#include "base/logging/UniLogger.h"
#include "support/AppTestFolders.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/FakeLogind.h"
#include "testsupport/LogCapture.h"

namespace {

// What the facade was told, and how many inhibitors logind saw open while it
// was being told (at once and after a pause that a premature release would
// show in).
class RecordingApplication : public TaveshApplicationJSON {
public:
    struct Report {
        int event;
        int heldAtOnce;
        int heldAfterPause;
    };

    // The reference is kept for the counts in onOSEvent, so the fake logind must outlive the
    // application. The test declares it first, which destroys it last.
    explicit RecordingApplication(FakeLogind& logind)
        : TaveshApplicationJSON("Tavesh", nullptr), logind_(logind) {}

    void onOSEvent(int event) override {
        Report report{event, logind_.heldCount(), -1};
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The count is taken again before the report is stored, so a waiting test that sees the
        // report finds both numbers filled in. The mutex is taken after the pause and does not
        // hold up reports() meanwhile.
        report.heldAfterPause = logind_.heldCount();
        std::lock_guard<std::mutex> guard(mutex_);
        reports_.push_back(report);
    }

    std::vector<Report> reports() const {
        // Returns a copy made under the lock, since the callback may add a report while the test
        // is polling.
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }

private:
    FakeLogind& logind_;
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

class SleepWake : public testing::Test {
protected:
    void SetUp() override {
        if (!PrivateDbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is missing";
        const std::string missing = FakeLogind::missing();
        // Applies to the whole fixture, so the test that starts no fake logind is skipped as well
        // when its requirements are missing.
        if (!missing.empty()) GTEST_SKIP() << missing;
        ASSERT_TRUE(bus_.start());
    }

    AppTestFolders folders_;  // before the bus: the bus's address wins
    DbusSystemBus bus_;
};

TEST_F(SleepWake, SuspendAndResumeReachTheFacadeBeforeTheInhibitorCloses) {
    FakeLogind logind;
    ASSERT_TRUE(logind.start());
    LogCapture log(TaveshApplication::kLoggerName, UniLogger::LEVEL_INFO);
    RecordingApplication app(logind);
    ASSERT_TRUE(app.start(0, nullptr));
    EXPECT_EQ(log.count("OS sleep/wake callback registered."), 1);
    EXPECT_EQ(logind.heldCount(), 1);
    // A "delay" inhibitor holds the sleep back until its holder closes it or logind's time limit
    // runs out; it does not forbid the sleep.
    EXPECT_NE(logind.log().find("inhibit 1 sleep delay Tavesh\n"), std::string::npos);

    // Only logind's own signal counts.
    ASSERT_EQ(desktop_services::runTool(
                  {"dbus-send", "--system", "--type=signal", "/org/freedesktop/login1",
                   "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:true"},
                  folders_.folder("cache") + "forged.log"),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The dbus-send signal has the path, interface and member of the real one and differs in its
    // sender. A report here would mean that the sender is not looked at.
    EXPECT_TRUE(app.reports().empty());
    EXPECT_EQ(logind.heldCount(), 1);

    ASSERT_TRUE(logind.emitPrepareForSleep(true));
    // Both conditions are needed: the report is stored inside the callback, and the inhibitor is
    // released after it. Waiting for the report alone could read the count too early.
    EXPECT_TRUE(desktop_services::waitUntil(
        [&] { return app.reports().size() == 1 && logind.heldCount() == 0; }, 10000))
        << logind.log();
    ASSERT_TRUE(logind.emitPrepareForSleep(false));
    EXPECT_TRUE(desktop_services::waitUntil(
        [&] { return app.reports().size() == 2 && logind.heldCount() == 1; }, 10000))
        << logind.log();

    const std::vector<RecordingApplication::Report> reports = app.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].event, 0);
    EXPECT_EQ(reports[0].heldAtOnce, 1) << "the system waits for the facade";
    // Still 1 after the 300 ms pause, so the release waits for the callback to return and is not
    // merely slow to arrive.
    EXPECT_EQ(reports[0].heldAfterPause, 1);
    EXPECT_EQ(reports[1].event, 1);
    EXPECT_EQ(reports[1].heldAtOnce, 1) << "the next sleep is held back before the wake report";
    EXPECT_EQ(log.count("Received OS event OS_EVT_SUSPEND (0)."), 1);
    EXPECT_EQ(log.count("Received OS event OS_EVT_RESUME (1)."), 1);
    const std::string events = logind.log();
    const size_t released = events.find("released 1\n");
    // A missing text gives npos, the largest size_t, which would satisfy the "emit True"
    // comparison below by itself. The test therefore stops here if there was no release.
    ASSERT_NE(released, std::string::npos) << events;
    EXPECT_LT(events.find("emit True\n"), released);
    EXPECT_LT(released, events.find("inhibit 2 sleep delay Tavesh\n"));

    app.stop();
    EXPECT_EQ(log.count("OS sleep/wake callback unregistered."), 1);
    // The count is polled because logind notices the closed inhibitor in its own process, some
    // time after stop has returned.
    EXPECT_TRUE(desktop_services::waitUntil([&] { return logind.heldCount() == 0; }, 5000));
}

TEST_F(SleepWake, ABusWithoutLogindLeavesTheStartGoingOn) {
    LogCapture log(TaveshApplication::kLoggerName, UniLogger::LEVEL_INFO);
    // The bus from SetUp is running, but no fake logind is started on it. The connection succeeds
    // and the service is what is absent.
    TaveshApplicationJSON app("Tavesh", nullptr);
    ASSERT_TRUE(app.start(0, nullptr));
    EXPECT_EQ(log.count("Cannot register OS sleep/wake callback: IORegisterForSystemPower failed.",
                        UniLogger::LEVEL_ERROR),
              1);
    EXPECT_EQ(log.count("Sleep and wake are not followed: logind is not on the system bus"), 1)
        << log.lines().back();
    // The marker's descriptor is the evidence that a failed sleep registration does not cut the
    // start short.
    EXPECT_GE(app.getFifoDescriptor(), 0) << "the rest of the start went on";
    app.stop();
}

}  // namespace
