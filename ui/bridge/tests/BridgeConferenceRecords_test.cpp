/*
 * Checks how conference, participant and contact records are built from the core's JSON
 * dictionaries or from a call's line status, and what they derive for display. Dictionaries go
 * through the withDictionary factories; a conference builds its participants from the nested list
 * and each of them can find its way back to it. Actions such as terminate or mute do not talk to a
 * core: they end up in FakeRoles, which records commands, logs and refusal tones and supplies the
 * current conference and the contact directory. Each test creates its FakeRoles before the first
 * record.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>

#include "support/FakeRoles.h"
#include "ui/bridge/records/ConferenceEntry.h"

using namespace bridge;

namespace {

// Text that is not valid JSON gives an empty object instead of an error, so a typing mistake in a
// row shows up only as default values in the record.
QJsonObject obj(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

}  // namespace

// Two conditions must hold together: the conference's muteAll flag and a mute on each participant
// other than the user. The last row has every other participant muted but the flag off, and gives
// false. The flag may also come as the string "true".
TEST(BridgeConferenceRecords, MuteAllOfOthers) {
    bridge_test::FakeRoles roles;
    const struct {
        const char* dictionary;
        bool othersMuted;
    } rows[] = {
        {R"({"muteAll":true,"participants":[{"id":"s","isSelf":true},{"id":"o","mute":false}]})",
         false},
        {R"({"muteAll":true,"participants":[{"id":"s","isSelf":true},{"id":"o","mute":true}]})",
         true},
        // The user's own participant does not count.
        {R"({"muteAll":"true","participants":[{"id":"s","isSelf":true,"mute":false}]})", true},
        {R"({"muteAll":false,"participants":[{"id":"o","mute":true}]})", false},
    };
    for (const auto& row : rows) {
        const auto conference = ConferenceEntry::withDictionary(obj(row.dictionary));
        EXPECT_EQ(conference->data()->IsAllOthersAllMuted, row.othersMuted) << row.dictionary;
    }
}

// An empty conference is a valid record: self participant and remote name are absent, so callers
// have to check for them. Presentation support counts as given when no participant speaks against
// it. The number 1 is accepted for isActive.
TEST(BridgeConferenceRecords, WithoutParticipants) {
    bridge_test::FakeRoles roles;
    const auto conference = ConferenceEntry::withDictionary(obj(R"({"id":"c1","isActive":1})"));
    EXPECT_EQ(conference->data()->ParticipantsCount, 0);
    EXPECT_EQ(conference->data()->SelfParticipant, nullptr);
    EXPECT_EQ(conference->SelfState(), 0);
    EXPECT_TRUE(conference->participantsSupportPresentation());
    EXPECT_FALSE(conference->getP2PRemoteParticipantExtendedDisplayName().has_value());
    EXPECT_TRUE(conference->description().contains("ID=c1"));
    EXPECT_TRUE(conference->description().contains("active=YES"));
}

TEST(BridgeConferenceRecords, ParticipantStatesAndTexts) {
    bridge_test::FakeRoles roles;
    const struct {
        const char* status;
        int state;
        bool connecting;
        const char* text;
    } rows[] = {
        {"NOT_CONNECTED", 1, true, "Dialing..."},
        {"PRE_CONNECTED", 2, true, "Ringing..."},
        {"WAITING_CALL_LEG", 3, true, "Ringing..."},
        {"ADD_REQUESTED", 4, false, "Adding to conference..."},
        {"SEARCHING", 5, true, "Ringing..."},
        {"CONNECTED", 6, false, "Connected"},
        {"TERMINATING", 7, false, "Terminating..."},
        {"TERMINATED", 8, false, "Terminated"},
        {"MIGRATED", 9, false, "Migrated"},
        {"UNKNOWN", 0, false, ""},
    };
    // Connecting covers states 1, 2, 3 and 5 but not 4, so it cannot be tested as a range. Three
    // of the states share the text "Ringing...", which makes the text useless for telling states
    // apart.
    for (const auto& row : rows) {
        QJsonObject participant{{"id", "p"}, {"status", row.status}};
        const auto entry = ParticipantEntry::withDictionary(participant, nullptr);
        EXPECT_EQ(entry->data()->State, row.state) << row.status;
        EXPECT_EQ(entry->isStateConnecting(), row.connecting) << row.status;
        EXPECT_EQ(entry->displayableState(), row.text) << row.status;
    }
    // The version arrives as a string and is stored as the number 3. Without a mediaChannels entry
    // the pointer stays null.
    const auto protocol = ParticipantEntry::withDictionary(
        obj(R"({"protocol":"H323","platform":"IOS_IPAD","PDS_API_version":"3"})"), nullptr);
    EXPECT_EQ(protocol->data()->Protocol, 2);
    EXPECT_EQ(protocol->data()->Platform, 5);
    EXPECT_EQ(protocol->data()->PDS_API_version, 3);
    EXPECT_EQ(protocol->data()->MediaChannels, nullptr);
}

TEST(BridgeConferenceRecords, CallsOfTheCallManager) {
    bridge_test::FakeRoles roles;
    const struct {
        int lineStatus;
        int state;
        bool incoming;
        bool ringing;
    } rows[] = {{0, 1, false, false}, {1, 1, false, false}, {2, 0, true, false},
                {3, 3, false, true},  {4, 2, false, false}, {5, 6, false, false},
                {6, 8, false, false}, {7, 8, false, false}, {9, 0, false, false}};
    // Line statuses 0 and 1 both become state 1, and 6 and 7 both become 8, so the line status
    // cannot be recovered from the state. Only 2 counts as incoming and only 3 as ringing.
    for (const auto& row : rows) {
        const auto call =
            ParticipantEntry::forCall(row.lineStatus, "sip:x@y", "X", nullptr, QString());
        EXPECT_EQ(call->data()->State, row.state) << row.lineStatus;
        EXPECT_EQ(call->data()->IsIncoming, row.incoming) << row.lineStatus;
        EXPECT_EQ(call->data()->IsRinging, row.ringing) << row.lineStatus;
        EXPECT_EQ(call->data()->type, "video");
    }
    // An incoming call: state 0, no state text, not "incoming" (needs a connecting state).
    const auto incoming = ParticipantEntry::forCall(2, "sip:x@y", "X", nullptr, "voice");
    EXPECT_EQ(incoming->displayableState(), "");
    EXPECT_FALSE(incoming->isStateIncoming());
    // The direction follows the IsIncoming flag and not the state, which is why it reads
    // "Incoming" although isStateIncoming is false.
    EXPECT_EQ(incoming->displayableDirection(), "Incoming");
    EXPECT_EQ(incoming->data()->type, "voice");

    // A call without a line status gets state 1, like statuses 0 and 1, and stands for the local
    // device.
    const auto none = ParticipantEntry::forCall(std::nullopt, QString(), QString(), nullptr, "");
    EXPECT_EQ(none->data()->State, 1);
    EXPECT_TRUE(none->data()->IsLocalDevice);
    const auto recorder = ParticipantEntry::asRecordingParticipant("Recorder");
    EXPECT_EQ(recorder->data()->DisplayName, "Recorder");
    EXPECT_TRUE(recorder->data()->IsRecording);
}

TEST(BridgeConferenceRecords, NamesNumbersAndImages) {
    bridge_test::FakeRoles roles;
    const struct {
        const char* dictionary;
        const char* name;
        const char* number;
    } rows[] = {
        {R"({"displayName":"Guest","dialstring":"sip:g@x","isGuest":true})", "Guest", ""},
        {R"({"displayName":"Pat","dialstring":"sip:p@x","isGuest":true})", "Pat (Guest)", ""},
        {R"({"displayName":"Room 4_SRV_x","dialstring":"sip:r4@x"})", "Room 4", "sip:r4"},
        {R"({"dialstring":"sip:r5@x"})", "sip:r5@x", "sip:r5"},
        {R"({"displayName":"r6","dialstring":"r6@x"})", "r6", ""},
        {R"({})", "Unknown caller", ""},
        {R"({"displayName":"Me","isSelf":true})", "Your call", ""},
    };
    // The number is the dial string up to the "@", with its scheme: "sip:r4@x" gives "sip:r4". It
    // stays empty for guests and where it would repeat the name, as "r6" does. The name loses
    // everything from "_SRV" on, and a guest already called "Guest" gets no "(Guest)" added.
    for (const auto& row : rows) {
        const auto entry = ParticipantEntry::withDictionary(obj(row.dictionary), nullptr);
        EXPECT_EQ(entry->displayableName(), row.name) << row.dictionary;
        EXPECT_EQ(entry->displayableNumber(), row.number) << row.dictionary;
    }
    // The image names run opposite to the channel's direction: a participant with "RX" shows
    // "present-tx", one with "TX" shows "present".
    const auto rx = ParticipantEntry::withDictionary(
        obj(R"({"status":"CONNECTED","mediaChannels":{"H239":"RX"}})"), nullptr);
    EXPECT_TRUE(rx->isData());
    EXPECT_EQ(rx->displayableTypeImageString(), "present-tx");
    const auto tx = ParticipantEntry::withDictionary(
        obj(R"({"status":"CONNECTED","mediaChannels":{"H239":"TX"}})"), nullptr);
    EXPECT_EQ(tx->displayableTypeImageString(), "present");
    const auto phone = ParticipantEntry::withDictionary(
        obj(R"({"status":"CONNECTED","dialstring":"sip:+15550100@x"})"), nullptr);
    EXPECT_TRUE(phone->isVoice());
    EXPECT_EQ(phone->displayableTypeImageString(), "voice");
    const auto dialing = ParticipantEntry::forCall(1, "sip:v@x", "V", nullptr, "");
    EXPECT_EQ(dialing->displayableTypeImageString(), "call-outgoing-video");
    const auto guest =
        ParticipantEntry::withDictionary(obj(R"({"displayName":"GUEST","isGuest":true})"), nullptr);
    EXPECT_EQ(guest->getExtendedDisplayName(), "HistoryTable_Guest");
}

TEST(BridgeConferenceRecords, TerminateAndMute) {
    bridge_test::FakeRoles roles;
    const auto conference = ConferenceEntry::withDictionary(
        obj(R"({"id":"c9","muteAllEnabled":true,"participants":[{"id":"me","isSelf":true},)"
            R"({"id":"p2","displayName":"Bo","muteEnabled":true,"mute":true},{"id":"p3"}]})"));
    const auto& people = conference->data()->Participants;
    ASSERT_EQ(people.size(), 3u);
    EXPECT_EQ(conference->data()->SelfParticipant, people[0]);
    EXPECT_EQ(people[1]->conference(), conference);

    // The state turns to TERMINATING at once, without waiting for an answer from the core.
    people[1]->terminate();  // no current conference: ends the call
    EXPECT_EQ(people[1]->data()->State, ParticipantEntry::TERMINATING);
    roles.currentConference = "c9";
    // With c9 as the current conference, the same call now removes the participant from it. The
    // user's own entry still ends the call, so "endCall" comes last.
    people[1]->terminate();
    people[0]->terminate();
    EXPECT_EQ(roles.commands, QStringList({"endCall", "remove c9 p2 Bo 0", "endCall"}));
    EXPECT_TRUE(
        roles.logs.contains("-[ParticipantEntry terminate] ParticpantEntry: ending SELF call"));

    // Only the commands are emptied; the tones keep counting, so bonks goes from 1 to 2 below.
    roles.commands.clear();
    // p2 is muted, so the toggle sends 0. The conference has no muteAll yet, so its toggle sends
    // 1. p3 lacks muteEnabled and sends nothing.
    people[1]->toggleMuteAll();
    people[2]->toggleMuteAll();  // not allowed: refused with the tone
    conference->toggleMuteAll();
    EXPECT_EQ(roles.commands, QStringList({"muteParticipant p2 c9 0", "muteAll c9 1"}));
    EXPECT_EQ(roles.bonks, 1);
    people[1]->promoteToVideo();
    EXPECT_EQ(roles.bonks, 2);

    const auto anonymous = ConferenceEntry::withDictionary(obj(R"({"muteAllEnabled":true})"));
    anonymous->muteAll(true);
    EXPECT_TRUE(roles.logs.last().endsWith("unable to mute conference without an ID"));
}

// The conference owns its participants, while a participant's way back must not own the
// conference; otherwise the two would keep each other alive and gone would never expire. Whoever
// keeps a participant longer must expect conference() to return null.
TEST(BridgeConferenceRecords, ThePairIsFreedWithTheLastHolder) {
    bridge_test::FakeRoles roles;
    std::weak_ptr<ConferenceEntry> gone;
    ParticipantEntry::Ref kept;
    {
        const auto conference =
            ConferenceEntry::withDictionary(obj(R"({"id":"c","participants":[{"id":"p"}]})"));
        gone = conference;
        kept = conference->data()->Participants.front();
    }
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(kept->conference(), nullptr);
    std::weak_ptr<ParticipantEntry> participant = kept;
    kept.reset();
    EXPECT_TRUE(participant.expired());
}

TEST(BridgeConferenceRecords, MeetingContact) {
    bridge_test::FakeRoles roles;
    const auto room = ContactEntry::withContactDict(
        obj(R"({"id":"m1","name":"Standup","sip_id":"standup@x","contactType":"MEETING"})"));
    roles.directory = {room};
    // The meeting's id leads to the directory's own entry, so the outdated name in the dictionary
    // does not matter.
    const auto given =
        ConferenceEntry::withDictionary(obj(R"({"meeting":{"id":"m1","name":"stale"}})"));
    EXPECT_EQ(given->MeetingContact(), room);
    // Without a meeting entry, the contact is found by comparing a remote participant's dial
    // string with the contact's sip_id.
    const auto found = ConferenceEntry::withDictionary(
        obj(R"({"participants":[{"id":"a","isSelf":true},{"id":"b","dialstring":"standup@x"}]})"));
    EXPECT_EQ(found->MeetingContact(), room);
    // The same dial string on a local device does not count as a match, and "a" has none to
    // compare.
    const auto local = ConferenceEntry::withDictionary(obj(
        R"({"participants":[{"id":"a"},{"id":"b","dialstring":"standup@x","isLocalDevice":true}]})"));
    EXPECT_EQ(local->MeetingContact(), nullptr);
}
