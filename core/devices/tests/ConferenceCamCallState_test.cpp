// What the conference cameras show, derived from line 0's call events, its
// hold changes and the SIP registration: each report sets the target, each
// push cycle brings the shown state to it with the remote party's texts and,
// during a call, the running call time about once a second.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicemodel/UniDevice.h"
#include "devices/hid/ConferenceCamCallState.h"
#include "devices/hid/ConferenceCamManager.h"
#include "testsupport/WaitFor.h"

namespace {

using State = ConferenceCamCallState;

// Stands in for the phone with fixed answers. 61000 ms differs from the -1 of a push without a
// call time, so the two cannot be confused.
State::CallSource source() {
    State::CallSource s;
    s.remoteName = [] { return UniStr("Bob"); };
    s.remoteNumber = [] { return UniStr("sip:bob@example.org"); };
    s.callTimeMs = [] { return 61000; };
    return s;
}

// Turns the text into a std::string so that comparisons look at characters and not at pointers.
std::string name(const State::Push& push) {
    return push.remoteName.c_str();
}

// Time is passed in as a number on each call, so the one-second and five-second rules are checked
// without waiting.
TEST(ConferenceCamCallState, AnIncomingCallShowsItsPartyThenItsEndThenHome) {
    State state(0);
    // This first cycle brings the shown state to HOME, which the next push then reports as its
    // previous state.
    EXPECT_EQ(state.cycle(0, source()).target, State::HOME);
    state.onCallEvent(0, State::EVENT_INCOMING, 0, 100);
    State::Push push = state.cycle(100, source());
    EXPECT_TRUE(push.pushed);
    EXPECT_EQ(push.previous, State::HOME);
    EXPECT_EQ(push.target, State::INCOMING);
    EXPECT_TRUE(push.texts);
    EXPECT_EQ(name(push), "Bob");
    EXPECT_EQ(std::string(push.remoteNumber.c_str()), "sip:bob@example.org");
    state.onCallEvent(0, State::EVENT_CONNECTED, 0, 200);
    push = state.cycle(200, source());
    EXPECT_EQ(push.target, State::ONCALL);
    // -1 marks a push that carries no call time; the connection itself is shown without one.
    EXPECT_EQ(push.durationMs, -1);
    // About once a second during the call: the call time, nothing else.
    EXPECT_FALSE(state.cycle(700, source()).pushed);
    // The call was shown at 200. At 700 half a second has passed and nothing is due; at 1300 it is
    // 1100 ms, so the time is pushed.
    push = state.cycle(1300, source());
    EXPECT_TRUE(push.pushed);
    EXPECT_FALSE(push.texts);
    EXPECT_EQ(push.durationMs, 61000);
    // Busy only names the end of an outgoing call.
    state.onCallEvent(0, State::EVENT_DISCONNECTED, 1, 2000);
    push = state.cycle(2000, source());
    EXPECT_EQ(push.target, State::CALLENDED);
    EXPECT_FALSE(push.texts);
    EXPECT_EQ(name(push), "Bob");
    state.onCallEvent(0, State::EVENT_TERMINATED, 0, 2100);
    // No call time while the end shows; home again after more than 5 s.
    EXPECT_FALSE(state.cycle(3500, source()).pushed);
    EXPECT_FALSE(state.cycle(7000, source()).pushed);
    // The wait counts from the end at 2000, not from the termination at 2100: 7000 is exactly 5000
    // ms later and still too early, 7001 is enough.
    push = state.cycle(7001, source());
    EXPECT_TRUE(push.pushed);
    EXPECT_EQ(push.target, State::HOME);
}

// A disconnect detail, the text expected in place of the remote name, and whether the push asks
// for the texts to be shown.
struct EndCase {
    int detail;
    const char* shown;
    bool texts;
};

class ConferenceCamCallEnds : public ::testing::TestWithParam<EndCase> {};

// Details with a known reason replace the name with it and set the text flag; the others leave the
// name empty and the flag off.
TEST_P(ConferenceCamCallEnds, AnOutgoingCallsEndNamesItsReason) {
    const EndCase c = GetParam();
    State state(0);
    state.cycle(0, source());
    state.onCallEvent(0, State::EVENT_DIALTONE, 0, 10);
    State::Push push = state.cycle(10, source());
    EXPECT_EQ(push.target, State::OUTGOING);
    // The source would answer "Bob", but a dial tone shows the calling text without a party.
    EXPECT_EQ(name(push), "Calling: ");
    state.onCallEvent(0, State::EVENT_DISCONNECTED, c.detail, 20);
    push = state.cycle(20, source());
    EXPECT_TRUE(push.pushed);
    EXPECT_EQ(push.target, State::CALLENDED);
    EXPECT_EQ(push.texts, c.texts);
    EXPECT_EQ(name(push), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Details, ConferenceCamCallEnds,
                         ::testing::Values(EndCase{3, "Rejected", true}, EndCase{2, "", false},
                                           EndCase{14, "Busy", true},
                                           EndCase{22, "Redirected", true},
                                           EndCase{23, "", false}));

TEST(ConferenceCamCallState, RepeatsOtherLinesAndOtherEndpointsChangeNothing) {
    State state(0);
    state.cycle(0, source());
    state.onCallEvent(1, State::EVENT_INCOMING, 0, 10);
    EXPECT_EQ(state.target(), State::HOME);
    // The same status for another protocol has no effect; the SIP one that follows does.
    state.onRegistrationStatus(State::STATUS_REGISTERED, 16);
    EXPECT_EQ(state.target(), State::HOME);
    state.onRegistrationStatus(State::STATUS_REGISTERED, State::PROTOCOL_SIP);
    EXPECT_EQ(state.target(), State::REGISTERED);
    EXPECT_EQ(state.cycle(10, source()).target, State::REGISTERED);
    // Another status for SIP takes the registration back, and the idle display returns to HOME.
    state.onRegistrationStatus(1, State::PROTOCOL_SIP);
    EXPECT_EQ(state.target(), State::HOME);
    state.cycle(20, source());
    state.onCallEvent(0, State::EVENT_INCOMING, 0, 30);
    EXPECT_TRUE(state.cycle(30, source()).pushed);
    // Repeating the event sets the same target again, so the next cycle finds nothing to push.
    state.onCallEvent(0, State::EVENT_INCOMING, 0, 40);
    EXPECT_FALSE(state.cycle(40, source()).pushed);
}

TEST(ConferenceCamCallState, HoldFollowsTheShownCall) {
    State state(0);
    state.cycle(0, source());
    state.onCallEvent(0, State::EVENT_INCOMING, 0, 10);
    state.cycle(10, source());
    // While ringing the flag is only kept; the connection then shows it.
    state.onHoldChanged(true);
    EXPECT_EQ(state.target(), State::INCOMING);
    state.onCallEvent(0, State::EVENT_CONNECTED, 0, 20);
    // The kept flag sends the connected call straight to CALLHOLD, without showing ONCALL first.
    EXPECT_EQ(state.cycle(20, source()).target, State::CALLHOLD);
    state.onHoldChanged(false);
    EXPECT_EQ(state.cycle(30, source()).target, State::ONCALL);
    state.onHoldChanged(true);
    EXPECT_EQ(state.cycle(40, source()).target, State::CALLHOLD);
    // The end clears the hold.
    state.onCallEvent(0, State::EVENT_DISCONNECTED, 2, 50);
    EXPECT_FALSE(state.isOnHold());
}

// A manager that knows one camera kind: every device, recording its pushes.
class RecordingCamera : public ConferenceCamDevice {
public:
    explicit RecordingCamera(const UniStr& name) : ConferenceCamDevice(name) {}
    void showCallState(const ConferenceCamCallState::Push& push) override {
        // Pushes arrive on the manager's push thread while the test reads from its own, so both
        // sides take the lock.
        std::lock_guard<std::mutex> guard(mutex_);
        pushes_.push_back(push);
    }
    // Returns a copy, so the caller can walk through it while new pushes are being added.
    std::vector<ConferenceCamCallState::Push> pushes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return pushes_;
    }

private:
    std::mutex mutex_;
    std::vector<ConferenceCamCallState::Push> pushes_;
};

class OneKindManager : public ConferenceCamManager {
public:
    // Gives the test its own reference to the camera made last, to read the pushes from.
    UniRef<RecordingCamera> last;

protected:
    UniRef<ConferenceCamDevice> makeDevice(UniDevice* device) override {
        last = UniRef<RecordingCamera>::adopt(new RecordingCamera(device->getDeviceName()));
        // A second reference beside the stored one, so the manager and the test both hold the same
        // camera.
        return UniRef<ConferenceCamDevice>(last.get());
    }
};

// The least a device needs to be offered to the manager: a name and a class name.
class NamedDevice : public UniDevice {
public:
    explicit NamedDevice(const char* name) : UniDevice(CLASS_NONE, UniStr(name)) {}
    const char* getClassName() override { return "NamedDevice"; }
};

// A camera that joins late must be brought to the current display at once, although the shared
// state has already reached its target and no new event follows.
TEST(ConferenceCamManagerPush, ACameraAddedDuringAHeldCallShowsTheHeldCall) {
    UniRef<OneKindManager> manager = UniRef<OneKindManager>::adopt(new OneKindManager);
    manager->setCallSource(source());
    manager->onCallEvent(0, State::EVENT_INCOMING, 0);
    manager->onCallEvent(0, State::EVENT_CONNECTED, 0);
    // The push thread brings the shown state to the target without a camera.
    ASSERT_TRUE(test_wait::waitFor([&] { return manager->getCurrentState() == State::ONCALL; }));
    manager->onHoldChanged(0, true);
    // Waiting for each state before the next step keeps the hold from overtaking the connection on
    // the push thread.
    ASSERT_TRUE(test_wait::waitFor([&] { return manager->getCurrentState() == State::CALLHOLD; }));
    UniRef<NamedDevice> device = UniRef<NamedDevice>::adopt(new NamedDevice("Desk camera"));
    manager->createDevice(device.get());
    ASSERT_TRUE(manager->last);
    EXPECT_EQ(manager->getDeviceCount(), 1);
    ASSERT_TRUE(test_wait::waitFor([&] { return !manager->last->pushes().empty(); }));
    const State::Push first = manager->last->pushes().front();
    // The manager already stood at CALLHOLD, but this camera has shown nothing yet, so its first
    // push starts from NONE.
    EXPECT_EQ(first.previous, State::NONE);
    EXPECT_EQ(first.target, State::CALLHOLD);
    EXPECT_TRUE(first.texts);
    EXPECT_EQ(name(first), "Bob");
    // The call time follows about once a second.
    ASSERT_TRUE(test_wait::waitFor([&] {
        // The call time comes in a later push than the texts, so the whole record is searched.
        for (const State::Push& push : manager->last->pushes())
            if (push.durationMs == 61000) return true;
        return false;
    }));
    // Replaces the callbacks with empty ones before the manager is released.
    manager->setCallSource(State::CallSource());
}

}  // namespace
