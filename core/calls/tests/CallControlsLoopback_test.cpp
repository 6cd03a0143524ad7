// In-call controls over a real call between two of our SIP endpoints on
// 127.0.0.1: the keys of a text sent as telephone events arrive at the far
// handler in order, each once.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/logging/UniLogger.h"
#include "calls/controls/CallControls.h"
#include "calls/handler/CallHandler.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "calls/tests/support/LoopbackCallSide.h"
#include "capability/Capability.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandlerA.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

using call_handler_fakes::FakeCallCore;
using C = Capability;

class Side : public LoopbackCallSide<FakeCallCore> {
public:
    Side() {
        CfgParams cfg;
        cfg.capClassesRxPreference = cfg.capClassesTxPreference = C::TYPE_G722 | C::TYPE_H264;
        cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
        core.cfg = cfg;
    }
};

// The digits the far handler reported, in order.
std::string digitsReceived(const LogCapture& log) {
    const std::string prefix = "[RFC2833] Received user input ";
    std::string digits;
    for (const std::string& line : log.lines()) {
        const size_t at = line.find(prefix);
        if (at != std::string::npos) digits += line[at + prefix.size()];
    }
    return digits;
}

TEST(CallControlsLoopback, EveryKeyArrivesOnceInOrder) {
    LogCapture log("CallTrace", UniLogger::LEVEL_INFO);
    Side a;
    Side b;
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    ASSERT_EQ(a.connectTo(b), "");
    UniRef<CallHandler> callee = b.handler();
    UniRef<CallHandler> caller = a.handler();
    UniRef<MediumHandlerA> audio =
        UniRef<MediumHandlerA>::adopt(static_cast<MediumHandlerA*>(caller->getMediumHandlerA()));
    ASSERT_TRUE(audio);
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return audio->isTransmitting() && audio->getRfc2833PayloadType() >= 96; }, 5000));

    // Every key of the keypad, in order, each once.
    const std::string keys = "0123456789*#";
    ASSERT_TRUE(caller->getControls().sendDtmf(keys.c_str(), CallControls::DTMF_AUTO));
    EXPECT_TRUE(test_wait::waitFor([&] { return digitsReceived(log).size() >= keys.size(); },
                                   keys.size() * 600 + 3000));
    // A late duplicate would come within the events' end packets.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(digitsReceived(log), keys);

    // The medium handler goes before its call handler.
    audio.reset();
    EXPECT_TRUE(hangUpAndRelease(caller, callee, a, b));
    a.stop();
    b.stop();
    EXPECT_EQ(CallHandler::liveCount(), 0);
}

}  // namespace
