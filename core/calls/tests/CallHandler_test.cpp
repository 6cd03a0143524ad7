/*
 * Drives call handlers through their callbacks and requests against a fake call, line and core,
 * and compares the outcome with exact text lines. The fakes share one Trace, so core events,
 * transfer completions, log entries and the release of the line can be checked as a single ordered
 * list. HandlerRig builds the set and takes the handler to idle, where the handler drops its own
 * reference. Tests that need settings before construction build the parts by hand and must bring
 * the call to idle themselves. Steps carried out by the call's own thread are waited for, and the
 * fixture finally checks that nothing is left alive.
 */
#include "calls/handler/CallHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "datastore/callslog/LogLine.h"
#include "media/handler/CallEvents.h"
#include "rtp/ratecontrol/AIBC_Connections2.h"
#include "testsupport/LogCapture.h"

namespace {

using call_handler_fakes::FakeCallCore;
using call_handler_fakes::FakeCallLine;
using call_handler_fakes::FakeDisconnectFilter;
using call_handler_fakes::FakeHandlerCall;
using call_handler_fakes::Trace;

// The handler is never told this value. It sees a call with a parent call (Transfer), with a
// replaced call (Replacing) or with neither (Primary), and tells the kinds apart by that.
enum class CallKind { Primary, Transfer, Replacing };

// One handler on line `lineIndex` over a fake call; the parent or replaced
// call of a secondary call is a second fake call. A handler the test has not
// taken to idle is taken there at the end, so every test ends with no live
// handler or call.
struct HandlerRig {
    // Comes first because the core, the line and the fake calls all write to it, and so it must be
    // destroyed last.
    Trace trace;
    FakeCallCore core{trace};
    FakeCallLine line;
    UniRef<FakeHandlerCall> call;
    // Stays empty for a primary call.
    UniRef<FakeHandlerCall> other;
    UniRef<CallHandler> handler;
    bool idled = false;

    explicit HandlerRig(bool incoming, CallKind kind = CallKind::Primary, int lineIndex = 0,
                        bool startThread = false, CallDisconnectFilter* filter = nullptr)
        : line(trace, &core, lineIndex) {
        // Takes a reference of its own, so a test may keep using the filter it passed in. Null
        // means that the line has no filter.
        line.filter = UniRef<CallDisconnectFilter>(filter);
        call = UniRef<FakeHandlerCall>::adopt(new FakeHandlerCall(trace, &core.clock, incoming));
        if (kind != CallKind::Primary) {
            other = UniRef<FakeHandlerCall>::adopt(new FakeHandlerCall(trace, &core.clock, true));
            // The links are in place before the handler is built, since nothing else shows it what
            // kind of call it has.
            if (kind == CallKind::Transfer) call->setParentCall(other.get());
            if (kind == CallKind::Replacing) call->setReplacedCall(other.get());
        }
        // The handler owns its creation reference; the rig holds one more.
        CallHandler* created = new CallHandler(call.get(), &line);
        handler = UniRef<CallHandler>(created);
        // Needed by tests that wait for a protocol step such as "doRing" or for the remote hold
        // state. The others call the handler directly and work without it. The handler already
        // exists when the call starts.
        if (startThread) call->start(UniStr(), UniStr(), UniStr(), UniStr());
    }
    // The order matters: idle needs the handler, and the reset drops the rig's reference after the
    // handler has dropped its own. Clearing both links then lets go of the second fake call, which
    // TearDown expects to be gone.
    ~HandlerRig() {
        if (!idled) idle();
        handler.reset();
        if (call) call->setParentCall(nullptr);
        if (call) call->setReplacedCall(nullptr);
    }
    void idle() {
        // Marked first so that the destructor does not repeat it. After onIdle the rig's reference
        // is the one that keeps the handler readable.
        idled = true;
        handler->onIdle(TlcCallStateMode::NONE);
    }
    // The core's call-event lines, in order.
    std::vector<std::string> events() const {
        // Hold, transfer completion, log and release lines share the trace and are left out here.
        // Tests that care about the order among them read trace.lines() directly.
        std::vector<std::string> found;
        for (const std::string& line : trace.lines())
            if (line.rfind("event ", 0) == 0) found.push_back(line);
        return found;
    }
};

std::string ev(int event, int detail, const std::string& text = "") {
    return "event " + std::to_string(event) + " detail " + std::to_string(detail) +
           " line 0 text '" + text + "'";
}

class CallHandlerTest : public ::testing::Test {
protected:
    // Runs after the locals of the test body are destroyed, so a count above 0 means that a
    // handler or call was still referenced when its rig ended.
    void TearDown() override {
        EXPECT_EQ(CallHandler::liveCount(), 0);
        EXPECT_EQ(FakeHandlerCall::live.load(), 0);
    }
};

// ---- mode to detail ----------------------------------------------------------------------------

TEST_F(CallHandlerTest, DisconnectModesBecomeTheirDetails) {
    namespace d = call_event_detail;
    // The position is the mode, so an entry must not be moved or dropped. Modes without a detail
    // of their own, unauthorised among them, give UNKNOWN.
    const int expected[] = {
        d::UNKNOWN,                                        // 0
        d::UNKNOWN,                                        // 1 connected, setup
        d::UNKNOWN,                                        // 2 connected
        d::DISCONNECTED_BUSY,                              // 3
        d::DISCONNECTED_NORMAL,                            // 4
        d::DISCONNECTED_REJECT,                            // 5
        d::DISCONNECTED_UNREACHABLE,                       // 6
        d::DISCONNECTED_UNKNOWN,                           // 7
        d::DISCONNECTED_LOCAL,                             // 8
        d::DISCONNECTED_INCOMPLETEADDRESS,                 // 9
        d::DISCONNECTED_UNANSWERED,                        // 10
        d::UNKNOWN,                                        // 11 unauthorised: not 9
        d::REDIRECTING,                                    // 12 replaced
        d::DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_LOCAL,   // 13
        d::DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_REMOTE,  // 14
        d::DISCONNECTED_UNSUPPORTED_MEDIA,                 // 15
        d::DISCONNECTED_TRANSPORT_FAILURE,                 // 16
        d::UNKNOWN,                                        // 17 shutting down
        d::DISCONNECTED_TEMPORARY_UNAVAILABLE,             // 18
        d::UNKNOWN,                                        // 19
        d::UNKNOWN,                                        // 20
        d::UNKNOWN,                                        // 21
        d::UNKNOWN,                                        // 22
        d::UNKNOWN,                                        // 23 out of range
    };
    // Runs over modes 0 to 23. The last one lies above the known modes, as -1 below lies under
    // them, and both must give UNKNOWN too.
    for (int mode = 0; mode < static_cast<int>(std::size(expected)); ++mode)
        EXPECT_EQ(CallHandler::toDisconnectDetail(mode), expected[mode]) << "mode " << mode;
    EXPECT_EQ(CallHandler::toDisconnectDetail(-1), d::UNKNOWN);
}

// ---- identity ----------------------------------------------------------------------------------

TEST_F(CallHandlerTest, TagNamesTheLineAndTheKindOfCall) {
    struct Case {
        CallKind kind;
        int line;
        const char* tag;
    };
    // The number is the line index. A primary call has no suffix, while a transfer call adds _T
    // and a replacing call _R.
    const Case cases[] = {
        {CallKind::Primary, 1, "CallHandler[1]"},
        {CallKind::Primary, 0, "CallHandler[0]"},
        {CallKind::Transfer, 0, "CallHandler[0_T]"},
        {CallKind::Replacing, 0, "CallHandler[0_R]"},
    };
    for (const Case& c : cases) {
        HandlerRig rig(false, c.kind, c.line);
        EXPECT_EQ(std::string(rig.handler->getTag().c_str()), c.tag);
        EXPECT_EQ(rig.handler->isPrimary(), c.kind == CallKind::Primary);
        EXPECT_EQ(rig.handler->getLineIndex(), c.line);
    }
    // A secondary handler whose call is gone.
    HandlerRig rig(false, CallKind::Transfer);
    rig.idle();
    // The tag is worked out from the current state rather than fixed at construction. This handler
    // had the suffix _T while it held its call; afterwards it can only show that it is not
    // primary.
    EXPECT_EQ(std::string(rig.handler->getTag().c_str()), "CallHandler[0_N]");
}

TEST_F(CallHandlerTest, TraceIdIsTheLocalTimeAndTheHandlerNumber) {
    Trace trace;
    FakeCallCore core(trace);
    FakeCallLine line(trace, &core);
    // The counter is raised before it is used, so 6 here makes the first handler number 7 and the
    // second number 8.
    core.counter = 6;
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        UniRef<FakeHandlerCall> call =
            UniRef<FakeHandlerCall>::adopt(new FakeHandlerCall(trace, &core.clock, false));
        // The handler lives on its creation reference, which onIdle gives up, so the pointer must
        // not be used after that call.
        auto* handler = new CallHandler(call.get(), &line);
        ids.push_back(handler->getTraceId().c_str());
        // The calls-log entry carries the same id.
        EXPECT_EQ(std::string(handler->getCallLogEntry()->getAppCallId().c_str()), ids.back());
        handler->onIdle(TlcCallStateMode::NONE);
    }
    // Same second: only the number differs.
    EXPECT_EQ(ids[0], "20261219230507007");
    EXPECT_EQ(ids[1], "20261219230507008");
    // Single-digit parts must be padded: 2027, 1, 2, 3, 4, 5 becomes 20270102030405, and the
    // counter 122 gives the number 123 at the end.
    core.date = UniDate(2027, 1, 2, 3, 4, 5, 0, 6, 0, UniDate::LAYOUT_DIGITS);
    core.counter = 122;
    UniRef<FakeHandlerCall> call =
        UniRef<FakeHandlerCall>::adopt(new FakeHandlerCall(trace, &core.clock, false));
    auto* handler = new CallHandler(call.get(), &line);
    EXPECT_EQ(std::string(handler->getTraceId().c_str()), "20270102030405123");
    handler->onIdle(TlcCallStateMode::NONE);
}

TEST_F(CallHandlerTest, IdentitiesFollowTheCallsDirectionAndEndWithTheCall) {
    for (bool incoming : {false, true}) {
        HandlerRig rig(incoming);
        const std::string local = "sip:me@example.com";
        const std::string remote = "sip:far@example.com";
        // For an incoming call the local party is the one called and the remote party the caller.
        // For an outgoing call the two change places.
        EXPECT_EQ(std::string(rig.handler->getCalledId().c_str()), incoming ? local : remote);
        EXPECT_EQ(std::string(rig.handler->getCallerId().c_str()), incoming ? remote : local);
        EXPECT_EQ(std::string(rig.handler->getCallId().c_str()), "dialog-1");
        EXPECT_TRUE(rig.handler->getServerCallLegId().isEmpty());
        rig.handler->setServerCallLegId(UniStr("leg-7"));
        EXPECT_EQ(std::string(rig.handler->getServerCallLegId().c_str()), "leg-7");
        // From here on the handler has no call. The identities must come back empty and the
        // requests must return false instead of reaching for it.
        rig.idle();
        EXPECT_TRUE(rig.handler->getCalledId().isEmpty());
        EXPECT_TRUE(rig.handler->getCallerId().isEmpty());
        EXPECT_TRUE(rig.handler->getCallId().isEmpty());
        EXPECT_FALSE(rig.handler->getTlcCall());
        EXPECT_FALSE(rig.handler->answer(true));
        EXPECT_FALSE(rig.handler->dropCall(0));
    }
}

TEST_F(CallHandlerTest, CallBitratesFillOnlyThePointersGiven) {
    HandlerRig rig(false);
    // Starts at 5 so that a write can be told from none: rx turns into -1, while tx, whose pointer
    // was not given, keeps its 5. The -1 stands for a call that has not measured anything yet.
    int rx = 5;
    int tx = 5;
    rig.handler->getCallBitrates(&rx, nullptr, nullptr, nullptr);
    EXPECT_EQ(rx, -1);
    EXPECT_EQ(tx, 5);
    int third = 5;
    int fourth = 5;
    rig.handler->getCallBitrates(&rx, &tx, &third, &fourth);
    EXPECT_EQ(tx, -1);
    EXPECT_EQ(third, -1);
    EXPECT_EQ(fourth, -1);
}

TEST_F(CallHandlerTest, CallLogEntryStartsMissedOrOutgoingAndVrfoFollowsTheSettings) {
    struct Case {
        bool incoming;
        bool vrfo;
        bool vrfoProvisioned;
        int type;
        bool enabled;
    };
    // An incoming call counts as missed until something changes that, such as a connection. The
    // last two rows show that either VRFO setting alone is enough.
    const Case cases[] = {
        {true, false, false, LogLine::CALL_MISSED, false},
        {false, true, false, LogLine::CALL_OUTGOING, true},
        {false, false, true, LogLine::CALL_OUTGOING, true},
    };
    for (const Case& c : cases) {
        Trace trace;
        FakeCallCore core(trace);
        // Set before the handler is built, which is why this test does without the rig.
        core.cfg.enableVRFO = c.vrfo;
        core.cfg.vrfoProvisioned = c.vrfoProvisioned;
        FakeCallLine line(trace, &core);
        UniRef<FakeHandlerCall> call =
            UniRef<FakeHandlerCall>::adopt(new FakeHandlerCall(trace, &core.clock, c.incoming));
        auto* handler = new CallHandler(call.get(), &line);
        EXPECT_EQ(handler->getCallLogType(), c.type);
        EXPECT_EQ(handler->isVrfoEnabled(), c.enabled);
        handler->onIdle(TlcCallStateMode::NONE);
    }
}

TEST_F(CallHandlerTest, RateControllerExistsOnlyWithAutomaticInputBandwidthControl) {
    struct Case {
        bool automatic;
        int presentationPercent;
    };
    // The first row shows that the presentation share is reported even when no controller exists.
    // The others check the split, for example 30 for the presentation leaving 100 - 30 = 70 for
    // the main video.
    const Case cases[] = {{false, 50}, {true, 30}, {true, 10}};
    for (const Case& c : cases) {
        Trace trace;
        FakeCallCore core(trace);
        core.cfg.EnableAutoInBwControl = c.automatic;
        core.cfg.videoPercentageH239 = c.presentationPercent;
        FakeCallLine line(trace, &core);
        UniRef<FakeHandlerCall> call =
            UniRef<FakeHandlerCall>::adopt(new FakeHandlerCall(trace, &core.clock, false));
        auto* handler = new CallHandler(call.get(), &line);
        EXPECT_EQ(handler->getH239VideoPercentage(), c.presentationPercent);
        AIBC_Connections2* controller = handler->getRateController();
        EXPECT_EQ(controller != nullptr, c.automatic);
        // The call must be given the very same object, or null when there is none. Both sides are
        // cast to void* so that plain addresses are compared, whatever the pointer types.
        EXPECT_EQ(static_cast<void*>(call->getRateControl()), static_cast<void*>(controller));
        if (controller) {
            EXPECT_EQ(controller->getMainVideoShare(), 100 - c.presentationPercent);
            // A search from position 0 backwards can match only at the start, so just the
            // beginning of the name is checked.
            EXPECT_EQ(std::string(controller->getName().c_str()).rfind("?_0x", 0), 0u);
        }
        handler->onIdle(TlcCallStateMode::NONE);
    }
}

// ---- state events ------------------------------------------------------------------------------

TEST_F(CallHandlerTest, StateChangesReportTheirEventsOnlyForThePrimaryCall) {
    namespace e = call_event;
    namespace d = call_event_detail;
    using Step = std::function<void(CallHandler&, FakeHandlerCall&)>;
    using M = TlcCallStateMode;
    // `events` is the complete list expected from one step on a fresh handler. An empty list
    // therefore demands silence.
    struct Case {
        const char* name;
        CallKind kind;
        Step step;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"dial tone",
         CallKind::Primary,
         [](CallHandler& h, FakeHandlerCall&) { h.onDialtone(M::NONE); },
         {ev(e::STATE_DIALTONE, 0)}},
        {"dial tone, transfer",
         CallKind::Transfer,
         [](CallHandler& h, FakeHandlerCall&) { h.onDialtone(M::NONE); },
         {}},
        {"remote rings",
         CallKind::Primary,
         [](CallHandler& h, FakeHandlerCall&) { h.onRingback(M::NONE); },
         {ev(e::STATE_REMOTE_RINGING, 0)}},
        {"remote rings, replacing",
         CallKind::Replacing,
         [](CallHandler& h, FakeHandlerCall&) { h.onRingback(M::NONE); },
         {}},
        {"local rings",
         CallKind::Primary,
         [](CallHandler& h, FakeHandlerCall&) { h.onRinging(M::NONE); },
         {ev(e::STATE_LOCAL_RINGING, 0)}},
        {"connected, setup",
         CallKind::Primary,
         [](CallHandler& h, FakeHandlerCall&) { h.onConnected(M::CONNECTED_CALL_SETUP); },
         {}},
        {"connected",
         CallKind::Primary,
         [](CallHandler& h, FakeHandlerCall&) { h.onConnected(M::CONNECTED_CALL); },
         {ev(e::STATE_CONNECTED, 0)}},
        // A secondary call that connects takes over the line: it becomes primary.
        {"connected, transfer",
         CallKind::Transfer,
         [](CallHandler& h, FakeHandlerCall&) { h.onConnected(M::CONNECTED_CALL); },
         {ev(e::STATE_CONNECTED, 0)}},
        {"unreachable",
         CallKind::Primary,
         [](CallHandler& h, FakeHandlerCall&) {
             // An empty reason leaves the text of the event empty.
             h.onDisconnected(M::DISCONNECTED_UNREACHABLE, UniStr());
         },
         {ev(e::STATE_DISCONNECTED, d::DISCONNECTED_UNREACHABLE)}},
        // The stack's words on why travel with the event.
        {"unreachable, saying why",
         CallKind::Primary,
         [](CallHandler& h, FakeHandlerCall&) {
             // Ordinary words pass into the event unchanged.
             h.onDisconnected(M::DISCONNECTED_UNREACHABLE,
                              UniStr("the connection to 127.0.0.1:9 over TCP was refused"));
         },
         {ev(e::STATE_DISCONNECTED, d::DISCONNECTED_UNREACHABLE,
             "the connection to 127.0.0.1:9 over TCP was refused")}},
        // The stack's markers are not the user's words.
        {"unreachable, a marker",
         CallKind::Primary,
         [](CallHandler& h, FakeHandlerCall&) {
             // A text enclosed in # signs is dropped and the event goes out with an empty text;
             // the detail still comes from the mode.
             h.onDisconnected(M::DISCONNECTED_UNREACHABLE, UniStr("#TCP_CONNECT_FAILURE#"));
         },
         {ev(e::STATE_DISCONNECTED, d::DISCONNECTED_UNREACHABLE)}},
        {"unauthorised",
         CallKind::Primary,
         [](CallHandler& h, FakeHandlerCall&) {
             // The event is still sent, although this mode has no detail and gives UNKNOWN.
             h.onDisconnected(M::DISCONNECTED_UNAUTHORIZED, UniStr());
         },
         {ev(e::STATE_DISCONNECTED, d::UNKNOWN)}},
        {"replaced",
         CallKind::Primary,
         [](CallHandler& h, FakeHandlerCall&) {
             h.onDisconnected(M::DISCONNECTED_REPLACED, UniStr());
         },
         {ev(e::STATE_DISCONNECTED, d::REDIRECTING)}},
        {"disconnected, transfer",
         CallKind::Transfer,
         [](CallHandler& h, FakeHandlerCall&) {
             // A secondary call that ends stays silent, because the line still belongs to the
             // other call.
             h.onDisconnected(M::DISCONNECTED_NORMAL, UniStr());
         },
         {}},
        {"local transfer connected",
         CallKind::Primary,
         [](CallHandler& h, FakeHandlerCall& c) {
             // Unlike the disconnection cases above, the text of a transfer status is paired here
             // with a detail taken from the status, not from a mode.
             h.onLocalTransferStatus(&c, TlcCallTransferStatus::CONNECTED, UniStr("up"));
         },
         {ev(e::TRANSFERRING_LOCAL, d::TRANSFERRING_CONNECTED, "up")}},
        {"local transfer status 7",
         CallKind::Transfer,
         [](CallHandler& h, FakeHandlerCall& c) {
             // Transfer status is reported for secondary calls as well, unlike the call states. A
             // value without a detail of its own must give UNKNOWN and not be swallowed.
             h.onLocalTransferStatus(&c, static_cast<TlcCallTransferStatus>(7), UniStr());
         },
         {ev(e::TRANSFERRING_LOCAL, d::UNKNOWN)}},
        {"local transfer status 6",
         CallKind::Primary,
         [](CallHandler& h, FakeHandlerCall& c) {
             h.onLocalTransferStatus(&c, static_cast<TlcCallTransferStatus>(6), UniStr());
         },
         {ev(e::TRANSFERRING_LOCAL, d::UNKNOWN)}},
        {"remote transfer proceeding",
         CallKind::Replacing,
         [](CallHandler& h, FakeHandlerCall&) {
             // The remote side uses its own event but the same kind of details, and a replacing
             // call reports it too.
             h.onRemoteTransferStatus(TlcCallTransferStatus::PROCEEDING, UniStr("x"));
         },
         {ev(e::TRANSFERRING_REMOTE, d::TRANSFERRING_PROCEEDING)}},
        {"remote transfer failed",
         CallKind::Primary,
         [](CallHandler& h, FakeHandlerCall&) {
             h.onRemoteTransferStatus(TlcCallTransferStatus::FAILED, UniStr());
         },
         {ev(e::TRANSFERRING_REMOTE, d::TRANSFERRING_FAILED)}},
    };
    for (const Case& c : cases) {
        HandlerRig rig(false, c.kind);
        c.step(*rig.handler, *rig.call);
        // Compared before the rig goes to idle, which may add further events of its own.
        EXPECT_EQ(rig.events(), c.events) << c.name;
    }
}

TEST_F(CallHandlerTest, ConnectionWithModeTwoStartsTheCallOnceAndTurnsMissedIntoIncoming) {
    HandlerRig rig(true);
    rig.handler->onConnected(TlcCallStateMode::CONNECTED_CALL_SETUP);
    // The setup mode leaves all three values as they were: not connected, still missed, and a
    // duration of 0.
    EXPECT_FALSE(rig.handler->isConnected());
    EXPECT_EQ(rig.handler->getCallLogType(), LogLine::CALL_MISSED);
    EXPECT_EQ(rig.handler->getCallDuration(), 0u);

    rig.handler->onConnected(TlcCallStateMode::CONNECTED_CALL);
    EXPECT_TRUE(rig.handler->isConnected());
    EXPECT_EQ(rig.handler->getCallLogType(), LogLine::CALL_INCOMING);
    rig.core.clock.advance(1500);
    // A second connection (after a media change) keeps the first start.
    rig.handler->onConnected(TlcCallStateMode::CONNECTED_CALL);
    rig.core.clock.advance(500);
    // The fake clock makes this exact: 1500 + 500 = 2000. A start reset by the second connection
    // would give 500.
    EXPECT_EQ(rig.handler->getCallDuration(), 2000u);
}

TEST_F(CallHandlerTest, SecondaryCallThatConnectsCompletesItsTransferOrReplacement) {
    struct Case {
        CallKind kind;
        const char* line;
    };
    const Case cases[] = {
        {CallKind::Transfer, "transferCompleted 'Transfer completed.'"},
        {CallKind::Replacing, "replaceCompleted 'Replace completed.'"},
    };
    for (const Case& c : cases) {
        HandlerRig rig(false, c.kind);
        rig.handler->onConnected(TlcCallStateMode::CONNECTED_CALL);
        // The wording tells this path from the others: a completion at idle carries a "call state
        // IDLE" text, and one caused by the first call's disconnection carries an empty text.
        EXPECT_TRUE(rig.trace.contains(c.line)) << c.line;
        // Taking over the line changes the kind of the handler for good, so its later state
        // changes are reported like those of any primary call.
        EXPECT_TRUE(rig.handler->isPrimary());
    }
}

TEST_F(CallHandlerTest, RemoteInformationIsRefreshedFromTheCall) {
    HandlerRig rig(false);
    EXPECT_TRUE(rig.handler->getRemoteProductId().isEmpty());
    // Changes the call alone. The handler shows the new values only after a callback, here
    // onRingback, makes it read them again.
    rig.call->setTexts("sip:bob@example.org", "Peer/2.1", "192.0.2.7");
    rig.call->setRemoteDisplayName(UniStr("Bob"));
    TlcAliasList aliases;
    aliases.add(TlcAlias(TlcAlias::ALIAS_SIP_URI, "sip:bob@example.org"));
    rig.call->setRemoteAliasList(aliases);
    rig.handler->onRingback(TlcCallStateMode::NONE);
    const CallRemoteInfo info = rig.handler->getRemoteInfo();
    EXPECT_EQ(std::string(info.id.c_str()), "sip:bob@example.org");
    EXPECT_EQ(std::string(info.productID.c_str()), "Peer/2.1");
    EXPECT_EQ(std::string(info.IPAddress.c_str()), "192.0.2.7");
    EXPECT_EQ(std::string(info.display.c_str()), "Bob");
    ASSERT_EQ(info.aliasList.getCount(), 1);
    EXPECT_EQ(std::string(rig.handler->getRemoteProductId().c_str()), "Peer/2.1");
}

TEST_F(CallHandlerTest, OffersAreRungAnsweredOrRefused) {
    struct Case {
        const char* name;
        CallKind kind;
        bool inbound;
        const char* protocolStep;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"primary", CallKind::Primary, true, "doRing", {ev(call_event::STATE_INCOMING, 0)}},
        // A replacing call is answered at once, the core not asked.
        {"replacing", CallKind::Replacing, true, "doAnswer", {}},
        // Inbound calls disabled: dropped as rejected, nothing reported.
        {"disabled", CallKind::Primary, false, "doDrop 3", {}},
    };
    for (const Case& c : cases) {
        // The call thread is started because the protocol steps expected below are carried out by
        // the call and not inside onOffering.
        HandlerRig rig(true, c.kind, 0, true);
        // Set after the handler was built, so the setting has to be read when the offer arrives.
        rig.core.cfg.enableInboundCalls = c.inbound;
        rig.handler->onOffering(TlcCallStateMode::NONE);
        // The step may come after onOffering has returned, so it is waited for; the events are
        // compared afterwards.
        EXPECT_TRUE(rig.trace.waitFor(c.protocolStep)) << c.name;
        EXPECT_EQ(rig.events(), c.events) << c.name;
    }
}

TEST_F(CallHandlerTest, DropKindsBecomeDropReasonsAndAnAnsweredDropIsNotMissed) {
    // The kind is translated and not passed on: 1 becomes reason 10, 2 becomes 3 and 0 becomes 11.
    // Reason 3 is also the one used above when inbound calls are disabled.
    const std::pair<int, const char*> cases[] = {
        {1, "doDrop 10"}, {2, "doDrop 3"}, {0, "doDrop 11"}};
    for (const auto& [kind, line] : cases) {
        HandlerRig rig(true, CallKind::Primary, 0, true);
        EXPECT_TRUE(rig.handler->dropCall(kind));
        EXPECT_TRUE(rig.trace.waitFor(line)) << line;
        // The call never connected, yet it is not logged as missed, because the user dealt with it
        // by dropping it.
        EXPECT_EQ(rig.handler->getCallLogType(), LogLine::CALL_INCOMING);
    }
}

TEST_F(CallHandlerTest, RemoteAddressIsTrimmedForTheCallsLogInPellamorMode) {
    struct Case {
        bool pellamor;
        const char* remote;
        const char* logged;
    };
    const Case cases[] = {
        {true, "sip:bob@Example.COM", "bob"},
        {true, "sips:bob@example.com", "bob"},
        {true, "sip:bob@other.org", "bob@other.org"},
        {true, "bob", "bob"},
        {false, "sip:bob@example.com", "sip:bob@example.com"},
    };
    for (const Case& c : cases) {
        HandlerRig rig(true);
        // Both settings are changed after construction and must take effect at the offer, when the
        // party for the log is worked out.
        rig.core.pellamor = c.pellamor;
        rig.core.cfg.SIP_alias = "me@example.com";
        rig.call->setTexts(c.remote);
        rig.handler->onOffering(TlcCallStateMode::NONE);
        EXPECT_EQ(std::string(rig.handler->getCallLogRemoteParty().c_str()), c.logged) << c.remote;
    }
}

TEST_F(CallHandlerTest, RemoteAliasReachesTheLogOnlyForOutgoingCalls) {
    for (bool incoming : {false, true}) {
        HandlerRig rig(incoming);
        rig.handler->setRemoteAlias(UniStr("sip:dial@example.com"));
        EXPECT_EQ(std::string(rig.handler->getRemoteAlias().c_str()), "sip:dial@example.com");
        // For an incoming call the alias is kept in the handler, but the log party stays empty
        // until the call itself supplies one.
        EXPECT_EQ(std::string(rig.handler->getCallLogRemoteParty().c_str()),
                  incoming ? "" : "sip:dial@example.com");
    }
}

TEST_F(CallHandlerTest, HoldIsToldToTheCoreAndTheRemoteHoldFollowsMediaChanges) {
    HandlerRig rig(true, CallKind::Primary, 0, true);
    EXPECT_TRUE(rig.handler->setHold(true));
    EXPECT_TRUE(rig.handler->isLocalHold());
    EXPECT_TRUE(rig.trace.contains("hold 0 on"));
    rig.trace.clear();
    rig.handler->onMediaSessionChangeCompleted();
    // A completed media change without a change of the remote hold must not tell the core
    // anything, even though the local hold is on.
    EXPECT_TRUE(rig.trace.lines().empty());
    rig.call->setRemoteOnHold(true);
    // The call takes the new hold state over on its own thread. Without this wait the next
    // callback could still see the old state and report nothing.
    ASSERT_TRUE(test_wait::waitFor([&] { return rig.call->isRemoteOnHold(); }));
    rig.handler->onMediaSessionChangeCompleted();
    // The second completion finds the same state, so the list below has one line and not two.
    rig.handler->onMediaSessionChangeCompleted();
    EXPECT_EQ(rig.trace.lines(), std::vector<std::string>{"hold 0 on"});
    // Still on hold when it disconnects: released before the event.
    rig.handler->onDisconnected(TlcCallStateMode::DISCONNECTED_NORMAL, UniStr());
    // The first line is left over from the step before, since the trace was not cleared. The "off"
    // has to come before the disconnection event, so that the core does not keep a hold for a call
    // that has ended.
    const std::vector<std::string> expected = {
        "hold 0 on", "hold 0 off",
        ev(call_event::STATE_DISCONNECTED, call_event_detail::DISCONNECTED_NORMAL)};
    EXPECT_EQ(rig.trace.lines(), expected);
}

// ---- disconnection and idle --------------------------------------------------------------------

TEST_F(CallHandlerTest, DisconnectionSettlesTheLogTypeAndPassesTheEndpointsFilter) {
    struct Case {
        TlcCallStateMode mode;
        const char* verbose;
        int type;
        int detail;
    };
    namespace d = call_event_detail;
    using M = TlcCallStateMode;
    // None of these calls connected. A replaced one still counts as incoming, since it was taken
    // over elsewhere, while a normal end leaves it missed. In the last row the filter turns the
    // marker "#REPLACE#" into another detail.
    const Case cases[] = {
        {M::DISCONNECTED_REPLACED, "", LogLine::CALL_INCOMING, d::REDIRECTING},
        {M::DISCONNECTED_NORMAL, "", LogLine::CALL_MISSED, d::DISCONNECTED_NORMAL},
        {M::DISCONNECTED_NORMAL, "#REPLACE#", LogLine::CALL_MISSED,
         d::TERMINATED_WAS_NOT_REGISTERED_TO_TCS},
    };
    for (const Case& c : cases) {
        // The test keeps one reference and the line takes another, so the filter outlives the rig.
        const UniRef<FakeDisconnectFilter> filter =
            UniRef<FakeDisconnectFilter>::adopt(new FakeDisconnectFilter());
        HandlerRig rig(true, CallKind::Primary, 0, false, filter.get());
        rig.handler->onDisconnected(c.mode, UniStr(c.verbose));
        EXPECT_EQ(rig.handler->getCallLogType(), c.type);
        // The handler keeps the mode it was given; the filter changes nothing but the detail in
        // the event.
        EXPECT_EQ(rig.handler->getDisconnectMode(), static_cast<int>(c.mode));
        EXPECT_EQ(rig.events(),
                  std::vector<std::string>{ev(call_event::STATE_DISCONNECTED, c.detail)});
    }
}

TEST_F(CallHandlerTest, DisconnectionDuringALocalTransferHandsTheLineToTheTransferCall) {
    // Declared before `rig` so that it is destroyed after it: the line of `rig` refers to this
    // handler.
    HandlerRig transfer(false, CallKind::Transfer);
    HandlerRig rig(false);
    rig.line.transferHandler = transfer.handler;
    // Told to the call and not to the handler. On disconnection the handler has to find the
    // running transfer in the state of its call.
    rig.call->onLocalTransferStatusChanged(transfer.call.get(), TlcCallTransferStatus::PROCEEDING,
                                           UniStr());
    rig.trace.clear();
    rig.handler->onDisconnected(TlcCallStateMode::DISCONNECTED_NORMAL, UniStr());
    // The end of the first call is reported before the transfer call gets the line, so the core
    // sees the two in that order.
    const std::vector<std::string> expected = {
        ev(call_event::STATE_DISCONNECTED, call_event_detail::DISCONNECTED_NORMAL),
        "transferCompleted ''"};
    EXPECT_EQ(rig.trace.lines(), expected);
    EXPECT_TRUE(transfer.handler->isPrimary());
    // The line lets go of the transfer handler here, before either rig is taken to idle.
    rig.line.transferHandler.reset();
}

TEST_F(CallHandlerTest, RedirectingCallReportsNoDisconnection) {
    HandlerRig rig(false);
    // The call itself is passed in place of a separate transfer call, because a redirection goes
    // on without one.
    rig.call->onLocalTransferStatusChanged(rig.call.get(), TlcCallTransferStatus::REDIRECTING,
                                           UniStr());
    rig.trace.clear();
    rig.handler->onDisconnected(TlcCallStateMode::DISCONNECTED_NORMAL, UniStr());
    EXPECT_TRUE(rig.events().empty());
    // The event is held back but the mode is still recorded: 4 is DISCONNECTED_NORMAL.
    EXPECT_EQ(rig.handler->getDisconnectMode(), 4);
}

TEST_F(CallHandlerTest, IdleDetachesLogsReleasesTheLineThenTheCallThenItself) {
    HandlerRig rig(false);
    CallHandler* handler = rig.handler.get();
    // Runs while the log entry is being added, so its line shows whether the handler had already
    // stopped listening to the call by then.
    rig.core.onAddLogLine = [&] {
        rig.trace.add(rig.call->getListener() == nullptr ? "detached" : "still listening");
    };
    // Runs while the line is being released. The handler must still hold its call at that moment
    // and let go of it only afterwards.
    rig.line.onRelease = [&](CallHandler* released) {
        rig.trace.add(released == handler && released->getTlcCall() ? "call held" : "call gone");
    };
    rig.handler->onConnected(TlcCallStateMode::CONNECTED_CALL);
    rig.core.clock.advance(3000);
    // The fake clock and the fake date are separate, so both are moved on by three seconds:
    // 23:05:07 becomes 23:05:10, and the 10 is looked for in the end date.
    rig.core.date = UniDate(2026, 12, 19, 23, 5, 10, 0, 6, 0, UniDate::LAYOUT_DIGITS);
    rig.trace.clear();
    rig.idle();
    // Each hook writes just before the fake's own line, so this list fixes the order: stop
    // listening, log, release the line, and then the call.
    const std::vector<std::string> expected = {"detached", "addLogLine outgoing", "call held",
                                               "releaseCallHandler"};
    EXPECT_EQ(rig.trace.lines(), expected);
    EXPECT_FALSE(rig.handler->getTlcCall());
    ASSERT_EQ(rig.core.entries().size(), 1u);
    EXPECT_EQ(rig.core.entries()[0]->getEndDate().getSecond(), 10);
    // The rig's reference is the last one.
    EXPECT_EQ(CallHandler::liveCount(), 1);
    // One reference left means that the handler has given up its creation reference exactly once.
    EXPECT_EQ(rig.handler->getRefCount(), 1);
}

TEST_F(CallHandlerTest, SecondaryCallAtIdleCompletesItsTransferAndReportsNoTransfer) {
    struct Case {
        CallKind kind;
        std::vector<std::string> lines;
    };
    const std::string noTransfer =
        ev(call_event::TRANSFERRING_LOCAL, call_event_detail::TRANSFERRING_NOTRANSFER);
    // A secondary call that never connected still has to end its transfer or replacement, or the
    // other side would go on waiting. The completion comes first, then the event that no transfer
    // is left. A primary call has neither.
    const Case cases[] = {
        {CallKind::Transfer, {"transferCompleted 'Transferring call state IDLE'", noTransfer}},
        {CallKind::Replacing, {"replaceCompleted 'Replacing call state IDLE'", noTransfer}},
        {CallKind::Primary, {}},
    };
    for (const Case& c : cases) {
        HandlerRig rig(false, c.kind);
        // Puts a mark in the trace where logging begins. The loop below stops there, so the lines
        // for the log entry and the release are not compared.
        rig.core.onAddLogLine = [&] { rig.trace.add("log"); };
        rig.idle();
        std::vector<std::string> lines;
        for (const std::string& line : rig.trace.lines()) {
            if (line == "log") break;
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(CallHandlerTest, RedirectRequestsAreLoggedPerDestinationAndHandedToTheCore) {
    HandlerRig rig(false);
    CapturingAppender appender;
    UniLogger* logger = UniLogger::getLogger("CallTrace");
    // The logger is shared by the whole process, so its level is kept and put back at the end. At
    // the info level the messages checked here get through.
    const int level = logger->getLevel();
    logger->setLevel(UniLogger::LEVEL_INFO);
    logger->addAppender(&appender);
    TlcAliasList none;
    // An empty list logs nothing, yet the core is still told, with a count of 0.
    rig.handler->onRedirectRequested(none);
    TlcAliasList two;
    two.add(TlcAlias(TlcAlias::ALIAS_SIP_URI, "sip:a@x"));
    two.add(TlcAlias(TlcAlias::ALIAS_SIP_URI, "sip:b@x"));
    rig.handler->onRedirectRequested(two);
    // Input of this kind is only logged; the trace compared at the end has no line for it.
    rig.handler->onUserInput(UniStr("12#"));
    logger->removeAppender(&appender);
    logger->setLevel(level);
    // The first destination stands in the main message and each further one gets a line numbered
    // from 1. Two destinations therefore make two lines.
    const std::vector<std::string> logged = {
        "CallHandler[0]: Incoming call redirect requested by sip:far@example.com destination: "
        "sip:a@x\n",
        "CallHandler[0]: alternate 1 redirect destination: : sip:b@x\n",
        "CallHandler[0]: Received out-of-band input \"12#\"."};
    EXPECT_EQ(appender.texts(), logged);
    // The last number is the count of destinations handed over.
    const std::vector<std::string> told = {"redirectRequest 0 sip:far@example.com 0",
                                           "redirectRequest 0 sip:far@example.com 2"};
    EXPECT_EQ(rig.trace.lines(), told);
}

// ---- transfer requests ---------------------------------------------------------------------

TEST_F(CallHandlerTest, TransferRequestWaitsForTheAnswerAndEndsDeclinedOtherwise) {
    struct Case {
        const char* name;
        std::function<void(HandlerRig&)> act;
        bool answer;
    };
    // Each action ends the wait in a different way. Only an explicit yes may return true; every
    // other end counts as a refusal.
    const Case cases[] = {
        {"accepted", [](HandlerRig& rig) { rig.handler->setTransferAnswer(true); }, true},
        {"refused", [](HandlerRig& rig) { rig.handler->setTransferAnswer(false); }, false},
        {"time-out",
         [](HandlerRig& rig) { rig.core.clock.advance(CallHandler::TRANSFER_ANSWER_TIMEOUT_MS); },
         false},
        {"disconnected elsewhere",
         [](HandlerRig& rig) {
             rig.handler->onDisconnected(TlcCallStateMode::DISCONNECTED_NORMAL, UniStr());
         },
         false},
        {"dropped by the signalling", [](HandlerRig& rig) { rig.call->markDropReceived(); }, false},
        {"dropped here", [](HandlerRig& rig) { rig.handler->dropCall(0); }, false},
    };
    for (const Case& c : cases) {
        HandlerRig rig(false);
        CapturingAppender appender;
        UniLogger* logger = UniLogger::getLogger("CallTrace");
        const int level = logger->getLevel();
        logger->setLevel(UniLogger::LEVEL_INFO);
        logger->addAppender(&appender);
        // -1 means that the request has not returned yet; 0 and 1 are its answers. It is atomic
        // because the waiting thread writes it while the test polls it.
        std::atomic<int> result{-1};
        // The request blocks until it is settled, so it needs a thread of its own while the test
        // acts on the handler.
        std::thread waiter([&] {
            result = rig.handler->onTransferRequest(UniStr("sip:c@x"), UniStr("sip:b@x")) ? 1 : 0;
        });
        // The fake core names the second argument first: sip:b@x, then sip:c@x.
        ASSERT_TRUE(rig.trace.waitFor("transferRequest 0 sip:b@x sip:c@x")) << c.name;
        // The action must meet a request that is already waiting; otherwise it would not test how
        // a wait ends.
        ASSERT_TRUE(test_wait::waitFor([&] { return rig.handler->isTransferRequestPending(); }));
        // Not before it is answered, the clock runs out or the call ends.
        test_wait::sleepMs(3 * CallHandler::TRANSFER_WAIT_SLICE_MS);
        EXPECT_EQ(result.load(), -1) << c.name;
        c.act(rig);
        // A wait that does not end is ended by an answer, so that the test
        // fails instead of hanging.
        const bool ended = test_wait::waitFor([&] { return result.load() != -1; });
        if (!ended) rig.handler->setTransferAnswer(false);
        // Joined before the checks and before the rig goes, since the thread uses the handler and
        // `result`.
        waiter.join();
        EXPECT_TRUE(ended) << c.name;
        EXPECT_EQ(result.load(), c.answer ? 1 : 0) << c.name;
        EXPECT_FALSE(rig.handler->isTransferRequestPending());
        // The message belongs to the time-out alone; a refusal or an ended call must not be logged
        // as unanswered.
        EXPECT_EQ(appender.count("not answered within 30000 ms; declined."),
                  std::string(c.name) == "time-out" ? 1 : 0)
            << c.name;
        logger->removeAppender(&appender);
        logger->setLevel(level);
    }
}

// ---- through call control ------------------------------------------------------------------

TEST_F(CallHandlerTest, CallsDrivenByCallControlEndWithNoHandlerOrCallLeft) {
    using S = TlcCallState;
    using M = TlcCallStateMode;
    // Repeated because the steps run on the call's own thread, and a single run shows only one of
    // the possible timings.
    for (int round = 0; round < 20; ++round) {
        Trace trace;
        FakeCallCore core(trace);
        FakeCallLine line(trace, &core);
        UniRef<FakeHandlerCall> call =
            UniRef<FakeHandlerCall>::adopt(new FakeHandlerCall(trace, &core.clock, true));
        // The pointer is not kept on purpose: the handler lives on its creation reference and has
        // to end itself at idle.
        new CallHandler(call.get(), &line);
        call->start(UniStr(), UniStr(), UniStr(), UniStr());
        call->handleStateChanged(S::OFFERING, M::NONE, UniStr());
        // Waits for the ringing step, so that the offer has been handled before the connection is
        // announced.
        ASSERT_TRUE(trace.waitFor("doRing"));
        call->handleStateChanged(S::CONNECTED, M::CONNECTED_CALL, UniStr());
        call->handleStateChanged(S::DISCONNECTED, M::DISCONNECTED_NORMAL, UniStr());
        call->handleStateChanged(S::IDLE, M::NONE, UniStr());
        ASSERT_TRUE(trace.waitFor("releaseCallHandler"));
        call->waitUntilIdle();
        // The release of the line is traced before the handler gives up its own reference, so the
        // count may reach 0 a little later and is waited for.
        ASSERT_TRUE(test_wait::waitFor([] { return CallHandler::liveCount() == 0; }));
        std::vector<std::string> events;
        for (const std::string& each : trace.lines())
            if (each.rfind("event ", 0) == 0) events.push_back(each);
        const std::vector<std::string> expected = {
            ev(call_event::STATE_INCOMING, 0), ev(call_event::STATE_CONNECTED, 0),
            ev(call_event::STATE_DISCONNECTED, call_event_detail::DISCONNECTED_NORMAL)};
        EXPECT_EQ(events, expected);
        // The call connected before it ended, so it is logged as incoming and not as missed.
        EXPECT_TRUE(trace.contains("addLogLine incoming"));
    }
}

}  // namespace
