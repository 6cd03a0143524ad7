// The call manager's line states, counters and call state.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include "platform/foundation/MainQueue.h"
#include "support/StateConfManFixture.h"
#include "support/StateFixture.h"

namespace {

using bridge::LineModel;
using bridge::ParticipantEntry;
using confman_test::connectedVideoLine;
using confman_test::line;
using confman_test::participant;
using confman_test::Rig;
using confman_test::room;

// The result keeps the order of the list, so comparing it with a QStringList checks order as well
// as membership. Each entry is dereferenced, so a null one must not be passed.
QStringList ids(const std::vector<ParticipantEntry::Ref>& calls) {
    QStringList out;
    for (const auto& call : calls) out << call->data()->ID;
    return out;
}

// Connected on line 0 with the conference attached.
void connectInto(Rig& rig, const bridge::ConferenceEntry::Ref& conference, bool h224Tx = false) {
    rig.calls.lineChanged(connectedVideoLine(h224Tx));
    rig.calls.conferencesChanged(true, false, conference);
}

// A call is dialed first so that there is something an INCOMING status could wrongly drop: the
// dialing entry and the last dialed contact must both outlive it. The media flags still follow the
// line's hasVideoRx and hasAudioRx, although the line is not connected.
TEST(ConfManLines, IncomingStatusChangesOnlyMediaAndWindowRules) {
    Rig rig;
    rig.state.resizing = true;
    rig.calls.dialNumberAsVideo("sip:bob@vc.example");
    const auto dialing = rig.calls.firstDialingCall.get();
    ASSERT_TRUE(dialing);
    // This number goes up by one with each counter update, so finding the same value afterwards
    // shows that the incoming status did not run one.
    const quint64 signalled = rig.calls.someCallStateChanged.get();
    auto incoming = line(LineModel::INCOMING);
    incoming.hasVideoRx = true;
    incoming.hasAudioRx = true;
    rig.calls.lineChanged(incoming);
    EXPECT_EQ(rig.calls.firstDialingCall.get(), dialing);
    EXPECT_TRUE(rig.calls.lastDialedContact);
    EXPECT_FALSE(rig.calls.lineConnectedFlag.get());
    EXPECT_FALSE(rig.calls.answeredTime.get().isValid());
    EXPECT_TRUE(rig.calls.hasVideoFlag.get());
    EXPECT_TRUE(rig.calls.hasAudio.get());
    EXPECT_EQ(rig.calls.numIncomingCallsCount.get(), 0);
    EXPECT_EQ(rig.calls.someCallStateChanged.get(), signalled);
    // An assertion and not an expectation, because back() on an empty vector is undefined
    // behaviour.
    ASSERT_FALSE(rig.shell.inWindow.empty());
    EXPECT_FALSE(rig.shell.inWindow.back());  // not connected
}

// One call is followed through the line's statuses. The entry made by dialing is replaced by a new
// one at DIALTONE, that one is updated at REMOTE_RINGING, and CONNECTED clears it together with
// the dialing count.
TEST(ConfManLines, DialingRingingConnectedFollowTheLine) {
    Rig rig;
    // Set by hand so that the check after the connection sees a real clearing and not a value that
    // was empty from the start.
    rig.calls.failedCallRedial = QString("sip:old@vc.example");
    rig.calls.dialNumberAsVideo("sip:bob@vc.example");
    const auto requested = rig.calls.firstDialingCall.get();
    rig.calls.lineChanged(line(LineModel::DIALTONE));
    const auto fromLine = rig.calls.firstDialingCall.get();
    ASSERT_TRUE(fromLine);
    EXPECT_NE(fromLine, requested);
    EXPECT_FALSE(rig.calls.lastDialedContact);
    int told = 0;
    // Added after the dial tone, so told counts the ringing step alone.
    rig.calls.addObserver("firstDialingCall", [&told](const QVariant&) { ++told; });
    rig.calls.lineChanged(line(LineModel::REMOTE_RINGING));
    EXPECT_EQ(told, 1);
    // fromLine was taken before the ringing status and yet shows it, so ringing changes the
    // existing entry in place. Code holding the reference sees the new state without fetching the
    // call again.
    EXPECT_TRUE(fromLine->data()->IsRinging);
    EXPECT_EQ(fromLine->data()->State, ParticipantEntry::SEARCHING);
    EXPECT_EQ(rig.calls.prevDialingCall.get(), fromLine);

    rig.state.resizing = true;
    rig.calls.lineChanged(connectedVideoLine());
    EXPECT_TRUE(rig.calls.lineConnectedFlag.get());
    EXPECT_TRUE(rig.calls.callEndable.get());
    EXPECT_TRUE(rig.calls.answeredTime.get().isValid());
    EXPECT_FALSE(rig.calls.firstDialingCall);
    EXPECT_EQ(rig.calls.numDialingCallsCount.get(), 0);
    EXPECT_TRUE(rig.calls.failedCallRedial.get().isEmpty());
    EXPECT_TRUE(rig.calls.mediaChannels);
    EXPECT_TRUE(rig.calls.supportsPresentation.get());
    EXPECT_TRUE(rig.shell.inWindow.back());
}

// DISCONNECTED removes the current dialing call but leaves prevDialingCall and the last dialed
// type, so what was dialed last can still be read after the failure.
TEST(ConfManLines, DisconnectedDropsOnlyTheDialingCall) {
    Rig rig;
    rig.calls.dialNumberAsVideo("sip:bob@vc.example");
    rig.calls.lineChanged(line(LineModel::DISCONNECTED));
    EXPECT_FALSE(rig.calls.firstDialingCall);
    EXPECT_TRUE(rig.calls.prevDialingCall);
    EXPECT_EQ(rig.calls.lastDialedType.get(), "video");
}

// Each case ends a call and checks the duration left behind. A line that never connected must
// leave the earlier result alone; a connected one overwrites it and starts the 60 s display
// period.
TEST(ConfManLines, TerminationsAndTheLastCallDuration) {
    struct Case {
        const char* name;
        bool connect;
        bool dropAnsweredTime;
        // How far the rig's clock moves between the connection and the termination. For 125.6 the
        // label is "2 minutes", as 125.6 / 60 is about 2.09 and the rest is dropped; 1.0 gives the
        // singular "1 second".
        double seconds;
        double duration;
        const char* label;  // null: untouched
    };
    const Case cases[] = {
        {"never connected", false, false, 5.0, 7.0, nullptr},
        {"connected 125.6 s", true, false, 125.6, 125.6, "2 minutes"},
        {"connected 1 s", true, false, 1.0, 1.0, "1 second"},
        {"connected without answer time", true, true, 3.0, -1.0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Seed values that no termination here would produce, so finding 7.0 and "kept" afterwards
        // means the fields were not written.
        rig.calls.lastCallDuration = 7.0;
        rig.calls.lastCallDurationLabel = QString("kept");
        if (c.connect) rig.calls.lineChanged(connectedVideoLine());
        // Leaves the line connected but without a start to measure from. The duration then becomes
        // -1.0 and the label empty, and both are still cleared after the 60 s.
        if (c.dropAnsweredTime) rig.calls.answeredTime = QDateTime();
        rig.clock.advance(c.seconds);
        rig.calls.lineChanged(line(LineModel::TERMINATED));
        EXPECT_FALSE(rig.calls.lineConnectedFlag.get());
        EXPECT_NEAR(rig.calls.lastCallDuration.get(), c.duration, 1e-9);
        if (c.label) {
            EXPECT_EQ(rig.calls.lastCallDurationLabel.get(), QString(c.label));
            EXPECT_FALSE(rig.calls.answeredTime.get().isValid());
            // Shown for 60 s, then cleared.
            rig.clock.advance(59.9);
            EXPECT_EQ(rig.calls.lastCallDurationLabel.get(), QString(c.label));
            // 59.9 + 0.2 = 60.1 s, just past the limit. The label is tested with isNull because a
            // cleared label is a null string, which isEmpty could not tell from the "" of the last
            // case.
            rig.clock.advance(0.2);
            EXPECT_TRUE(rig.calls.lastCallDurationLabel.get().isNull());
            EXPECT_EQ(rig.calls.lastCallDuration.get(), 0.0);
        } else {
            EXPECT_EQ(rig.calls.lastCallDurationLabel.get(), QString("kept"));
            // No timer may be waiting on the clock, or it would later wipe the values that were
            // meant to stay.
            EXPECT_EQ(rig.clock.pending(), 0u);
        }
    }
}

// The second connection comes 10 s after the termination, well inside the 60 s, so the duration is
// cleared by the connection and not by the timer. The timer has to go too, or it would fire during
// the new call.
TEST(ConfManLines, ANewConnectionStopsTheDurationAtOnce) {
    Rig rig;
    rig.calls.lineChanged(connectedVideoLine());
    rig.clock.advance(30);
    rig.calls.lineChanged(line(LineModel::TERMINATED));
    EXPECT_EQ(rig.calls.lastCallDuration.get(), 30.0);
    rig.clock.advance(10);
    rig.calls.lineChanged(connectedVideoLine());
    EXPECT_EQ(rig.calls.lastCallDuration.get(), 0.0);
    EXPECT_TRUE(rig.calls.lastCallDurationLabel.get().isNull());
    EXPECT_FALSE(rig.calls.lastCallDurationTimer);
    rig.clock.advance(12);
    // Counted from the second connection: 12 s, not the 52 s (30 + 10 + 12) since the first.
    EXPECT_NEAR(rig.calls.elapsedTime(), 12.0, 1e-9);
}

// The own entry is left out when a non-public conference has exactly one other participant. It
// stays in a public room, when it is alone, and with three participants, where it is also moved to
// the front: bob, me, cy is listed as me, bob, cy.
TEST(ConfManLines, OwnEntriesInNonPublicAndPublicConferences) {
    struct Case {
        const char* name;
        std::vector<QJsonObject> participants;
        bool publicRoom;
        QStringList listed;
        int own;
    };
    const Case cases[] = {
        {"two, non-public, own first",
         {participant("me", true), participant("bob", false)},
         false,
         {"bob"},
         1},
        {"two, public room",
         {participant("me", true), participant("bob", false)},
         true,
         {"me", "bob"},
         1},
        {"only the own entry", {participant("me", true)}, false, {"me"}, 1},
        {"three",
         {participant("bob", false), participant("me", true), participant("cy", false)},
         false,
         {"me", "bob", "cy"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const auto conference = room("c1", c.participants, {{"isPublicRoom", c.publicRoom}});
        connectInto(rig, conference);
        EXPECT_EQ(ids(rig.calls.calls), c.listed);
        // The totals follow the displayed list and not the conference's participants: me and bob
        // in a non-public room count as one call.
        EXPECT_EQ(rig.calls.numTotalCalls.get(), c.listed.size());
        EXPECT_EQ(rig.calls.numConnectedCalls.get(), c.listed.size());
        // Called directly because its own count is separate from the list: it is 1 even in the
        // first case, where the own entry is not listed.
        const auto counts =
            state::countCalls(conference->data()->Participants, c.publicRoom, nullptr);
        EXPECT_EQ(counts.own, c.own);
    }
}

// Six participants, one for each kind or state. Connected are me, v, a and d, making 4; of these
// me and v are video, a is voice and d is data. The terminating t and the terminated x count
// towards the total but not towards the connected calls.
TEST(ConfManLines, CountersByKindAndTheirNotification) {
    Rig rig;
    const auto conference =
        room("c1", {participant("me", true), participant("v", false),
                    participant("a", false, "CONNECTED", confman_test::voiceChannels()),
                    participant("d", false, "CONNECTED", confman_test::dataChannels()),
                    participant("t", false, "TERMINATING"), participant("x", false, "TERMINATED")});
    connectInto(rig, conference);
    EXPECT_EQ(rig.calls.numTotalCalls.get(), 6);
    EXPECT_EQ(rig.calls.numConnectedCalls.get(), 4);
    EXPECT_EQ(rig.calls.numPrevConnectedCalls.get(), 0);
    EXPECT_EQ(rig.calls.numVideoCalls.get(), 2);
    EXPECT_EQ(rig.calls.numVoiceCalls.get(), 1);
    EXPECT_EQ(rig.calls.numDataCalls.get(), 1);
    EXPECT_EQ(rig.calls.numTerminatingCalls.get(), 1);
    EXPECT_EQ(rig.calls.numTerminatedCalls.get(), 1);
    // connectInto sends two events, but the line coming up posts no change by itself. The
    // conference's update posts one map that holds all changed counters with their old values.
    ASSERT_EQ(rig.changes.size(), 1u);
    const QVariantMap& change = rig.changes.front();
    EXPECT_EQ(change.value("numTotalCalls").toInt(), 6);
    EXPECT_EQ(change.value("numTotalCallsOld").toInt(), 0);
    EXPECT_EQ(change.value("numterminatingCallsOld").toInt(), 0);
    EXPECT_EQ(change.value("numTerminatingCalls").toInt(), 1);
    // A key is present when its value changed, so receivers must test with contains() and not read
    // a missing key as false or null.
    EXPECT_FALSE(change.contains("presentingParticipant"));
    EXPECT_FALSE(change.contains("hasFeccFar"));
}

// The own entry presents first and must not be reported, since the user is then sending and not
// receiving. When the same conference is updated with bob presenting, he is reported, and the
// posted map carries his entry itself.
TEST(ConfManLines, OwnPresenterIsNeverThePresentingParticipant) {
    Rig rig;
    connectInto(rig,
                room("c1", {participant("me", true, "CONNECTED", confman_test::videoChannels(true)),
                            participant("bob", false)}));
    EXPECT_FALSE(rig.calls.presentingParticipant);
    EXPECT_FALSE(rig.calls.currentConferenceReceivingPresentation());

    rig.calls.conferencesChanged(
        true, false,
        room("c1", {participant("me", true),
                    participant("bob", false, "CONNECTED", confman_test::videoChannels(true))}));
    ASSERT_TRUE(rig.calls.presentingParticipant);
    EXPECT_EQ(rig.calls.presentingParticipant->data()->ID, "bob");
    EXPECT_TRUE(rig.calls.currentConferenceReceivingPresentation());
    EXPECT_EQ(rig.calls.currentConferencePresenter(), "Name bob");
    ASSERT_FALSE(rig.changes.empty());
    EXPECT_TRUE(rig.changes.back().value("presentingParticipant").value<ParticipantEntry::Ref>());
}

// Far camera control is offered when H.224 is sent, the room is not public and there is one video
// call. Each further case breaks one of these conditions and expects it to be off.
TEST(ConfManLines, FarEndCameraControlNeedsOneVideoCallWithH224Sent) {
    struct Case {
        const char* name;
        bool publicRoom;
        bool h224Tx;
        // Video participants besides the own one. A value of 2 adds cy, which also brings the own
        // entry into the list.
        int videoCalls;
        bool fecc;
    };
    const Case cases[] = {
        {"one video call, H.224 sent", false, true, 1, true},
        {"H.224 not sent", false, false, 1, false},
        {"public room", true, true, 1, false},
        {"two video calls", false, true, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<QJsonObject> people{participant("me", true), participant("bob", false)};
        if (c.videoCalls == 2) people.push_back(participant("cy", false));
        connectInto(rig, room("c1", people, {{"isPublicRoom", c.publicRoom}}), c.h224Tx);
        EXPECT_EQ(rig.calls.hasFeccFar.get(), c.fecc);
        // The flag starts as false, so a case that expects false must post no hasFeccFar key at
        // all, while the true case must post it with the old value false.
        bool told = false;
        for (const QVariantMap& change : rig.changes) {
            if (change.contains("hasFeccFar")) {
                told = true;
                EXPECT_EQ(change.value("hasFeccFar").toBool(), c.fecc);
                EXPECT_EQ(change.value("hasFeccFarOld").toBool(), !c.fecc);
            }
        }
        EXPECT_EQ(told, c.fecc);
    }
}

// A null participant list stands for no conference. Three connected participants are set up first
// so that the zeroes are a real change and numPrevConnectedCalls has a 3 to keep.
TEST(ConfManLines, TheNilUpdateZeroesCountersAndSwitchesDndOff) {
    Rig rig;
    connectInto(rig, room("c1", {participant("me", true), participant("bob", false),
                                 participant("cy", false)}));
    rig.calls.setDnd(true);
    // Drops the change posted while connecting, so that the size of 1 below belongs to the null
    // update.
    rig.changes.clear();
    rig.calls.updateCallCounters(nullptr);
    EXPECT_TRUE(rig.calls.calls.empty());
    EXPECT_EQ(rig.calls.numTotalCalls.get(), 0);
    EXPECT_EQ(rig.calls.numConnectedCalls.get(), 0);
    EXPECT_EQ(rig.calls.numPrevConnectedCalls.get(), 3);
    EXPECT_EQ(rig.calls.numVideoCalls.get(), 0);
    ASSERT_EQ(rig.changes.size(), 1u);
    EXPECT_EQ(rig.changes[0].value("numTotalCallsOld").toInt(), 3);
    EXPECT_EQ(rig.changes[0].value("numConnectedCallsOld").toInt(), 3);
    EXPECT_FALSE(rig.calls.dnd.get());
}

// Two signals with different rules: someCallStateChanged goes up on each update, even an identical
// one, while the change map is posted when a value differs. Two repeated updates therefore add 2
// to the number and nothing to rig.changes.
TEST(ConfManLines, EveryCounterUpdateSignalsEvenWithoutChange) {
    Rig rig;
    const auto conference = room("c1", {participant("me", true), participant("bob", false)});
    connectInto(rig, conference);
    const quint64 before = rig.calls.someCallStateChanged.get();
    const size_t posted = rig.changes.size();
    rig.calls.updateCallCounters(&conference->data()->Participants);
    rig.calls.updateCallCounters(&conference->data()->Participants);
    EXPECT_EQ(rig.calls.someCallStateChanged.get(), before + 2);
    EXPECT_EQ(rig.changes.size(), posted);
    EXPECT_TRUE(rig.calls.firstCallConnected());
}

// Two invitations arrive during a connected call. The count of 2 covers the shown
// firstIncomingCall and the one waiting in incomingCalls, and terminating the line must clear both
// along with the conference and the media channels.
TEST(ConfManLines, TerminationClearsTheConferenceAndTheIncomingQueue) {
    Rig rig;
    connectInto(rig, room("c1", {participant("me", true), participant("bob", false)}));
    rig.calls.confSearchingStarted(room("in1", {participant("me", true), participant("x", false)}));
    rig.calls.confSearchingStarted(room("in2", {participant("me", true), participant("y", false)}));
    EXPECT_EQ(rig.calls.numIncomingCallsCount.get(), 2);
    rig.calls.lineChanged(line(LineModel::TERMINATED));
    EXPECT_FALSE(rig.calls.conference);
    EXPECT_FALSE(rig.calls.mediaChannels);
    EXPECT_FALSE(rig.calls.firstIncomingCall);
    EXPECT_TRUE(rig.calls.incomingCalls.empty());
    EXPECT_EQ(rig.calls.numIncomingCallsCount.get(), 0);
    EXPECT_EQ(rig.calls.numTotalCalls.get(), 0);
    EXPECT_FALSE(rig.shell.inWindow.back());
}

// Neither the first conference nor an update with the same ID is a switch; going from c1 to c2 is.
// The notification is delivered later through the event loop, so its observers already find c2 as
// the current conference.
TEST(ConfManLines, ASwitchOfConferenceIsToldAfterTheUpdate) {
    Rig rig;
    int switches = 0;
    rig.center.addObserver(&switches, state::ConfMan::CONFERENCE_SWITCHED, nullptr,
                           [&switches](const fnd::Notification&) { ++switches; });
    connectInto(rig, room("c1", {participant("me", true), participant("bob", false)}));
    rig.calls.conferencesChanged(true, false, room("c1", {participant("me", true)}));
    rig.calls.conferencesChanged(true, false, room("c2", {participant("me", true)}));
    EXPECT_EQ(switches, 0);
    EXPECT_TRUE(state_test::runEventsUntil([&] { return switches == 1; }, 2000));
    EXPECT_EQ(rig.calls.currentConferenceID(), "c2");
    // The observer refers to the local switches, which is destroyed before the rig, so it is
    // removed while both still exist.
    rig.center.removeObserver(&switches);
    // Line 0 down: no conference is held.
    rig.calls.conferencesChanged(false, false, room("c3", {}));
    EXPECT_FALSE(rig.calls.conference);
}

// The line connects with voice channels, which do not support H.239. A conference that supports
// presentation then turns the support on in the channels held by the call manager.
TEST(ConfManLines, AConferenceThatSupportsPresentationEnablesTheChannel) {
    Rig rig;
    auto voiceLine = line(LineModel::CONNECTED);
    voiceLine.hasAudioRx = voiceLine.hasAudioTx = true;
    // The record is shared and const, so enabling presentation has to put a new record in
    // rig.calls.mediaChannels instead of changing this one.
    voiceLine.mediaChannels =
        std::make_shared<const bridge::CoreMediaChannels>(confman_test::voiceChannels());
    rig.calls.lineChanged(voiceLine);
    EXPECT_FALSE(rig.calls.supportsPresentation.get());
    rig.calls.conferencesChanged(true, false,
                                 room("c1", {participant("me", true), participant("bob", false)}));
    ASSERT_TRUE(rig.calls.currentConferenceSupportsPresentation());
    EXPECT_TRUE(rig.calls.mediaChannels->supportsH239());
    EXPECT_TRUE(rig.calls.supportsPresentation.get());
    // The line's own record was not changed under its readers.
    EXPECT_FALSE(voiceLine.mediaChannels->supportsH239());
}

// The whole road: the line model's notification on the default centre.
TEST(ConfManLines, TheLineModelsNotificationDrivesTheState) {
    state::ConfMan calls;
    // Must come before the model parses anything: initialize() registers the observer, and a
    // notification posted earlier would not reach the call manager.
    calls.initialize();
    bridge::EndPointModel endPoint(1);
    LineModel* model = endPoint.getLineModelForLineNum(0);
    model->parseCallNotificationDetails({{"lineNum", 0},
                                         {"type", "STATE_CONNECTED"},
                                         {"mediaChannels", confman_test::videoChannels()}});
    // Received video is reported by a detail of its own after the connected state, and both must
    // be reflected in the call manager's flags.
    model->parseCallNotificationDetails({{"lineNum", 0}, {"type", "VIDEO_RX"}});
    EXPECT_TRUE(calls.lineConnectedFlag.get());
    EXPECT_TRUE(calls.hasVideoFlag.get());
    EXPECT_TRUE(calls.answeredTime.get().isValid());
    model->parseCallNotificationDetails({{"lineNum", 0}, {"type", "STATE_TERMINATED"}});
    EXPECT_FALSE(calls.lineConnectedFlag.get());
    // No rig clock drives this test, so the exact duration is unknown. Zero or more still rules
    // out the -1.0 that a missing answer time gives.
    EXPECT_GE(calls.lastCallDuration.get(), 0.0);
}

}  // namespace
