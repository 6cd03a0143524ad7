#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcNegotiableState.h"
#include "calls/handler/CallHandler.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityAudioG7221.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/Negotiator.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandler.h"
#include "media/tests/support/HandlerFakes.h"
#include "rtp/shared/RtpSessionTypes.h"
#include "settings/CfgParams.h"
#include "testsupport/LogCapture.h"

namespace {

using call_handler_fakes::FakeCallCore;
using call_handler_fakes::FakeCallLine;
using call_handler_fakes::FakeHandlerCall;
using call_handler_fakes::Trace;
using C = Capability;

constexpr int kAudio = C::TYPE_G711U | C::TYPE_G722;
constexpr int kVideo = C::TYPE_H264 | C::TYPE_H263;

// A call with real local capabilities that counts the negotiations of
// proposals.
class NegotiationsCountingCall : public call_handler_fakes::DescribingCall {
public:
    using DescribingCall::DescribingCall;
    void negotiateProposed() override { negotiations.fetch_add(1); }
    std::atomic<int> negotiations{0};
};

CfgParams withCodecs(int codecs, bool presentation, bool vrfo) {
    CfgParams cfg;
    cfg.capClassesRxPreference = cfg.capClassesTxPreference = codecs;
    cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
    cfg.capClassesH239RxPreference = cfg.capClassesH239TxPreference = C::TYPE_H264;
    cfg.capClassesH239RxEnabled = cfg.capClassesH239TxEnabled = -1;
    cfg.enableH239 = cfg.UseH239 = presentation;
    cfg.enableH224 = cfg.UseH224 = true;
    cfg.enableVRFO = vrfo;
    return cfg;
}

// One handler over a call with real descriptors, the media on fake calls of
// their own; taken to idle at the end.
struct MediaRig {
    Trace trace;
    FakeCallCore core{trace};
    FakeCallLine line{trace, &core};
    UniRef<NegotiationsCountingCall> call;
    UniRef<CallHandler> handler;

    explicit MediaRig(const CfgParams& cfg) {
        core.cfg = cfg;
        call = UniRef<NegotiationsCountingCall>::adopt(
            new NegotiationsCountingCall(trace, &core.clock, false));
        handler = UniRef<CallHandler>(new CallHandler(call.get(), &line));
    }
    ~MediaRig() {
        if (handler) handler->onIdle(TlcCallStateMode::NONE);
        handler.reset();
    }
};

struct Member {
    int type;
    uint32_t rtcpFlags;
    bool operator==(const Member& other) const {
        return type == other.type && rtcpFlags == other.rtcpFlags;
    }
};

std::vector<Member> membersOf(const CapSet* set) {
    std::vector<Member> members;
    for (int i = 0; set != nullptr && i < set->getCount(); ++i)
        members.push_back({set->peekAt(i)->getType(), set->peekAt(i)->getRtcpFlags()});
    return members;
}

// The same kinds of member, in any order and number (the descriptors order
// the codecs and may give one several times, in different profiles).
bool sameMembers(const std::vector<Member>& got, const std::vector<Member>& wanted) {
    const auto within = [](const std::vector<Member>& some, const std::vector<Member>& all) {
        for (const Member& one : some) {
            bool found = false;
            for (const Member& each : all) found = found || each == one;
            if (!found) return false;
        }
        return true;
    };
    return !got.empty() && within(got, wanted) && within(wanted, got);
}

UniRef<MediumHandler> handlerOf(CallHandler& handler, int type) {
    switch (type) {
        case TlcMedium::AUDIO:
            return UniRef<MediumHandler>::adopt(handler.getMediumHandlerA());
        case TlcMedium::VIDEO:
            return UniRef<MediumHandler>::adopt(handler.getMediumHandlerV());
        case TlcMedium::VIDEO_H239:
            return UniRef<MediumHandler>::adopt(handler.getMediumHandlerH239());
        default:
            return UniRef<MediumHandler>::adopt(handler.getMediumHandlerH224());
    }
}

class CallHandlerMediaTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(CallHandler::liveCount(), 0);
        EXPECT_EQ(CallHandler::liveMediumHandlers(), 0);
        EXPECT_EQ(FakeHandlerCall::live.load(), 0);
    }
};

// Each medium gets its handler, the reduced-size RTCP option and its input
// set with the medium's RTCP flags, direction 3 except for the presentation,
// whose direction waits for the token. Before the call's first exchange the
// medium takes them at once (the first offer or answer is written from
// them); afterwards they are proposed, to be negotiated at the end of the
// media-session change.
TEST_F(CallHandlerMediaTest, EveryMediumGetsItsHandlerAndProposal) {
    struct Case {
        int type;
        bool vrfo;
        const char* created;
        int direction;                // DIR_DISABLED: none given
        std::vector<Member> members;  // the types in the set's order with their flags
    };
    const std::vector<Case> cases = {
        {TlcMedium::AUDIO,
         false,
         "Created AUDIO MediumHandler.",
         TlcMedium::DIR_RXTX,
         {{C::TYPE_G722, 0x110}, {C::TYPE_G711U, 0x110}}},
        {TlcMedium::VIDEO,
         false,
         "Created VIDEO_PEOPLE MediumHandler.",
         TlcMedium::DIR_RXTX,
         {{C::TYPE_H264, 399}, {C::TYPE_H263, 399}}},
        {TlcMedium::VIDEO,
         true,
         "Created VIDEO_PEOPLE MediumHandler.",
         TlcMedium::DIR_RXTX,
         {{C::TYPE_H264, 431}, {C::TYPE_H263, 399}}},
        {TlcMedium::VIDEO_H239,
         true,
         "Created VIDEO_PRESENTATION MediumHandler.",
         TlcMedium::DIR_DISABLED,
         {{C::TYPE_H264, 399}}},
        {TlcMedium::H224,
         false,
         "Created H.224 MediumHandler.",
         TlcMedium::DIR_RXTX,
         {{C::TYPE_H224, 0}}},
    };
    for (const Case& c : cases) {
        for (bool described : {false, true}) {
            SCOPED_TRACE(std::string(c.created) + (c.vrfo ? " vrfo" : "") +
                         (described ? " proposed" : " first"));
            MediaRig rig(withCodecs(kAudio | kVideo, true, c.vrfo));
            handler_fakes::MediumRig medium(c.type);
            if (described) {
                // A set of the medium's from an earlier exchange.
                UniRef<CapSet> earlier = handler_fakes::setOf(
                    {UniRef<Capability>::adopt(Capability::createByType(C::TYPE_G711A))});
                medium.medium->setInputCapSet(earlier.get());
            }
            LogCapture log({"CallTrace"});
            rig.handler->onMediumCreated(medium.medium.get());
            // A proposal reaches the medium on its call's thread.
            medium.call->runQueued();

            EXPECT_EQ(log.count("CallHandler[0]: " + std::string(c.created)), 1);
            const UniRef<MediumHandler> handler = handlerOf(*rig.handler, c.type);
            ASSERT_TRUE(handler);
            EXPECT_EQ(handler->getMediumType(), c.type);
            EXPECT_FALSE(handler->hasNoCapabilities());
            EXPECT_EQ(CallHandler::liveMediumHandlers(), 1);
            EXPECT_NE(medium.medium->getLocalRtcpFlags() & RtpSessionTypes::RTCP_RSIZE, 0);

            const TlcNegotiableState proposed = medium.medium->getProposedNegotiableState();
            const UniRef<CapSet> in = UniRef<CapSet>::adopt(medium.medium->getInputCapSet());
            std::vector<Member> members;
            if (described) {
                EXPECT_EQ(proposed.getDirection(),
                          c.direction == 0 ? TlcNegotiableState::DIRECTION_UNSET : c.direction);
                EXPECT_EQ(proposed.peekCapabilityOut(), nullptr);
                members = membersOf(proposed.peekCapSetIn());
                EXPECT_EQ(in->getCount(), 1);
                EXPECT_TRUE(rig.handler->isNegotiationPending());
            } else {
                EXPECT_TRUE(proposed.isEmpty());
                EXPECT_EQ(medium.medium->getDirection(), c.direction);
                members = membersOf(in.get());
                EXPECT_FALSE(rig.handler->isNegotiationPending());
            }
            EXPECT_TRUE(sameMembers(members, c.members));
        }
    }
}

// No codec of a medium configured: the handler is told and nothing is
// proposed; an unknown medium type gets neither handler nor proposal.
TEST_F(CallHandlerMediaTest, EmptyOrUnknownMediaProposeNothing) {
    {
        MediaRig rig(withCodecs(kVideo, false, false));
        handler_fakes::MediumRig medium(TlcMedium::AUDIO);
        rig.handler->onMediumCreated(medium.medium.get());
        MediumHandler* audio = rig.handler->getMediumHandlerA();
        ASSERT_NE(audio, nullptr);
        EXPECT_TRUE(audio->hasNoCapabilities());
        audio->release();
        medium.call->runQueued();
        EXPECT_TRUE(medium.medium->getProposedNegotiableState().isEmpty());
        const UniRef<CapSet> in = UniRef<CapSet>::adopt(medium.medium->getInputCapSet());
        EXPECT_EQ(in->getCount(), 0);
        EXPECT_FALSE(rig.handler->isNegotiationPending());
    }
    {
        MediaRig rig(withCodecs(kAudio | kVideo, false, false));
        handler_fakes::MediumRig medium(7);
        LogCapture log({"CallTrace"});
        rig.handler->onMediumCreated(medium.medium.get());
        EXPECT_EQ(log.count("Cannot create MediumHandler for unrecognized medium type."), 1);
        EXPECT_EQ(log.count("Cannot create CapSetIn for unrecognized medium type 7."), 1);
        EXPECT_EQ(CallHandler::liveMediumHandlers(), 0);
        medium.call->runQueued();
        EXPECT_TRUE(medium.medium->getProposedNegotiableState().isEmpty());
        const UniRef<CapSet> in = UniRef<CapSet>::adopt(medium.medium->getInputCapSet());
        EXPECT_EQ(in->getCount(), 0);
        EXPECT_FALSE(rig.handler->isNegotiationPending());
    }
}

// A waiting proposal is negotiated once, at the end of the media-session
// change (either report of it), and not while the call is held; a rejection while it waits makes no
// handler propose again, one without a waiting proposal does.
TEST_F(CallHandlerMediaTest, WaitingProposalIsNegotiatedOnceAndRejectionsRetryOnlyWithoutOne) {
    for (bool completed : {false, true}) {
        SCOPED_TRACE(completed ? "completed" : "done");
        MediaRig rig(withCodecs(kAudio, false, false));
        handler_fakes::MediumRig medium(TlcMedium::AUDIO);
        UniRef<CapSet> earlier = handler_fakes::setOf(
            {UniRef<Capability>::adopt(Capability::createByType(C::TYPE_G711A))});
        medium.medium->setInputCapSet(earlier.get());
        rig.handler->onMediumCreated(medium.medium.get());
        medium.call->runQueued();
        ASSERT_TRUE(rig.handler->isNegotiationPending());
        ASSERT_EQ(rig.call->negotiations.load(), 0);
        if (completed) {
            rig.handler->onMediaSessionChangeCompleted();
        } else {
            rig.handler->onMediaSessionChangeDone();
        }
        EXPECT_FALSE(rig.handler->isNegotiationPending());
        EXPECT_EQ(rig.call->negotiations.load(), 1);
        rig.handler->onMediaSessionChangeDone();
        EXPECT_EQ(rig.call->negotiations.load(), 1);

        // A proposal made on hold waits for the resume.
        rig.handler->setHold(true);
        rig.handler->setCapabilitiesPending();
        rig.handler->onMediaSessionChangeDone();
        rig.handler->onMediaSessionChangeCompleted();
        EXPECT_EQ(rig.call->negotiations.load(), 1);
        EXPECT_TRUE(rig.handler->isNegotiationPending());
        rig.handler->setHold(false);
        rig.handler->onMediaSessionChangeCompleted();
        EXPECT_EQ(rig.call->negotiations.load(), 2);
        EXPECT_FALSE(rig.handler->isNegotiationPending());

        // The far end refused the input set: the medium moved the proposal
        // on and told its handler.
        medium.medium->setState(TlcMedium::VALID);
        medium.medium->applyProposedNegotiableState();
        ASSERT_TRUE(medium.medium->getProposedNegotiableState().isEmpty());
        MediumHandler* audio = rig.handler->getMediumHandlerA();
        ASSERT_NE(audio, nullptr);
        audio->onNegotiableElementRejected(TlcNegotiableState::ELEMENT_CAPSET_IN,
                                           TlcNegotiableState::ELEMENT_CAPSET_IN);
        // With a proposal waiting the handlers are left alone; without one
        // they propose again.
        rig.handler->setCapabilitiesPending();
        rig.handler->onNegotiableElementRejected(1, 1);
        medium.call->runQueued();
        EXPECT_TRUE(medium.medium->getProposedNegotiableState().isEmpty());
        rig.handler->onMediaSessionChangeDone();
        rig.handler->onNegotiableElementRejected(1, 1);
        medium.call->runQueued();
        EXPECT_NE(medium.medium->getProposedNegotiableState().peekCapSetIn(), nullptr);
        audio->release();
    }
}

// setPrimary reaches the medium handlers; coming off hold asks the
// receiving video for a fresh picture, going on hold does not.
TEST_F(CallHandlerMediaTest, PrimaryFlagAndUnholdReachTheHandlers) {
    MediaRig rig(withCodecs(kAudio | kVideo, false, false));
    handler_fakes::MediumRig audio(TlcMedium::AUDIO);
    handler_fakes::MediumRig video(TlcMedium::VIDEO);
    rig.handler->onMediumCreated(audio.medium.get());
    rig.handler->onMediumCreated(video.medium.get());
    MediumHandler* a = rig.handler->getMediumHandlerA();
    MediumHandler* v = rig.handler->getMediumHandlerV();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(a->isPrimaryCall());
    rig.handler->setPrimary(false);
    EXPECT_FALSE(a->isPrimaryCall());
    EXPECT_FALSE(v->isPrimaryCall());
    rig.handler->setPrimary(true);
    EXPECT_TRUE(v->isPrimaryCall());

    video.medium->setDirection(TlcMedium::DIR_RXTX);
    const int before = video.medium->fastUpdateRequests.load();
    rig.handler->setHold(true);
    EXPECT_EQ(video.medium->fastUpdateRequests.load(), before);
    rig.handler->setHold(false);
    EXPECT_EQ(video.medium->fastUpdateRequests.load(), before + 1);
    rig.handler->setHold(false);
    EXPECT_EQ(video.medium->fastUpdateRequests.load(), before + 1);
    a->release();
    v->release();
}

// The video handlers take the "FEC" object of the configuration's "debug"
// text when they are made (absent or unreadable: the default); the token's
// ownership is what the handlers read.
TEST_F(CallHandlerMediaTest, VideoHandlersTakeTheDebugFecSettingAndTheTokenIsRead) {
    struct Case {
        const char* debug;
        const char* fec;
    };
    const std::vector<Case> cases = {
        {R"({"VRFO":{"RX":false,"TX":false},"FEC":{"old":true}})", R"({"old":true})"},
        {R"({"FEC":{"old":false}})", R"({"old":false})"},
        {"", R"({"old":false})"},
        {"{not json", R"({"old":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug);
        CfgParams cfg = withCodecs(kAudio | kVideo, true, false);
        cfg.debug = c.debug;
        MediaRig rig(cfg);
        handler_fakes::MediumRig people(TlcMedium::VIDEO);
        handler_fakes::MediumRig presentation(TlcMedium::VIDEO_H239);
        rig.handler->onMediumCreated(people.medium.get());
        rig.handler->onMediumCreated(presentation.medium.get());
        for (int type : {TlcMedium::VIDEO, TlcMedium::VIDEO_H239}) {
            const UniRef<MediumHandler> handler = handlerOf(*rig.handler, type);
            ASSERT_TRUE(handler);
            EXPECT_EQ(std::string(handler->getFecDebugOptions().c_str()), c.fec) << type;
        }
        EXPECT_FALSE(rig.handler->isPresentationTokenOwned());
        rig.handler->onPresentationTokenOwned(true);
        EXPECT_TRUE(rig.handler->isPresentationTokenOwned());
        rig.handler->onPresentationTokenOwned(false);
        EXPECT_FALSE(rig.handler->isPresentationTokenOwned());
    }
}

// A new "debug" text reaches the video handlers of a running call; a call
// without them takes it without harm.
TEST_F(CallHandlerMediaTest, ApplyFecSettingsReachesTheVideoHandlers) {
    MediaRig rig(withCodecs(kAudio | kVideo, true, false));
    rig.handler->applyFecSettings(UniStr(R"({"FEC":{"old":true}})"));
    handler_fakes::MediumRig people(TlcMedium::VIDEO);
    handler_fakes::MediumRig presentation(TlcMedium::VIDEO_H239);
    rig.handler->onMediumCreated(people.medium.get());
    rig.handler->onMediumCreated(presentation.medium.get());
    const struct {
        const char* debug;
        const char* fec;
    } cases[] = {
        {R"({"FEC":{"old":true}})", R"({"old":true})"},
        {R"({"VRFO":{"RX":true}})", R"({"old":false})"},
        {R"({"FEC":{"old":true}})", R"({"old":true})"},
        {"{not json", R"({"old":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        rig.handler->applyFecSettings(UniStr(c.debug));
        for (int type : {TlcMedium::VIDEO, TlcMedium::VIDEO_H239}) {
            const UniRef<MediumHandler> handler = handlerOf(*rig.handler, type);
            ASSERT_TRUE(handler);
            EXPECT_EQ(std::string(handler->getFecDebugOptions().c_str()), c.fec) << type;
        }
    }
}

// The presentation marks are reported once at the end of the next
// media-session change: the switch, else the failure.
TEST_F(CallHandlerMediaTest, PresentationMarksAreReportedOnceAtTheChangesEnd) {
    struct Case {
        bool chosen;
        bool failed;
        std::vector<std::string> events;
    };
    const auto line = [](int event) {
        return "coreEvent " + std::to_string(event) + " detail 0 line 0";
    };
    const std::vector<Case> cases = {
        {true, false, {line(call_event::VIDEOSHARING_TO_VIDEO_H239)}},
        {false, true, {line(call_event::VIDEO_H239_TX_FAILED)}},
        {true, true, {line(call_event::VIDEO_H239_TX_FAILED)}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        MediaRig rig(withCodecs(kAudio, false, false));
        if (c.chosen) rig.handler->setPresentationSwitch();
        if (c.failed) rig.handler->endPresentationAsFailed();
        rig.handler->onMediaSessionChangeCompleted();
        rig.handler->onMediaSessionChangeCompleted();
        std::vector<std::string> events;
        for (const std::string& each : rig.trace.lines())
            if (each.rfind("coreEvent ", 0) == 0) events.push_back(each);
        EXPECT_EQ(events, c.events) << c.chosen << c.failed;
    }
}

// The handler lets its medium handlers go when it goes, after its call has
// let it go: audio, people video, presentation, then camera data; the
// presentation reports its streams ended at the call's idle.
TEST_F(CallHandlerMediaTest, MediumHandlersAreReleasedInOrderWhenTheHandlerGoes) {
    LogCapture log({"CallTrace"});
    {
        MediaRig rig(withCodecs(kAudio | kVideo, true, false));
        // Created in another order than call control's, released in the
        // handler's.
        handler_fakes::MediumRig media[] = {handler_fakes::MediumRig(TlcMedium::H224),
                                            handler_fakes::MediumRig(TlcMedium::VIDEO),
                                            handler_fakes::MediumRig(TlcMedium::AUDIO),
                                            handler_fakes::MediumRig(TlcMedium::VIDEO_H239)};
        for (handler_fakes::MediumRig& medium : media)
            rig.handler->onMediumCreated(medium.medium.get());
        EXPECT_EQ(CallHandler::liveMediumHandlers(), 4);
        rig.handler->onIdle(TlcCallStateMode::NONE);
        // A holder of the handler keeps its medium handlers.
        EXPECT_EQ(CallHandler::liveMediumHandlers(), 4);
        rig.handler.reset();
        EXPECT_EQ(CallHandler::liveMediumHandlers(), 0);
    }
    std::vector<std::string> released;
    for (const std::string& line : log.lines()) {
        const size_t at = line.find("->~CallHandler(): released ");
        if (at != std::string::npos) released.push_back(line.substr(at + 27));
    }
    EXPECT_EQ(released, (std::vector<std::string>{"MediumHandlerA", "MediumHandlerV",
                                                  "MediumHandlerH239", "MediumHandlerH224"}));
}

// A core that narrows what the line's calls offer and records the calls it
// was given to prepare (with whether the handler listened to them yet).
class NarrowingCore : public FakeCallCore {
public:
    using FakeCallCore::FakeCallCore;
    void prepareCall(int line, TlcCall* call) override {
        prepared.push_back({line, call, call->getListener() != nullptr});
    }
    bool offersCapability(int, int mediumType, const Capability& capability) const override {
        return !refuses || !refuses(mediumType, capability);
    }
    struct Prepared {
        int line;
        TlcCall* call;
        bool listened;
    };
    std::vector<Prepared> prepared;
    std::function<bool(int, const Capability&)> refuses;
};

// The core prepares each new call before its handler listens to it, and the
// members it refuses leave a medium's input set, the others keeping their
// order: G.722.1 at one rate of the two the descriptors give, or every codec
// (the handler is then told it has none, and nothing is proposed).
TEST_F(CallHandlerMediaTest, TheCorePreparesEachCallAndNarrowsItsInputSets) {
    const auto g7221At = [](int bps) {
        return [bps](int type, const Capability& c) {
            const auto* g7221 = dynamic_cast<const CapabilityAudioG7221*>(&c);
            return type == TlcMedium::AUDIO && g7221 != nullptr && g7221->getMaxBitRateBps() != bps;
        };
    };
    struct Case {
        const char* name;
        int medium;
        std::function<bool(int, const Capability&)> refuses;
        std::vector<int> types;  // the set's members in order
        int g7221Bps;            // the rate of the G.722.1 member left, 0: none
    };
    const Case cases[] = {
        {"nothing refused",
         TlcMedium::AUDIO,
         nullptr,
         {C::TYPE_G7221, C::TYPE_G7221, C::TYPE_G711U},
         0},
        {"24 kbit/s kept", TlcMedium::AUDIO, g7221At(24000), {C::TYPE_G7221, C::TYPE_G711U}, 24000},
        {"32 kbit/s kept", TlcMedium::AUDIO, g7221At(32000), {C::TYPE_G7221, C::TYPE_G711U}, 32000},
        {"the video's narrowing leaves the audio",
         TlcMedium::AUDIO,
         [](int type, const Capability&) { return type == TlcMedium::VIDEO; },
         {C::TYPE_G7221, C::TYPE_G7221, C::TYPE_G711U},
         0},
        {"every member refused",
         TlcMedium::AUDIO,
         [](int, const Capability&) { return true; },
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trace trace;
        NarrowingCore core(trace);
        core.cfg = withCodecs(C::TYPE_G7221 | C::TYPE_G711U, false, false);
        core.refuses = c.refuses;
        FakeCallLine line(trace, &core, 1);
        auto call = UniRef<NegotiationsCountingCall>::adopt(
            new NegotiationsCountingCall(trace, &core.clock, false));
        auto handler = UniRef<CallHandler>(new CallHandler(call.get(), &line));
        ASSERT_EQ(core.prepared.size(), 1u);
        EXPECT_EQ(core.prepared[0].line, 1);
        EXPECT_EQ(core.prepared[0].call, call.get());
        EXPECT_FALSE(core.prepared[0].listened) << "prepared after the handler took the call";

        handler_fakes::MediumRig medium(c.medium);
        handler->onMediumCreated(medium.medium.get());
        medium.call->runQueued();
        const UniRef<CapSet> in = UniRef<CapSet>::adopt(medium.medium->getInputCapSet());
        std::vector<int> types;
        int g7221Bps = 0;
        for (int i = 0; in && i < in->getCount(); ++i) {
            types.push_back(in->peekAt(i)->getType());
            if (const auto* g7221 = dynamic_cast<const CapabilityAudioG7221*>(in->peekAt(i)))
                g7221Bps = c.g7221Bps != 0 ? g7221->getMaxBitRateBps() : 0;
        }
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(g7221Bps, c.g7221Bps);
        const UniRef<MediumHandler> audio = handlerOf(*handler, TlcMedium::AUDIO);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->hasNoCapabilities(), c.types.empty());
        handler->onIdle(TlcCallStateMode::NONE);
    }
}

TEST_F(CallHandlerMediaTest, DefaultDebugTextHoldsVrfoThenFec) {
    EXPECT_EQ(std::string(CallHandler::defaultMediumHandlerConfig().c_str()),
              R"({"VRFO":{"RX":false,"TX":false},"FEC":{"old":false}})");
}

}  // namespace
