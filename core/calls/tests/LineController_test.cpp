#include "calls/line/LineController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "calls/line/LinesManager.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "media/handler/CallEvents.h"
#include "testsupport/LogCapture.h"

namespace {

using call_handler_fakes::FakeCallCore;
using call_handler_fakes::FakeHandlerCall;
using call_handler_fakes::Trace;
using S = TlcCallState;
using M = TlcCallStateMode;

// Captures one logger's lines at INFO and above for the test's life.
class ScopedCapture {
public:
    explicit ScopedCapture(const char* category)
        : logger_(UniLogger::getLogger(category)), level_(logger_->getLevel()) {
        logger_->setLevel(UniLogger::LEVEL_DEBUG);
        logger_->addAppender(&appender);
    }
    ~ScopedCapture() {
        logger_->removeAppender(&appender);
        logger_->setLevel(level_);
    }
    CapturingAppender appender;

private:
    UniLogger* logger_;
    int level_;
};

// Lines over fake calls whose threads run: state changes are queued to the
// calls' threads as a protocol's are. Every call the test made is ended at
// the end, so each test finishes with no handler or call alive.
struct LinesRig {
    Trace trace;
    FakeCallCore core{trace};
    LinesManager manager;
    std::vector<UniRef<FakeHandlerCall>> calls;

    explicit LinesRig(int lineCount = 2) : manager(&core, lineCount) {}
    ~LinesRig() {
        for (const UniRef<FakeHandlerCall>& call : calls) end(call.get());
        for (const UniRef<FakeHandlerCall>& call : calls) {
            call->setParentCall(nullptr);
            call->setReplacedCall(nullptr);
        }
        test_wait::waitFor([] { return CallHandler::liveCount() == 0; });
    }
    FakeHandlerCall* newCall(FakeHandlerCall* parent = nullptr,
                             FakeHandlerCall* replaced = nullptr) {
        calls.push_back(
            UniRef<FakeHandlerCall>::adopt(new FakeHandlerCall(trace, &core.clock, true)));
        FakeHandlerCall* call = calls.back().get();
        if (parent) call->setParentCall(parent);
        if (replaced) call->setReplacedCall(replaced);
        return call;
    }
    static void start(FakeHandlerCall* call) {
        call->start(UniStr(), UniStr(), UniStr(), UniStr());
    }
    static void state(FakeHandlerCall* call, S state, M mode) {
        call->handleStateChanged(state, mode, UniStr());
    }
    static void end(FakeHandlerCall* call) {
        state(call, S::IDLE, M::DISCONNECTED_NORMAL);
        call->waitUntilIdle();
    }
    // Waits for the call's thread to have run what was queued before.
    static void settle(FakeHandlerCall* call) {
        test_wait::waitFor([call] { return call->getState() != S::NONE; });
    }
    UniRef<LineController> line(int index) { return manager.getLineController(index); }
    bool primaryIs(int index, const FakeHandlerCall* call) {
        return line(index)->isPrimaryCall(call);
    }
    std::vector<std::string> coreEvents() const {
        std::vector<std::string> found;
        for (const std::string& each : trace.lines())
            if (each.rfind("coreEvent ", 0) == 0) found.push_back(each);
        return found;
    }
};

class LineTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(CallHandler::liveCount(), 0);
        EXPECT_EQ(FakeHandlerCall::live.load(), 0);
    }
};

TEST_F(LineTest, NewCallsTakeTheLowestFreeOrTheRequestedLine) {
    LinesRig rig;
    FakeHandlerCall* a = rig.newCall();
    FakeHandlerCall* b = rig.newCall();
    FakeHandlerCall* c = rig.newCall();
    FakeHandlerCall* d = rig.newCall();
    struct Step {
        FakeHandlerCall* call;
        int requested;
        bool force;
        int line;
        int liveHandlers;
    };
    const Step steps[] = {
        {a, 1, false, 1, 1},    // a free requested line
        {b, 1, false, -1, 1},   // busy, line 0 free: refused
        {a, -1, false, 1, 1},   // already there: nothing new
        {b, -1, false, 0, 2},   // the lowest free line
        {c, -1, false, -1, 2},  // none free
        {d, 0, true, 0, 3},     // forced: line 0's call is let go first
    };
    for (const Step& step : steps) {
        EXPECT_EQ(rig.manager.allocateLine(step.call, step.requested, step.force), step.line);
        EXPECT_EQ(CallHandler::liveCount(), step.liveHandlers);
    }
    EXPECT_TRUE(rig.primaryIs(0, d));
    EXPECT_TRUE(rig.primaryIs(1, a));
    EXPECT_EQ(rig.coreEvents(), std::vector<std::string>{"coreEvent 8 detail 0 line 0"});
    EXPECT_EQ(rig.manager.findLineController(a), rig.line(1));
    EXPECT_FALSE(rig.manager.findLineController(c));
    EXPECT_FALSE(rig.manager.getLineController(-1));
    EXPECT_FALSE(rig.manager.getLineController(2));
    // b's handler was let go by the line but still listens to its call;
    // it ends with it like every other.
}

TEST_F(LineTest, AllocationOfABusyLineFailsAndFreeingPostsTermination) {
    LinesRig rig(1);
    ScopedCapture capture("LineController");
    FakeHandlerCall* a = rig.newCall();
    FakeHandlerCall* b = rig.newCall();
    const UniRef<LineController> line = rig.line(0);
    EXPECT_TRUE(line->allocate(a));
    EXPECT_TRUE(line->allocate(a));
    EXPECT_EQ(CallHandler::liveCount(), 1);
    EXPECT_FALSE(line->allocate(b));
    EXPECT_EQ(capture.appender.count("Line[0]: Allocation failed."), 1);
    // Only the call that took the line connected its audio.
    EXPECT_EQ(rig.trace.lines(), std::vector<std::string>{"lineAudio 0 on"});
    line->deallocate(false);
    line->deallocate(false);  // a free line tells nothing
    EXPECT_EQ(rig.coreEvents(), std::vector<std::string>{"coreEvent 8 detail 0 line 0"});
}

TEST_F(LineTest, ThePrimaryCallsIdleFreesTheLineRedirectedWhenItWasReplaced) {
    struct Case {
        M mode;
        const char* event;
    };
    const Case cases[] = {
        {M::DISCONNECTED_NORMAL, "coreEvent 8 detail 0 line 0"},
        {M::DISCONNECTED_REPLACED, "coreEvent 8 detail 22 line 0"},
    };
    for (const Case& c : cases) {
        LinesRig rig(1);
        FakeHandlerCall* a = rig.newCall();
        ASSERT_EQ(rig.manager.allocateLine(a, -1, false), 0);
        LinesRig::start(a);
        LinesRig::state(a, S::OFFERING, M::NONE);
        LinesRig::state(a, S::DISCONNECTED, c.mode);
        LinesRig::end(a);
        ASSERT_TRUE(test_wait::waitFor([] { return CallHandler::liveCount() == 0; }));
        EXPECT_EQ(rig.coreEvents(), std::vector<std::string>{c.event});
        EXPECT_FALSE(rig.line(0)->getCallHandler());
    }
}

TEST_F(LineTest, OneTransferAndOneReplacingCallAtATime) {
    LinesRig rig(1);
    ScopedCapture capture("LineController");
    FakeHandlerCall* a = rig.newCall();
    ASSERT_EQ(rig.manager.allocateLine(a, -1, false), 0);
    // A live parent: the transfer that ends below does not take its place.
    LinesRig::start(a);
    LinesRig::state(a, S::OFFERING, M::NONE);
    ASSERT_TRUE(test_wait::waitFor([a] { return a->getState() == S::OFFERING; }));
    FakeHandlerCall* t1 = rig.newCall(a);
    FakeHandlerCall* t2 = rig.newCall(a);
    FakeHandlerCall* r1 = rig.newCall(nullptr, a);
    FakeHandlerCall* r2 = rig.newCall(nullptr, a);
    FakeHandlerCall* lost = rig.newCall();
    FakeHandlerCall* orphan = rig.newCall(lost);
    EXPECT_TRUE(rig.manager.allocateTransferCall(a, t1));
    EXPECT_TRUE(rig.manager.allocateTransferCall(a, t1));
    EXPECT_FALSE(rig.manager.allocateTransferCall(a, t2));
    EXPECT_TRUE(rig.manager.allocateReplacingCall(a, r1));
    EXPECT_FALSE(rig.manager.allocateReplacingCall(a, r2));
    EXPECT_EQ(CallHandler::liveCount(), 3);
    EXPECT_EQ(capture.appender.count("Rejecting local call transfer"), 1);
    EXPECT_EQ(capture.appender.count("Rejecting replacing call"), 1);
    EXPECT_TRUE(rig.manager.findLineController(t1));
    EXPECT_TRUE(rig.manager.findLineController(r1));
    EXPECT_EQ(std::string(rig.line(0)->getTransferCallHandler()->getTag().c_str()),
              "CallHandler[0_T]");
    EXPECT_EQ(std::string(rig.line(0)->getReplacingCallHandler()->getTag().c_str()),
              "CallHandler[0_R]");
    // A transfer or replacing call that ends is forgotten: the next one is taken.
    LinesRig::end(t1);
    LinesRig::end(r1);
    EXPECT_FALSE(rig.line(0)->getTransferCallHandler());
    EXPECT_FALSE(rig.line(0)->getReplacingCallHandler());
    EXPECT_TRUE(rig.manager.allocateTransferCall(a, t2));
    EXPECT_TRUE(rig.manager.allocateReplacingCall(a, r2));
    {
        ScopedCapture managerCapture("LinesManager");
        EXPECT_FALSE(rig.manager.allocateTransferCall(lost, orphan));
        const std::string expected = "Could not find line controller for transferred call \"" +
                                     std::string(lost->getName().c_str()) + "\".";
        EXPECT_EQ(managerCapture.appender.count(expected), 1);
    }
}

TEST_F(LineTest, TransferTakesOverOnceItConnectsOrItsParentHasEnded) {
    LinesRig rig(1);
    ScopedCapture capture("LineController");
    FakeHandlerCall* a = rig.newCall();
    ASSERT_EQ(rig.manager.allocateLine(a, -1, false), 0);
    LinesRig::start(a);
    LinesRig::state(a, S::OFFERING, M::NONE);
    LinesRig::state(a, S::CONNECTED, M::CONNECTED_CALL);
    FakeHandlerCall* t = rig.newCall(a);
    ASSERT_TRUE(rig.manager.allocateTransferCall(a, t));
    ASSERT_TRUE(test_wait::waitFor([a] { return a->getState() == S::CONNECTED; }));
    // The parent is connected and the new call is not: the primary call stays.
    rig.line(0)->onLocalTransferCompleted(t, UniStr("still up"));
    EXPECT_TRUE(rig.primaryIs(0, a));
    EXPECT_EQ(capture.appender.count("Line[0]: Local call transfer failed. Verbose=\"still up\"."),
              1);
    // Once the parent has ended the same completion replaces it.
    LinesRig::state(a, S::DISCONNECTED, M::DISCONNECTED_NORMAL);
    ASSERT_TRUE(test_wait::waitFor([a] { return a->getState() == S::DISCONNECTED; }));
    rig.line(0)->onLocalTransferCompleted(t, UniStr());
    EXPECT_TRUE(rig.primaryIs(0, t));
    EXPECT_EQ(CallHandler::liveCount(), 2);
    EXPECT_EQ(capture.appender.count("Line[0]: Replacing disconnected primary call."), 1);
}

TEST_F(LineTest, ConnectedTransferAndReplacingCallsBecomeTheLinesPrimaryCall) {
    struct Case {
        bool replacing;
        const char* logged;
    };
    const Case cases[] = {
        {false, "Line[0]: Local call transfer successful. Replacing current primary call."},
        {true, "Line[0]: Local call replace successful. Replacing current primary call."},
    };
    for (const Case& c : cases) {
        LinesRig rig(1);
        ScopedCapture capture("LineController");
        FakeHandlerCall* a = rig.newCall();
        ASSERT_EQ(rig.manager.allocateLine(a, -1, false), 0);
        const UniRef<CallHandler> first = rig.line(0)->getCallHandler();
        FakeHandlerCall* other = c.replacing ? rig.newCall(nullptr, a) : rig.newCall(a);
        ASSERT_TRUE(c.replacing ? rig.manager.allocateReplacingCall(a, other)
                                : rig.manager.allocateTransferCall(a, other));
        LinesRig::start(other);
        LinesRig::state(other, S::OFFERING, M::NONE);
        LinesRig::state(other, S::CONNECTED, M::CONNECTED_CALL);
        ASSERT_TRUE(test_wait::waitFor([&] { return rig.primaryIs(0, other); })) << c.logged;
        EXPECT_EQ(capture.appender.count(c.logged), 1);
        const UniRef<CallHandler> now = rig.line(0)->getCallHandler();
        EXPECT_TRUE(now->isPrimary());
        EXPECT_FALSE(first->isPrimary());
        EXPECT_FALSE(rig.line(0)->getTransferCallHandler());
        EXPECT_FALSE(rig.line(0)->getReplacingCallHandler());
        // The taking over call keeps the audio the first call connected.
        int connections = 0;
        for (const std::string& each : rig.trace.lines()) connections += each == "lineAudio 0 on";
        EXPECT_EQ(connections, 1);
        // The primary call's end was told to the core: the line was let go once.
        EXPECT_EQ(rig.coreEvents(), std::vector<std::string>{"coreEvent 8 detail 0 line 0"});
    }
}

TEST_F(LineTest, RedirectedCallBecomesPrimaryOrTheTransferCall) {
    LinesRig rig(1);
    FakeHandlerCall* a = rig.newCall();
    ASSERT_EQ(rig.manager.allocateLine(a, -1, false), 0);
    const UniRef<CallHandler> first = rig.line(0)->getCallHandler();
    FakeHandlerCall* r = rig.newCall(a);
    EXPECT_TRUE(rig.manager.allocateRedirectedCall(a, r));
    EXPECT_TRUE(rig.primaryIs(0, r));
    EXPECT_FALSE(first->isPrimary());
    EXPECT_TRUE(rig.line(0)->getCallHandler()->isPrimary());
    FakeHandlerCall* t = rig.newCall(r);
    ASSERT_TRUE(rig.manager.allocateTransferCall(r, t));
    FakeHandlerCall* r2 = rig.newCall(r);
    EXPECT_TRUE(rig.manager.allocateRedirectedCall(r, r2));
    EXPECT_TRUE(rig.primaryIs(0, r));
    EXPECT_EQ(rig.line(0)->getTransferCallHandler()->getTlcCall().get(), r2);
    // Redirected on in turn, it completes nothing at its end; the line
    // forgets it all the same.
    r2->onLocalTransferStatusChanged(r2, TlcCallTransferStatus::REDIRECTING, UniStr());
    LinesRig::end(r2);
    EXPECT_FALSE(rig.line(0)->getTransferCallHandler());
    EXPECT_TRUE(rig.primaryIs(0, r));
}

}  // namespace
