// A conference updated from the service's conference objects: attributes
// with their fallbacks and warnings, joins, departures and the sweep, the
// self participant's events, the recording, the outcomes and the text form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "conference/Conference.h"
#include "support/ConferenceFixture.h"
#include "testsupport/LogCapture.h"

namespace {

using namespace conference_test;
using Lines = std::vector<std::string>;

// Feeds one conference object at a time with the service's JSON and checks three things: the
// listener's recorded lines, the outcome that update returns, and the conference's own getters.
// Tests share no conference; state builds up from update to update inside a test, so the order of
// the steps matters and a later expectation rests on the statuses sent before it. events() yields
// the lines gathered since it was last called, which is why some tests call it just to throw away
// the lines of their opening update. In those lines "updated" closes the batch of an update, after
// the joins, departures and recording changes.
class ConferenceUpdate : public ConferenceFixture {};

// An object with only the members under test (the rest missing).
std::string bare(const std::string& members) {
    // The comma before the members is added only when there are some, so an empty argument still
    // gives valid JSON. The sequence number stays 1 however often this is sent: the tests below
    // send it repeatedly to one conference and expect each one to be applied, so update itself
    // must not drop a repeated seqN.
    return "{\"id\":\"c1\",\"seqN\":1" + (members.empty() ? "" : "," + members) +
           ",\"participants\":[" + self("s", "CONNECTED") + "]}";
}

// Each row gets a conference of its own, because a value kept from an earlier row would hide the
// fallback under test.
TEST_F(ConferenceUpdate, AttributesFallBackWithTheirWarnings) {
    struct Row {
        const char* members;
        const char* warnings;  // the missing-member names warned about, in order
        bool kick;
        bool escalation;
    };
    // The order counts, since the names are joined with commas and compared as one string.
    // Reordering the attribute checks in the conference therefore breaks this test even when the
    // same warnings appear. The slash in "/invalid start_timestamp" belongs to the logged text,
    // which reads "Missing /invalid start_timestamp".
    const char* allWarned =
        "callEscalationEnabled,recordingEnabled,isPublicRoom,kickEnabled,Conference recording "
        "status,recordingParticipantId,recordingParticipantDialstring,"
        "recordingParticipantDisplayName,recordingUserUUID,recordingURL,/invalid "
        "start_timestamp,dialstring";
    // The kick column shows that a missing kickEnabled falls back to the opposite of isPublicRoom:
    // with neither member sent the room counts as not public and kicking is on, with isPublicRoom
    // true it is off. In the last row a given kickEnabled of false wins although the room is not
    // public. The same row sends callEscalationEnabled as the text "true", which is warned about
    // like a missing member and leaves the flag false, while empty strings count as present and
    // bring no warning.
    const Row rows[] = {
        {"", allWarned, true, false},
        {R"("isPublicRoom":true)",
         "callEscalationEnabled,recordingEnabled,kickEnabled,Conference recording status,"
         "recordingParticipantId,recordingParticipantDialstring,recordingParticipantDisplayName,"
         "recordingUserUUID,recordingURL,/invalid start_timestamp,dialstring",
         false, false},
        {R"("callEscalationEnabled":"true","isPublicRoom":false,"kickEnabled":false,"recordingEnabled":true,)"
         R"("recordingStatus":"STOPPED","recordingParticipantId":"","recordingParticipantDialstring":"",)"
         R"("recordingParticipantDisplayName":"","recordingUserUUID":"","recordingURL":"",)"
         R"("start_timestamp":"","dialstring":"d")",
         "callEscalationEnabled", false, false},
    };
    for (const Row& row : rows) {
        UniRef<Conference> conference = make("c1");
        LogCapture log("ConferenceManager", UniLogger::LEVEL_WARN);
        update(*conference, bare(row.members));
        std::string warned;
        for (const std::string& line : log.lines()) {
            // " Missing " is 9 characters long, so the name starts at from + 9 and has to - from -
            // 9 characters. A line that ends its name with " in conferenceNotification event:"
            // thus yields just "dialstring", for example.
            const size_t from = line.find(" Missing ");
            const size_t to = line.find(" in conferenceNotification event: {\"id\":\"c1\"");
            ASSERT_NE(from, std::string::npos) << line;
            ASSERT_NE(to, std::string::npos) << line;
            // rfind with position 0 tests for a prefix. The prefix already says STATE_ACTIVE on a
            // conference's first update, though a new one starts as STATE_UNKNOWN, so the state
            // has to be set before the attributes are read.
            EXPECT_EQ(line.rfind("Conference|id=c1, state=STATE_ACTIVE, ", 0), 0u) << line;
            warned += (warned.empty() ? "" : ",") + line.substr(from + 9, to - from - 9);
        }
        EXPECT_EQ(warned, row.warnings) << row.members;
        EXPECT_EQ(conference->getKickEnabled(), row.kick) << row.members;
        EXPECT_EQ(conference->getCallEscalationEnabled(), row.escalation) << row.members;
    }
}

TEST_F(ConferenceUpdate, NamesTimestampsAndRecordingStatus) {
    UniRef<Conference> conference = make("c1");
    update(*conference,
           conf("c1", {self("s", "CONNECTED")}, R"("displayName":"Room","extension":"42")"), false);
    EXPECT_STREQ(conference->getName().c_str(), "room-c1");
    EXPECT_EQ(conference->getStartTimestamp(), 1700000000u);
    // Absent names stay; a name of another type empties it; a number or
    // "12a" as the start leaves it; "started" in any case starts.
    update(*conference,
           bare(R"("displayName":5,"start_timestamp":"12a","recordingStatus":"started")"));
    EXPECT_STREQ(conference->getName().c_str(), "room-c1");
    EXPECT_STREQ(conference->getDisplayName().c_str(), "");
    EXPECT_STREQ(conference->getExtension().c_str(), "42");
    EXPECT_EQ(conference->getStartTimestamp(), 1700000000u);
    EXPECT_TRUE(conference->getIsRecording());
    // An unknown status such as PAUSED reads as stopped, so it ends the running recording and
    // brings recordingStopped. The start sent as a JSON number is ignored, even though its value
    // would be a plausible time.
    update(*conference, bare(R"("start_timestamp":1800000000,"recordingStatus":"PAUSED")"));
    EXPECT_EQ(conference->getStartTimestamp(), 1700000000u);
    EXPECT_EQ(conference->getRecordingStatus(), Conference::RECORDING_STOPPED);
    // Empty text is not treated like unreadable text: "12a" kept the old start, "" resets it to 0.
    // The status missing here also means stopped, but the recording has ended already, so no
    // second recordingStopped follows.
    update(*conference, bare(R"("start_timestamp":"")"));
    EXPECT_EQ(conference->getStartTimestamp(), 0u);
    EXPECT_EQ(events(), (Lines{"updated c1", "recordingStarted c1", "updated c1",
                               "recordingStopped c1", "updated c1", "updated c1"}));
}

TEST_F(ConferenceUpdate, MembershipEventsAndTheSweep) {
    UniRef<Conference> conference = make("c1");
    // A new conference reports no joins for its first participants.
    EXPECT_EQ(update(*conference,
                     conf("c1", {self("s", "CONNECTED"), part("a", "CONNECTED"),
                                 part("m", "CONNECTED"), part("q", "SEARCHING")}),
                     false),
              Conference::OUTCOME_SELF_NEW);
    EXPECT_EQ(events(), (Lines{"updated c1"}));

    // b and c join (reported last first), a is kicked, m migrates (no event),
    // q gives up searching, and d, never connected, is dropped silently.
    const std::string second = conf(
        "c1",
        {self("s", "CONNECTED"), part("b", "CONNECTED"), part("a", "TERMINATED"),
         part("c", "CONNECTED"), part("m", "MIGRATED"), part("q", "NOT_CONNECTED"),
         part("d", "ADD_REQUESTED"), R"({"dialstring":"no id"})", "7"},
        R"("removedParticipants":[{"id":"x"},{"id":"a","termRC":"kicked","termContext":{"by":"s"}},)"
        R"({"id":"q"},{"id":"a","termRC":"TIMEOUT"}])");
    // The entry without an id and the bare 7 are skipped without spoiling the rest of the array. q
    // was searching before, so its NOT_CONNECTED gives didNotJoin, while a was connected and gives
    // left.
    EXPECT_EQ(update(*conference, second), Conference::OUTCOME_SELF);
    EXPECT_EQ(events(),
              (Lines{"joined c1 c", "joined c1 b", "didNotJoin c1 q", "left c1 a", "updated c1"}));
    UniRef<Participant> a = conference->findParticipantById(UniStr("a"));
    ASSERT_TRUE(a);
    // a is listed twice among the removed, and the first entry wins over the later TIMEOUT. The
    // reason is matched whatever its case, and the context object is kept as JSON text. An entry
    // without termRC, like q's, gives UNKNOWN.
    EXPECT_EQ(a->getTerminationReason(), TerminationReason::KICKED);
    EXPECT_STREQ(a->getTerminationReasonContext().c_str(), R"({"by":"s"})");
    UniRef<Participant> q = conference->findParticipantById(UniStr("q"));
    EXPECT_EQ(q->getTerminationReason(), TerminationReason::UNKNOWN);

    // Left out of the array: the connected b leaves, the searching d does not
    // count, both are removed; c, whose entry lost its "id", leaves too.
    update(
        *conference,
        conf("c1",
             {self("s", "CONNECTED"), R"({"dialstring":"sip:c@example.com","status":"CONNECTED"})",
              part("a", "TERMINATED"), part("m", "MIGRATED"), part("q", "SEARCHING")},
             R"("removedParticipants":[{"id":"b","termRC":"NORMAL"}])"));
    EXPECT_EQ(events(), (Lines{"left c1 c", "left c1 b", "updated c1"}));
    EXPECT_FALSE(conference->findParticipantById(UniStr("b")));
    // The four are s, a, m and q. A terminated or migrated participant stays as long as the array
    // lists it, and a brings no second left event.
    EXPECT_EQ(conference->getParticipantCount(), 4);
    // A participant the conference let go no longer reaches it.
    EXPECT_TRUE(a->getConference());
    EXPECT_FALSE(conference->findParticipantById(UniStr("c")));
}

TEST_F(ConferenceUpdate, SelfParticipantEventsAndOutcomes) {
    UniRef<Conference> conference = make("c1");
    EXPECT_EQ(update(*conference, conf("c1", {self("s", "SEARCHING")}), false),
              Conference::OUTCOME_SELF_NEW);
    // Having a self is not enough to be active: s is present but only searching, and the flag
    // turns true once it is connected.
    EXPECT_FALSE(conference->getIsActive());
    EXPECT_EQ(events(), (Lines{"searchingStarted c1 s", "updated c1"}));

    EXPECT_EQ(update(*conference,
                     conf("c1", {self("s", "CONNECTED",
                                      R"("serverCallLegID":"leg-1","currentLayoutName":"grid")")})),
              Conference::OUTCOME_SELF);
    EXPECT_TRUE(conference->getIsActive());
    EXPECT_EQ(events(), (Lines{"searchingCompleted c1 s", "layoutChanged c1 s",
                               "callLegChanged c1 s", "joined c1 s", "updated c1"}));

    // Same layout name, same call leg: nothing of the self; a new leg: its
    // event; a layout added: changed.
    update(*conference,
           conf("c1", {self("s", "CONNECTED",
                            R"("serverCallLegID":"leg-1","currentLayoutName":"grid")")}));
    EXPECT_EQ(events(), (Lines{"updated c1"}));
    update(*conference,
           conf("c1", {self("s", "CONNECTED",
                            R"("serverCallLegID":"leg-2","currentLayoutName":"grid")")}));
    EXPECT_EQ(events(), (Lines{"callLegChanged c1 s", "updated c1"}));
    const std::string withLayouts = R"("serverCallLegID":"leg-2","currentLayoutName":"grid",)"
                                    R"("availableLayouts":[{"name":"x","description":"X"}])";
    update(*conference, conf("c1", {self("s", "CONNECTED", withLayouts)}));
    EXPECT_EQ(events(), (Lines{"layoutChanged c1 s", "updated c1"}));

    // Searching again, then gone from the array: completed without a self.
    update(*conference, conf("c1", {self("s", "SEARCHING", withLayouts)}));
    EXPECT_EQ(events(), (Lines{"searchingStarted c1 s", "updated c1"}));
    // The last status decides the departure event: s had been connected earlier but was searching
    // when it vanished, so it is reported as didNotJoin and not as left.
    EXPECT_EQ(update(*conference, conf("c1", {part("a", "CONNECTED")})),
              Conference::OUTCOME_NO_SELF);
    EXPECT_EQ(events(), (Lines{"searchingCompleted c1 null", "joined c1 a", "didNotJoin c1 s",
                               "updated c1"}));
    // No "participants" at all: nothing changes, not active, no self.
    EXPECT_EQ(update(*conference, bare("").substr(0, bare("").find(",\"participants\"")) + "}"),
              Conference::OUTCOME_NO_SELF);
    EXPECT_EQ(conference->getParticipantCount(), 1);
    EXPECT_FALSE(conference->getIsActive());
}

TEST_F(ConferenceUpdate, RecordingParticipantAndDidNotStart) {
    UniRef<Conference> conference = make("c1");
    update(*conference,
           conf("c1",
                {self("s", "CONNECTED"),
                 part("r", "CONNECTED", R"("userUUID":"u-r","displayName":"Rec")"),
                 part("n", "CONNECTED")},
                R"("recordingParticipantId":"r")"),
           false);
    // Not recording: nobody is the recorder, even r.
    EXPECT_FALSE(conference->findSelfParticipant()->getIsRecording());
    EXPECT_FALSE(conference->findParticipantById(UniStr("r"))->getIsRecording());
    EXPECT_FALSE(conference->findRecordingParticipant());
    events();

    // The recorder is named here by user UUID: "u-r" matches the userUUID in r's entry, and n,
    // which carries none, must not match. The display name "Rec" is r's own.
    update(*conference, conf("c1",
                             {self("s", "CONNECTED"),
                              part("r", "CONNECTED", R"("userUUID":"u-r","displayName":"Rec")"),
                              part("n", "CONNECTED")},
                             R"("recordingStatus":"STARTED","recordingUserUUID":"u-r")"));
    EXPECT_EQ(events(), (Lines{"recordingStarted c1", "updated c1"}));
    UniRef<Participant> recorder = conference->findRecordingParticipant();
    ASSERT_TRUE(recorder);
    EXPECT_STREQ(recorder->getId().c_str(), "r");
    EXPECT_FALSE(conference->findParticipantById(UniStr("n"))->getIsRecording());
    EXPECT_STREQ(conference->getRecordingParticipantDialstring().c_str(), "sip:r@example.com");
    EXPECT_STREQ(conference->getRecordingParticipantDisplayName().c_str(), "Rec");

    // A start the service never carries out: STARTING, then STOPPED.
    const std::vector<std::string> everyone = {
        self("s", "CONNECTED"), part("r", "CONNECTED", R"("userUUID":"u-r","displayName":"Rec")"),
        part("n", "CONNECTED")};
    // Going from STARTED to STARTING already counts as the end of the recording. The next update
    // has no status and so falls to stopped; coming from STARTING, that gives recordingDidNotStart
    // instead of another recordingStopped.
    update(*conference, conf("c1", everyone, R"("recordingStatus":"STARTING")"));
    EXPECT_EQ(events(), (Lines{"recordingStopped c1", "updated c1"}));
    update(*conference, conf("c1", everyone));
    EXPECT_EQ(events(), (Lines{"recordingDidNotStart c1", "updated c1"}));
}

TEST_F(ConferenceUpdate, WithoutAListenerTheListsWait) {
    UniRef<Conference> conference = make("c1");
    update(*conference, conf("c1", {self("s", "CONNECTED")}), false);
    events();
    conference->setListener(nullptr);
    update(*conference, conf("c1", {self("s", "CONNECTED"), part("a", "CONNECTED")},
                             R"("recordingStatus":"STARTED")"));
    conference->setListener(listener_.get());
    // The pending join is delivered by this call alone, with no new object from the service.
    // recordingStarted is lost for a listener set too late, which has to ask the conference for
    // its recording state.
    conference->notifyListener(true);
    // The join waited; the recording flag did not.
    EXPECT_EQ(events(), (Lines{"joined c1 a", "updated c1"}));
}

TEST_F(ConferenceUpdate, TextForm) {
    UniRef<Conference> conference = make("c1");
    EXPECT_STREQ(conference->toString(true).c_str(),
                 "Conference|id=c1, state=STATE_UNKNOWN, dialstring=, name=, ext=, "
                 "escalationEnabled=0, #part=0");
    update(*conference, conf("c1", {self("s", "CONNECTED")}, R"("extension":"9")"));
    const std::string text = conference->toString(true).c_str();
    EXPECT_EQ(
        text.rfind("Conference|id=c1, state=STATE_ACTIVE, dialstring=sip:c1@conf.example.com, "
                   "name=room-c1, ext=9, escalationEnabled=1, #part=1\n    part0=Participant|id=s, "
                   "state=STATE_CONNECTED, ",
                   0),
        0u)
        << text;
    EXPECT_EQ(text.back(), '\n');
    // Numbers outside the known values get a fallback name instead of failing: unknown for a
    // state, stopped for a recording status.
    EXPECT_STREQ(Conference::stateName(7), "STATE_UNKNOWN");
    EXPECT_STREQ(Conference::recordingStatusName(1), "RECORDING_STARTING");
    EXPECT_STREQ(Conference::recordingStatusName(9), "RECORDING_STOPPED");
    EXPECT_EQ(Conference::recordingStatusFromText(UniStr("Starting")),
              Conference::RECORDING_STARTING);
}

}  // namespace
