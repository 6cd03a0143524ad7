/*
 * Drives a medium's handler through its medium and checks what reaches the owner, the medium and
 * the log. Each case builds a rig with a medium, a call and an owner, attaches a handler, and then
 * changes directions, capability sets, packets or statistics. Results are read from counters and
 * recorded values in the rig, from the handler's getters or from captured log lines. Reading the
 * owner's events also empties them, so each check sees just what its own step posted. Proposals
 * pass through the call's queue, and the tests run that queue before they look at the proposed
 * state. Most tests walk a table, with a trace that names the failing row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityAudioG7221.h"
#include "capability/CapabilityAudioG729.h"
#include "capability/CapabilityVideoH263.h"
#include "log/json/JSON_object.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumCodecTag.h"
#include "media/handler/MediumHandler.h"
#include "media/handler/MediumHandlerOwner.h"
#include "rtp/packet/PacketRtcpAPP_LEGR.h"
#include "support/HandlerFakes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"

namespace {

using handler_fakes::capabilityOf;
using handler_fakes::MediumRig;
using handler_fakes::setOf;
using handler_fakes::TestHandler;
using Owner = MediumHandlerOwner;

// Log captures are opened on this logger name, so a count of 0 proves something only while the
// handler logs under the same name.
constexpr const char* kLogger = "MediumHandlerTest";
// With all bits set this one entry takes in whichever capability type is offered, so tests that
// are not about class order need not list types.
constexpr int kAllTypes = -1;

// The handler gets plain pointers to the rig's medium, its owner and the clock. Callers therefore
// declare the clock and the rig before the handler, so that the handler goes first when the scope
// ends.
UniRef<TestHandler> attachedHandler(MediumRig& rig, std::vector<int> classes = {kAllTypes},
                                    MillisecondClock* clock = nullptr) {
    UniRef<TestHandler> handler = UniRef<TestHandler>::adopt(
        new TestHandler(rig.medium.get(), &rig.owner, std::move(classes), clock));
    // By the time this returns, the medium's bit rate limits have been logged and the encoder has
    // been set to off once. A test that compares log lines exactly opens its capture after this
    // call; one that wants the attach lines opens it before.
    handler->attach();
    return handler;
}

// The events expected of a step, the "none" entries (0) left out.
std::vector<int> events(std::initializer_list<int> codes) {
    std::vector<int> kept;
    for (int code : codes) {
        // This lets a table row say "no event" in a column. For VIDEO the TX start is 0, so
        // events({0}) is an empty list and the step must post nothing at all.
        if (code != 0) kept.push_back(code);
    }
    return kept;
}

// ---- reception and transmission events ----------------------------------------------

TEST(MediumHandlerEvents, DirectionsAndTheFirstPacketPostTheMediumsEventsOnce) {
    const struct {
        int type;
        const char* description;
        // A 0 in the TX start column means only that this handler posts no start; the matching end
        // event is still expected from it, as the two video rows show.
        int rxStart, rxEnd, txStart, txEnd;
    } rows[] = {
        {TlcMedium::AUDIO, "Line[2] MediumHandler_AUDIO", call_event::AUDIO_RX,
         call_event::AUDIO_RX_END, call_event::AUDIO_TX, call_event::AUDIO_TX_END},
        // The video media's TX start belongs to the video handler.
        {TlcMedium::VIDEO, "Line[2] MediumHandler_VIDEO", call_event::VIDEO_RX,
         call_event::VIDEO_RX_END, 0, call_event::VIDEO_TX_END},
        {TlcMedium::VIDEO_H239, "Line[2] MediumHandler_VIDEO_H239", call_event::VIDEO_H239_RX,
         call_event::VIDEO_H239_RX_END, 0, call_event::VIDEO_H239_TX_END},
        {TlcMedium::H224, "Line[2] MediumHandler_H224", call_event::DATA_RX,
         call_event::DATA_RX_END, call_event::DATA_TX, call_event::DATA_TX_END},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.description);
        MediumRig rig(row.type);
        // One audio capability serves all four media types: the events depend on whether an output
        // capability is set, not on whether it suits the medium.
        UniRef<Capability> output = capabilityOf(Capability::TYPE_G711U, 0);
        UniRef<TestHandler> handler = attachedHandler(rig);
        EXPECT_STREQ(row.description, handler->getDescription().c_str());
        EXPECT_EQ(events({}), rig.owner.takeEvents());

        // TX needs an output capability as well as the direction.
        rig.medium->setDirection(TlcMedium::DIR_RXTX);
        EXPECT_EQ(events({}), rig.owner.takeEvents());
        rig.medium->setOutputCapability(output.get());
        EXPECT_EQ(events({row.txStart}), rig.owner.takeEvents());

        // The first packet starts reception; the next ones post nothing.
        rig.deliverRtp(0, 1);
        EXPECT_EQ(events({row.rxStart}), rig.owner.takeEvents());
        rig.deliverRtp(0, 2);
        EXPECT_EQ(events({}), rig.owner.takeEvents());

        // TX only: reception ends once; the medium drops what still comes.
        rig.medium->setDirection(TlcMedium::DIR_TX);
        EXPECT_EQ(events({row.rxEnd}), rig.owner.takeEvents());
        rig.deliverRtp(0, 3);
        // Setting the same direction a second time must not post the end of reception again.
        rig.medium->setDirection(TlcMedium::DIR_TX);
        EXPECT_EQ(events({}), rig.owner.takeEvents());

        // RX again: the next packet starts reception again.
        rig.medium->setDirection(TlcMedium::DIR_RXTX);
        EXPECT_EQ(events({}), rig.owner.takeEvents());
        rig.deliverRtp(0, 4);
        EXPECT_EQ(events({row.rxStart}), rig.owner.takeEvents());

        // The direction stays at RXTX here, so taking the capability away is enough to end
        // transmission, and putting it back is enough to start it again.
        rig.medium->setOutputCapability(nullptr);
        EXPECT_EQ(events({row.txEnd}), rig.owner.takeEvents());
        rig.medium->setOutputCapability(output.get());
        EXPECT_EQ(events({row.txStart}), rig.owner.takeEvents());

        // The handler's end ends what still runs.
        handler.reset();
        EXPECT_EQ(events({row.rxEnd, row.txEnd}), rig.owner.takeEvents());
        // The line number is the 2 that also stands in the description, and it is still correct
        // for events posted while the handler goes away.
        EXPECT_EQ(2, rig.owner.lastEventLine);
        EXPECT_EQ(0, rig.owner.lastEventDetail);
    }
}

// A handler that someone still holds when its call lets go of it (a reader
// of the line's handlers) must not report to that call afterwards: the call
// is about to end.
TEST(MediumHandlerEvents, AHandlerKeptPastItsOwnersReleaseEndsItsFlowsThenReportsToNoOne) {
    MediumRig rig(TlcMedium::AUDIO);
    UniRef<Capability> output = capabilityOf(Capability::TYPE_G711U, 0);
    UniRef<TestHandler> handler = attachedHandler(rig);
    rig.medium->setDirection(TlcMedium::DIR_RXTX);
    rig.medium->setOutputCapability(output.get());
    rig.deliverRtp(0, 1);
    // TX comes first because the capability was set before the first packet arrived. At the
    // release below, the end events come with RX first.
    EXPECT_EQ(events({call_event::AUDIO_TX, call_event::AUDIO_RX}), rig.owner.takeEvents());

    // Both end events must be there when this call returns, since the owner may be gone soon after
    // and cannot wait for the handler's destruction.
    handler->ownerReleases();
    EXPECT_EQ(events({call_event::AUDIO_RX_END, call_event::AUDIO_TX_END}), rig.owner.takeEvents());
    // Later packets, direction changes and the handler's own end reach no one.
    rig.medium->setDirection(TlcMedium::DIR_RXTX);
    rig.deliverRtp(0, 2);
    rig.medium->setOutputCapability(nullptr);
    // With both flows running, destruction would post two end events. They were already posted at
    // the release, so a repeat here would show that the handler still knows its owner or still
    // counts a flow as running.
    handler.reset();
    EXPECT_EQ(events({}), rig.owner.takeEvents());
}

// No output capability is set and no packet is delivered, so connection, TX bit and token alone
// decide. Main video runs without the token, while the two VIDEO_H239 rows differ only in the
// token and so show that the presentation needs it.
TEST(MediumHandlerEvents, TheEncoderRunsWhenConnectedWithTxAndThePresentationsToken) {
    const struct {
        int type;
        bool connected;
        bool tokenOwned;
        int direction;
        bool run;
    } rows[] = {
        {TlcMedium::VIDEO, true, false, TlcMedium::DIR_RXTX, true},
        {TlcMedium::VIDEO, false, false, TlcMedium::DIR_RXTX, false},
        {TlcMedium::VIDEO, true, false, TlcMedium::DIR_RX, false},
        {TlcMedium::VIDEO_H239, true, false, TlcMedium::DIR_TX, false},
        {TlcMedium::VIDEO_H239, true, true, TlcMedium::DIR_TX, true},
        {TlcMedium::AUDIO, true, false, TlcMedium::DIR_TX, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(TlcMedium::mediumTypeName(row.type)) + " connected " +
                     std::to_string(row.connected) + " token " + std::to_string(row.tokenOwned) +
                     " direction " + std::to_string(row.direction));
        MediumRig rig(row.type);
        rig.owner.connected = row.connected;
        rig.owner.tokenOwned = row.tokenOwned;
        UniRef<TestHandler> handler = attachedHandler(rig);
        // Stops the test if attaching did not report exactly one "off", because back() further
        // down must not be called on an empty vector.
        ASSERT_EQ(std::vector<bool>{false}, handler->encoder);
        EXPECT_EQ(0, rig.owner.bitrateSplits.load());
        rig.medium->setDirection(row.direction);
        // Only the last state counts, so the handler is free to report "off" more than once on the
        // way.
        EXPECT_EQ(row.run, handler->encoder.back());
        // A change of the TX bit shares the call's output bit rate anew.
        EXPECT_EQ((row.direction & TlcMedium::DIR_TX) ? 1 : 0, rig.owner.bitrateSplits.load());
    }
}

TEST(MediumHandlerEvents, LosingRxStopsFecReceptionUnlessDebuggedAndEmptiesTheWindow) {
    const struct {
        bool rxDebug;
        bool running;
        // A stop is expected only where FEC runs and the debug switch is off. The second row has
        // nothing to stop, and in the third the switch keeps the handler from asking.
        int stops;
    } rows[] = {{false, true, 1}, {false, false, 0}, {true, true, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE("debug " + std::to_string(row.rxDebug) + " running " +
                     std::to_string(row.running));
        ManualClock clock;
        MediumRig rig(TlcMedium::VIDEO);
        UniRef<TestHandler> handler = attachedHandler(rig, {kAllTypes}, &clock);
        JSON_object options;
        // "old" set to false selects the sliding window; without it the handler would judge by its
        // ten-second count and the samples below would not fill anything.
        ASSERT_TRUE(options.fromString(UniStr("{\"old\": false}")));
        handler->setFecDebugOptions(options);
        handler->onFecModeChanged(TlcMedium::FEC_KVV1);
        rig.medium->setDirection(TlcMedium::DIR_RXTX);
        rig.deliverRtp(96);
        // Set after the first packet, so that reception has started before the medium claims that
        // FEC runs.
        rig.medium->fecRunning = row.running;
        // Twenty samples into the window: one more would ask for the stop.
        MediumReceptionStats sample;
        // Three received packets are enough for a sample to count towards a stop; with two the
        // window would not lead to one, as the sliding window test shows.
        sample.received = 3;
        for (int i = 0; i < MediumFecRxControl::kWindowSize; ++i) {
            handler->onReceptionStatistics(sample);
        }
        // Makes sure that the stops counted after the direction change come from that change and
        // not from the samples.
        ASSERT_EQ(0, rig.medium->fecStops.load());
        // Switched on only after the window is filled, so that every row reaches the direction
        // change with the same twenty samples behind it.
        handler->setFecRxDebug(row.rxDebug);
        rig.medium->setDirection(TlcMedium::DIR_TX);
        EXPECT_EQ(row.stops, rig.medium->fecStops.load());

        // Back to RX with FEC running: the window starts empty.
        handler->setFecRxDebug(false);
        rig.medium->setDirection(TlcMedium::DIR_RXTX);
        rig.deliverRtp(96);
        rig.medium->fecRunning = true;
        // Had the window kept its twenty samples, this would be the twenty-first and would ask for
        // a stop, turning the first row's 1 into 2. In an emptied window it is the first and
        // changes nothing.
        handler->onReceptionStatistics(sample);
        EXPECT_EQ(row.stops, rig.medium->fecStops.load());
    }
}

// ---- the output capability ---------------------------------------------------------------

struct OfferedCapability {
    int type;
    uint32_t suites;  // 0 any, 1 plain RTP, 2 an SRTP suite
};

// The handler's classes are G711U, G722, OPUS in that order, and the offers are often listed the
// other way round. With encryption disabled, an offer of OPUS, G722 with SRTP and plain G711U
// loses G722 and gives G711U by class order. With encryption enabled, the classes are first
// searched for something encrypted, so the same offer gives G722; G711U can win only when that
// search finds nothing.
TEST(MediumHandlerOutput, TheOutputCapabilityFollowsClassOrderUnderTheEncryptionPolicy) {
    constexpr int G711U = Capability::TYPE_G711U;
    constexpr int G722 = Capability::TYPE_G722;
    constexpr int OPUS = Capability::TYPE_OPUS;
    constexpr int AVP = TlcMedium::TP_RTP_AVP;
    constexpr int SAVP = TlcMedium::TP_RTP_SAVP;
    const struct {
        const char* name;
        // Policy and transport are judged separately: REQUIRED turns down plain RTP capabilities
        // on any transport, and on RTP_AVP it turns down everything, even offers that name no
        // security.
        int policy;
        int transport;
        std::vector<OfferedCapability> offer;
        // A mask of the types the call allows for output; -1 lets all of them through. With OPUS
        // alone in the mask, OPUS is chosen although G711U and G722 stand in earlier classes.
        int outputTypes;
        int chosen;  // 0: none
    } rows[] = {
        {"class order beats set order",
         TlcMedium::POLICY_DISABLED,
         AVP,
         {{OPUS, 0}, {G722, 2}, {G711U, 1}},
         -1,
         G711U},
        {"no SRTP without encryption", TlcMedium::POLICY_DISABLED, AVP, {{G722, 2}}, -1, 0},
        {"the call's output types",
         TlcMedium::POLICY_DISABLED,
         AVP,
         {{G711U, 0}, {G722, 0}, {OPUS, 0}},
         OPUS,
         OPUS},
        {"encrypted of any class first",
         TlcMedium::POLICY_ENABLED,
         AVP,
         {{OPUS, 0}, {G722, 2}, {G711U, 1}},
         -1,
         G722},
        {"unencrypted when nothing encrypted is acceptable",
         TlcMedium::POLICY_ENABLED,
         AVP,
         {{G722, 1}, {G711U, 1}},
         -1,
         G711U},
        {"what names no security passes as encrypted",
         TlcMedium::POLICY_ENABLED,
         AVP,
         {{OPUS, 0}, {G711U, 1}},
         -1,
         OPUS},
        {"required: plain RTP never",
         TlcMedium::POLICY_REQUIRED,
         SAVP,
         {{OPUS, 0}, {G722, 2}, {G711U, 1}},
         -1,
         G722},
        {"required: only plain RTP offered", TlcMedium::POLICY_REQUIRED, SAVP, {{G711U, 1}}, -1, 0},
        {"required over DTLS-SRTP",
         TlcMedium::POLICY_REQUIRED,
         TlcMedium::TP_UDP_TLS_RTP_SAVP,
         {{G711U, 0}},
         -1,
         G711U},
        // A plain RTP/AVP answer while encryption is required (the policy set
        // after the call began): nothing is sent in clear.
        {"required over a plain transport",
         TlcMedium::POLICY_REQUIRED,
         AVP,
         {{OPUS, 0}, {G711U, 0}},
         -1,
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log(kLogger, UniLogger::LEVEL_INFO);
        MediumRig rig(TlcMedium::AUDIO);
        rig.owner.outputTypes = row.outputTypes;
        rig.medium->setEncryptionPolicy(row.policy);
        rig.medium->setTransportProtocol(row.transport);
        UniRef<TestHandler> handler = attachedHandler(rig, {G711U, G722, OPUS});
        // Starts empty because each offered capability needs its own suites value; the order of
        // adding is the set order that class order has to beat.
        UniRef<CapSet> offer = setOf({});
        for (const OfferedCapability& offered : row.offer) {
            offer->add(capabilityOf(offered.type, -1, offered.suites).get());
        }
        rig.medium->setOutputCapSet(offer.get());
        // Without this the proposal would still wait in the queue, and the state read below would
        // show no capability in any row.
        rig.call->runQueued();
        const TlcNegotiableState proposed = rig.medium->getProposedNegotiableState();
        const Capability* capability = proposed.peekCapabilityOut();
        EXPECT_EQ(row.chosen, capability ? capability->getType() : 0);
        // For audio, a chosen capability is proposed together with RXTX in one state. With nothing
        // chosen the direction stays unset as well, and the owner is not told of pending
        // capabilities.
        EXPECT_EQ(row.chosen ? TlcMedium::DIR_RXTX : TlcNegotiableState::DIRECTION_UNSET,
                  proposed.getDirection());
        EXPECT_EQ(row.chosen ? 1 : 0, rig.owner.capabilitiesPending.load());
        // Having no capability is not enough for the message. "required: only plain RTP offered"
        // also ends with none, but over SAVP, so its count must be 0.
        const bool clearForbidden =
            row.policy == TlcMedium::POLICY_REQUIRED && row.transport == AVP;
        EXPECT_EQ(clearForbidden ? 1 : 0,
                  log.count("Media encryption is REQUIRED and the transport RTP_AVP is not "
                            "encrypted: no OUTPUT capability chosen."));
    }
}

TEST(MediumHandlerOutput, ThePresentationProposesWithoutADirectionAndFailsWithoutACapability) {
    // The handler's only class is H.264, so an offer of H.263 leaves nothing to choose. That
    // counts as a failed presentation only while the token is owned: the second row gives one
    // failure and the third, without the token, gives none.
    const struct {
        bool offerH264;
        bool tokenOwned;
        int switches;
        int failures;
    } rows[] = {{true, true, 1, 0}, {false, true, 0, 1}, {false, false, 0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE("H264 " + std::to_string(row.offerH264) + " token " +
                     std::to_string(row.tokenOwned));
        MediumRig rig(TlcMedium::VIDEO_H239);
        rig.owner.tokenOwned = row.tokenOwned;
        UniRef<TestHandler> handler = attachedHandler(rig, {Capability::TYPE_H264});
        UniRef<CapSet> offer = row.offerH264 ? setOf({capabilityOf(Capability::TYPE_H264, 109)})
                                             : setOf({capabilityOf(Capability::TYPE_H263, 34)});
        rig.medium->setOutputCapSet(offer.get());
        rig.call->runQueued();
        const TlcNegotiableState proposed = rig.medium->getProposedNegotiableState();
        EXPECT_EQ(row.offerH264, proposed.peekCapabilityOut() != nullptr);
        // Unlike audio, which proposes RXTX with its capability, the presentation leaves the
        // direction unset even when H.264 was chosen.
        EXPECT_EQ(TlcNegotiableState::DIRECTION_UNSET, proposed.getDirection());
        // A switch is reported once and only when a capability was found; a row never expects both
        // a switch and a failure.
        EXPECT_EQ(row.switches, rig.owner.presentationSwitches.load());
        EXPECT_EQ(row.failures, rig.owner.presentationsFailed.load());
    }
}

TEST(MediumHandlerOutput, ASetBeforeTxCanBeNegotiatedIsHeldAndTheLatestApplied) {
    LogCapture log(kLogger, UniLogger::LEVEL_INFO);
    MediumRig rig(TlcMedium::AUDIO);
    // The output capability is open but the direction is not, and it is the direction the handler
    // waits for.
    rig.medium->elementsMask = TlcNegotiableState::ELEMENT_CAPABILITY_OUT;
    UniRef<TestHandler> handler = attachedHandler(rig);
    rig.medium->setOutputCapSet(setOf({capabilityOf(Capability::TYPE_G722)}).get());
    // Replaces the set held from the line before. Both calls log a delay, but only this G711U set
    // may come out later, so finding G722 below would mean that the older one was kept.
    rig.medium->setOutputCapSet(setOf({capabilityOf(Capability::TYPE_G711U, 0)}).get());
    EXPECT_EQ(0, rig.call->runQueued());
    EXPECT_EQ(2,
              log.count("Cannot negotiate medium direction yet. Delaying OUTPUT capability set"));

    // Elements open without the direction: still held.
    rig.medium->notifyNegotiableElementsMask();
    // Being told about the mask is not enough. It still lacks the direction, so the set must stay
    // held and nothing may be queued.
    EXPECT_EQ(0, rig.call->runQueued());

    // Now only the direction is open and the output capability is not, which shows that the
    // direction bit alone releases the held set.
    rig.medium->elementsMask = TlcNegotiableState::ELEMENT_DIRECTION;
    rig.medium->notifyNegotiableElementsMask();
    EXPECT_EQ(1, log.count("Applying pending OUTPUT capability set."));
    EXPECT_EQ(1, rig.call->runQueued());
    const TlcNegotiableState applied = rig.medium->getProposedNegotiableState();
    ASSERT_NE(nullptr, applied.peekCapabilityOut());
    EXPECT_EQ(Capability::TYPE_G711U, applied.peekCapabilityOut()->getType());
    rig.medium->notifyNegotiableElementsMask();
    // Applying the set used it up, so a further notice with the direction still open must not
    // propose it a second time.
    EXPECT_EQ(0, rig.call->runQueued());

    // Once a capability is sent, a new set is proposed at once.
    rig.medium->elementsMask = 0;
    rig.medium->setOutputCapability(capabilityOf(Capability::TYPE_G711U, 0).get());
    rig.medium->setOutputCapSet(setOf({capabilityOf(Capability::TYPE_G722)}).get());
    EXPECT_EQ(1, rig.call->runQueued());
    const TlcNegotiableState latest = rig.medium->getProposedNegotiableState();
    ASSERT_NE(nullptr, latest.peekCapabilityOut());
    // G722 differs from the G711U proposed earlier, so a stale proposal cannot pass for the new
    // one.
    EXPECT_EQ(Capability::TYPE_G722, latest.peekCapabilityOut()->getType());
}

// The handler is attached with all types in its class, so only the policy and the call's input
// types can refuse. G711U with an SRTP suite (2) is refused while encryption is disabled and
// accepted when it is required; plain RTP (1) is refused when encryption is required, and a
// capability that names no security (0) passes when it is disabled.
TEST(MediumHandlerOutput, InputCapabilitiesFollowTheSecurityMaskAndTheCallsInputTypes) {
    const struct {
        int type;
        uint32_t suites;
        int policy;
        // A mask like the output types: -1 allows all, and in the last row OPUS alone refuses
        // G711U although its security would pass.
        int inputTypes;
        bool accepted;
    } rows[] = {
        {Capability::TYPE_G711U, 0, TlcMedium::POLICY_DISABLED, -1, true},
        {Capability::TYPE_G711U, 2, TlcMedium::POLICY_DISABLED, -1, false},
        {Capability::TYPE_G711U, 2, TlcMedium::POLICY_REQUIRED, -1, true},
        {Capability::TYPE_G711U, 1, TlcMedium::POLICY_REQUIRED, -1, false},
        {Capability::TYPE_G711U, 0, TlcMedium::POLICY_DISABLED, Capability::TYPE_OPUS, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("suites " + std::to_string(row.suites) + " policy " +
                     std::to_string(row.policy));
        MediumRig rig(TlcMedium::AUDIO);
        rig.owner.inputTypes = row.inputTypes;
        rig.medium->setEncryptionPolicy(row.policy);
        UniRef<TestHandler> handler = attachedHandler(rig);
        EXPECT_EQ(row.accepted,
                  handler->acceptsInputCapability(capabilityOf(row.type, -1, row.suites).get()));
    }
}

// ---- rejected proposals ------------------------------------------------------------------

TEST(MediumHandlerRetries, RejectedProposalsAreLoggedRememberedAndProposedAgain) {
    constexpr int kUnset = TlcNegotiableState::DIRECTION_UNSET;
    const struct {
        const char* name;
        int type;
        // A mask in which 1 is the input set, 2 the direction and 4 the output capability. A value
        // of 3 reports the input set and the direction in one call, and each gets its own log
        // line.
        int rejected;
        // Uses the same bits, and decides only the word in brackets in the log. The direction row
        // has 0 here and is proposed again all the same.
        int retriable;
        // The lines come in a fixed order, output capability, input set, direction, whatever the
        // bit values. Unknown masks are printed in hexadecimal, so a retriable value of 16 appears
        // as 10.
        std::vector<std::string> lines;
        // Only the input set and the direction are remembered. Of a rejected 7 the mask keeps 3,
        // and from 4 or 8 alone it keeps nothing.
        int retryMask;
        int elements;      // open when the owner asks to retry
        int unrecognised;  // capabilities of the owner's set, -1 none
        bool retried;
        // 0 and -1 differ: an owner without a set leads to a proposal with an empty set, count 0,
        // while -1 means that the proposal holds no input set.
        int capSetCount;  // of the proposal, -1 none
        // For the presentation this stays unset even though the retry of its direction counts as
        // made; audio and video propose a direction.
        int direction;
    } rows[] = {
        {"output capability",
         TlcMedium::AUDIO,
         4,
         0,
         {"Proposed OUTPUT Capability was rejected (not retriable)."},
         0,
         7,
         2,
         false,
         -1,
         kUnset},
        {"input set",
         TlcMedium::AUDIO,
         1,
         1,
         {"Proposed INPUT CapSet was rejected (retriable)."},
         1,
         7,
         2,
         true,
         2,
         kUnset},
        {"direction",
         TlcMedium::AUDIO,
         2,
         0,
         {"Proposed medium direction was rejected (not retriable)."},
         2,
         7,
         2,
         true,
         -1,
         3},
        {"both, the owner has no set",
         TlcMedium::VIDEO,
         3,
         2,
         {"Proposed INPUT CapSet was rejected (not retriable).",
          "Proposed medium direction was rejected (retriable)."},
         3,
         7,
         -1,
         true,
         0,
         3},
        {"the presentation's direction",
         TlcMedium::VIDEO_H239,
         2,
         2,
         {"Proposed medium direction was rejected (retriable)."},
         2,
         7,
         2,
         true,
         -1,
         kUnset},
        {"nothing negotiable now",
         TlcMedium::AUDIO,
         1,
         0,
         {"Proposed INPUT CapSet was rejected (not retriable)."},
         1,
         4,
         2,
         false,
         -1,
         kUnset},
        {"all three in order",
         TlcMedium::AUDIO,
         7,
         4,
         {"Proposed OUTPUT Capability was rejected (retriable).",
          "Proposed INPUT CapSet was rejected (not retriable).",
          "Proposed medium direction was rejected (not retriable)."},
         3,
         7,
         2,
         true,
         2,
         3},
        {"unknown elements",
         TlcMedium::AUDIO,
         8,
         16,
         {"Unknown negotiable element rejected 8.", "Unknown negotiable element retriable 10."},
         0,
         7,
         2,
         false,
         -1,
         kUnset},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MediumRig rig(row.type);
        if (row.unrecognised >= 0) {
            rig.owner.unrecognisedInput = setOf({});
            for (int i = 0; i < row.unrecognised; ++i) {
                // The running number serves as payload type, so that the entries of the set differ
                // although their codec is the same.
                rig.owner.unrecognisedInput->add(capabilityOf(Capability::TYPE_G711U, i).get());
            }
        }
        UniRef<TestHandler> handler = attachedHandler(rig);
        // Opened after attaching and from WARN upwards, because the lines are compared as a whole
        // list and the limits logged on attaching would spoil it.
        LogCapture log(kLogger, UniLogger::LEVEL_WARN);
        handler->onNegotiableElementRejected(row.rejected, row.retriable);
        std::vector<std::string> lines;
        for (const std::string& line : log.lines()) {
            // Cuts off the handler's description. The literal holds both the part before the type
            // name and the ": " after it, so only the lengths need adding: 24 for the literal and
            // 5 for AUDIO remove 29 characters. A line shorter than that would make substr throw.
            lines.push_back(line.substr(std::string("Line[2] MediumHandler_: ").size() +
                                        std::string(TlcMedium::mediumTypeName(row.type)).size()));
        }
        EXPECT_EQ(row.lines, lines);
        EXPECT_EQ(row.retryMask, handler->getRetryMask());

        // Set only now, since what counts is what is open when the owner asks, not when the
        // rejection came in.
        rig.medium->elementsMask = row.elements;
        EXPECT_EQ(row.retried, handler->retryRejectedProposals());
        // A retry that was made clears the mask, and one that was not made leaves it for a later
        // attempt. With mask 1 and only element 4 open the two share no bit, so the mask stays 1.
        EXPECT_EQ(row.retried ? 0 : row.retryMask, handler->getRetryMask());
        rig.call->runQueued();
        const TlcNegotiableState proposed = rig.medium->getProposedNegotiableState();
        const CapSet* set = proposed.peekCapSetIn();
        EXPECT_EQ(row.capSetCount, set ? set->getCount() : -1);
        EXPECT_EQ(row.direction, proposed.getDirection());
        if (row.capSetCount >= 0) {
            // The owner is asked for its unrecognised capabilities only when an input set is
            // proposed, and it must be asked for this medium's own type.
            EXPECT_EQ(row.type, rig.owner.lastUnrecognisedType);
        }
    }
}

// ---- automatic FEC reception ---------------------------------------------------------------

// A video handler that receives, in KVv1 mode unless told otherwise, on a
// clock at 100000 ms.
struct FecRig {
    // The handler is made in the body because it needs the finished rig and the clock. Without
    // "receive" the direction is still RXTX, but no packet arrives, so reception never starts.
    explicit FecRig(int type = TlcMedium::VIDEO, int mode = TlcMedium::FEC_KVV1,
                    bool receive = true)
        : rig(type) {
        handler = attachedHandler(rig, {kAllTypes}, &clock);
        handler->onFecModeChanged(mode);
        rig.medium->setDirection(TlcMedium::DIR_RXTX);
        if (receive) rig.deliverRtp(96);
    }
    // Times are given relative to the start of the rig, so the tables can use small numbers. The
    // default of 50 received packets is well above what the sliding window needs.
    void sample(int atMs, bool fecOn, double loss, int lost = 0, int received = 50,
                int restored = 0) {
        MediumReceptionStats stats;
        stats.timeMs = 100000 + atMs;
        stats.received = received;
        stats.lost = lost;
        stats.lossPercent = loss;
        // The handler learns from the received FEC packets whether FEC is on; the value only has
        // to be above 0, and the 5 has no further meaning here.
        stats.fecReceived = fecOn ? 5 : 0;
        stats.fecRestored = restored;
        handler->onReceptionStatistics(stats);
    }
    // The tests leave this clock standing and move time only through the stamps of the samples. It
    // gives the start of the ten-second count, so a first sample at 10001 can already ask. As the
    // first member it also outlives the handler, which holds a pointer to it.
    ManualClock clock{100000};
    MediumRig rig;
    UniRef<TestHandler> handler;
};

TEST(MediumHandlerFec, OnlyAReceivingVideoMediumInKvv1ModeAsksForFecReception) {
    const struct {
        int type;
        int mode;
        bool receiving;
        bool rxDebug;
        int starts;
    } rows[] = {
        {TlcMedium::VIDEO, TlcMedium::FEC_KVV1, true, false, 1},
        {TlcMedium::VIDEO_H239, TlcMedium::FEC_KVV1, true, false, 1},
        {TlcMedium::AUDIO, TlcMedium::FEC_KVV1, true, false, 0},
        {TlcMedium::H224, TlcMedium::FEC_KVV1, true, false, 0},
        {TlcMedium::VIDEO, TlcMedium::FEC_NONE, true, false, 0},
        {TlcMedium::VIDEO, TlcMedium::FEC_RFC2733, true, false, 0},
        {TlcMedium::VIDEO, TlcMedium::FEC_KVV1, false, false, 0},
        {TlcMedium::VIDEO, TlcMedium::FEC_KVV1, true, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(TlcMedium::mediumTypeName(row.type)) + " mode " +
                     std::to_string(row.mode) + " receiving " + std::to_string(row.receiving) +
                     " debug " + std::to_string(row.rxDebug));
        FecRig fec(row.type, row.mode, row.receiving);
        fec.handler->setFecRxDebug(row.rxDebug);
        // This one sample lies past ten seconds with 5 percent loss, enough for a request, so a
        // row that expects 0 is held back by its type, its mode, missing reception or the debug
        // switch.
        fec.sample(10001, false, 5.0, 10);
        EXPECT_EQ(row.starts, fec.rig.medium->fecStarts.load());
    }
}

// Loss must stay above 0.3 percent to start FEC, and below it with FEC on to stop it, for more
// than 10000 ms. A sample that breaks the condition moves the start of the count to its own time,
// and so does a request.
TEST(MediumHandlerFec, ALossConditionMustHoldOverTenSecondsAndEachRequestRestartsTheCount) {
    struct Step {
        int atMs;
        bool fecOn;
        double loss;
        // Starts and stops are running totals since the row began, not counts for the step.
        int starts;
        int stops;
    };
    const struct {
        const char* name;
        // In the first row 10000 is not yet enough and 10001 asks; the count then restarts there,
        // so 20001 is again exactly 10000 and 20002 asks once more. In the second row, 0.3 percent
        // at 9000 restarts the count, so 19000 is too early and 19001 asks.
        std::vector<Step> steps;
    } rows[] = {
        {"sustained loss starts it",
         {{0, false, 0.5, 0, 0},
          {10000, false, 0.5, 0, 0},
          {10001, false, 0.5, 1, 0},
          {20001, false, 0.5, 1, 0},
          {20002, false, 0.5, 2, 0}}},
        {"exactly 0.3 percent restarts the count",
         {{9000, false, 0.3, 0, 0},
          {12000, false, 0.5, 0, 0},
          {19000, false, 0.5, 0, 0},
          {19001, false, 0.5, 1, 0}}},
        {"a break in the loss restarts the count",
         {{5000, false, 0.5, 0, 0},
          {8000, false, 0.1, 0, 0},
          {17000, false, 0.5, 0, 0},
          {18001, false, 0.5, 1, 0}}},
        {"low loss with FEC on stops it",
         {{5000, true, 0.0, 0, 0}, {10001, true, 0.29, 0, 1}, {20001, true, 0.0, 0, 1}}},
        {"0.3 percent with FEC on does not stop it",
         {{10001, true, 0.3, 0, 0}, {20001, true, 0.0, 0, 0}, {20002, true, 0.0, 0, 1}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FecRig fec;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(step.atMs);
            fec.sample(step.atMs, step.fecOn, step.loss);
            EXPECT_EQ(step.starts, fec.rig.medium->fecStarts.load());
            EXPECT_EQ(step.stops, fec.rig.medium->fecStops.load());
        }
    }
}

// Here a single lossy sample asks for the start at once, with no ten seconds to wait. The stop
// needs more than twenty samples with FEC on, the latest twenty of them without a repair.
TEST(MediumHandlerFec, TheSlidingWindowStartsOnLossAndStopsAfterTwentyOneSamplesWithoutRepair) {
    const struct {
        const char* name;
        int received;
        // A repair in sample 5 is still among the latest twenty at sample 24 (5 to 24) and has
        // left them at sample 25 (6 to 25), so the stop moves from 21 to 25.
        int restoredAt;  // the sample with one restored packet, 0 none
        int stopAt;      // the sample that asks for the stop, 0 never (within 30)
    } rows[] = {
        {"nothing restored", 3, 0, 21},
        {"a repair in the window holds it", 3, 5, 25},
        {"too few packets", 2, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log(kLogger, UniLogger::LEVEL_INFO);
        FecRig fec;
        JSON_object options;
        // The rig sets no options and therefore starts with the ten-second count; this switches
        // the handler to the sliding window, which the log reports as "new:1".
        ASSERT_TRUE(options.fromString(UniStr("{\"old\": false}")));
        fec.handler->setFecDebugOptions(options);
        EXPECT_EQ(1, log.count("FEC DEBUG new:1."));
        // The options come back as compact JSON, without the space they were given with, so a
        // comparison with the input text would fail.
        EXPECT_STREQ("{\"old\":false}", fec.handler->getFecDebugOptions().c_str());

        fec.sample(0, false, 0.0, 0);
        EXPECT_EQ(0, fec.rig.medium->fecStarts.load());
        fec.sample(1000, false, 1.0, 1);
        EXPECT_EQ(1, fec.rig.medium->fecStarts.load());
        EXPECT_EQ(1, log.count("FEC(KVv1): requesting RX START."));
        int stoppedAt = 0;
        // Ends at the first stop, so stoppedAt is the number of the sample that asked for it.
        // Thirty rounds go past the latest expected stop at 25, and a row that does not stop
        // leaves 0.
        for (int i = 1; i <= 30 && stoppedAt == 0; ++i) {
            fec.sample(1000 + i * 1000, true, 0.0, 0, row.received, i == row.restoredAt ? 1 : 0);
            if (fec.rig.medium->fecStops.load() > 0) stoppedAt = i;
        }
        EXPECT_EQ(row.stopAt, stoppedAt);
    }
}

TEST(MediumHandlerFec, OutsideKvv1TheSlidingWindowOnlySaysItCannotAsk) {
    LogCapture log(kLogger, UniLogger::LEVEL_DEBUG);
    FecRig fec(TlcMedium::VIDEO, TlcMedium::FEC_RFC2733);
    JSON_object options;
    ASSERT_TRUE(options.fromString(UniStr("{\"old\": false}")));
    fec.handler->setFecDebugOptions(options);
    // The same sample asks for the start in KVv1 mode. In RFC2733 mode it may only leave the log
    // line and must not reach the medium.
    fec.sample(1000, false, 1.0, 1);
    EXPECT_EQ(0, fec.rig.medium->fecStarts.load());
    EXPECT_EQ(1, log.count("FEC not enabled, cannot request RX START."));
    EXPECT_STREQ("{\"old\":false}", MediumHandler::defaultFecDebugOptions().c_str());
    // Options can be changed on a living handler, and the getter returns those set last.
    options.fromString(UniStr("{\"old\": true}"));
    fec.handler->setFecDebugOptions(options);
    EXPECT_STREQ("{\"old\":true}", fec.handler->getFecDebugOptions().c_str());
}

// ---- leg reports ------------------------------------------------------------------------------

TEST(MediumHandlerLegReports, LegrItemsFillTheTwoGroups) {
    struct Item {
        int type;
        // Travels in the item's id. Bit 0 sends a type 1 item to the first report, so 1 and 3 both
        // go there; 0 goes to the second, and 2 to neither.
        int flag;
        uint32_t value;
    };
    // Only type 1 items make a report change, and their values add up: 5 and 7 with flag 1 give
    // 12. Types 4 and 5 merely go along with the second report, so on their own they alter neither
    // it nor its time.
    const struct {
        const char* name;
        std::vector<Item> items;
        bool changesA;
        int valueA;
        bool changesB;
        int valueB;
        // -1 means that the second report was left as it was. Once a type 1 item changes it, a
        // missing type 4 or 5 reads 0 instead, as the last two rows show.
        int value4;
        int value5;
    } rows[] = {
        {"flag bit 0 adds up into A", {{1, 1, 5}, {1, 1, 7}}, true, 12, false, 0, -1, -1},
        {"flag 0 into B with types 4 and 5",
         {{1, 0, 3}, {4, 0, 40}, {5, 0, 50}},
         false,
         0,
         true,
         3,
         40,
         50},
        {"flag 2 is ignored", {{1, 2, 9}}, false, 0, false, 0, -1, -1},
        {"types 4 and 5 alone change nothing", {{4, 0, 1}, {5, 0, 2}}, false, 0, false, 0, -1, -1},
        {"both groups, the later type 4 wins",
         {{1, 3, 4}, {1, 0, 6}, {4, 0, 1}, {4, 0, 2}, {0, 0, 9}},
         true,
         4,
         true,
         6,
         2,
         0},
        {"types 4 and 5 of another flag are ignored",
         {{1, 0, 8}, {4, 1, 1}, {5, 2, 2}},
         false,
         0,
         true,
         8,
         0,
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ManualClock clock(100000);
        MediumRig rig(TlcMedium::AUDIO);
        UniRef<TestHandler> handler = attachedHandler(rig, {kAllTypes}, &clock);

        unsigned char built[128] = {};
        PacketRtcpAPP_LEGR legr(built, sizeof(built));
        for (const Item& item : row.items) {
            PacketRtcpAPP_LEGR::Item entry;
            entry.type = item.type;
            entry.id = static_cast<uint8_t>(item.flag);
            entry.value = item.value;
            ASSERT_TRUE(legr.addItem(entry));
        }
        const int length = legr.encode();
        ASSERT_GT(length, 0);
        // As the session hands it on: decoded from the received bytes.
        PacketRtcpAPP_LEGR received(built, length);
        ASSERT_GT(received.decode(), 0);
        // The arrival time is 500 ms after the clock's 100000 and becomes the time of each report
        // that the packet changes.
        rig.medium->onRtcpPacket(nullptr, received, 100500);

        MediumLegReport a;
        MediumLegReport b;
        // Both records are made older than the packet, so the handler may fill them; one that
        // still reads 100000 afterwards was not touched.
        a.timeMs = b.timeMs = 100000;
        handler->getLegReports(a, b);
        EXPECT_EQ(row.changesA ? 100500 : 100000, a.timeMs);
        EXPECT_EQ(row.valueA, a.value);
        // The extra values belong to the second report only, so the first keeps its -1 even when
        // its value changed.
        EXPECT_EQ(-1, a.extra[0]);
        EXPECT_EQ(row.changesB ? 100500 : 100000, b.timeMs);
        EXPECT_EQ(row.valueB, b.value);
        EXPECT_EQ(row.value4, b.extra[0]);
        EXPECT_EQ(row.value5, b.extra[1]);

        // A record already as new keeps what it holds.
        MediumLegReport newer;
        newer.timeMs = 100500;
        newer.value = 77;
        MediumLegReport newerB = newer;
        handler->getLegReports(newer, newerB);
        EXPECT_EQ(77, newer.value);
        EXPECT_EQ(77, newerB.value);
    }
}

// ---- recording -------------------------------------------------------------------------------

TEST(MediumHandlerCodecTag, EachCapabilityTypeHasItsRecordingTag) {
    // The casts here and below are unchecked: they hold only because capabilityOf returns the
    // class that belongs to the type it is given.
    auto g7221At = [](int bps) {
        UniRef<Capability> capability = capabilityOf(Capability::TYPE_G7221, 121);
        static_cast<CapabilityAudioG7221*>(capability.get())->setMaxBitRateBps(bps);
        return capability;
    };
    auto g7221cWith = [](int modes) {
        UniRef<Capability> capability = capabilityOf(Capability::TYPE_G7221C, 115);
        // When several modes are set the highest rate decides the tag: 24K and 32K together give
        // the 32k tag, and all modes give the 48k one.
        static_cast<CapabilityAudioG7221C*>(capability.get())->setSupportedExtendedModes(modes);
        return capability;
    };
    UniRef<Capability> g729b = capabilityOf(Capability::TYPE_G729);
    static_cast<CapabilityAudioG729*>(g729b.get())->setAnnexB(true);
    UniRef<Capability> h263plus = capabilityOf(Capability::TYPE_H263, 34);
    // Payload type 34 alone gives the plain H263 tag, so the other tag in this row can come only
    // from the level. The row with payload type 96 leaves the level alone and gets that same tag
    // from the dynamic type.
    static_cast<CapabilityVideoH263*>(h263plus.get())->setH263Level(2);
    const struct {
        const char* name;
        UniRef<Capability> capability;
        // -1 takes the rate from the capability and any other value overrides it: a G.722.1
        // capability at 32000 with 24000 given gets the 24k tag.
        int rate;
        uint32_t tag;
    } rows[] = {
        {"G723", capabilityOf(Capability::TYPE_G7231), -1,
         MediumCodecTag::make('G', '7', '2', '3')},
        {"G711A", capabilityOf(Capability::TYPE_G711A), -1,
         MediumCodecTag::make('G', '7', '1', 'A')},
        {"G711U", capabilityOf(Capability::TYPE_G711U), -1,
         MediumCodecTag::make('G', '7', '1', 'U')},
        {"G728", capabilityOf(Capability::TYPE_G728), -1, MediumCodecTag::make('G', '7', '2', '8')},
        {"G729", capabilityOf(Capability::TYPE_G729), -1, MediumCodecTag::make('G', '7', '2', '9')},
        {"G729 Annex B", g729b, -1, MediumCodecTag::make('7', '2', '9', 'B')},
        {"OPUS", capabilityOf(Capability::TYPE_OPUS), -1, MediumCodecTag::make('O', 'P', 'U', 'S')},
        {"AMR", capabilityOf(Capability::TYPE_AMR), -1,
         MediumCodecTag::make('A', 'M', 'R', '\xFF')},
        {"G722", capabilityOf(Capability::TYPE_G722), -1, MediumCodecTag::make('G', '7', '2', '2')},
        {"G7221 24k", g7221At(24000), -1, MediumCodecTag::make('S', '7', '3', '2')},
        {"G7221 32k", g7221At(32000), -1, MediumCodecTag::make('S', '7', '2', '4')},
        {"G7221 32k, rate given", g7221At(32000), 24000, MediumCodecTag::make('S', '7', '3', '2')},
        {"G7221C 24k", g7221cWith(CapabilityAudioG7221C::MODE_24K), -1,
         MediumCodecTag::make('S', '1', '4', '1')},
        {"G7221C 32k",
         g7221cWith(CapabilityAudioG7221C::MODE_32K | CapabilityAudioG7221C::MODE_24K), -1,
         MediumCodecTag::make('S', '1', '4', '2')},
        {"G7221C 48k", g7221cWith(CapabilityAudioG7221C::ALL_MODES), -1,
         MediumCodecTag::make('S', '1', '4', '3')},
        {"H261", capabilityOf(Capability::TYPE_H261), -1, MediumCodecTag::make('H', '2', '6', '1')},
        {"H263", capabilityOf(Capability::TYPE_H263, 34), -1,
         MediumCodecTag::make('H', '2', '6', '3')},
        {"H263 level 2", h263plus, -1, MediumCodecTag::make('2', '4', '2', '9')},
        {"H263 dynamic", capabilityOf(Capability::TYPE_H263, 96), -1,
         MediumCodecTag::make('2', '4', '2', '9')},
        {"H264", capabilityOf(Capability::TYPE_H264, 109), -1,
         MediumCodecTag::make('H', '2', '6', '4')},
        {"VP8", capabilityOf(Capability::TYPE_VP8, 100), -1,
         MediumCodecTag::make('V', 'P', '8', '\0')},
        {"RFC2833", capabilityOf(Capability::TYPE_UI_RFC2833, 101), -1,
         MediumCodecTag::make('2', '8', '3', '3')},
        {"H224", capabilityOf(Capability::TYPE_H224, 100), -1, MediumCodecTag::NONE},
        {"none", UniRef<Capability>(), -1, MediumCodecTag::NONE},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.tag, MediumCodecTag::of(row.capability.get(), row.rate)) << row.name;
    }
    // The rows above use make on the expected side, so they would not notice a wrong byte order.
    // This number fixes it: G, M, 1, U are 47, 4D, 31, 55, with the first character in the highest
    // byte.
    EXPECT_EQ(0x474D3155u, MediumCodecTag::make('G', 'M', '1', 'U'));
}

TEST(MediumHandlerRecording, ReceivedPacketsAreRecordedWithTheTagOfTheirCapability) {
    MediumRig rig(TlcMedium::AUDIO);
    UniRef<handler_fakes::MemoryWriter> memory;
    // Sets up the recorder and hands back the writer behind it, whose bytes are parsed at the end
    // of the test.
    rig.owner.recordInto(memory, rig.owner.inputRecorder);
    // Recorded packets are stamped with the owner's duration at the moment they arrive, so
    // changing it between packets shows up in the times below.
    rig.owner.durationMs = 4321;
    // The set ties payload types to capabilities: packets with type 0 are G711U and those with 101
    // are RFC2833, each recorded under its own tag.
    rig.medium->setInputCapSet(setOf({capabilityOf(Capability::TYPE_G711U, 0),
                                      capabilityOf(Capability::TYPE_UI_RFC2833, 101)})
                                   .get());
    UniRef<TestHandler> handler = attachedHandler(rig);
    rig.medium->setDirection(TlcMedium::DIR_RXTX);

    rig.deliverRtp(0, 1);
    EXPECT_EQ(MediumCodecTag::make('G', '7', '1', 'U'), handler->getInputCodecTag());
    // The capability's limit reaches the medium (G.711 at 64 kbit/s).
    EXPECT_EQ(64000, rig.medium->getMaxInput());
    rig.owner.durationMs = 5000;
    rig.deliverRtp(101, 2);
    // A payload type the medium does not know: no tag, nothing recorded.
    rig.deliverRtp(99, 3);
    // Tag and limit follow the payload type of the latest packet. An unknown type resets both, and
    // the next packet with type 0 must be recorded again as before.
    EXPECT_EQ(MediumCodecTag::NONE, handler->getInputCodecTag());
    EXPECT_EQ(-1, rig.medium->getMaxInput());
    rig.deliverRtp(0, 4);

    const std::vector<handler_fakes::DumpRecord> records =
        handler_fakes::recordsOf(memory->bytes());
    // Four packets went in and the one with sequence number 3 was left out. The loop below indexes
    // arrays of three, so a different count has to end the test here.
    ASSERT_EQ(3u, records.size());
    const uint32_t codes[] = {MediumCodecTag::make('G', '7', '1', 'U'),
                              MediumCodecTag::make('2', '8', '3', '3'),
                              MediumCodecTag::make('G', '7', '1', 'U')};
    const uint32_t times[] = {4321, 5000, 5000};
    const uint16_t sequences[] = {1, 2, 4};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(codes[i], records[i].code) << i;
        EXPECT_EQ(times[i], records[i].time) << i;
        // Guards the next line, which reads the sequence number from a buffer it takes to be 32
        // bytes long.
        ASSERT_EQ(32u, records[i].packet.size());
        EXPECT_EQ(sequences[i], PacketRtp::peekSequenceNumber(records[i].packet.data(), 32)) << i;
    }
}

// ---- encryption and plain reports -----------------------------------------------------------

TEST(MediumHandlerEncryption, SuitesPerDirectionReachTheCoreAndTheLockIcon) {
    struct Change {
        int suite;
        int direction;
    };
    const struct {
        const char* name;
        int transport;
        // Suites are kept per direction. The same suite both ways, set at once or one direction at
        // a time, makes the medium encrypted, while suite 2 for RX and 4 for TX do not. An SRTP
        // transport counts as encrypted before any suite is reported.
        std::vector<Change> changes;
        bool encrypted;
        // A change for RXTX is logged as two lines, RX before TX, yet the owner gets a single
        // notice with the direction as it was reported.
        std::vector<std::string> lines;
    } rows[] = {
        {"one suite both ways",
         TlcMedium::TP_RTP_AVP,
         {{2, TlcMedium::DIR_RXTX}},
         true,
         {"NONE to AES_CM_128_HMAC_SHA1_80 for direction RX.",
          "NONE to AES_CM_128_HMAC_SHA1_80 for direction TX."}},
        {"the same suite each way",
         TlcMedium::TP_RTP_AVP,
         {{2, TlcMedium::DIR_RX}, {2, TlcMedium::DIR_TX}},
         true,
         {"NONE to AES_CM_128_HMAC_SHA1_80 for direction RX.",
          "NONE to AES_CM_128_HMAC_SHA1_80 for direction TX."}},
        {"two suites",
         TlcMedium::TP_RTP_AVP,
         {{2, TlcMedium::DIR_RX}, {4, TlcMedium::DIR_TX}},
         false,
         {"NONE to AES_CM_128_HMAC_SHA1_80 for direction RX.",
          "NONE to AES_CM_128_HMAC_SHA1_32 for direction TX."}},
        {"plain", TlcMedium::TP_RTP_AVP, {}, false, {}},
        {"an SRTP transport", TlcMedium::TP_RTP_SAVP, {}, true, {}},
        {"a DTLS-SRTP transport", TlcMedium::TP_UDP_TLS_RTP_SAVPF, {}, true, {}},
    };
    const std::string prefix = "Line[2] MediumHandler_VIDEO: Encryption suite changed from ";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MediumRig rig(TlcMedium::VIDEO);
        rig.medium->setTransportProtocol(row.transport);
        UniRef<TestHandler> handler = attachedHandler(rig);
        LogCapture log(kLogger, UniLogger::LEVEL_INFO);
        std::vector<std::vector<int>> notices;
        for (const Change& change : row.changes) {
            handler->onCryptoSuiteChanged(change.suite, TlcMedium::KEY_EXCHANGE_DTLS,
                                          change.direction);
            // The owner's notice holds the line, the medium type, the direction, the suite and the
            // key exchange, in this order.
            notices.push_back({2, TlcMedium::VIDEO, change.direction, change.suite,
                               TlcMedium::KEY_EXCHANGE_DTLS});
        }
        EXPECT_EQ(row.encrypted, handler->isMediaEncrypted());
        EXPECT_EQ(notices, rig.owner.encryptionNotices());
        std::vector<std::string> lines;
        for (const std::string& line : log.lines()) {
            // Keeps only the lines that start with the prefix, so other messages logged on the way
            // do not disturb the comparison.
            if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
        }
        EXPECT_EQ(row.lines, lines);
    }
}

TEST(MediumHandlerReports, TheMediumsPlainReportsAreCountedAndLogged) {
    // Opened before the handler is attached, because the first two checks are about lines logged
    // during the attach.
    LogCapture log(kLogger, UniLogger::LEVEL_INFO);
    MediumRig rig(TlcMedium::VIDEO);
    UniRef<TestHandler> handler = attachedHandler(rig);
    // Attaching logs the limits the medium has.
    EXPECT_EQ(1, log.count("Line[2] MediumHandler_VIDEO: Max bitrate IN  changed: -1."));
    EXPECT_EQ(1, log.count("Line[2] MediumHandler_VIDEO: Max bitrate OUT changed: -1."));
    handler->onInputChannelCreated(nullptr);
    handler->onOutputChannelCreated(nullptr);
    // The second output channel makes the two counts differ, so counters that were mixed up would
    // show.
    handler->onOutputChannelCreated(nullptr);
    EXPECT_EQ(1, handler->getRxChannelCount());
    EXPECT_EQ(2, handler->getTxChannelCount());
    // A start that names a mode the handler was not in is logged as unexpected, and the mode is
    // taken over: the change logged next runs from KVv1, not from NONE.
    handler->onFecStart(TlcMedium::FEC_KVV1, 3, 9, 2);
    EXPECT_EQ(1, log.count("Unexpected FEC mode change from NONE to KVv1."));
    EXPECT_EQ(1, log.count("FEC START received, mode: KVv1, window: [3..9], interleave: 2."));
    handler->onFecModeChanged(TlcMedium::FEC_RFC2733);
    EXPECT_EQ(1, log.count("FEC mode changed from KVv1 to RFC2733."));
    EXPECT_EQ(TlcMedium::FEC_RFC2733, handler->getFecMode());
    // Goes through the medium rather than the handler, so it also checks that the attached handler
    // hears of state changes.
    rig.medium->setState(TlcMedium::IDLE);
    EXPECT_EQ(1, log.count("Medium state changed to IDLE."));
    // A set that holds one capability must not be taken for having none.
    handler->setNoCapabilities(setOf({capabilityOf(Capability::TYPE_H264, 109)}).get());
    EXPECT_FALSE(handler->hasNoCapabilities());
    handler->setPrimaryCall(false);
    EXPECT_FALSE(handler->isPrimaryCall());
}

}  // namespace
