// A call handler's statistics over a fake call: the per-call statistics file
// from the connection to the ".done" hand-over with its ".info" lines, the
// client-statistics condition, the displays switched on and off through the
// display factory and the core's listener, and the monitoring tick of a
// call that has none of its four media.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/logging/UniLogger.h"
#include "calls/handler/CallHandler.h"
#include "calls/host/CallStatisticsSender.h"
#include "calls/stats/CallStatsDisplayFactory.h"
#include "calls/stats/CallStatsMonitor.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "log/stats/MeasureRepo.h"
#include "log/stats/MeasureTarget.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScopedLogLevel.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

using call_handler_fakes::FakeCallCore;
using call_handler_fakes::FakeCallLine;
using call_handler_fakes::FakeHandlerCall;
using call_handler_fakes::Trace;

// The tests poll these counters with waitFor while callbacks may still arrive, so they are atomic.
// `filled` stays at -1 until a first sample comes, so 1 can only come from a delivered one.
class Display : public CallStatsMonitorListener {
public:
    void startListening() override { ++starts; }
    void onCallStats(CallStats* stats) override { filled = stats->getFilled(); }
    void stopListening() override { ++stops; }
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> filled{-1};
};

class Factory : public CallStatsDisplayFactory {
public:
    // Two references exist on return: the adopted one stays in `made`, the added one goes with the
    // raw pointer. That lets a test read `made->stops` after the monitor has given up its display.
    CallStatsMonitorListener* createDisplay(int lineIndex) override {
        line = lineIndex;
        made = UniRef<Display>::adopt(new Display);
        made->addRef();
        return made.get();
    }
    int line = -1;
    UniRef<Display> made;
};

// Records instead of sending. Each request becomes one text line, such as "end <path> 1 leg-9", so
// both the order and the arguments of the requests can be compared.
class Sender : public CallStatisticsSender {
public:
    explicit Sender(Trace& trace) : trace_(trace) {}
    void writeCallInfo(const UniStr& path, int line) override {
        trace_.add("info " + std::string(path.c_str()) + " " + std::to_string(line));
    }
    void appendCallEnd(const UniStr& path, int line, const UniStr& legId) override {
        trace_.add("end " + std::string(path.c_str()) + " " + std::to_string(line) + " " +
                   legId.c_str());
    }

private:
    Trace& trace_;
};

class StatsCore : public FakeCallCore {
public:
    using FakeCallCore::FakeCallCore;
    UniStr getReportFolder() const override { return UniStr(folder.c_str()); }
    MeasureRepo* getMeasureRepo() override { return &repo; }
    CallStatisticsSender* getStatisticsSender() override { return withSender ? &sender : nullptr; }
    CallStatsMonitorListener* getStatisticsListener(int line) override {
        if (!listener || line != 1) return nullptr;
        listener->addRef();
        return listener.get();
    }
    std::string folder;
    MeasureRepo repo;
    // Kept apart from the rig's own trace, so senderLines() can be compared as a whole list. It
    // stands before `sender`, which holds a reference to it.
    Trace senderTrace;
    Sender sender{senderTrace};
    bool withSender = true;
    UniRef<Display> listener;
};

// Later members refer to earlier ones, so the declaration order matters: the handler goes first at
// destruction, and the trace and the core go last.
struct Rig {
    Trace trace;
    StatsCore core{trace};
    FakeCallLine line;
    UniRef<FakeHandlerCall> call;
    UniRef<CallHandler> handler;
    bool idled = false;

    explicit Rig(const std::string& folder, int lineIndex = 0) : line(trace, &core, lineIndex) {
        core.folder = folder;
        call = UniRef<FakeHandlerCall>::adopt(new FakeHandlerCall(trace, &core.clock, true));
        // Not adopted, unlike the call above: the rig takes a second reference beside the
        // handler's own. The handler gives up its own at idle, and the tests still query it
        // afterwards.
        handler = UniRef<CallHandler>(new CallHandler(call.get(), &line));
    }
    // Idle must come before the reset, because the handler's own reference ends there. Without it
    // liveCount() would not return to 0 for TearDown.
    ~Rig() {
        if (!idled) idle();
        handler.reset();
        core.repo.stop();
    }
    void idle() {
        // Stops the destructor from sending onIdle a second time after a test has done so.
        idled = true;
        handler->onIdle(TlcCallStateMode::NONE);
    }
    std::vector<std::string> senderLines() const { return core.senderTrace.lines(); }
};

class CallHandlerStatsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(folder_.valid()); }
    void TearDown() override {
        // The registration is process-wide while the factories are locals of single tests, so it
        // is cleared before the next test starts.
        CallStatsDisplayFactory::registerFactory(nullptr);
        EXPECT_EQ(CallHandler::liveCount(), 0);
    }
    ScratchFolder folder_;
};

TEST_F(CallHandlerStatsTest, TheFileStartsAtTheConnectionOnceAndEndsAsDoneWithItsInfoLines) {
    // Outside Pellamor mode the debug level of this logger is what turns the client statistics on.
    // The next test uses the info level and gets no file.
    const ScopedLogLevel level("StatisticsSender", UniLogger::LEVEL_DEBUG);
    Rig rig(folder_.path() + "/report", 1);
    rig.handler->onConnected(TlcCallStateMode::CONNECTED_CALL_SETUP);
    // The setup mode does not open the file; the full connection below does.
    EXPECT_FALSE(rig.handler->getStatisticsTarget());
    rig.handler->onConnected(TlcCallStateMode::CONNECTED_CALL);
    const UniRef<MeasureTarget> target = rig.handler->getStatisticsTarget();
    ASSERT_TRUE(target);
    const std::string path = target->getFileName().c_str();
    EXPECT_EQ(path.rfind(folder_.path() + "/report/callstats_", 0), 0u);
    EXPECT_TRUE(rig.core.repo.isEnabled());
    // A later connection (after a media change) keeps the file.
    rig.handler->onConnected(TlcCallStateMode::CONNECTED_CALL);
    EXPECT_EQ(rig.handler->getStatisticsTarget().get(), target.get());
    EXPECT_EQ(rig.core.repo.getTargetCount(), 1);

    // Set before idle, because the closing "end" line carries the leg id.
    rig.handler->setServerCallLegId(UniStr("leg-9"));
    rig.idle();
    EXPECT_FALSE(rig.handler->getStatisticsTarget());
    EXPECT_EQ(rig.core.repo.getTargetCount(), 0);
    // Both lines name the statistics file with ".info" added and end with, or go on from, the
    // rig's line index 1. The "info" line has to come before the "end" line.
    EXPECT_EQ(rig.senderLines(), (std::vector<std::string>{"info " + path + ".info 1",
                                                           "end " + path + ".info 1 leg-9"}));
    // After the hand-over the file is found under its ".done" name and no longer under the name it
    // was written with.
    EXPECT_EQ(access((path + ".done").c_str(), F_OK), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(CallHandlerStatsTest, NoFileWithoutClientStatisticsAndNoInfoWithoutASender) {
    {
        const ScopedLogLevel level("StatisticsSender", UniLogger::LEVEL_INFO);
        Rig rig(folder_.path() + "/report");
        rig.handler->onConnected(TlcCallStateMode::CONNECTED_CALL);
        EXPECT_FALSE(rig.handler->getStatisticsTarget());
        // In Pellamor mode the configuration decides.
        rig.core.pellamor = true;
        // The log level is still info here, so these two settings alone bring the file. The
        // repeated connection can start it because the first one had opened none.
        rig.core.cfg.enableSendClientStats = true;
        rig.core.cfg.enableAdvancedClientStats = true;
        // A missing sender does not prevent the file; it just leaves the ".info" requests out.
        rig.core.withSender = false;
        rig.handler->onConnected(TlcCallStateMode::CONNECTED_CALL);
        EXPECT_TRUE(rig.handler->getStatisticsTarget());
        rig.idle();
        EXPECT_TRUE(rig.senderLines().empty());
    }
    // A call that never connected leaves nothing.
    const ScopedLogLevel level("StatisticsSender", UniLogger::LEVEL_DEBUG);
    Rig rig(folder_.path() + "/other");
    rig.idle();
    EXPECT_TRUE(rig.senderLines().empty());
    // Not even the report folder is created for such a call.
    EXPECT_NE(access((folder_.path() + "/other").c_str(), F_OK), 0);
}

TEST_F(CallHandlerStatsTest, TheOverlayComesFromTheFactoryAndIsLoggedOnceWithoutOne) {
    Rig rig(folder_.path());
    CapturingAppender appender;
    UniLogger* trace = UniLogger::getLogger("CallTrace");
    trace->addAppender(&appender);
    rig.handler->startGuiStatistics(true);
    // Asked twice without a factory, so a message repeated on each attempt would be counted below.
    rig.handler->startGuiStatistics(true);
    EXPECT_FALSE(rig.handler->getGuiStatsMonitor());
    trace->removeAppender(&appender);
    int said = 0;
    for (const auto& line : appender.lines())
        said += line.text.find("No statistics display is available") != std::string::npos;
    EXPECT_LE(said, 1);  // once in the process, perhaps before this test

    Factory factory;
    CallStatsDisplayFactory::registerFactory(&factory);
    rig.handler->startGuiStatistics(true);
    const UniRef<CallStatsMonitor> monitor = rig.handler->getGuiStatsMonitor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(factory.line, 0);
    EXPECT_EQ(monitor->getStats()->getHistory(), CallStats::DEFAULT_HISTORY);
    // The tick samples the monitor even though the call has no media.
    rig.handler->onNetworkQuality();
    // One tick fills one sample. The wait allows for a listener that is told after
    // onNetworkQuality has returned.
    EXPECT_TRUE(test_wait::waitFor([&] { return factory.made->filled.load() == 1; }, 2000));
    rig.handler->startGuiStatistics(false);
    EXPECT_FALSE(rig.handler->getGuiStatsMonitor());
    // The handler's reference is gone; the test's keeps the monitor alive.
    EXPECT_EQ(monitor->getRefCount(), 1);
}

TEST_F(CallHandlerStatsTest, TheListenerMonitorUsesTheLinesListenerAndEndsAtIdle) {
    Rig none(folder_.path(), 0);
    none.core.listener = UniRef<Display>::adopt(new Display);
    none.handler->startListenerStatistics(true);
    EXPECT_FALSE(none.handler->getListenerStatsMonitor());

    Rig rig(folder_.path(), 1);
    rig.core.listener = UniRef<Display>::adopt(new Display);
    Factory factory;
    CallStatsDisplayFactory::registerFactory(&factory);
    rig.handler->startListenerStatistics(true);
    rig.handler->startGuiStatistics(true);
    ASSERT_TRUE(rig.handler->getListenerStatsMonitor());
    ASSERT_TRUE(rig.handler->getGuiStatsMonitor());
    // Waits until the listener has really started, so that the stop counted after idle belongs to
    // a running display.
    EXPECT_TRUE(test_wait::waitFor([&] { return rig.core.listener->starts.load() == 1; }, 2000));
    rig.idle();
    EXPECT_FALSE(rig.handler->getListenerStatsMonitor());
    EXPECT_FALSE(rig.handler->getGuiStatsMonitor());
    // Read without waiting: both displays must have been stopped, once each, by the time onIdle
    // returns.
    EXPECT_EQ(rig.core.listener->stops.load(), 1);
    EXPECT_EQ(factory.made->stops.load(), 1);
    // After the call no display starts again.
    rig.handler->startGuiStatistics(true);
    // The factory is still registered, so the missing monitor is due to the ended call and not to
    // a missing display.
    EXPECT_FALSE(rig.handler->getGuiStatsMonitor());
}

TEST_F(CallHandlerStatsTest, ATickWithoutMediaSkipsThemAndJudgesNothing) {
    Rig rig(folder_.path());
    rig.core.cfg.EnableAutoInBwControl = true;
    rig.handler->onConnected(TlcCallStateMode::CONNECTED_CALL);
    for (int i = 0; i < 3; ++i) rig.handler->onNetworkQuality();
    // A start value that is neither 0 nor the -1 of a call without any measurement, so the zeros
    // below prove that both were written.
    int rx = -7;
    int tx = -7;
    rig.handler->getCallBitrates(&rx, &tx, nullptr, nullptr);
    EXPECT_EQ(rx, 0);
    EXPECT_EQ(tx, 0);
    EXPECT_EQ(rig.handler->getNetworkEvaluations(), 0);
    // With no media at all the answer is false; an empty set does not count as encrypted.
    EXPECT_FALSE(rig.handler->isAllMediaEncrypted());
    EXPECT_FALSE(rig.handler->isMediumEncrypted(0));
}

}  // namespace
