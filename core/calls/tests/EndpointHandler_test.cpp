// The endpoint handler on real SIP over loopback: two of our endpoints,
// each with its lines, call each other by dial string; and kamailio as the
// registrar over UDP, TCP and TLS.

#include "calls/endpoint/EndpointHandler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "calls/endpoint/EndpointDialString.h"
#include "calls/handler/CallEvents.h"
#include "calls/tests/support/EndpointFixture.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/OpensslTool.h"

namespace {

using namespace endpoint_fixture;

constexpr int kCallWaitMs = 10000;

std::string event(int number) {
    return "event " + std::to_string(number) + " ";
}

// ---- two endpoints on loopback -------------------------------------------------------------

// The lines of a trace that are call events, as "event <n>", in order.
std::vector<std::string> eventsOf(const Trace& trace) {
    std::vector<std::string> events;
    for (const std::string& line : trace.lines()) {
        // The line's own end of the call comes without the media step.
        const std::string text =
            line.rfind("coreEvent ", 0) == 0 ? "event " + line.substr(10) : line;
        if (text.rfind("event ", 0) == 0) events.push_back(text.substr(0, text.find(" detail")));
    }
    return events;
}

std::string detailOf(const Trace& trace, int number) {
    for (const std::string& line : trace.lines()) {
        if (line.rfind(event(number), 0) == 0) return line.substr(0, line.find(" line"));
    }
    return "";
}

// The caller dials "127.0.0.1:port##bob" (the standalone marker puts bob in
// front of the host); the callee's line takes the call and rings; then the
// caller gives up or the callee rejects. Both traces follow the call, every
// call handler is released and the lines are free again. (The answer waits
// for the medium handlers: without local capabilities a call does not
// connect.)
TEST(EndpointHandlerLoopback, CallByDialStringRingsAndEndsFromEitherSide) {
    struct Case {
        const char* name;
        bool callerEnds;
        // The caller's disconnection as its core hears it.
        std::string callerDisconnect;
    };
    const Case cases[] = {
        {"caller gives up", true,
         "event 7 detail " + std::to_string(call_event_detail::DISCONNECTED_LOCAL)},
        {"callee rejects", false,
         "event 7 detail " + std::to_string(call_event_detail::DISCONNECTED_REJECT)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EndpointSide alice("alice");
        EndpointSide bob("bob");
        ASSERT_TRUE(alice.handler->init());
        ASSERT_TRUE(bob.handler->init());

        const std::string dial = bob.address() + "##bob";
        ASSERT_EQ(
            alice.handler->makeCall(-1, UniStr(dial.c_str()), UniStr("Alice"), UniStr(), UniStr()),
            EndpointDialString::RESULT_READY);
        ASSERT_TRUE(waitForPrefix(bob.trace, event(call_event::STATE_LOCAL_RINGING), kCallWaitMs))
            << joined(bob.trace) << "---\n"
            << joined(alice.trace);
        ASSERT_TRUE(
            waitForPrefix(alice.trace, event(call_event::STATE_REMOTE_RINGING), kCallWaitMs))
            << joined(alice.trace);
        const UniRef<CallHandler> callee = bob.callHandler();
        ASSERT_TRUE(callee);
        const UniRef<CallHandler> caller = alice.callHandler();
        ASSERT_TRUE(caller);
        // The line's handler got the dial string as the user gave it; the
        // stack dialled bob at the host.
        EXPECT_EQ(std::string(caller->getRemoteAlias().c_str()), dial);
        EXPECT_EQ(std::string(callee->getCalledId().c_str()).find("bob@127.0.0.1"), 4u)
            << callee->getCalledId().c_str();

        ASSERT_TRUE((row.callerEnds ? caller : callee)->dropCall(row.callerEnds ? 0 : 2));
        for (EndpointSide* side : {&alice, &bob}) {
            EXPECT_TRUE(waitForPrefix(side->trace, "coreEvent 8 ", kCallWaitMs))
                << joined(side->trace);
        }
        EXPECT_EQ(eventsOf(alice.trace),
                  (std::vector<std::string>{"event 1", "event 4", "event 7", "event 8"}))
            << joined(alice.trace);
        EXPECT_EQ(eventsOf(bob.trace),
                  (std::vector<std::string>{"event 2", "event 3", "event 7", "event 8"}))
            << joined(bob.trace);
        EXPECT_EQ(detailOf(alice.trace, call_event::STATE_DISCONNECTED), row.callerDisconnect);
        EXPECT_TRUE(test_wait::waitFor([&] { return !alice.callHandler() && !bob.callHandler(); },
                                       kCallWaitMs));
        // Nothing the far party wrote touched the registration.
        EXPECT_EQ(countPrefix(alice.trace, "postCoreEvent"), 0);
    }
    EXPECT_TRUE(test_wait::waitFor([] { return CallHandler::liveCount() == 0; }, kCallWaitMs));
    EXPECT_EQ(EndpointHandler::liveCount(), 0);
}

// A call that asks for a busy line gets none: the endpoint handler refuses
// it and the stack drops it before it leaves; the first call keeps its line.
TEST(EndpointHandlerLoopback, CallOnABusyLineIsRefused) {
    LogCapture log("EndpointHandlerSIP", UniLogger::LEVEL_INFO);
    EndpointSide alice("alice");
    EndpointSide bob("bob");
    ASSERT_TRUE(alice.handler->init());
    ASSERT_TRUE(bob.handler->init());
    const UniStr dial(("sip:bob@" + bob.address()).c_str());
    ASSERT_EQ(alice.handler->makeCall(0, dial, UniStr(), UniStr(), UniStr()), 0);
    ASSERT_TRUE(waitForPrefix(bob.trace, event(call_event::STATE_LOCAL_RINGING), kCallWaitMs));
    alice.handler->makeCall(0, dial, UniStr(), UniStr(), UniStr());
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            return log.has("Rejecting call because line allocation failed for the current call.");
        },
        kCallWaitMs));
    // The refused call never rang at bob; the first one still rings there,
    // and alice's second line stayed free.
    EXPECT_EQ(countPrefix(bob.trace, event(call_event::STATE_INCOMING)), 1) << joined(bob.trace);
    EXPECT_TRUE(bob.callHandler());
    EXPECT_TRUE(alice.callHandler(0));
    EXPECT_FALSE(alice.callHandler(1));
}
}  // namespace
