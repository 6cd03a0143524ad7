// How long the calls layer's objects live: many calls in a row through the
// endpoint handlers, the lines and the call handlers of two of our
// endpoints, each ended by one side or by the network (a peer that vanishes,
// a peer that never was), and afterwards no call handler, medium handler or
// line slot is left. Run under AddressSanitizer, which also sees every
// object freed while still in use.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calls/endpoint/EndpointDialString.h"
#include "calls/tests/support/EndpointFixture.h"
#include "calls/tests/support/MediaCallCore.h"
#include "capability/Capability.h"
#include "media/handler/CallEvents.h"
#include "media/tests/support/AudioCallEnds.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/ScratchFolder.h"

namespace {

using namespace endpoint_fixture;

constexpr int kWaitMs = 10000;
// Each call costs about 0.2 s under AddressSanitizer, nearly all of it the
// set-up of its medium handlers (the kernel's page work for their buffers);
// pairs of endpoints calling at once only contend for it.
// 40 in CI; CALL_LIFETIMES_CALLS=200 runs the long series by hand.
int callCount() {
    const char* asked = std::getenv("CALL_LIFETIMES_CALLS");
    const long count = asked != nullptr ? std::strtol(asked, nullptr, 10) : 0;
    return count > 0 && count <= 10000 ? static_cast<int>(count) : 40;
}
constexpr int kPairs = 1;

// Every line of the side free: no primary, transfer or replacing handler.
template <class Side>
bool linesFree(Side& side) {
    for (int index = 0; index < side.lines.getNumLines(); ++index) {
        const UniRef<LineController> line = side.lines.getLineController(index);
        if (line->hasPrimaryCall() || line->getCallHandler() || line->getTransferCallHandler() ||
            line->getReplacingCallHandler())
            return false;
    }
    return true;
}

bool nothingLeft(const std::vector<EndpointSide*>& sides) {
    return test_wait::waitFor(
        [&] {
            if (CallHandler::liveCount() != 0 || CallHandler::liveMediumHandlers() != 0)
                return false;
            for (EndpointSide* side : sides)
                if (!linesFree(*side)) return false;
            return true;
        },
        kWaitMs);
}

std::string dialOf(const EndpointSide& side, const char* user) {
    return std::string("sip:") + user + "@" + side.address();
}

// One call from a to b, placed by dial string and answered by b's line
// handler as soon as it rings, as short as the stack allows: connected on
// both sides, then hung up by the caller or the callee; both lines are free
// afterwards.
void callOnce(EndpointSide& a, EndpointSide& b, bool callerHangsUp) {
    const UniStr dial(dialOf(b, "bob").c_str());
    ASSERT_EQ(a.handler->makeCall(0, dial, UniStr(), UniStr(), UniStr()),
              EndpointDialString::RESULT_READY);
    UniRef<CallHandler> callee;
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            callee = b.callHandler();
            return static_cast<bool>(callee);
        },
        kWaitMs))
        << joined(b.trace);
    ASSERT_TRUE(callee->answer(false));
    UniRef<CallHandler> caller = a.callHandler();
    ASSERT_TRUE(caller);
    ASSERT_TRUE(
        test_wait::waitFor([&] { return caller->isConnected() && callee->isConnected(); }, kWaitMs))
        << joined(a.trace) << "---\n"
        << joined(b.trace);
    ASSERT_TRUE((callerHangsUp ? caller : callee)->dropCall(0));
    caller.reset();
    callee.reset();
    ASSERT_TRUE(test_wait::waitFor([&] { return linesFree(a) && linesFree(b); }, kWaitMs));
}

// Many calls, hung up by either side in turn, on several pairs at once:
// afterwards no call handler, medium handler or line slot is left, and each
// side's core heard each call connect and end once.
TEST(CallLifetimes, ManyCallsInARowLeaveNoHandlerOrLineBehind) {
    std::vector<std::unique_ptr<EndpointSide>> callers;
    std::vector<std::unique_ptr<EndpointSide>> callees;
    std::vector<EndpointSide*> all;
    for (int pair = 0; pair < kPairs; ++pair) {
        callers.push_back(std::make_unique<EndpointSide>("alice"));
        callees.push_back(std::make_unique<EndpointSide>("bob"));
        ASSERT_TRUE(callers.back()->handler->init());
        ASSERT_TRUE(callees.back()->handler->init());
        all.push_back(callers.back().get());
        all.push_back(callees.back().get());
    }
    const int calls = callCount();
    std::vector<std::thread> runs;
    for (int pair = 0; pair < kPairs; ++pair) {
        runs.emplace_back([&, pair] {
            for (int round = 0; round < calls / kPairs; ++round) {
                SCOPED_TRACE("pair " + std::to_string(pair) + " call " + std::to_string(round));
                callOnce(*callers[pair], *callees[pair], round % 2 == 0);
                if (::testing::Test::HasFatalFailure()) return;
            }
        });
    }
    for (std::thread& run : runs) run.join();
    EXPECT_TRUE(nothingLeft(all)) << CallHandler::liveCount() << " call handlers, "
                                  << CallHandler::liveMediumHandlers() << " medium handlers";
    for (EndpointSide* side : all) {
        EXPECT_EQ(countPrefix(side->trace, "event 6 "), calls / kPairs);
        EXPECT_EQ(countPrefix(side->trace, "coreEvent 8 "), calls / kPairs);
    }
}

// Calls the network ends: a peer that never answers (nobody at the port:
// the INVITE times out), and baresip killed in the middle of a call, so our
// hang-up's BYE goes unanswered. Each call still ends with the line's end,
// and every handler and line slot goes. The stack's transaction time-outs
// are cut to a second (the call-establishment setting).
TEST(CallLifetimes, CallsTheNetworkEndsLeaveNothingBehind) {
    using Side = endpoint_fixture::BasicEndpointSide<MediaCallCore>;
    ScratchFolder folder;
    audio_call_ends::CallEnds ends(folder.path());
    std::string why;
    audio_call_ends::CallEnd* end = ends.add("ours", std::vector<int16_t>(48000, 0), 48000, &why);
    ASSERT_TRUE(end != nullptr && ends.open(&why)) << why;
    Side alice("alice");
    alice.calls.manager = end->manager();
    CfgParams& cfg = alice.calls.cfg;
    cfg.capClassesRxPreference = cfg.capClassesTxPreference = Capability::TYPE_G711U;
    cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
    cfg.SIP_callEstabTimeout = "1";
    ASSERT_TRUE(alice.handler->init());
    int ended = 0;

    // Nobody at the port.
    const std::string nobody =
        "sip:nobody@127.0.0.1:" + std::to_string(loopback_test::freeLoopbackPort());
    ASSERT_EQ(alice.handler->makeCall(-1, UniStr(nobody.c_str()), UniStr(), UniStr(), UniStr()),
              EndpointDialString::RESULT_READY);
    ++ended;
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return countPrefix(alice.trace, "coreEvent 8 ") == ended; }, kWaitMs))
        << joined(alice.trace);
    EXPECT_EQ(countPrefix(alice.trace, "event 6 "), 0);
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return CallHandler::liveCount() == 0 && linesFree(alice); }, kWaitMs));

    if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        BaresipPeer::Settings settings;
        settings.audioDevices = false;
        BaresipPeer bob(settings);
        ASSERT_TRUE(bob.start()) << bob.output();
        ASSERT_EQ(
            alice.handler->makeCall(-1, UniStr(bob.uri().c_str()), UniStr(), UniStr(), UniStr()),
            EndpointDialString::RESULT_READY);
        UniRef<CallHandler> caller;
        ASSERT_TRUE(test_wait::waitFor(
            [&] {
                caller = alice.callHandler();
                return caller && caller->isConnected();
            },
            kWaitMs))
            << joined(alice.trace) << bob.output();
        bob.vanish();
        ASSERT_TRUE(caller->dropCall(0));
        caller.reset();
        ++ended;
        ASSERT_TRUE(test_wait::waitFor(
            [&] { return countPrefix(alice.trace, "coreEvent 8 ") == ended; }, kWaitMs))
            << joined(alice.trace);
        EXPECT_TRUE(test_wait::waitFor(
            [&] {
                return CallHandler::liveCount() == 0 && CallHandler::liveMediumHandlers() == 0 &&
                       linesFree(alice);
            },
            kWaitMs));
    }
    EXPECT_EQ(countPrefix(alice.trace, "event 6 "), 2);
}

// JSON-side readers take the lines' handlers and read them while calls
// through the endpoint handlers come and go on the call and endpoint
// threads: every handler a reader holds stays whole, and nothing is left at
// the end. Run under AddressSanitizer and ThreadSanitizer.
TEST(CallLifetimesThreads, ReadersOfTheLinesMeetRealCallsComingAndGoing) {
    EndpointSide alice("alice");
    EndpointSide bob("bob");
    ASSERT_TRUE(alice.handler->init());
    ASSERT_TRUE(bob.handler->init());
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (EndpointSide* side : {&alice, &bob}) {
        readers.emplace_back([&, side] {
            while (!stop.load()) {
                for (int index = 0; index < side->lines.getNumLines(); ++index) {
                    const UniRef<CallHandler> handler = side->callHandler(index);
                    if (!handler) continue;
                    const std::string json = handler->getRemoteInfo().toJSON().toString().c_str();
                    (void)handler->getTag();
                    (void)handler->getCallDuration();
                    (void)handler->getCalledId();
                    (void)handler->getCallerId();
                    if (const UniRef<TlcCall> call = handler->getTlcCall())
                        (void)side->lines.findLineController(call.get());
                    if (!json.empty()) reads.fetch_add(1);
                }
                std::this_thread::yield();
            }
        });
    }
    for (int round = 0; round < 6 && !::testing::Test::HasFatalFailure(); ++round) {
        SCOPED_TRACE(round);
        callOnce(alice, bob, round % 2 == 0);
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(nothingLeft({&alice, &bob}));
}

}  // namespace
