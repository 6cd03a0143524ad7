#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/MediumTestSupport.h"

namespace {

using medium_test::makeCapability;
using medium_test::MediumRig;

UniRef<TlcInChannel> openIn(MediumRig& rig, const Capability* capability = nullptr) {
    return UniRef<TlcInChannel>::adopt(rig.medium->createInputChannel(capability));
}

UniRef<TlcOutChannel> openOut(MediumRig& rig, const Capability* capability) {
    return UniRef<TlcOutChannel>::adopt(rig.medium->createOutputChannel(capability));
}

TEST(ChannelNames, StatesAndModesPrintTheirNames) {
    const struct {
        int state;
        const char* name;
    } states[] = {{0, "?"},         {1, "OFFERING"}, {2, "CONNECTED"}, {3, "DISCONNECTED"},
                  {4, "STATEIDLE"}, {5, "?"},        {-1, "?"}};
    for (const auto& row : states) {
        EXPECT_STREQ(row.name, TlcChannel::channelStateName(row.state)) << row.state;
    }
    const char* const modes[] = {"CREATED",
                                 "OFFERINGLOCAL",
                                 "OFFERINGREMOTE",
                                 "CONNECTEDACTIVE",
                                 "CONNECTEDINACTIVE",
                                 "DISCONNECTEDLOCAL",
                                 "DISCONNECTEDREMOTE",
                                 "DISCONNECTEDMASTERSLAVECONFLICT",
                                 "DISCONNECTEDREASONUNKNOWN",
                                 "DISCONNECTEDREASONREOPEN",
                                 "DISCONNECTEDREASONRESERVATIONFAILURE"};
    for (int mode = 0; mode <= 10; ++mode) {
        EXPECT_STREQ(modes[mode], TlcChannel::channelStateModeName(mode));
    }
    EXPECT_STREQ("?", TlcChannel::channelStateModeName(11));
    EXPECT_STREQ("?", TlcChannel::channelStateModeName(-1));
}

TEST(ChannelNames, TypeTagsAndNames) {
    EXPECT_EQ(std::string("NULL"), TlcChannel::typeTag(nullptr).c_str());
    const struct {
        int type;
        const char* in;
        const char* out;
    } rows[] = {{TlcMedium::AUDIO, "I_AUDIO", "O_AUDIO"},
                {TlcMedium::VIDEO, "I_VIDEO", "O_VIDEO"},
                {TlcMedium::VIDEO_H239, "I_H239 ", "O_H239 "},
                {TlcMedium::H224, "I_DATA ", "O_DATA "}};
    for (const auto& row : rows) {
        MediumRig rig(row.type);
        UniRef<TlcInChannel> in = openIn(rig);
        UniRef<TlcOutChannel> out = openOut(rig, makeCapability(Capability::TYPE_G711U, 0).get());
        EXPECT_EQ(std::string(row.in), TlcChannel::typeTag(in.get()).c_str());
        EXPECT_EQ(std::string(row.out), TlcChannel::typeTag(out.get()).c_str());
    }

    // An input video channel without a capability ends in "[?]"; RTCP flags
    // above 0 print after the capability.
    MediumRig rig(TlcMedium::VIDEO);
    UniRef<TlcInChannel> in = openIn(rig);
    const std::string name = in->getName().c_str();
    EXPECT_EQ(0u, name.find(rig.medium->getName().c_str())) << name;
    EXPECT_NE(std::string::npos, name.find("-ChnIN_0x")) << name;
    EXPECT_EQ("[?]", name.substr(name.size() - 3));
    in->setRtcpFlags(6);
    const std::string flagged = in->getName().c_str();
    EXPECT_EQ("? RFC-6]", flagged.substr(flagged.size() - 8));
    EXPECT_STREQ("IN", in->directionName());
}

TEST(ChannelPayloadType, DynamicPayloadTypesOutsideTheRangeAreRefused) {
    MediumRig rig(TlcMedium::VIDEO);
    UniRef<TlcInChannel> in = openIn(rig);
    const struct {
        int pt;
        bool taken;
    } rows[] = {{95, false}, {128, false}, {0, false}, {-2, false},
                {96, true},  {127, true},  {-1, true}, {111, true}};
    for (const auto& row : rows) {
        in->setDynamicPT(100);
        EXPECT_EQ(row.taken, in->setDynamicPT(row.pt)) << row.pt;
        EXPECT_EQ(row.taken ? row.pt : 100, in->getDynamicPT()) << row.pt;
    }
}

// Each row drives one fresh channel through a sequence of states and lists
// the medium hooks it must reach; the payload type set while offering must
// survive every state.
TEST(ChannelStates, TransitionsReachTheMediumHooks) {
    struct Step {
        int state;
        int mode;
    };
    const struct {
        const char* label;
        std::vector<Step> steps;
        int connects;
        int disconnects;
        int refusals;
        bool released;
    } rows[] = {
        {"offering then idle",
         {{TlcChannel::OFFERING, TlcChannel::OFFERINGLOCAL},
          {TlcChannel::STATEIDLE, TlcChannel::DISCONNECTEDLOCAL}},
         0,
         0,
         1,
         true},
        {"connected, disconnected, idle",
         {{TlcChannel::OFFERING, TlcChannel::OFFERINGREMOTE},
          {TlcChannel::CONNECTED, TlcChannel::CONNECTEDACTIVE},
          {TlcChannel::DISCONNECTED, TlcChannel::DISCONNECTEDREMOTE},
          {TlcChannel::STATEIDLE, TlcChannel::DISCONNECTEDREMOTE}},
         1,
         1,
         0,
         true},
        {"connected then idle",
         {{TlcChannel::CONNECTED, TlcChannel::CONNECTEDACTIVE},
          {TlcChannel::STATEIDLE, TlcChannel::DISCONNECTEDLOCAL}},
         1,
         1,
         0,
         true},
        {"refused while offering",
         {{TlcChannel::OFFERING, TlcChannel::OFFERINGLOCAL},
          {TlcChannel::DISCONNECTED, TlcChannel::DISCONNECTEDMASTERSLAVECONFLICT}},
         0,
         0,
         1,
         false},
        {"connected twice",
         {{TlcChannel::CONNECTED, TlcChannel::CONNECTEDACTIVE},
          {TlcChannel::CONNECTED, TlcChannel::CONNECTEDINACTIVE}},
         1,
         0,
         0,
         false},
        {"unknown state", {{7, TlcChannel::CREATED}}, 0, 0, 0, false},
    };
    for (const auto& row : rows) {
        MediumRig rig(TlcMedium::VIDEO);
        UniRef<TlcOutChannel> out = openOut(rig, makeCapability(Capability::TYPE_H264, 109).get());
        ASSERT_TRUE(out) << row.label;
        ASSERT_TRUE(out->setDynamicPT(109));
        EXPECT_EQ(1, rig.call->nonIdleChannels.load()) << row.label;
        for (const Step& step : row.steps) {
            out->handleStateChanged(step.state, step.mode);
            EXPECT_EQ(step.state, out->getState()) << row.label;
            EXPECT_EQ(step.mode, out->getStateMode()) << row.label;
            EXPECT_EQ(109, out->getDynamicPT()) << row.label;
        }
        EXPECT_EQ(row.connects, rig.medium->connects.load()) << row.label;
        EXPECT_EQ(row.disconnects, rig.medium->disconnects.load()) << row.label;
        EXPECT_EQ(row.refusals, rig.medium->refusals.load()) << row.label;
        EXPECT_EQ(!row.released, rig.medium->hasOutputChannel()) << row.label;
        EXPECT_EQ(row.released ? 0 : 1, rig.call->nonIdleChannels.load()) << row.label;
        if (row.released) {
            // Only the test's reference is left (besides the queued open).
            EXPECT_EQ((std::vector<int>{TlcOutChannel_Open}), rig.call->posted()) << row.label;
            rig.call->clearQueue();
            EXPECT_EQ(1, out->getRefCount()) << row.label;
        }
    }
}

TEST(ChannelStates, StateChangesFromAnotherThreadRunOnTheCallThreadInOrder) {
    MediumRig rig(TlcMedium::AUDIO);
    UniRef<TlcInChannel> in = openIn(rig, makeCapability(Capability::TYPE_G711U, 0).get());
    std::thread other([&]() {
        in->handleStateChanged(TlcChannel::OFFERING, TlcChannel::OFFERINGREMOTE);
        in->handleStateChanged(TlcChannel::CONNECTED, TlcChannel::CONNECTEDACTIVE);
    });
    other.join();
    // Nothing has happened yet: both wait in the call's queue.
    EXPECT_EQ(0, in->getState());
    EXPECT_EQ((std::vector<int>{TlcChannel_HandleStateChanged, TlcChannel_HandleStateChanged}),
              rig.call->posted());
    EXPECT_EQ(2, rig.call->runQueued());
    EXPECT_EQ(TlcChannel::CONNECTED, in->getState());
    EXPECT_EQ(TlcChannel::CONNECTEDACTIVE, in->getStateMode());
    EXPECT_EQ(1, rig.medium->connects.load());

    // On the call thread the change happens at once.
    in->handleStateChanged(TlcChannel::DISCONNECTED, TlcChannel::DISCONNECTEDLOCAL);
    EXPECT_EQ(TlcChannel::DISCONNECTED, in->getState());
    EXPECT_EQ(0u, rig.call->queued());
}

TEST(ChannelStates, PresentationActivityTurnsTheDirectionBits) {
    MediumRig rig(TlcMedium::VIDEO_H239);
    UniRef<TlcOutChannel> out = openOut(rig, makeCapability(Capability::TYPE_H264, 109).get());
    UniRef<TlcInChannel> in = openIn(rig, makeCapability(Capability::TYPE_H264, 109).get());
    in->handleStateChanged(TlcChannel::CONNECTED, TlcChannel::CONNECTEDINACTIVE);
    out->handleStateChanged(TlcChannel::CONNECTED, TlcChannel::CONNECTEDINACTIVE);
    EXPECT_EQ(TlcMedium::DIR_DISABLED, rig.medium->getDirection());

    in->setActive(true);
    EXPECT_EQ(TlcMedium::DIR_RX, rig.medium->getDirection());
    out->setActive(true);
    EXPECT_EQ(TlcMedium::DIR_RXTX, rig.medium->getDirection());
    rig.listener.clear();
    out->setActive(false);
    EXPECT_EQ(TlcMedium::DIR_RX, rig.medium->getDirection());
    EXPECT_EQ(1, rig.listener.count("dir(1)"));
    // The same mode again changes nothing.
    out->setActive(false);
    EXPECT_EQ(1, rig.listener.count("dir("));
    // A channel that is not connected is not made active.
    in->handleStateChanged(TlcChannel::DISCONNECTED, TlcChannel::DISCONNECTEDLOCAL);
    in->setActive(false);
    EXPECT_EQ(TlcChannel::DISCONNECTEDLOCAL, in->getStateMode());
}

TEST(ChannelStates, ActivityOnMainVideoChangesNothing) {
    MediumRig rig(TlcMedium::VIDEO);
    UniRef<TlcInChannel> in = openIn(rig, makeCapability(Capability::TYPE_H264, 109).get());
    in->handleStateChanged(TlcChannel::CONNECTED, TlcChannel::CONNECTEDINACTIVE);
    in->setActive(true);
    EXPECT_EQ(TlcMedium::DIR_DISABLED, rig.medium->getDirection());
    EXPECT_EQ(TlcChannel::CONNECTEDACTIVE, in->getStateMode());
}

TEST(ChannelRequests, FarEndRequestsNeedAConnectedOutputChannel) {
    MediumRig rig(TlcMedium::VIDEO);
    UniRef<TlcOutChannel> out = openOut(rig, makeCapability(Capability::TYPE_H264, 109).get());
    EXPECT_EQ(-1, out->onFastUpdateRequest());
    EXPECT_EQ(-1, out->onFastUpdateGOBRequest(1, 2));
    EXPECT_EQ(-1, out->onFastUpdateMBRequest(1, 2, 3));
    EXPECT_EQ(-1, out->onChangeBitrateRequest(300000));
    EXPECT_EQ(0, rig.medium->getFastUpdatesReceived());
    EXPECT_EQ(-1, out->getLastRequestedBitrate());

    out->handleStateChanged(TlcChannel::CONNECTED, TlcChannel::CONNECTEDACTIVE);
    EXPECT_EQ(0, out->onFastUpdateRequest());
    EXPECT_EQ(0, out->onFastUpdateGOBRequest(1, 2));
    EXPECT_EQ(0, out->onFastUpdateMBRequest(1, 2, 3));
    EXPECT_EQ(3, rig.medium->getFastUpdatesReceived());
    EXPECT_EQ(3, rig.listener.count("fastUpdate"));

    EXPECT_EQ(0, out->onChangeBitrateRequest(300000));
    EXPECT_EQ(300000, out->getLastRequestedBitrate());
    EXPECT_EQ(1, rig.medium->getTxRequestsReceived());
    EXPECT_EQ(300000, rig.medium->getLastRequestedTxBitrate());
    EXPECT_EQ(300000, rig.medium->getLastRequestedTxBitrateByProtocol());
    EXPECT_EQ(300000, rig.medium->getMaxOutput());
}

TEST(ChannelRequests, RequestsAreQueuedToTheCallAndRunByTheProtocol) {
    MediumRig rig(TlcMedium::VIDEO);
    UniRef<TlcInChannel> in = openIn(rig, makeCapability(Capability::TYPE_H264, 109).get());
    in->answer();
    in->requestChangeBitrate(256000);
    in->requestFastUpdate();
    in->requestFastUpdateGOB(3, 4);
    in->requestFastUpdateMB(5, 6, 7);
    in->close();
    EXPECT_EQ((std::vector<int>{TlcInChannel_Answer, TlcChannel_requestChangeBitrate,
                                TlcChannel_requestFastUpdate, TlcChannel_requestFastUpdateGOB,
                                TlcChannel_requestFastUpdateMB, TlcChannel_Close}),
              rig.call->posted());
    EXPECT_TRUE(rig.medium->channelLog.get().empty());
    rig.call->runQueued();
    EXPECT_EQ((std::vector<std::string>{"in.answer", "in.bitrate(256000)", "in.fastUpdate",
                                        "in.gob(3,4)", "in.mb(5,6,7)", "in.close"}),
              rig.medium->channelLog.get());
    EXPECT_FALSE(rig.medium->hasInputChannel());
    EXPECT_EQ(0, rig.call->nonIdleChannels.load());
}

TEST(ChannelRequests, CommandsAfterTheCallEndedRunOnlyCloseAndStateChanges) {
    MediumRig rig(TlcMedium::VIDEO);
    UniRef<TlcInChannel> in = openIn(rig, makeCapability(Capability::TYPE_H264, 109).get());
    rig.call->alive.store(false);
    in->requestFastUpdate();
    in->answer();
    in->close();
    rig.call->runQueued();
    EXPECT_EQ((std::vector<std::string>{"in.close"}), rig.medium->channelLog.get());
}

TEST(ChannelRequests, AFailedOpenRejectsDirectionAndOutputCapability) {
    MediumRig rig(TlcMedium::VIDEO);
    rig.medium->openResult.store(false);
    // A negotiation with a direction and an output capability is running.
    TlcNegotiableState proposal(nullptr, TlcMedium::DIR_RXTX,
                                makeCapability(Capability::TYPE_H264, 109).get());
    rig.medium->proposeNegotiableState(proposal);
    rig.call->runQueued();
    rig.medium->applyProposedNegotiableState();
    ASSERT_FALSE(rig.medium->isNegotiableStateEmpty());

    // With a listener set, the channel's open is queued at creation.
    UniRef<TlcOutChannel> out = openOut(rig, makeCapability(Capability::TYPE_H264, 109).get());
    EXPECT_EQ(TlcOutChannel_Open, rig.call->posted().back());
    rig.call->runQueued();
    EXPECT_EQ((std::vector<std::string>{"out.open"}), rig.medium->channelLog.get());
    EXPECT_TRUE(rig.medium->isNegotiableStateEmpty());
    EXPECT_EQ(1, rig.listener.count("rejected(6,0)"));
    const auto trace = rig.call->traceLines();
    EXPECT_NE(trace.end(), std::find(trace.begin(), trace.end(), "complete(0,0,0)"));
}

}  // namespace
