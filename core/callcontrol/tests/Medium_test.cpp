/*
 * Drives a medium through channels, encryption policy, capability sets, negotiation and teardown,
 * first on a fake call and later over loopback sockets. Commands posted to the fake call wait in a
 * queue that stands in for the call thread and take effect when runQueued() executes them. Reports
 * of the medium reach a trace listener as short strings, so the tests compare whole sequences and
 * clear the list between steps. A negotiation runs in a fixed order: propose, run the queue, apply
 * the proposal, then resolve its elements. Further tests let other threads and late timers meet a
 * medium being built, closed or destroyed.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/time/MillisecondClock.h"
#include "rtp/srtp/SrtpProcessor.h"
#include "support/MediumLoopback.h"
#include "testbed/FreePorts.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

using medium_test::makeCapability;
using medium_test::MediumRig;

// Each capability is held by the set itself, so the temporaries in the caller's list may go at the
// end of the statement. The order of the list matters: a channel opened without a capability takes
// the first entry.
UniRef<CapSet> capSetOf(std::initializer_list<UniRef<Capability>> capabilities) {
    UniRef<CapSet> set = UniRef<CapSet>::adopt(new CapSet());
    for (const auto& capability : capabilities) set->add(capability.get());
    return set;
}

TEST(MediumNames, EnumerationsPrintTheirNames) {
    // Pairs each naming function with one value, so a single loop covers them all. Directions
    // combine as bits, 1 for RX and 2 for TX giving 3 for both. A value without a name prints a
    // question mark, except for transport protocols, which print UNKNOWN, as 3 does here.
    const struct {
        const char* (*name)(int);
        int value;
        const char* expected;
    } rows[] = {
        {TlcMedium::mediumTypeName, 0, "AUDIO"},
        {TlcMedium::mediumTypeName, 1, "VIDEO"},
        {TlcMedium::mediumTypeName, 2, "VIDEO_H239"},
        {TlcMedium::mediumTypeName, 3, "H224"},
        {TlcMedium::mediumTypeName, 4, "?"},
        {TlcMedium::stateName, 0, "VALID"},
        {TlcMedium::stateName, 1, "IDLE"},
        {TlcMedium::stateName, 2, "?"},
        {TlcMedium::directionName, 0, "DISABLED"},
        {TlcMedium::directionName, 1, "RX"},
        {TlcMedium::directionName, 2, "TX"},
        {TlcMedium::directionName, 3, "RX&TX"},
        {TlcMedium::directionName, 16, "INACTIVE"},
        {TlcMedium::directionName, TlcMedium::DIR_UNKNOWN, "UNKNOWN"},
        {TlcMedium::directionName, 4, "?"},
        {TlcMedium::transportProtocolName, 1, "TCP"},
        {TlcMedium::transportProtocolName, 16, "RTP_AVP"},
        {TlcMedium::transportProtocolName, 64, "UDP_TLS_RTP_SAVP"},
        {TlcMedium::transportProtocolName, 1024, "UDP_TLS_RTP_SAVPF"},
        {TlcMedium::transportProtocolName, 3, "UNKNOWN"},
        {TlcMedium::encryptionPolicyName, 0, "DISABLED"},
        {TlcMedium::encryptionPolicyName, 1, "ENABLED"},
        {TlcMedium::encryptionPolicyName, 2, "REQUIRED"},
        {TlcMedium::encryptionPolicyName, 3, "?"},
        {TlcMedium::fecModeName, 0, "NONE"},
        {TlcMedium::fecModeName, 1, "KVv1"},
        {TlcMedium::fecModeName, 2, "RFC2733"},
        {TlcMedium::fecModeName, 3, "?"},
    };
    for (const auto& row : rows) EXPECT_STREQ(row.expected, row.name(row.value)) << row.value;
}

TEST(MediumChannels, RequiredPolicyRefusesAnUnencryptedOutputCapability) {
    // A capability whose suites are 1 counts as unencrypted. Just the REQUIRED policy refuses it;
    // with suites 2 the same policy lets the channel open, and the other two policies accept
    // suites 1.
    const struct {
        int policy;
        uint32_t suites;
        bool queued;
    } rows[] = {{TlcMedium::POLICY_REQUIRED, 1, false},
                {TlcMedium::POLICY_REQUIRED, 2, true},
                {TlcMedium::POLICY_ENABLED, 1, true},
                {TlcMedium::POLICY_DISABLED, 1, true}};
    for (const auto& row : rows) {
        // Created anew for each row, so the count of error lines below starts from zero each time.
        LogCapture log(TlcMedium::kLoggerName, UniLogger::LEVEL_ERROR);
        MediumRig rig(TlcMedium::AUDIO, nullptr, row.policy);
        EXPECT_EQ(row.policy, rig.medium->getEncryptionPolicy());
        rig.medium->openOutputChannel(
            makeCapability(Capability::TYPE_G711U, 0, 0, row.suites).get());
        // The refusal happens in the caller, before anything is posted: a refused row leaves an
        // empty queue and one error line, an accepted row one queued command and no error.
        EXPECT_EQ(row.queued ? 1u : 0u, rig.call->posted().size()) << row.policy;
        EXPECT_EQ(row.queued ? 0 : 1,
                  log.count("Call encryption policy is REQUIRED. Cannot open output channel "
                            "with unencrypted capability: "))
            << row.policy;
        // Opening is asynchronous. The channel appears when the queued command runs, so checking
        // before this line would find none even in the accepted rows.
        rig.call->runQueued();
        EXPECT_EQ(row.queued, rig.medium->hasOutputChannel()) << row.policy;
    }
}

TEST(MediumChannels, OutputChannelWithoutCapabilityTakesTheFirstOfTheSet) {
    LogCapture log(TlcMedium::kLoggerName, UniLogger::LEVEL_WARN);
    MediumRig rig(TlcMedium::AUDIO);
    // With no capability given, none suggested and no output set there is nothing to choose from.
    // The result is null with one warning, and no report reaches the listener, as the full list at
    // the end confirms.
    EXPECT_EQ(nullptr, rig.medium->createOutputChannel(nullptr));
    EXPECT_EQ(1, log.count("Failed to open output channel. No capability specified for OUT "
                           "channel, no suggested capability, and empty output CapSet."));

    // Opus stands before G.711 in the set, so the channel created without a capability below must
    // be an Opus one.
    rig.medium->setOutputCapSet(capSetOf({makeCapability(Capability::TYPE_OPUS, 111),
                                          makeCapability(Capability::TYPE_G711U, 0)})
                                    .get());
    // The returned pointer carries a reference for the caller, which adopt() takes over without
    // adding another.
    UniRef<TlcOutChannel> out =
        UniRef<TlcOutChannel>::adopt(rig.medium->createOutputChannel(nullptr));
    ASSERT_TRUE(out);
    EXPECT_EQ(Capability::TYPE_OPUS, out->getCapabilityType());
    EXPECT_EQ(1, log.count("No capability specified for OUT channel and no suggested "
                           "capability. Using first capability in CapSet: "));
    // The existing channel is handed out again.
    UniRef<TlcOutChannel> again = UniRef<TlcOutChannel>::adopt(
        rig.medium->createOutputChannel(makeCapability(Capability::TYPE_G711U, 0).get()));
    // The second request names G.711 but gets the existing Opus channel: while a channel exists,
    // the capability passed in does not replace it. That is also why outCreated appears just once
    // in the trace.
    EXPECT_EQ(out.get(), again.get());
    EXPECT_EQ((std::vector<std::string>{"capSetOut(2)", "outCreated"}), rig.listener.lines());
}

TEST(MediumChannels, CreatingAnOutputChannelNeedsDirectionAndCapabilityElements) {
    LogCapture log(TlcMedium::kLoggerName, UniLogger::LEVEL_WARN);
    MediumRig rig(TlcMedium::VIDEO);
    // Opening needs both the direction bit (2) and the output capability bit (4). With 2 alone the
    // command is still posted, and the refusal comes when it runs.
    rig.medium->elementsMask.store(TlcNegotiableState::ELEMENT_DIRECTION);
    rig.medium->openOutputChannel(makeCapability(Capability::TYPE_H264, 109).get());
    rig.call->runQueued();
    EXPECT_FALSE(rig.medium->hasOutputChannel());
    EXPECT_EQ(1, log.count("Cannot create channel out: negotiable elements mask is 00000002."));
    // Nothing was under negotiation: the medium reports its negotiation over.
    EXPECT_EQ((std::vector<std::string>{"rejected(0,0)"}), rig.listener.lines());
}

TEST(MediumChannels, IdleMediumMakesNoChannelsAndForgetsItsCall) {
    MediumRig rig(TlcMedium::AUDIO);
    // The test keeps its own reference, so the channel can still be driven after the medium has
    // let go of its call.
    UniRef<TlcInChannel> in = UniRef<TlcInChannel>::adopt(
        rig.medium->createInputChannel(makeCapability(Capability::TYPE_G711U, 0).get()));
    // The call counts channels that are not idle. Creation raises the count to 1, and setting the
    // medium IDLE brings it back to 0 without a separate close.
    EXPECT_EQ(1, rig.call->nonIdleChannels.load());
    rig.medium->setState(TlcMedium::IDLE);
    EXPECT_EQ(0, rig.call->nonIdleChannels.load());
    EXPECT_EQ(nullptr, rig.medium->getCall());
    // A find() result of 0 means the name starts with this text. What follows the prefix is left
    // open.
    EXPECT_EQ(0u, std::string(rig.medium->getName().c_str()).find("[NULL_CALL]-Med_AUDIO_IDLE_"));
    EXPECT_EQ((std::vector<std::string>{"inCreated", "state(1)"}), rig.listener.lines());
    // Queued operations find no call.
    rig.medium->requestFastUpdate();
    rig.medium->createChannelIn(nullptr);
    EXPECT_TRUE(rig.call->posted().empty());
    in->handleStateChanged(TlcChannel::STATEIDLE, TlcChannel::DISCONNECTEDLOCAL);
    EXPECT_EQ(TlcChannel::CREATED, in->getStateMode());  // no call: nothing happens
}

TEST(MediumSecurity, AllowedSecurityMaskFollowsThePolicy) {
    // The policy filters the medium's mask: REQUIRED keeps bit 2, DISABLED keeps bit 1, ENABLED
    // keeps both. So 3 becomes 2, 1 or 3, and a mask that shares no bit with the policy, such as 1
    // under REQUIRED, leaves 0.
    const struct {
        int policy;
        int mask;
        int allowed;
    } rows[] = {{TlcMedium::POLICY_REQUIRED, 3, 2},
                {TlcMedium::POLICY_DISABLED, 3, 1},
                {TlcMedium::POLICY_ENABLED, 3, 3},
                {TlcMedium::POLICY_REQUIRED, 1, 0},
                {TlcMedium::POLICY_DISABLED, 2, 0}};
    for (const auto& row : rows) {
        MediumRig rig(TlcMedium::AUDIO, nullptr, row.policy);
        rig.medium->securityMask.store(row.mask);
        EXPECT_EQ(row.allowed, rig.medium->getAllowedSecurityMask()) << row.policy << row.mask;
    }
}

TEST(MediumSecurity, CryptoSuiteReports) {
    MediumRig rig(TlcMedium::AUDIO);
    // A report shows the suite, a number that follows the key exchange kind, and the direction: 1
    // for receive, 2 for transmit, 3 for both. The receive suite is the first argument. Equal
    // suites that both change are merged into one report, here with direction 3.
    rig.medium->onCryptoSuiteChanged(4, 4, TlcMedium::KEY_EXCHANGE_SDES_PLAIN);
    EXPECT_EQ((std::vector<std::string>{"crypto(4,129,3)"}), rig.listener.lines());
    EXPECT_EQ(TlcMedium::KEY_EXCHANGE_SDES_PLAIN, rig.medium->getKeyExchangeKind());

    rig.listener.clear();
    // Transmit stays at 4 and receive goes from 4 to 2, so a single report for direction 1 comes
    // out. The middle number moves from 129 to 130 with the new kind.
    rig.medium->onCryptoSuiteChanged(2, 4, TlcMedium::KEY_EXCHANGE_SDES_TLS);
    EXPECT_EQ((std::vector<std::string>{"crypto(2,130,1)"}), rig.listener.lines());

    rig.listener.clear();
    // Both suites change, from 2 and 4 to 4 and 2. As they differ from each other they cannot be
    // merged, and the receive report comes first.
    rig.medium->onCryptoSuiteChanged(4, 2, TlcMedium::KEY_EXCHANGE_SDES_PLAIN);
    EXPECT_EQ((std::vector<std::string>{"crypto(4,129,1)", "crypto(2,129,2)"}),
              rig.listener.lines());

    // The same suites again: no report, and the kind is not stored.
    rig.listener.clear();
    rig.medium->onCryptoSuiteChanged(4, 2, TlcMedium::KEY_EXCHANGE_DTLS);
    EXPECT_TRUE(rig.listener.lines().empty());
    EXPECT_EQ(TlcMedium::KEY_EXCHANGE_SDES_PLAIN, rig.medium->getKeyExchangeKind());

    // Queued form, and nothing once IDLE.
    rig.medium->onCryptoSuiteChangedQueued(1, 1, TlcMedium::KEY_EXCHANGE_NONE);
    rig.call->runQueued();
    EXPECT_EQ((std::vector<std::string>{"crypto(1,17,3)"}), rig.listener.lines());
    rig.medium->setState(TlcMedium::IDLE);
    rig.medium->onCryptoSuiteChanged(4, 4, TlcMedium::KEY_EXCHANGE_SDES_PLAIN);
    // Still the 1 from the queued report above: the call with suite 4 on an IDLE medium stored
    // nothing.
    EXPECT_EQ(1, rig.medium->getRxCryptoSuite());
}

TEST(MediumCapabilities, FindInputCapabilityPrefersTheNegotiableSet) {
    MediumRig rig(TlcMedium::AUDIO);
    rig.medium->setInputCapSet(capSetOf({makeCapability(Capability::TYPE_G711U, 0),
                                         makeCapability(Capability::TYPE_OPUS, 111)})
                                   .get());
    // findInputCapability() hands out a reference, which is adopted and dropped on each probe. A
    // null result is turned into 0 so that the checks can compare plain numbers.
    auto typeOf = [&](int pt) {
        UniRef<Capability> found = UniRef<Capability>::adopt(rig.medium->findInputCapability(pt));
        return found ? found->getType() : 0;
    };
    EXPECT_EQ(Capability::TYPE_G711U, typeOf(0));
    EXPECT_EQ(Capability::TYPE_OPUS, typeOf(111));
    // Payload types have seven bits, so 128 and -1 can never match. The 8 below is in range but
    // belongs to no capability of the set.
    EXPECT_EQ(0, typeOf(128));
    EXPECT_EQ(0, typeOf(-1));
    EXPECT_EQ(0, typeOf(8));

    // The proposed set reuses payload type 111 for G.722 while the current input set still has
    // Opus there. After the proposal is applied, 111 finds G.722, and 0, which the proposed set
    // lacks, still falls back to the current set.
    rig.medium->proposeNegotiableState(
        TlcNegotiableState(capSetOf({makeCapability(Capability::TYPE_G722, 111)}).get(),
                           TlcNegotiableState::DIRECTION_UNSET, nullptr));
    // The proposal itself is posted to the call, so the queue must run before there is anything to
    // apply.
    rig.call->runQueued();
    rig.medium->applyProposedNegotiableState();
    EXPECT_EQ(Capability::TYPE_G722, typeOf(111));
    EXPECT_EQ(Capability::TYPE_G711U, typeOf(0));
    EXPECT_EQ(0, typeOf(128));
}

TEST(MediumNegotiation, ResolvingAnEmptyStateReportsTheEndOfTheNegotiation) {
    MediumRig rig(TlcMedium::VIDEO);
    // Nothing is pending and all three masks are zero, yet the end is still reported to both
    // sides: the listener gets the refusals, the call gets a completion.
    rig.medium->resolveNegotiableElements(0, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"rejected(0,0)"}), rig.listener.lines());
    EXPECT_EQ((std::vector<std::string>{"complete(0,0,0)"}), rig.call->traceLines());
}

TEST(MediumNegotiation, ProposalsWhatIsAlreadyInPlaceIsAcceptedAtOnce) {
    MediumRig rig(TlcMedium::AUDIO);
    // Kept in a variable because the same set serves as the current input set and, further down,
    // as the proposed one.
    UniRef<CapSet> inputs = capSetOf({makeCapability(Capability::TYPE_G711U, 0)});
    rig.medium->setInputCapSet(inputs.get());
    rig.medium->setDirection(TlcMedium::DIR_RXTX);
    rig.medium->setOutputCapability(makeCapability(Capability::TYPE_G711U, 0).get());
    rig.listener.clear();

    rig.medium->proposeNegotiableState(TlcNegotiableState(
        inputs.get(), TlcMedium::DIR_RXTX, makeCapability(Capability::TYPE_G711U, 0).get()));
    // Proposing just posts the state. Until the queue runs, the medium shows nothing as proposed.
    EXPECT_FALSE(rig.medium->isProposedRx());
    rig.call->runQueued();
    EXPECT_TRUE(rig.medium->isProposedRx());
    EXPECT_TRUE(rig.medium->isProposedTx());
    // All three elements equal what the medium already has, so applying accepts them on the spot
    // and empties both the proposed and the negotiable state. No call to
    // resolveNegotiableElements() is needed.
    rig.medium->applyProposedNegotiableState();
    EXPECT_TRUE(rig.medium->isNegotiableStateEmpty());
    EXPECT_TRUE(rig.medium->getProposedNegotiableState().isEmpty());
    // The accepted input set is applied again before the end is reported.
    EXPECT_EQ((std::vector<std::string>{"capSetIn(1)", "rejected(0,0)"}), rig.listener.lines());
}

TEST(MediumNegotiation, RefusalsAccumulateUntilTheStateIsEmpty) {
    MediumRig rig(TlcMedium::VIDEO);
    rig.medium->setDirection(TlcMedium::DIR_RX);
    rig.medium->requestChangeBitrate(256000);
    rig.call->runQueued();
    ASSERT_EQ(256000, rig.medium->getProvisionalRxRequest());
    // Receive was on while the bit-rate request was made. The direction goes back to DISABLED so
    // that the proposal of RXTX below is a real change; a direction already in place would be
    // accepted at once and leave nothing to refuse.
    rig.medium->setDirection(TlcMedium::DIR_DISABLED);
    rig.listener.clear();

    UniRef<CapSet> wanted = capSetOf({makeCapability(Capability::TYPE_H264, 109)});
    // Each of the three elements differs from the medium's present state, so all of them stay open
    // after the proposal is applied and have to be resolved one by one.
    TlcNegotiableState proposal(wanted.get(), TlcMedium::DIR_RXTX,
                                makeCapability(Capability::TYPE_H264, 109).get());
    // Compares the first 28 characters, exactly the length of the expected text. The description
    // of the set that follows is not checked.
    EXPECT_EQ("mediumDir: RX&TX, capSetIn: ",
              std::string(proposal.toString(false).c_str()).substr(0, 28));
    rig.medium->proposeNegotiableState(proposal);
    rig.call->runQueued();
    rig.medium->applyProposedNegotiableState();
    EXPECT_TRUE(rig.medium->isNegotiableRx());
    EXPECT_EQ(TlcMedium::DIR_RXTX, rig.medium->getNegotiableDirection());
    EXPECT_FALSE(rig.medium->isNegotiableCapSetInEmpty());

    // The three arguments are masks of accepted elements and of two kinds of refusal. Refusing the
    // direction leaves two elements open, so nothing is reported yet.
    rig.medium->resolveNegotiableElements(0, TlcNegotiableState::ELEMENT_DIRECTION, 0);
    EXPECT_TRUE(rig.listener.lines().empty());
    // The third mask is gathered apart from the second, which is why the final report shows 2 and
    // 4 side by side and not a single 6.
    rig.medium->resolveNegotiableElements(0, 0, TlcNegotiableState::ELEMENT_CAPABILITY_OUT);
    EXPECT_TRUE(rig.listener.lines().empty());
    // The input set is accepted: it becomes the medium's input set.
    rig.medium->resolveNegotiableElements(TlcNegotiableState::ELEMENT_CAPSET_IN, 0, 0);
    // The last open element ends the negotiation. The accepted set is put in place first, then the
    // end is reported with the refusals gathered by the two earlier calls.
    EXPECT_EQ((std::vector<std::string>{"capSetIn(1)", "rejected(2,4)"}), rig.listener.lines());
    UniRef<CapSet> inputs = UniRef<CapSet>::adopt(rig.medium->getInputCapSet());
    ASSERT_TRUE(inputs);
    EXPECT_EQ(1, inputs->getCount());
    // The masks were taken: the next negotiation starts from zero.
    rig.listener.clear();
    rig.medium->resolveNegotiableElements(0, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"rejected(0,0)"}), rig.listener.lines());
}

TEST(MediumNegotiation, ElementsMaskIsReported) {
    MediumRig rig(TlcMedium::VIDEO);
    rig.medium->elementsMask.store(5);
    // The report is made directly, not through the call's queue, so no runQueued() is needed
    // before the check.
    rig.medium->notifyNegotiableElementsMask();
    EXPECT_EQ((std::vector<std::string>{"elements(5)"}), rig.listener.lines());
}

TEST(MediumExecutors, FecAndVideoFormatReports) {
    MediumRig rig(TlcMedium::VIDEO);
    // The three calls are expected to report 1, 0 and 2: a mode given a second time reports NONE,
    // and 7, which has no name of its own, reports RFC2733. Their order therefore matters to the
    // result.
    rig.medium->onFecModeChanged(nullptr, 1);
    rig.medium->onFecModeChanged(nullptr, 1);
    rig.medium->onFecModeChanged(nullptr, 7);
    rig.medium->onFecStartRequest(nullptr, 2, 10, 12, 3);
    // An identical start request is not merged with the one before it; both appear in the trace.
    // The video-format request further down leaves no line there.
    rig.medium->onFecStartRequest(nullptr, 2, 10, 12, 3);
    rig.medium->onFecStopRequest(nullptr);
    rig.medium->onVrfoRequest(nullptr, 1, 96, 640, 480, true, 30, 1);
    rig.call->runQueued();
    EXPECT_EQ((std::vector<std::string>{"fecMode(1)", "fecMode(0)", "fecMode(2)",
                                        "fecStart(2,10,12,3)", "fecStart(2,10,12,3)", "fecStop"}),
              rig.listener.lines());
    EXPECT_EQ(TlcMedium::FEC_RFC2733, rig.medium->getFecMode());

    // Executors of a medium that went IDLE do nothing; video-format requests
    // are not even queued.
    rig.medium->onFecStopRequest(nullptr);
    rig.medium->setState(TlcMedium::IDLE);
    rig.medium->onVrfoRequest(nullptr, 1, 96, 640, 480, true, 30, 1);
    // The one entry is the stop request, posted while the medium was still valid. The video-format
    // request after the change to IDLE added nothing.
    EXPECT_EQ(1u, rig.call->queued());
}

TEST(MediumExecutors, TheCallsAliveGateAppliesToMediumCommands) {
    MediumRig rig(TlcMedium::VIDEO);
    // With the call no longer alive, running the queue neither creates the input channel nor lets
    // the stop request reach the listener.
    rig.call->alive.store(false);
    rig.medium->createChannelIn(makeCapability(Capability::TYPE_H264, 109).get());
    rig.medium->onFecStopRequest(nullptr);
    rig.call->runQueued();
    EXPECT_FALSE(rig.medium->hasInputChannel());
    EXPECT_TRUE(rig.listener.lines().empty());
}

// A listener may call back into the medium from any report, including the
// reports that run while a channel is being closed on the call thread.
TEST(MediumListenerThreads, ListenerCallingBackFromAnotherThreadDoesNotDeadlock) {
    MediumRig rig(TlcMedium::VIDEO_H239);
    rig.medium->deactivateOnClose.store(true);
    UniRef<TlcOutChannel> out = UniRef<TlcOutChannel>::adopt(
        rig.medium->createOutputChannel(makeCapability(Capability::TYPE_H264, 109).get()));
    // These steps leave the medium sending, which the ASSERT confirms. Closing the channel later
    // then has a direction change to report, from TX to DISABLED, and that report is what meets
    // the other thread.
    out->handleStateChanged(TlcChannel::CONNECTED, TlcChannel::CONNECTEDACTIVE);
    out->setActive(false);
    out->setActive(true);
    ASSERT_EQ(TlcMedium::DIR_TX, rig.medium->getDirection());

    class CallingBack : public TlcMediumListener {
    public:
        explicit CallingBack(TlcMedium* medium) : medium_(medium) {}
        // Runs on the second thread. It signals first and sleeps afterwards, so the main thread
        // starts closing the channel while this report is still in progress. Only then does it
        // call back into the medium, which would hang if the closing thread held a lock needed
        // here while waiting for the listener.
        void onReflectiveChanged(int) override {
            entered.set_value();
            // Gives the call thread time to reach the listener mutex.
            test_wait::sleepMs(50);
            name = medium_->getName().c_str();
            UniRef<CapSet> set = UniRef<CapSet>::adopt(medium_->getCapSetIn());
        }
        void onDirectionChanged(int direction) override {
            // Nested report from inside a report: same thread, no deadlock.
            if (direction == TlcMedium::DIR_DISABLED) medium_->notifyNegotiableElementsMask();
        }
        // A promise can be fulfilled once; a second onReflectiveChanged() on the same listener
        // would throw.
        std::promise<void> entered;
        std::string name;

    private:
        TlcMedium* medium_;
    } listener(rig.medium.get());
    rig.medium->setListener(&listener);

    std::future<void> entered = listener.entered.get_future();
    // The main thread plays the call thread here. It waits until the report on the second thread
    // has begun, so the close below overlaps with it.
    std::thread rtp([&]() { rig.medium->notifyReflectiveState(); });
    entered.wait();
    rig.medium->closeOutputChannelNow();
    // The join comes before listener.name is read, since the other thread writes that string
    // without a lock of its own.
    rtp.join();
    EXPECT_EQ(TlcMedium::DIR_DISABLED, rig.medium->getDirection());
    EXPECT_FALSE(rig.medium->hasOutputChannel());
    EXPECT_NE(std::string::npos, listener.name.find("-Med_VIDEO_H239_"));
    // The listener is declared after the rig and so is destroyed before it. The medium must forget
    // it here, because its own destruction still reports to a listener.
    rig.medium->setListener(nullptr);
}

TEST(MediumLife, DestructionShowsTheListenerBothSetsGo) {
    UniRef<medium_test::FakeCall> call =
        UniRef<medium_test::FakeCall>::adopt(new medium_test::FakeCall());
    medium_test::ManualRetryTimerFactory timers(call->clock);
    medium_test::TraceListener listener;
    // Held by a raw pointer so that the test itself gives up the last reference at a chosen point.
    auto* medium = new medium_test::TestMedium(call.get(), TlcMedium::AUDIO, &timers);
    medium->setListener(&listener);
    medium->setInputCapSet(capSetOf({makeCapability(Capability::TYPE_G711U, 0)}).get());
    // One reference belongs to the test and one to the medium. The check after the release expects
    // 1, so a destroyed medium must give its reference to the call back.
    EXPECT_EQ(2, call->getRefCount());
    listener.clear();
    medium->release();  // the last reference
    // Both sets are reported as gone, shown as -1, although an output set was never given.
    EXPECT_EQ((std::vector<std::string>{"capSetIn(-1)", "capSetOut(-1)"}), listener.lines());
    EXPECT_EQ(1, call->getRefCount());
}

// --- the session's way in ------------------------------------------------------------------

namespace {

// The listener that the medium's session calls now, or null.
RtpSessionListener* sessionListenerOf(const TlcMedium& medium) {
    UniRef<RtpSession> session = medium.getSession();
    // Stays null if there is no session or if the session has no listener to pass to the callback.
    // The pointer is meant for comparison and is not kept alive by this function.
    RtpSessionListener* found = nullptr;
    if (session) session->callListener([&](RtpSessionListener* listener) { found = listener; });
    return found;
}

// A medium that looks at its session as soon as its own part is built and as
// its destruction starts, and counts the RTCP packets that reach it outside
// that span (through its own override, which only a whole object runs).
class WatchingMedium : public medium_test::TestMedium {
public:
    WatchingMedium(medium_test::FakeCall* call, TlcRetryTimerFactory* timers,
                   std::atomic<int>& outside, std::atomic<bool>& listenedAtDestruction)
        : TestMedium(call, TlcMedium::VIDEO, timers),
          outside_(outside),
          listenedAtDestruction_(listenedAtDestruction) {
        // Looks at the session while the constructor is still running, before anyone can have
        // called attachSession(). The whole_ flag is raised last, when this class's part is
        // complete.
        listenedWhenBuilt = sessionListenerOf(*this) != nullptr;
        whole_.store(true);
    }

    // Packets may come from a thread other than the one that builds and releases the medium, so
    // the flag and counters are atomic. The packet is passed on afterwards, so the base class
    // handles it as usual.
    void onRtcpPacket(RtpSession* session, PacketRtcp& packet, uint32_t arrivalMs) override {
        if (!whole_.load()) outside_.fetch_add(1);
        rtcpPackets.fetch_add(1);
        TestMedium::onRtcpPacket(session, packet, arrivalMs);
    }

    bool listenedWhenBuilt = true;
    std::atomic<int> rtcpPackets{0};

protected:
    ~WatchingMedium() override {
        // The flag goes down before anything else, so a packet that still reaches the override
        // during this destructor is counted as outside.
        whole_.store(false);
        listenedAtDestruction_.store(sessionListenerOf(*this) != nullptr);
    }

private:
    // These two refer to variables of the test, which must outlive the medium because they are
    // read after its last release.
    std::atomic<int>& outside_;
    std::atomic<bool>& listenedAtDestruction_;
    std::atomic<bool> whole_{false};
};

}  // namespace

TEST(MediumLife, TheSessionCallsTheMediumOnlyWhileItIsWhole) {
    UniRef<RtpEndpointDSocket> endpoint =
        UniRef<RtpEndpointDSocket>::adopt(medium_test::newLoopbackEndpoint());
    UniRef<medium_test::FakeCall> call =
        UniRef<medium_test::FakeCall>::adopt(new medium_test::FakeCall());
    // This constructor adds a reference, unlike adopt(), so the test and the call each hold the
    // endpoint. It must be set before the medium is built, as the medium opens its session in its
    // constructor.
    call->rtpEndpoint = UniRef<RtpEndpoint>(endpoint.get());
    medium_test::ManualRetryTimerFactory timers(call->clock);
    std::atomic<int> outside{0};
    // Starts at the failing value, so the check passes only if the destructor ran and found no
    // listener.
    std::atomic<bool> listenedAtDestruction{true};
    UniRef<WatchingMedium> medium = UniRef<WatchingMedium>::adopt(
        new WatchingMedium(call.get(), &timers, outside, listenedAtDestruction));
    // A separate reference keeps the session alive past the medium, so its state can still be
    // examined at the end.
    UniRef<RtpSession> session = medium->getSession();
    ASSERT_TRUE(session);
    EXPECT_FALSE(medium->listenedWhenBuilt) << "the session could call a medium being built";
    // Attaching is a step of its own, made after construction. Done inside the base constructor,
    // it would let the session call an object whose derived part does not exist yet.
    medium->attachSession();
    EXPECT_EQ(static_cast<RtpSessionListener*>(medium.get()), sessionListenerOf(*medium));
    medium.reset();  // the last reference
    EXPECT_FALSE(listenedAtDestruction.load()) << "the session could call a medium being torn down";
    // callListener() returns false when there is nobody to call. The session is closed as well,
    // even though the test still holds a reference to it.
    EXPECT_FALSE(session->callListener([](RtpSessionListener*) {}));
    EXPECT_TRUE(session->isClosed());
}

// A retry firing that the last release waits for (here: at each timer's
// destruction) meets a whole medium, and what it posts takes no reference
// back from zero, which would have destroyed the medium a second time once
// the call ran or dropped the context.
TEST(MediumLife, ARetryFiringTheLastReleaseWaitsForMeetsAWholeMediumAndPostsNothing) {
    class FlaggedMedium : public medium_test::TestMedium {
    public:
        // The flag is raised at the end of construction and lowered first thing in the destructor,
        // so it is true exactly while the whole object exists.
        FlaggedMedium(medium_test::FakeCall* call, TlcRetryTimerFactory* timers,
                      std::atomic<bool>& whole)
            : TestMedium(call, TlcMedium::VIDEO, timers), whole_(whole) {
            whole_.store(true);
        }

    protected:
        ~FlaggedMedium() override { whole_.store(false); }

    private:
        std::atomic<bool>& whole_;
    };
    UniRef<medium_test::FakeCall> call =
        UniRef<medium_test::FakeCall>::adopt(new medium_test::FakeCall());
    // This factory's timers fire when they are destroyed, which puts a firing inside the last
    // release every time instead of leaving it to chance.
    FiringAtDestructionTimers timers;
    std::atomic<bool> whole{false};
    std::vector<bool> wholeAtFiring;
    // Records the flag at each firing. Two entries are expected, both true: the timers must go
    // before the destructor of the derived class starts.
    timers.onFiring = [&] { wholeAtFiring.push_back(whole.load()); };
    auto* medium = new FlaggedMedium(call.get(), &timers, whole);
    // Drops whatever construction posted, so that the final count of zero speaks for the release
    // alone.
    call->clearQueue();
    EXPECT_EQ(medium->release(), 0);
    EXPECT_EQ(timers.fired, 2);
    EXPECT_EQ(wholeAtFiring, (std::vector<bool>{true, true}));
    EXPECT_EQ(call->queued(), 0u) << "a firing posted a context holding the dying medium";
}

// RTCP keeps arriving on the session while each medium is built, attached and
// released: no packet meets a medium that is not whole, and under
// ThreadSanitizer nothing races with its construction or destruction.
TEST(MediumSessionThreads, RtcpAroundConstructionAndReleaseMeetsOnlyWholeMedia) {
    // A call that feeds receiver reports into the session it opened last,
    // from the moment it opens it (in the medium's constructor).
    class FeedingCall : public medium_test::FakeCall {
    public:
        // The returned session still belongs to the caller; fed_ takes an additional reference.
        // The lock is needed because the feeder thread reads fed_, and opening the next session
        // replaces the former one.
        RtpSession* openRtpSession(const char* logId) override {
            RtpSession* session = FakeCall::openRtpSession(logId);
            std::lock_guard<std::mutex> guard(mutex_);
            fed_ = UniRef<RtpSession>(session);
            return session;
        }
        void feedOnce() {
            static constexpr unsigned char kEmptyReceiverReport[] = {0x80, 201,  0x00, 0x01,
                                                                     0x12, 0x34, 0x56, 0x78};
            // The lock is held while the datagram is handed in, so stopFeeding() has to wait for a
            // delivery that is under way.
            std::lock_guard<std::mutex> guard(mutex_);
            // There is no session before the first medium is built, nor between stopFeeding() and
            // the next round, yet the feeder keeps running through both.
            if (!fed_) return;
            fed_->onRtcpDatagram(kEmptyReceiverReport, sizeof(kEmptyReceiverReport),
                                 MillisecondClock::orMonotonic(nullptr)->nowMs());
        }
        // Once it returns no datagram enters the session any more; those
        // queued are still delivered.
        void stopFeeding() {
            std::lock_guard<std::mutex> guard(mutex_);
            fed_.reset();
        }

    private:
        std::mutex mutex_;
        UniRef<RtpSession> fed_;
    };

    constexpr int kRounds = 20;
    UniRef<RtpEndpointDSocket> endpoint =
        UniRef<RtpEndpointDSocket>::adopt(medium_test::newLoopbackEndpoint());
    UniRef<FeedingCall> call = UniRef<FeedingCall>::adopt(new FeedingCall());
    call->rtpEndpoint = UniRef<RtpEndpoint>(endpoint.get());
    medium_test::ManualRetryTimerFactory timers(call->clock);
    std::atomic<bool> stop{false};
    // Started before the first medium exists, so each session is fed from the moment it is opened
    // and construction is covered too.
    std::thread feeder([&]() {
        while (!stop.load()) {
            call->feedOnce();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> outside{0};
        std::atomic<bool> listenedAtDestruction{true};
        UniRef<WatchingMedium> medium = UniRef<WatchingMedium>::adopt(
            new WatchingMedium(call.get(), &timers, outside, listenedAtDestruction));
        ASSERT_TRUE(medium->getSession());
        medium->attachSession();
        // Makes sure the round has real traffic: at least one packet must have reached the
        // attached medium before it is released.
        EXPECT_TRUE(test_wait::waitFor([&]() { return medium->rtcpPackets.load() > 0; }));
        // New datagrams end here, but those already queued in the session may still be delivered
        // during the release, and that is the overlap under test.
        call->stopFeeding();
        medium.reset();
        // Read after the release, so packets that met the destructor are included in the count.
        EXPECT_EQ(0, outside.load());
        EXPECT_FALSE(listenedAtDestruction.load());
    }
    stop.store(true);
    // The feeder uses the call and the stop flag by reference, so it has to be finished before
    // they go out of scope.
    feeder.join();
}

// --- on a real session --------------------------------------------------------------------

TEST(MediumLoopback, ReceivedPacketsReachTheListenerOnlyWithReceiveOn) {
    medium_test::LoopbackMedia pair(TlcMedium::VIDEO);
    ASSERT_TRUE(pair.ready());
    ASSERT_TRUE(pair.sendFromB(3));
    ASSERT_TRUE(test_wait::waitFor([&]() { return pair.a.listener.rtpPackets.load() == 3; }));
    EXPECT_EQ(96, pair.a.medium->getCurrentRxPayloadType());
    EXPECT_EQ(96, pair.b.medium->getCurrentTxPayloadType());

    // With direction TX the session of side A still takes packets in, but the medium no longer
    // hands them to its listener.
    pair.a.medium->setDirection(TlcMedium::DIR_TX);
    ASSERT_TRUE(pair.sendFromB(3));
    UniRef<RtpSession> session = pair.a.medium->getSession();
    // The statistics count both batches, 3 and 3, so reaching 6 proves that the second one
    // arrived. Without this wait, an unchanged listener count could just mean the packets were
    // late.
    ASSERT_TRUE(test_wait::waitFor(
        [&]() { return session->getCurrentStats().rxRtpPacketsCount.get() >= 6; }));
    // A short grace period, so that a packet passed to the listener by mistake just after being
    // counted would still be noticed.
    test_wait::sleepMs(20);
    EXPECT_EQ(3, pair.a.listener.rtpPackets.load());

    // Without TX nothing is sent.
    pair.b.medium->setDirection(TlcMedium::DIR_RX);
    EXPECT_FALSE(pair.sendFromB(1));
}

// The SDP layer reports the suites that the session's keys use; keyed media
// keep flowing to the listener.
TEST(MediumLoopback, CryptoSuiteReportsCarryTheSessionsSuites) {
    medium_test::LoopbackMedia pair(TlcMedium::AUDIO);
    ASSERT_TRUE(pair.ready());
    std::vector<unsigned char> key(30);
    // Fills the key with a fixed, non-repeating pattern: 1, 8, 15 and so on up to 204 for the last
    // of the 30 bytes, which still fits into a byte.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
    // Gives a session one context for sending and one for receiving, both made from the same key
    // bytes. Both sides can then understand each other as long as their suites are paired
    // crosswise.
    auto keySession = [&](TlcMedium& medium, int txSuite, int rxSuite) {
        UniRef<RtpSession> session = medium.getSession();
        SrtpContext context = nullptr;
        SrtpProfileInfo info;
        ASSERT_TRUE(SrtpProcessor::createSrtpContext(
            txSuite, true, 0, key.data(), static_cast<int>(key.size()), &context, &info));
        ASSERT_TRUE(session->setKeyEncrypt(context, &info, true));
        ASSERT_TRUE(SrtpProcessor::createSrtpContext(
            rxSuite, false, 0, key.data(), static_cast<int>(key.size()), &context, &info));
        ASSERT_TRUE(session->setKeyDecrypt(context, &info, true));
    };
    // Side A sends with suite 4 and receives with 2, and side B the reverse. With any other
    // pairing, one side could not decrypt what the other sends.
    keySession(*pair.a.medium, 4, 2);
    keySession(*pair.b.medium, 2, 4);
    UniRef<RtpSession> session = pair.a.medium->getSession();
    pair.a.listener.clear();
    // The receive suite goes first, so the decrypt suite is passed before the encrypt suite. They
    // differ, which gives two reports: suite 2 for receive, then suite 4 for transmit.
    pair.a.medium->onCryptoSuiteChanged(session->getDecryptSuite(), session->getEncryptSuite(),
                                        TlcMedium::KEY_EXCHANGE_SDES_PLAIN);
    EXPECT_EQ((std::vector<std::string>{"crypto(2,129,1)", "crypto(4,129,2)"}),
              pair.a.listener.lines());
    // These packets are encrypted by B with suite 2 and must pass A's decryption before the
    // listener can count them.
    ASSERT_TRUE(pair.sendFromB(3));
    EXPECT_TRUE(test_wait::waitFor([&]() { return pair.a.listener.rtpPackets.load() == 3; }));
}

TEST(MediumLoopback, ChangedRemoteAddressSendsFiveEmptyRtpPackets) {
    LogCapture log(TlcMedium::kLoggerName, UniLogger::LEVEL_INFO);
    UniRef<RtpEndpointDSocket> endpoint =
        UniRef<RtpEndpointDSocket>::adopt(medium_test::newLoopbackEndpoint());
    MediumRig rig(TlcMedium::AUDIO, endpoint.get());
    ASSERT_TRUE(rig.medium->getSession());

    // A plain UDP socket plays the far end: its RTP port changes to this one.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Zero-initialised, so the port is 0 and the system picks a free one at bind(). getsockname()
    // below then tells which port it was.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)));
    socklen_t length = sizeof(bound);
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length));
    const int farPort = ntohs(bound.sin_port);
    // Limits each recv() to two seconds, so a missing packet ends the loop and fails the count
    // instead of hanging the test.
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    // The far end's former RTP port and its RTCP port: destinations nobody reads.
    const int formerPort = loopback_test::freeLoopbackPort();
    const int rtcpPort = loopback_test::freeLoopbackPort();
    ASSERT_TRUE(formerPort > 0 && rtcpPort > 0);
    // Puts the former address in place first, so that the next call is a change of address. No
    // empty packets may come from this call, since the log line is expected once for the whole
    // test.
    rig.medium->setTransportAddresses(
        RtpSession::SITE_REMOTE, medium_test::loopbackAddress(formerPort),
        medium_test::loopbackAddress(rtcpPort), rtcpPort, rtcpPort, false);
    rig.listener.clear();
    rig.medium->setTransportAddresses(
        RtpSession::SITE_REMOTE, medium_test::loopbackAddress(farPort),
        medium_test::loopbackAddress(rtcpPort), rtcpPort, rtcpPort, true);
    int received = 0;
    unsigned char buffer[64];
    for (;;) {
        // Ends at the fifth datagram, or earlier when the timeout makes recv() return a negative
        // value. Each datagram must be 4 bytes long.
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0) break;
        EXPECT_EQ(4, n);
        if (++received == 5) break;
    }
    close(fd);
    EXPECT_EQ(5, received);
    EXPECT_EQ(1, log.count(": Empty RTP packets sent."));
    EXPECT_EQ(1, log.count(": Setting remote RTP=127.0.0.1:" + std::to_string(farPort) +
                           "  RTCP=127.0.0.1:" + std::to_string(rtcpPort) + "," +
                           std::to_string(rtcpPort) + "."));
    // The list was cleared before the second call, so this single report belongs to the change of
    // the remote address.
    EXPECT_EQ((std::vector<std::string>{"reflective(-1)"}), rig.listener.lines());

    // The same addresses again: nothing changed, nothing sent.
    rig.medium->setTransportAddresses(
        RtpSession::SITE_REMOTE, medium_test::loopbackAddress(farPort),
        medium_test::loopbackAddress(rtcpPort), rtcpPort, rtcpPort, true);
    // The capture runs from the start of the test, so the count stays at 1 if the repeated
    // addresses send nothing.
    EXPECT_EQ(1, log.count("Empty "));
}

TEST(MediumLoopback, RtcpFeedbackAndContextReachTheSession) {
    // Reduced size follows its flag alone. NACK needs both the flag and the call's configuration:
    // the second row has the flag without the configuration, the third the configuration without
    // the flag, and both leave it off.
    const struct {
        int flags;
        bool nackConfigured;
        bool reducedSize;
        bool nack;
    } rows[] = {{RtpSessionTypes::RTCP_RSIZE | RtpSessionTypes::RTCP_FB_NACK, true, true, true},
                {RtpSessionTypes::RTCP_FB_NACK, false, false, false},
                {RtpSessionTypes::RTCP_FB_PLI, true, false, false}};
    for (const auto& row : rows) {
        UniRef<RtpEndpointDSocket> endpoint =
            UniRef<RtpEndpointDSocket>::adopt(medium_test::newLoopbackEndpoint());
        UniRef<medium_test::FakeCall> call =
            UniRef<medium_test::FakeCall>::adopt(new medium_test::FakeCall());
        // Set before the medium is created, so the medium sees the row's value from its
        // construction on.
        call->config.rtcpNack = row.nackConfigured;
        call->rtpEndpoint = UniRef<RtpEndpoint>(endpoint.get());
        medium_test::ManualRetryTimerFactory timers(call->clock);
        UniRef<medium_test::TestMedium> medium = UniRef<medium_test::TestMedium>::adopt(
            new medium_test::TestMedium(call.get(), TlcMedium::VIDEO, &timers));
        UniRef<RtpSession> session = medium->getSession();
        ASSERT_TRUE(session);
        medium->setOutputCapSet(
            capSetOf({makeCapability(Capability::TYPE_H264, 109, row.flags)}).get());
        EXPECT_EQ(row.flags, medium->getOutputRtcpFlags());
        // Reading the flags from the output set does not show them in the session; this call
        // carries them over, and the two checks below look at the session itself.
        medium->applyRtcpFeedbackToSession();
        EXPECT_EQ(row.reducedSize, session->isReducedSize()) << row.flags;
        EXPECT_EQ(row.nack, session->isNackEnabled()) << row.flags;

        // Clock rates of the capabilities reach the session per payload type.
        medium->setOutputCapability(makeCapability(Capability::TYPE_G711U, 0).get());
        // Input and output rates are asked for separately, each by payload type: 0 gives 8000 for
        // G.711 on the way out, 111 gives 48000 for Opus on the way in.
        EXPECT_EQ(8000, session->getOutputClockRate(0));
        medium->setInputCapSet(capSetOf({makeCapability(Capability::TYPE_OPUS, 111)}).get());
        EXPECT_EQ(48000, session->getInputClockRate(111));

        EXPECT_TRUE(medium->switchContext(RtpSession::CTX_REFLECTIVE));
        EXPECT_EQ(RtpSession::CTX_REFLECTIVE, session->getContext());
        // An unknown context number is refused with false instead of being passed on as a valid
        // switch.
        EXPECT_FALSE(medium->switchContext(7));
        // Going IDLE closes the session, although the test and the medium are both still there.
        medium->setState(TlcMedium::IDLE);
        EXPECT_TRUE(session->isClosed());
    }
}

TEST(MediumThreads, ChannelHandlersOffTheCallThreadAreLoggedAndStillRun) {
    LogCapture log(TlcMedium::kLoggerName, UniLogger::LEVEL_ERROR);
    MediumRig rig(TlcMedium::AUDIO);
    UniRef<Capability> capability = makeCapability(Capability::TYPE_G711U, 0);
    // Calls the handler directly from a foreign thread, past the queue. The thread check just
    // logs: the input channel is created all the same.
    std::thread other([&]() { rig.medium->handle_createChannelIn(capability.get()); });
    other.join();
    EXPECT_EQ(1, log.count("Method handle_createChannelIn is not running in the call thread"));
    EXPECT_TRUE(rig.medium->hasInputChannel());
}

TEST(MediumLoopback, WithoutAUdpSessionAddressesAreIgnored) {
    LogCapture log(TlcMedium::kLoggerName, UniLogger::LEVEL_WARN);
    // No endpoint is given, so the medium has no session from the start. This is logged once
    // during construction.
    MediumRig rig(TlcMedium::AUDIO);
    EXPECT_EQ(1, log.count("AUDIO, RTP Session could not be created"));
    rig.medium->setTransportAddresses(RtpSession::SITE_REMOTE, medium_test::loopbackAddress(5000),
                                      medium_test::loopbackAddress(5001), 5001, 5001, true);
    EXPECT_EQ(1, log.count(": Ignoring RTP and RTCP IPv4 addresses (session=null)."));
    EXPECT_TRUE(rig.listener.lines().empty());
    EXPECT_FALSE(rig.medium->switchContext(RtpSession::CTX_REFLECTIVE));
    unsigned char bytes[12] = {0x80, 96};
    PacketRtp packet(bytes, sizeof(bytes));
    // Sending is switched on first, so the error returned below comes from the missing session and
    // not from the direction.
    rig.medium->setDirection(TlcMedium::DIR_RXTX);
    EXPECT_EQ(RtpSession::ERROR_CANNOT_QUEUE, rig.medium->sendRtp(packet));
}

TEST(MediumLoopback, StatisticsSampleRatesAndRequestValues) {
    medium_test::LoopbackMedia pair(TlcMedium::VIDEO);
    ASSERT_TRUE(pair.ready());
    // Requested before the first sample is taken, so that the sample already carries the 300000.
    pair.b.medium->onBitrateRequested(300000);
    ASSERT_TRUE(pair.sendAndSample(10));
    RtpSessionStats first = pair.b.medium->getStatistics();
    EXPECT_EQ(0, first.transmit.bitrates[1]);  // no previous sample yet
    EXPECT_EQ(10, first.interval.txRtpPacketsCount.get());
    EXPECT_EQ(300000, first.transmit.requests[0]);
    EXPECT_EQ(1, first.transmit.requests[1]);
    EXPECT_EQ(300000, first.transmit.requests[3]);
    EXPECT_EQ(TlcMedium::DIR_RXTX, first.direction);
    EXPECT_EQ(TlcMedium::TP_RTP_AVP, first.transmit.transportProtocol);

    // One second later the interval's bytes become bit rates.
    pair.b.call->clock.advance(1000);
    // The test clock has moved by exactly 1000 ms, and sampling happens when asked for, so the
    // interval between the two samples is known precisely.
    pair.b.medium->sampleStatistics();
    RtpSessionStats second = pair.b.medium->getStatistics();
    // Over one second, bits per second are simply bytes times 8: an interval of 1200 bytes would
    // give 9600. Entry 1 counts whole packets, entry 0 the payload alone.
    EXPECT_EQ(static_cast<int>(second.interval.txRtpBytesCount.get() * 8),
              second.transmit.bitrates[1]);
    EXPECT_EQ(static_cast<int>(second.interval.txRtpBytesPayloadCount.get() * 8),
              second.transmit.bitrates[0]);
    EXPECT_EQ(static_cast<int64_t>(first.sampleTimeMs) + 1000, second.sampleTimeMs);
}

}  // namespace
