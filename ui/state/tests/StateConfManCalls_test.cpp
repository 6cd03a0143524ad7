// The call manager's dialing, incoming calls, failures, redial and redirect.
#include <gtest/gtest.h>

#include "support/StateConfManFixture.h"
#include "ui/bridge/dispatch/BridgePayloads.h"
#include "ui/bridge/records/DialString.h"

namespace {

using bridge::ContactEntry;
using bridge::LineModel;
using bridge::ParticipantEntry;
using confman_test::participant;
using confman_test::Rig;
using confman_test::room;

// A null entry reads as "none", so a comparison against a missing call fails with a readable value
// and nothing is dereferenced.
QString idOf(const ParticipantEntry::Ref& call) {
    return call ? call->data()->ID : QString("none");
}

// Filters the rig's sent commands by name and keeps their sending order, so a test may index the
// result. Tests that reuse a rig clear rig.texts first, so that earlier commands are not counted
// again.
std::vector<QJsonObject> named(const Rig& rig, const QString& command) {
    std::vector<QJsonObject> out;
    for (const QJsonObject& sent : rig.sent()) {
        if (sent.value("command").toString() == command) out.push_back(sent);
    }
    return out;
}

// The contact carries no participantsCount; the participation test below depends on that absence.
// Its contactType is what marks it as a meeting for the voice-plus rows.
ContactEntry::Ref meeting(const char* number) {
    return ContactEntry::withContactDict(
        {{"id", "m1"}, {"name", "Standup"}, {"sip_id", number}, {"contactType", "MEETING"}});
}

// A successful voice dial first leaves a contact, a type and a dialing call behind. The refused
// dial is a video one, so a type written before the refusal would show up as "video" instead of
// "voice".
TEST(ConfManDialing, RefusedDialsChangeNothing) {
    struct Case {
        const char* name;
        QString number;
        QJsonObject conference;  // empty: none
    };
    // Each row gives one reason to refuse. The two conference rows use a good number, so the
    // refusal can only come from the conference: once its ID is empty, once it has an ID but does
    // not allow escalation.
    const Case cases[] = {
        {"blank number", QString(""), {}},
        {"conference without an ID", "sip:cy@vc.example", {{"id", ""}}},
        {"conference full", "sip:cy@vc.example", {{"id", "c1"}, {"callEscalationEnabled", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.calls.dialNumberAsVoice("sip:bob@vc.example");
        const auto contact = rig.calls.lastDialedContact.get();
        const auto dialing = rig.calls.firstDialingCall.get();
        ASSERT_TRUE(contact);
        // The blank-number row keeps the manager without a conference, so its refusal rests on the
        // number alone.
        if (!c.conference.isEmpty()) {
            rig.calls.conference = bridge::ConferenceEntry::withDictionary(c.conference);
        }
        // Drops the makeCall of the voice dial above; without this the check for no makeCall would
        // find that one.
        rig.texts.clear();
        rig.calls.dialNumberAsVideo(c.number);
        EXPECT_EQ(rig.calls.lastDialedContact.get(), contact);
        EXPECT_EQ(rig.calls.lastDialedType.get(), "voice");
        EXPECT_EQ(rig.calls.firstDialingCall.get(), dialing);
        EXPECT_TRUE(named(rig, "makeCall").empty());
        EXPECT_TRUE(named(rig, "conferenceAddParticipant").empty());
    }
}

// The counterpart of the refused rows: a conference with an ID and with escalation allowed turns a
// dial into conferenceAddParticipant with that conference's ID. The new participant still counts
// as one dialing call, and the type is recorded as for a plain dial.
TEST(ConfManDialing, AnAcceptedDialIntoAConferenceAddsTheParticipant) {
    Rig rig;
    rig.calls.conference =
        bridge::ConferenceEntry::withDictionary({{"id", "c1"}, {"callEscalationEnabled", true}});
    rig.calls.dialNumberAsVideo("sip:cy@vc.example");
    const auto added = named(rig, "conferenceAddParticipant");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].value("params").toObject().value("conferenceId").toString(), "c1");
    EXPECT_EQ(rig.calls.lastDialedType.get(), "video");
    EXPECT_EQ(rig.calls.numDialingCallsCount.get(), 1);
}

// PRESENTATION joins AUDIO when voice-plus is on, unless it is limited to meetings and the contact
// is a person. With both flags on, a meeting gets "AUDIO,PRESENTATION" and bob gets "AUDIO". The
// "off" row dials a meeting, to show that a meeting alone does not add the channel.
TEST(ConfManDialing, VoiceCallsAskForVoicePlusChannels) {
    struct Case {
        const char* name;
        bool voicePlus, meetingsOnly, toMeeting;
        const char* channels;
    };
    const Case cases[] = {
        {"voice-plus, meeting", true, false, true, "AUDIO,PRESENTATION"},
        {"voice-plus, person", true, false, false, "AUDIO,PRESENTATION"},
        {"both on, meeting", true, true, true, "AUDIO,PRESENTATION"},
        {"both on, person", true, true, false, "AUDIO"},
        {"off", false, false, true, "AUDIO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Both flags have to be set before the dial, because makeCall goes out with its channel
        // list during the dial itself.
        rig.sdk->supportsVoicePlusCalling = c.voicePlus;
        rig.sdk->supportsVoicePlusCallingMeetingsOnly = c.meetingsOnly;
        rig.calls.dialContactAsVoice(c.toMeeting ? meeting("sip:standup@vc.example")
                                                 : ContactEntry::customForSIPUri("sip:bob@x"));
        const auto calls = named(rig, "makeCall");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].value("params").toObject().value("channels").toString(),
                  QString(c.channels));
        // The extra channel does not change the kind of call: it stays "voice" in every row.
        EXPECT_EQ(rig.calls.lastDialedType.get(), "voice");
    }
}

// Data and present-to calls send the same channel list and differ only in lastDialedType. That
// type matters later: it selects the wording of a lost call's alert and turns off recording and
// mute-all for a screencast.
TEST(ConfManDialing, KindsOfCallSendTheirChannelsAndTypes) {
    struct Case {
        // A pointer to the dial method lets one loop body check every kind of call.
        void (state::ConfMan::*dial)(const QString&);
        const char* channels;  // null: no channel list
        const char* type;
    };
    const Case cases[] = {
        {&state::ConfMan::dialNumberAsVideo, nullptr, "video"},
        {&state::ConfMan::dialNumberAsData, "PRESENTATION", "data"},
        {&state::ConfMan::dialNumberAsPresentTo, "PRESENTATION", "presentTo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Rig rig;
        (rig.calls.*c.dial)("sip:bob@vc.example");
        const auto calls = named(rig, "makeCall");
        ASSERT_EQ(calls.size(), 1u);
        const QJsonObject params = calls[0].value("params").toObject();
        EXPECT_EQ(params.value("dialString").toString(), "sip:bob@vc.example");
        // A video dial must leave the key out altogether; an empty "channels" value would fail
        // here.
        EXPECT_EQ(params.contains("channels"), c.channels != nullptr);
        if (c.channels) {
            EXPECT_EQ(params.value("channels").toString(), QString(c.channels));
        }
        EXPECT_EQ(rig.calls.lastDialedType.get(), QString(c.type));
        EXPECT_EQ(rig.calls.callEndable.get(), false);
    }
}

// The first dial leaves a call being set up, and that blocks the second number although it is well
// formed. The refusal returns false, sounds once and sends nothing.
TEST(ConfManDialing, IfDialableRefusesWithTheErrorSound) {
    Rig rig;
    EXPECT_TRUE(rig.calls.dialNumberAsVideoIfDialable("sip:bob@vc.example"));
    EXPECT_EQ(rig.tone.bonks, 0);
    // A call is being set up: nothing else is dialable.
    EXPECT_FALSE(rig.calls.isNumberDialable("sip:cy@vc.example"));
    EXPECT_FALSE(rig.calls.dialNumberAsVoiceIfDialable("sip:cy@vc.example"));
    // One sound for the two steps above: asking isNumberDialable is silent, and only the refused
    // dial sounds.
    EXPECT_EQ(rig.tone.bonks, 1);
    EXPECT_EQ(named(rig, "makeCall").size(), 1u);
    EXPECT_FALSE(rig.calls.isNumberDialable(""));
}

TEST(ConfManDialing, DialStringsFromURLs) {
    struct Case {
        const char* url;
        const char* dialString;  // null: none
    };
    const Case cases[] = {
        {"korvanta://12345", "12345"},
        {"sip:alice@vc.example", "alice@vc.example"},
        {"korvanta://bob@vc.example", "bob@vc.example"},
        {"https://user:pw@host.example/path", "user@host.example"},
        {"no colon here", nullptr},
        {"", nullptr},
        {"tel:+1 (555) 010", "+1 (555) 010"},
        {"x:////a//b:c", "ab"},
        {"korvanta://", nullptr},
        {"sip:", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const QString got = state::ConfMan::dialStringFromURL(c.url);
        if (c.dialString) {
            EXPECT_EQ(got, QString(c.dialString));
        } else {
            // No dial string means a null QString; an empty one that is not null would fail here.
            EXPECT_TRUE(got.isNull()) << got.toStdString();
        }
    }
}

// White space at both ends goes from either number. Inside, only the number that starts with a
// plus loses its spaces, brackets and hyphen; the other keeps its inner spaces.
TEST(ConfManDialing, DialStringJunkIsStrippedOnlyFromPlusNumbers) {
    EXPECT_EQ(bridge::stripDialStringJunk("  +1 (555) 010-2030\n"), "+15550102030");
    EXPECT_EQ(bridge::stripDialStringJunk("\t555 010 2030 \r\n"), "555 010 2030");
}

// The first URL is dialled as the bare "4321", without its scheme. The second has no colon and so
// yields no dial string, which is answered with the error sound.
TEST(ConfManDialing, AURLIsDialledOrRefused) {
    Rig rig;
    rig.calls.dialURL("korvanta://4321");
    const auto calls = named(rig, "makeCall");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value("params").toObject().value("dialString").toString(), "4321");
    rig.calls.dialURL("nothing");
    EXPECT_EQ(rig.tone.bonks, 1);
}

// --- incoming calls ---------------------------------------------------------------

TEST(ConfManIncoming, TheInviterIsTheQueuedEntry) {
    Rig rig;
    auto second = participant("p2", false);
    QJsonObject self = participant("me", true);
    // The own participant names its inviter. p1 stands before p2 in the list, so picking the first
    // other participant would give the wrong entry.
    self.insert("invitedByParticipantId", "p2");
    // Nobody is named as inviter here, so the entry is the other participant, "a". With no call
    // shown yet it becomes firstIncomingCall and does not enter the queue.
    rig.calls.confSearchingStarted(room("in1", {participant("me", true), participant("a", false)}));
    ASSERT_TRUE(rig.calls.firstIncomingCall);
    EXPECT_EQ(rig.calls.firstIncomingCall->data()->ID, "a");

    const auto inviting = room("in2", {self, participant("p1", false), second});
    rig.calls.confSearchingStarted(inviting);
    ASSERT_EQ(rig.calls.incomingCalls.size(), 1u);
    EXPECT_EQ(rig.calls.incomingCalls[0]->data()->ID, "p2");
    // The count covers the shown call and the queue: "a" shown and "p2" waiting make 2, while
    // incomingCalls holds one.
    EXPECT_EQ(rig.calls.numIncomingCallsCount.get(), 2);

    // The same objects again are not queued again.
    rig.calls.confSearchingStarted(inviting);
    EXPECT_EQ(rig.calls.incomingCalls.size(), 1u);
    EXPECT_EQ(rig.calls.numIncomingCallsCount.get(), 2);
}

// The conferences are held by nobody but the call manager here, as after the
// dispatcher replaced their records.
TEST(ConfManIncoming, WithdrawalsPromoteOrRemove) {
    Rig rig;
    for (const char* id : {"in1", "in2", "in3"}) {
        // The caller takes the conference's ID as its own, so the ID checks below tell which
        // conference is shown. in1 is shown; in2 and in3 wait in the queue.
        rig.calls.confSearchingStarted(room(id, {participant("me", true), participant(id, false)}));
    }
    EXPECT_EQ(rig.calls.numIncomingCallsCount.get(), 3);
    // Withdrawing a waiting conference leaves the shown one alone: the queue shrinks from two to
    // one and the count from 3 to 2.
    rig.calls.confSearchingComplete("in3");  // a queued one
    EXPECT_EQ(rig.calls.firstIncomingCall->data()->ID, "in1");
    ASSERT_EQ(rig.calls.incomingCalls.size(), 1u);
    EXPECT_EQ(rig.calls.numIncomingCallsCount.get(), 2);
    // Withdrawing the shown conference promotes the head of the queue: in2 moves from
    // incomingCalls to firstIncomingCall, which empties the queue.
    rig.calls.confSearchingComplete("in1");  // the shown one
    EXPECT_EQ(rig.calls.firstIncomingCall->data()->ID, "in2");
    EXPECT_TRUE(rig.calls.incomingCalls.empty());
    rig.calls.confSearchingComplete("in2");
    EXPECT_FALSE(rig.calls.firstIncomingCall);
    EXPECT_EQ(rig.calls.numIncomingCallsCount.get(), 0);
}

// One incoming conference is taken in three ways in turn: answered on the line, merged into the
// active call, and moved to from the active call. It stays firstIncomingCall after each answer,
// and the later steps rely on that.
TEST(ConfManIncoming, AnswerMergesIntoAnActiveCallOrAnswersTheLine) {
    Rig rig;
    rig.calls.confSearchingStarted(room("in1", {participant("me", true), participant("a", false)}));
    rig.calls.answerFirstIncomingCall();
    EXPECT_EQ(rig.commandNames(), QStringList{"answerCall"});
    // Answering is not dialing, so no dialed type is recorded.
    EXPECT_EQ(rig.calls.lastDialedType.get(), "");

    rig.texts.clear();
    rig.calls.lineChanged(confman_test::connectedVideoLine());
    // With the line connected and c1 active, the same answer method now merges. The command names
    // the incoming conference, in1, not the active one.
    rig.calls.conferencesChanged(true, false, room("c1", {participant("me", true)}));
    rig.calls.answerFirstIncomingCall();
    const auto merges = named(rig, "conferenceMergeWithActive");
    ASSERT_EQ(merges.size(), 1u);
    EXPECT_EQ(merges[0].value("params").toObject().value("conferenceId").toString(), "in1");

    rig.texts.clear();
    // Here the user goes over to in1 instead of joining the two, so a running presentation is
    // stopped as well, exactly once.
    rig.calls.endAnswer();
    const auto migrations = named(rig, "conferenceMigrateFromActive");
    ASSERT_EQ(migrations.size(), 1u);
    EXPECT_EQ(migrations[0].value("params").toObject().value("conferenceId").toString(), "in1");
    EXPECT_EQ(rig.state.presentationStops, 1);
    EXPECT_TRUE(rig.calls.answeredTime.get().isValid());
}

TEST(ConfManIncoming, RejectLeavesTheIncomingConference) {
    Rig rig;
    // Rejecting null with nothing incoming must send no command.
    rig.calls.reject(nullptr);
    EXPECT_TRUE(rig.texts.empty());
    rig.calls.confSearchingStarted(room("in1", {participant("me", true), participant("a", false)}));
    rig.calls.confSearchingStarted(room("in2", {participant("me", true), participant("b", false)}));
    // Turning do-not-disturb on rejects the shown call and the queued one, in that order. The work
    // is put off to the clock's next pass, so the commands appear only after runPending.
    rig.calls.setDnd(true);
    EXPECT_TRUE(rig.texts.empty());  // on the next pass
    rig.clock.runPending();
    const auto removals = named(rig, "conferenceRemoveParticipant");
    ASSERT_EQ(removals.size(), 2u);
    EXPECT_EQ(removals[0].value("params").toObject().value("conferenceId").toString(), "in1");
    // The participant removed is the user's own: rejecting means leaving the conference, not
    // putting the caller out of it.
    EXPECT_EQ(removals[0].value("params").toObject().value("participantId").toString(), "me");
    EXPECT_EQ(removals[1].value("params").toObject().value("conferenceId").toString(), "in2");
    // A call without a conference is turned away on the line.
    rig.texts.clear();
    // The null conference is the point of this entry: there is nothing to leave, so the line is
    // dropped with the reason "busy".
    rig.calls.reject(ParticipantEntry::forCall(2, "sip:x@y", "X", nullptr, "video"));
    const auto drops = named(rig, "dropCall");
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].value("params").toObject().value("reason").toString(), "busy");
}

// --- conference results and participant changes --------------------------------

TEST(ConfManResults, MergeFailuresExplainTheLimit) {
    struct Case {
        qint64 code;
        const char* text;
    };
    // Only -7 has a sentence of its own. The other codes, 0 included, fall to the general text
    // with the number in brackets.
    const Case cases[] = {
        {-7,
         "Unable to add the incoming call because you have reached the maximum number of "
         "callers."},
        {0, "Unable to add the incoming call (0)."},
        {-3, "Unable to add the incoming call (-3)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Rig rig;
        rig.calls.confResponse(c.code, "conferenceMergeWithActive", "", room("in1", {}));
        ASSERT_EQ(rig.shell.alerts.size(), 1u);
        EXPECT_EQ(rig.shell.alerts[0].informativeText, QString(c.text));
        // The alert carries only its informative text: no title, and no second button, since there
        // is nothing to choose.
        EXPECT_TRUE(rig.shell.alerts[0].messageText.isEmpty());
        EXPECT_TRUE(rig.shell.alerts[0].alternateButton.isEmpty());
        EXPECT_EQ(rig.tone.bonks, 1);
    }
}

// A successful add keeps the dialing call, since the participant has yet to join; a result of 0
// moves it to failedCall as unreachable. For removing and joining, 1 clears the dialing call
// without a failure and -1 leaves it as it was.
TEST(ConfManResults, ResultsForTheDialingCall) {
    struct Case {
        const char* command;
        qint64 code;
        bool dialingCleared;
        const char* failedReason;  // null: no failure
    };
    const Case cases[] = {
        {"conferenceAddParticipant", 1, false, nullptr},
        {"conferenceAddParticipant", 0, true, "DISCONNECTED_UNREACHABLE"},
        {"conferenceRemoveParticipant", 1, true, nullptr},
        {"conferenceRemoveParticipant", -1, false, nullptr},
        {"conferenceJoin", 1, true, nullptr},
        {"conferenceJoin", -1, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.code));
        Rig rig;
        const auto conference = room("c1", {participant("me", true)});
        rig.calls.setFirstDialingCall(ParticipantEntry::withDictionary(
            participant("bob", false, "ADD_REQUESTED"), conference));
        rig.calls.confResponse(c.code, c.command, "Bob", conference);
        EXPECT_EQ(!rig.calls.firstDialingCall, c.dialingCleared);
        if (c.failedReason) {
            ASSERT_TRUE(rig.calls.failedCall);
            // An unset reason reads as an empty string, so the comparison fails cleanly instead of
            // reading an empty optional.
            EXPECT_EQ(rig.calls.failedCall->data()->failedReason.value_or(""), c.failedReason);
        } else {
            EXPECT_FALSE(rig.calls.failedCall);
        }
        // Another conference's result leaves the dialing call alone.
        Rig other;
        other.calls.setFirstDialingCall(ParticipantEntry::withDictionary(
            participant("bob", false, "ADD_REQUESTED"), conference));
        // The same result for c9 must not touch a dialing call that belongs to c1, not even the
        // failed add that clears it above.
        other.calls.confResponse(c.code, c.command, "Bob", room("c9", {}));
        EXPECT_TRUE(other.calls.firstDialingCall);
    }
}

TEST(ConfManResults, ParticipantChangesEndTheDialingCall) {
    Rig rig;
    const auto conference = room("c1", {participant("me", true)});
    const auto dialing =
        ParticipantEntry::withDictionary(participant("bob", false, "ADD_REQUESTED"), conference);
    rig.calls.setFirstDialingCall(dialing);
    auto refused = participant("bob", false, "TERMINATED");
    refused.insert("terminationReason", "DISCONNECTED_BUSY");
    // The change arrives as a separate record for the same participant, "bob". The entry that ends
    // up in failedCall is the original dialing one, with the record's terminationReason copied
    // into its failedReason.
    rig.calls.confParticipantChanged("didNotJoin",
                                     ParticipantEntry::withDictionary(refused, conference));
    EXPECT_FALSE(rig.calls.firstDialingCall);
    ASSERT_EQ(rig.calls.failedCall.get(), dialing);
    EXPECT_EQ(dialing->data()->failedReason.value_or(""), "DISCONNECTED_BUSY");

    // The same entry is put back as the dialing call, to show that "joined" ends dialing just as a
    // refusal does.
    rig.calls.setFirstDialingCall(dialing);
    rig.calls.confParticipantChanged(
        "joined", ParticipantEntry::withDictionary(participant("bob", false), conference));
    EXPECT_FALSE(rig.calls.firstDialingCall);
}

// --- failures, redial, redirect -----------------------------------------------------

TEST(ConfManFailures, AFailureOfTheDialingCallGoesToFailedCall) {
    // While a call is still dialing, its failure is stored on that call and moved to failedCall,
    // with neither alert nor sound. The null QString means that no redial is offered.
    Rig rig;
    rig.calls.dialNumberAsVideo("sip:bob@vc.example");
    const auto dialing = rig.calls.firstDialingCall.get();
    rig.calls.callFailed("DISCONNECTED_BUSY", QString());
    EXPECT_TRUE(rig.shell.alerts.empty());
    EXPECT_EQ(rig.tone.bonks, 0);
    ASSERT_EQ(rig.calls.failedCall.get(), dialing);
    EXPECT_EQ(dialing->data()->failedReason.value_or(""), "DISCONNECTED_BUSY");
    EXPECT_FALSE(rig.calls.firstDialingCall);
}

TEST(ConfManFailures, ALostCallWithoutADialingCallIsShown) {
    struct Case {
        void (state::ConfMan::*dial)(const QString&);
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {&state::ConfMan::dialNumberAsVideo, "Call Failed",
         "We’re sorry. We lost the connection to the server. Try dialing again."},
        {&state::ConfMan::dialNumberAsPresentTo, "Screencast Failed",
         "We’re sorry. We lost the connection to the server. Try starting your screencast again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Rig rig;
        (rig.calls.*c.dial)("sip:bob@vc.example");
        // Once the line is connected there is no dialing call left to carry the failure, so
        // callFailed shows an alert and sounds instead. The dialed type outlives the connection
        // and selects the wording.
        rig.calls.lineChanged(confman_test::connectedVideoLine());
        rig.calls.callFailed("DISCONNECTED_NETWORK", QString());
        ASSERT_EQ(rig.shell.alerts.size(), 1u);
        EXPECT_EQ(rig.shell.alerts[0].messageText, QString(c.title));
        EXPECT_EQ(rig.shell.alerts[0].informativeText, QString(c.text));
        EXPECT_EQ(rig.tone.bonks, 1);
    }
}

// The core never offers a redial today; the notification is forced here.
TEST(ConfManFailures, TheRedialOfferWaitsForRegistrationAndAsksOnce) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        Rig rig;
        rig.calls.dialNumberAsVoice("sip:bob@vc.example");
        rig.calls.lineChanged(confman_test::connectedVideoLine());
        // Removes the first dial's makeCall, so that the count after the answer covers the redial
        // alone: one for Yes, none for No.
        rig.texts.clear();
        // Posted through the notification center, not called directly, so the manager's
        // subscription and its reading of the payload are covered too.
        rig.center.post(
            "NotificationCallFailed", nullptr,
            {{bridge::PAYLOAD_KEY, QVariantMap{{"reason", "DISCONNECTED_NETWORK"},
                                               {"redial", QJsonValue("sip:bob@vc.example")}}}});
        // For now the failure only stores the string; the alert waits for handleFailedCallRedial.
        EXPECT_EQ(rig.calls.failedCallRedial.get(), "sip:bob@vc.example");
        EXPECT_TRUE(rig.shell.alerts.empty());
        rig.calls.lineChanged(confman_test::line(LineModel::TERMINATED));
        rig.calls.handleFailedCallRedial();
        ASSERT_EQ(rig.shell.alerts.size(), 1u);
        EXPECT_EQ(rig.shell.alerts[0].defaultButton, "Yes");
        EXPECT_EQ(rig.shell.alerts[0].alternateButton, "No");
        EXPECT_EQ(rig.shell.alerts[0].informativeText,
                  "We’re sorry. We lost the connection to the server. Would you like to redial?");
        EXPECT_EQ(rig.tone.bonks, 1);
        // Plays the user's answer by running the end callback of the first alert, with true for
        // Yes.
        rig.shell.ends[0](yes);
        // Either answer clears the stored string, which is why the second handleFailedCallRedial
        // below shows no further alert.
        EXPECT_TRUE(rig.calls.failedCallRedial.get().isEmpty());
        const auto calls = named(rig, "makeCall");
        ASSERT_EQ(calls.size(), yes ? 1u : 0u);
        if (yes) {
            // The redial keeps the kind of the lost call: a voice dial goes out again as "AUDIO".
            EXPECT_EQ(calls[0].value("params").toObject().value("channels").toString(), "AUDIO");
        }
        rig.calls.handleFailedCallRedial();
        EXPECT_EQ(rig.shell.alerts.size(), 1u);
    }
}

// An empty redial string would never be offered: the failure is shown now.
TEST(ConfManFailures, AnEmptyRedialStringShowsTheFailureAtOnce) {
    Rig rig;
    rig.calls.callFailed("DISCONNECTED_NETWORK", QString(""));
    ASSERT_EQ(rig.shell.alerts.size(), 1u);
    EXPECT_EQ(rig.shell.alerts[0].messageText, "Call Failed");
    EXPECT_EQ(rig.tone.bonks, 1);
    // Nothing was stored for later, so this adds no second alert.
    rig.calls.handleFailedCallRedial();
    EXPECT_EQ(rig.shell.alerts.size(), 1u);
}

// The failure stores a redial string, but a call connects before the offer is made. The connection
// drops the string, so the offer would find nothing to ask about.
TEST(ConfManFailures, AConnectionClearsTheRedialWithoutAnOffer) {
    Rig rig;
    rig.calls.callFailed("DISCONNECTED_NETWORK", "sip:bob@vc.example");
    rig.calls.lineChanged(confman_test::connectedVideoLine());
    rig.calls.handleFailedCallRedial();
    EXPECT_TRUE(rig.shell.alerts.empty());
}

TEST(ConfManRedirect, ARedirectDialsItsTargetAfterHalfASecond) {
    Rig rig;
    rig.center.post(
        "RequestMakeCallRedirect", nullptr,
        {{bridge::PAYLOAD_KEY, bridge::payload(std::make_shared<const bridge::MakeCallRedirect>(
                                   bridge::MakeCallRedirect{"sip:room@vc.example", "ctx-7"}))}});
    // The redirect is held from the moment it arrives until it is dialled; the last check of the
    // test finds it gone.
    ASSERT_TRUE(rig.calls.redirectInfo);
    rig.clock.advance(0.4);
    EXPECT_TRUE(named(rig, "makeCall").empty());
    // 0.4 and 0.2 seconds add up to 0.6, past the half second, while the check above was made at
    // 0.4 and still found no call.
    rig.clock.advance(0.2);
    const auto calls = named(rig, "makeCall");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value("params").toObject().value("dialString").toString(),
              "sip:room@vc.example");
    // The redirect's context must reach makeCall along with the dial string.
    EXPECT_EQ(calls[0].value("params").toObject().value("ctx").toString(), "ctx-7");
    EXPECT_FALSE(rig.calls.redirectInfo);
}

TEST(ConfManRedirect, AnEmptyRedirectIsDiscarded) {
    Rig rig;
    // Copying from null gives a record with an empty dial string. The full second is well past the
    // delay, so a dial that was merely late would show up.
    rig.calls.makeCallRedirect(
        std::make_shared<const bridge::MakeCallHelper>(bridge::MakeCallHelper::copyOf(nullptr)));
    rig.clock.advance(1.0);
    EXPECT_TRUE(rig.texts.empty());
    EXPECT_FALSE(rig.calls.redirectInfo);
    EXPECT_FALSE(rig.calls.firstDialingCall);
}

TEST(ConfManRedirect, TheRecordDescribesItself) {
    const bridge::MakeCallHelper helper("sip:a@b", "ctx");
    EXPECT_EQ(helper.description(), "MakeCallHelper dialString=sip:a@b displayName=(null) ctx=ctx");
    const auto copy = bridge::MakeCallHelper::copyOf(&helper);
    EXPECT_EQ(copy.dialString(), "sip:a@b");
    const auto empty = bridge::MakeCallHelper::copyOf(nullptr);
    EXPECT_TRUE(empty.dialString().isEmpty());
    // The copy of null tells its fields apart: the dial string is empty but not null, while the
    // display name is null, the state that description() prints as "(null)".
    EXPECT_FALSE(empty.dialString().isNull());
    EXPECT_TRUE(empty.displayName().isNull());
}

// --- questions of the call in progress ---------------------------------------------

TEST(ConfManQuestions, ParticipationAndJoiningAMeeting) {
    Rig rig;
    EXPECT_FALSE(rig.calls.participating(ContactEntry::Ref()));
    auto standup = meeting("sip:standup@vc.example");
    rig.calls.dialContactAsVideo(standup);
    EXPECT_TRUE(rig.calls.isJoiningMeeting());

    // The same meeting as standup, but with a participantsCount of 3. Its sip_id has no "sip:" and
    // equals the "name" of the conference below.
    auto withPeople = ContactEntry::withContactDict({{"id", "m1"},
                                                     {"name", "Standup"},
                                                     {"sip_id", "standup@vc.example"},
                                                     {"contactType", "MEETING"},
                                                     {"participantsCount", 3}});
    rig.calls.lineChanged(confman_test::connectedVideoLine());
    rig.calls.conferencesChanged(
        true, false,
        room("c1", {participant("me", true), participant("a", false), participant("b", false)},
             {{"isPublicRoom", true}, {"displayName", "Standup"}, {"name", "standup@vc.example"}}));
    EXPECT_TRUE(rig.calls.participating(withPeople));
    EXPECT_FALSE(rig.calls.participating(standup));  // no participants
    EXPECT_FALSE(rig.calls.isJoiningMeeting());      // a public room
}

// Without a conference, recording and mute-all report false and muteAll sends nothing. Then one
// conference with the needed flags turns them all on.
TEST(ConfManQuestions, RecordingAndMuteAllFollowTheConference) {
    Rig rig;
    EXPECT_FALSE(rig.calls.startRecording());
    EXPECT_FALSE(rig.calls.supportsMuteAll());
    rig.calls.muteAll(true);
    EXPECT_TRUE(rig.texts.empty());

    QJsonObject recorder = participant("rec", false);
    recorder.insert("isRecording", true);
    QJsonObject me = participant("me", true);
    me.insert("muteEnabled", true);
    rig.calls.lineChanged(confman_test::connectedVideoLine());
    rig.calls.conferencesChanged(true, false,
                                 room("c1", {me, participant("bob", false), recorder},
                                      {{"recordingEnabled", true},
                                       {"callEscalationEnabled", true},
                                       {"isRecording", true},
                                       {"muteAllEnabled", true}}));
    EXPECT_TRUE(rig.calls.currentConferenceSupportsRecording());
    EXPECT_TRUE(rig.calls.currentConferenceIsRecording());
    EXPECT_EQ(idOf(rig.calls.currentConferenceRecordingParticipant()), "rec");
    EXPECT_TRUE(rig.calls.startRecording());
    rig.calls.stopRecording();
    EXPECT_TRUE(rig.calls.supportsMuteAll());
    EXPECT_TRUE(rig.calls.supportsSelfMuteInAll());
    rig.calls.toggleMuteAll();
    // The exact list also shows that the questions asked in between send no command of their own.
    EXPECT_EQ(rig.commandNames(), (QStringList{"conferenceStartRecording",
                                               "conferenceStopRecording", "conferenceMuteAll"}));
    const auto muted = named(rig, "conferenceMuteAll");
    EXPECT_EQ(muted[0].value("params").toObject().value("conferenceId").toString(), "c1");
    EXPECT_TRUE(muted[0].value("params").toObject().value("muted").toBool());

    // A screencast offers neither.
    rig.calls.lastDialedType = QString("presentTo");
    EXPECT_FALSE(rig.calls.currentConferenceSupportsRecording());
    EXPECT_FALSE(rig.calls.supportsMuteAll());
}

// No participant is flagged as recording here; the conference gives only a display name, and an
// entry is made from it. The next conference has no such name, and the recorder of the previous
// one must not linger.
TEST(ConfManQuestions, ARecordingParticipantByNameOnly) {
    Rig rig;
    rig.calls.conferencesChanged(
        true, false,
        room("c1", {participant("me", true)}, {{"recordingParticipantDisplayName", "Recorder"}}));
    const auto recorder = rig.calls.currentConferenceRecordingParticipant();
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->name(), "Recorder");
    rig.calls.conferencesChanged(true, false, room("c2", {participant("me", true)}));
    EXPECT_FALSE(rig.calls.currentConferenceRecordingParticipant());
}

// The same call is made twice, and only the connected line between the two makes the second send
// dropCall.
TEST(ConfManQuestions, EndingTheOwnCallOnlyWhileConnected) {
    Rig rig;
    rig.calls.terminateSelf();
    EXPECT_TRUE(rig.texts.empty());
    rig.calls.lineChanged(confman_test::connectedVideoLine());
    rig.calls.terminateSelf();
    EXPECT_EQ(rig.commandNames(), QStringList{"dropCall"});
}

}  // namespace
