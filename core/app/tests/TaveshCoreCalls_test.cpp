#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "app/core/TaveshCore.h"
#include "base/logging/UniLogger.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LinesManager.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "support/SipSink.h"
#include "support/StartedCore.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

using test_wait::waitFor;

namespace {

// A call without signalling whose transfers are traced.
class TransferTracingCall : public call_handler_fakes::FakeHandlerCall {
public:
    TransferTracingCall(call_handler_fakes::Trace& trace, MillisecondClock* clock)
        : FakeHandlerCall(trace, clock, true), trace_(trace) {}
    void doTransfer(const UniStr& destination, TlcCall* target) override {
        trace_.add(std::string("doTransfer '") + destination.c_str() + "'" +
                   (target != nullptr ? " to a call" : ""));
    }

private:
    call_handler_fakes::Trace& trace_;
};

// A started core (StartedCore) and the fake calls a test puts on its lines.
class TaveshCoreCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(started_.error().empty()) << started_.error();
        core_ = &started_.core();
    }
    void TearDown() override {
        for (const UniRef<TransferTracingCall>& call : calls_) {
            call->handleStateChanged(TlcCallState::DISCONNECTED,
                                     TlcCallStateMode::DISCONNECTED_NORMAL, UniStr());
            call->handleStateChanged(TlcCallState::IDLE, TlcCallStateMode::NONE, UniStr());
            call->waitUntilIdle();
        }
        calls_.clear();
        started_.stop();
        EXPECT_TRUE(waitFor([] { return CallHandler::liveCount() == 0; }));
    }

    // A fake call put on the line as the endpoint puts an incoming one,
    // moved to state.
    TransferTracingCall* placeFakeCall(int line, TlcCallState state) {
        UniRef<TransferTracingCall> call =
            UniRef<TransferTracingCall>::adopt(new TransferTracingCall(trace_, nullptr));
        EXPECT_EQ(core_->getLinesManager()->allocateLine(call.get(), line, false), line);
        call->start(UniStr(), UniStr(), UniStr(), UniStr());
        call->handleStateChanged(TlcCallState::OFFERING, TlcCallStateMode::NONE, UniStr());
        if (state == TlcCallState::CONNECTED)
            call->handleStateChanged(TlcCallState::CONNECTED, TlcCallStateMode::CONNECTED_CALL,
                                     UniStr());
        // The changes run on the call's thread.
        EXPECT_TRUE(waitFor([&] { return call->getState() == state; }));
        calls_.push_back(call);
        return call.get();
    }

    StartedCore started_;
    TaveshCore* core_ = nullptr;
    call_handler_fakes::Trace trace_;
    std::vector<UniRef<TransferTracingCall>> calls_;
};

// Every per-line operation on a line without a call, and on lines that do
// not exist, answers its empty value and logs nothing but its own INFO line.
TEST_F(TaveshCoreCalls, PerLineOperationsWithoutACallAnswerTheirEmptyValues) {
    for (int line : {0, 1, -1, 7}) {
        LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_DEBUG);
        EXPECT_FALSE(core_->dropCall(line, 0)) << line;
        EXPECT_TRUE(log.lines().empty()) << line;  // dropCall logs nothing then
        EXPECT_FALSE(core_->answerCall(line));
        EXPECT_FALSE(core_->setCallOnHold(line, true));
        EXPECT_FALSE(core_->isCallOnHold(line));
        EXPECT_FALSE(core_->sendDTMF(line, UniStr("1"), 0));
        EXPECT_FALSE(core_->sendFECC(line, 1, true));
        UniStr zone("untouched");
        EXPECT_FALSE(core_->getZIVOZoneAt(line, zone, 0.5, 0.5));
        EXPECT_STREQ(zone.c_str(), "untouched");
        EXPECT_FALSE(core_->sendZIVOZoneDTMF(line, 0, 0.5, 0.5));
        EXPECT_FALSE(core_->processDebugString(line, UniStr("K")));
        EXPECT_FALSE(core_->isCallStatisticsEnabled(line));
        EXPECT_EQ(core_->getCallDuration(line), 0);
        EXPECT_TRUE(core_->getCalledId(line).isEmpty());
        EXPECT_TRUE(core_->getRemoteProductId(line).isEmpty());
        EXPECT_EQ(core_->getAudioMediumState(line), 0);
        EXPECT_EQ(core_->getVideoMediumState(line), 0);
        EXPECT_EQ(core_->getH239MediumState(line), 0);
        EXPECT_EQ(core_->getH224MediumState(line), 0);
        EXPECT_EQ(core_->getCallProtocol(line), 0);
        for (const std::string& text : log.lines())
            EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    }
    EXPECT_EQ(core_->getCallProtocols(), 0);
}

// "SIP:" in capitals dials the same text with the scheme in lower case, on
// the SIP endpoint; an "emu:" dial string has no emulated endpoint to go to
// and goes to SIP like any other text.
TEST_F(TaveshCoreCalls, ACapitalSchemeIsDialledInLowerCase) {
    SipSink peer;
    LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_DEBUG);
    const std::string dial = "SIP:bob@127.0.0.1:" + std::to_string(peer.port());
    ASSERT_EQ(core_->makeCall(0, UniStr(dial.c_str()), true, UniStr(), UniStr(), UniStr(), nullptr),
              0);
    const std::string invite = peer.receive();
    EXPECT_EQ(
        invite.rfind("INVITE sip:bob@127.0.0.1:" + std::to_string(peer.port()) + " SIP/2.0", 0), 0u)
        << invite;
    EXPECT_EQ(log.count("Outgoing call resolved to: \"sip:bob@127.0.0.1:" +
                        std::to_string(peer.port()) + "\" proto=SIP"),
              1);
    EXPECT_TRUE(waitFor([&] { return static_cast<bool>(core_->getCallHandler(0)); }));
    EXPECT_EQ(core_->getCallProtocol(0), 1);
    EXPECT_EQ(core_->getCallProtocols(), 1);
    EXPECT_TRUE(core_->dropCall(0, 1));
    EXPECT_EQ(log.count("Dropping primary call on line 0, appReason=APP_DROP_REASON_BUSY."), 1);
    peer.answer(invite, "486 Busy Here");
    EXPECT_TRUE(waitFor([&] { return !core_->getCallHandler(0); }));
}

// With outbound calls disabled and no operator number kept, a call is
// refused with 4 and places nothing.
TEST_F(TaveshCoreCalls, DisabledOutboundCallsRefuseTheCall) {
    CfgParams values = core_->getCfgParams();
    values.enableOutboundCalls = false;
    ASSERT_TRUE(core_->setCfgParams(values, true, true, true));
    LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_DEBUG);
    EXPECT_EQ(core_->makeCall(0, UniStr("sip:6000@127.0.0.1"), true, UniStr(), UniStr(), UniStr(),
                              nullptr),
              4);
    EXPECT_EQ(log.count("Cannot make call: outbound calls are disabled"), 1);
    EXPECT_FALSE(core_->getCallHandler(0));
}

// A transfer needs a connected call: the queued transfer reaches the call
// with the destination (or the other line's call), every refusal is logged
// with the call's state or the missing line. The SIP stack carries no REFER
// yet, so the call here is one without signalling.
TEST_F(TaveshCoreCalls, TransfersGoToTheConnectedCallAndRefusalsAreLogged) {
    LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_DEBUG);
    core_->transferCall(0, UniStr("sip:carol@example.com"));
    EXPECT_EQ(log.count("No call found on line 0 while transferring to \"sip:carol@example.com\"."),
              1);
    core_->transferCallToLine(0, 1);
    EXPECT_EQ(log.count("No call found on line 1 while transferring from line 0."), 1);

    placeFakeCall(0, TlcCallState::OFFERING);
    core_->transferCall(0, UniStr("sip:carol@example.com"));
    EXPECT_EQ(log.count("The call on line 0 is in the CALLSTATE_OFFERING state while transferring "
                        "to \"sip:carol@example.com\"."),
              1);
    core_->transferCallToLine(1, 0);
    EXPECT_EQ(log.count("No call found on line 1 while transferring to line 0."), 1);

    placeFakeCall(1, TlcCallState::CONNECTED);
    core_->transferCallToLine(0, 1);
    EXPECT_EQ(log.count("The call on line 0 is in the CALLSTATE_OFFERING state while transferring "
                        "to line 1."),
              1);
    core_->transferCall(1, UniStr("sip:carol@example.com"));
    EXPECT_TRUE(trace_.waitFor("doTransfer 'sip:carol@example.com'"));
    core_->transferCallToLine(1, 0);
    EXPECT_TRUE(trace_.waitFor("doTransfer '' to a call"));
    EXPECT_EQ(log.count("Transferring call on line 1 to line \"0\"."), 2);
    EXPECT_EQ(log.count("Transferring call on line 1 to \"sip:carol@example.com\"."), 1);
}

// Hold goes to the media manager and the call's handler; the local pan-tilt-zoom
// control flag follows change and toggle.
TEST_F(TaveshCoreCalls, HoldAndLocalControlFollowTheirOperations) {
    placeFakeCall(0, TlcCallState::CONNECTED);
    EXPECT_TRUE(core_->setCallOnHold(0, true));
    EXPECT_TRUE(core_->isCallOnHold(0));
    EXPECT_TRUE(core_->setCallOnHold(0, false));
    EXPECT_FALSE(core_->isCallOnHold(0));
    // "K" is a known diagnostic command; an unknown text is refused.
    EXPECT_TRUE(core_->processDebugString(0, UniStr("K")));
    EXPECT_FALSE(core_->processDebugString(0, UniStr("no such command")));

    EXPECT_TRUE(core_->changeLocalPTZControl(false));
    EXPECT_FALSE(core_->isLocalPTZControlByDevice());
    EXPECT_TRUE(core_->toggleLocalPTZControl());
    EXPECT_TRUE(core_->isLocalPTZControlByDevice());
    // The file camera has no pan-tilt-zoom interface: every move is nothing.
    EXPECT_EQ(core_->moveLocalCamera(9, true), 0);
    EXPECT_EQ(core_->moveLocalCamera(1, true), 0);
}

}  // namespace

namespace {

// A core destroyed through its facade while an outgoing call still waits
// for its first answer: the call ends during the shut-down and its last
// events reach the whole facade (they once reached a facade already cut
// down to its base, and the process aborted on a pure virtual call).
TEST(TaveshCoreCallsShutdown, ACallEndedByTheFacadesDestructionReportsToAWholeFacade) {
    SipSink peer;
    {
        StartedCore started;
        ASSERT_TRUE(started.error().empty()) << started.error();
        const std::string dial = "sip:bob@127.0.0.1:" + std::to_string(peer.port());
        ASSERT_EQ(started.core().makeCall(0, UniStr(dial.c_str()), true, UniStr(), UniStr(),
                                          UniStr(), nullptr),
                  0);
        ASSERT_FALSE(peer.receive().empty());
        started.stop();
    }
    EXPECT_TRUE(waitFor([] { return CallHandler::liveCount() == 0; }));
}

}  // namespace
