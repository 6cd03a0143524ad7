// The core's side of conferences: the JSON forms of a conference and a
// participant, the two forwarders, the events and command responses they
// become, the server call leg copied to line 0 before its event, and the
// conference summaries of the last call's report.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "conference/ConferenceCoreEvents.h"
#include "conference/ConferenceJson.h"
#include "conference/ConferenceManager.h"
#include "conference/ConferenceSummary.h"
#include "conference/TaveshConferenceListeners.h"
#include "support/ManagerFixture.h"
#include "testsupport/PythonJson.h"

namespace {

using namespace conference_test;
using Lines = std::vector<std::string>;

// Records what the core would post and publish, in order.
class RecordingCoreHost : public ConferenceCoreHost {
public:
    // The line reads "event NAME {...}". Tests later cut the name at the second space and the
    // details at the first brace, so the name must hold neither.
    void postConferenceEvent(const char* event, const JSON_object& details) override {
        record(std::string("event ") + event + " " + details.toString().c_str());
    }
    // The caller's context is written as appID/seqN/appData. The mute sent with context(5) comes
    // back as "response 77/5/data conferenceMuteParticipant {...}", which shows that the context
    // went through the core unchanged.
    void postConferenceResponse(const ConferenceCallerContext& context, const char* command,
                                const JSON_object& result) override {
        record("response " + std::to_string(context.appID) + "/" + std::to_string(context.seqN) +
               "/" + context.appData.c_str() + " " + command + " " + result.toString().c_str());
    }
    // The text is recorded before the answer is given, so a message the host refuses still leaves
    // a "publish" line.
    bool publishConferencingMessage(const UniStr& text) override {
        record(std::string("publish ") + text.c_str());
        return publishing;
    }
    bool setServerCallLegId(int line, const UniStr& id) override {
        record("line " + std::to_string(line) + " leg " + id.c_str());
        return true;
    }
    bool findMeetingContact(const UniStr& name, JSON_object& contact) override {
        // A single name is known, so the lookup succeeds for conference m1, and false is the
        // answer for the other conferences of these tests.
        if (!name.equals("room-m1")) return false;
        contact.set(UniStr("name"), JSON_primitive("Meeting room"));
        return true;
    }

    // Returns a copy taken under the lock, so callers can walk it while record() appends more. The
    // mutex is not recursive: of() and waitFor() go through here and must not hold it themselves.
    Lines lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    // The lines whose first word is kind, each without that word.
    Lines of(const std::string& kind) {
        Lines found;
        for (const std::string& line : lines()) {
            // The space after kind makes the first word match as a whole. For kind "event", the
            // line "event conferenceCreated {...}" yields "conferenceCreated {...}".
            if (line.rfind(kind + " ", 0) == 0) found.push_back(line.substr(kind.size() + 1));
        }
        return found;
    }
    // Matches the start of a recorded line, and old lines stay in the log. Waiting for an event
    // that was already posted once returns at once, so a test has to wait for a name that is new
    // at that point.
    bool waitFor(const std::string& start) {
        return test_wait::waitFor([&] {
            for (const std::string& line : lines()) {
                if (line.rfind(start, 0) == 0) return true;
            }
            return false;
        });
    }
    // The answer of publishConferencingMessage(). Setting it to false plays a core that cannot
    // publish.
    bool publishing = true;

private:
    void record(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
    }
    std::mutex mutex_;
    Lines lines_;
};

// The member names of a JSON object text, in order.
Lines keysOf(const std::string& text) {
    // Text that does not parse gives an empty list, so the comparison with the expected names
    // fails and shows the difference. The names keep the order of the members, which lets tests
    // check order as well as presence.
    JSON_object object;
    Lines keys;
    if (!object.fromString(UniStr(text.c_str()))) return keys;
    for (int i = 0; i < object.getCount(); ++i)
        keys.emplace_back(object.getMemberAt(i)->getName().c_str());
    return keys;
}

// Wires the real chain around the inherited manager_: the manager reports to managerForwarder_,
// conferences report to conferenceForwarder_, both hand on to events_, and events_ ends in host_,
// whose log the tests read.
class ConferenceCore : public ManagerFixture {
protected:
    // Both listeners are attached before initialize(), so that nothing the manager reports from
    // then on misses the core.
    void SetUp() override {
        events_.setConferenceListener(conferenceForwarder_.get());
        manager_->setListener(managerForwarder_.get());
        manager_->initialize(2, 3000, nullptr);
    }
    // The listener is detached before the base class tears down. The forwarders and events_ belong
    // to this class and are destroyed before the members of ManagerFixture, so manager_ must not
    // report to them any more by then.
    void TearDown() override {
        manager_->setListener(nullptr);
        ManagerFixture::TearDown();
    }

    // The order of these members matters: events_ is built on host_, and the forwarders on the
    // address of events_. Destruction runs in reverse, so each object outlives the ones that point
    // to it.
    RecordingCoreHost host_;
    ConferenceCoreEvents events_{host_};
    UniRef<TaveshConferenceManagerListener> managerForwarder_ =
        UniRef<TaveshConferenceManagerListener>::adopt(
            new TaveshConferenceManagerListener(&events_));
    UniRef<TaveshConferenceListener> conferenceForwarder_ =
        UniRef<TaveshConferenceListener>::adopt(new TaveshConferenceListener(&events_));
};

// One notification fills as many fields as possible, then the conference, a participant and a null
// participant are turned into JSON and compared by member order and by value.
TEST_F(ConferenceCore, ConferenceAndParticipantAsJson) {
    receive(notification(conf(
        "m1",
        {self("s", "CONNECTED",
              R"("serverCallLegID":"leg-1","PDS_API_version":2,"displayName":"Me")"),
         part(
             "r", "CONNECTED",
             R"("protocol":"H323","platform":"ANDROID","isEncrypted":true,"mute":true,)"
             R"("callConnectedTimestamp":"1700000000123","currentLayoutName":"grid",)"
             R"("availableLayouts":[{"name":"grid","description":"Grid"}],"mediaChannels":{"Audio":"RX,TX"})")},
        R"("recordingStatus":"STARTED","recordingParticipantId":"r","recordingURL":"https://rec.example/1")")));
    // The update follows the creation, so once it is in the log the conference has been created
    // and filled from the notification.
    ASSERT_TRUE(host_.waitFor("event conferenceUpdated"));
    UniRef<Conference> m1 = manager_->findConference(UniStr("m1"));
    ASSERT_TRUE(m1);
    const std::string conference = conferenceToJSON(m1.get()).toString().c_str();
    // The reference returned by findParticipantById() is a temporary that lives to the end of this
    // statement, long enough for the text to be built and copied into the string.
    const std::string participant =
        participantToJSON(m1->findParticipantById(UniStr("r")).get()).toString().c_str();
    // A null participant gives an empty object. The response to the mute in the next test relies
    // on this for its "participant" member.
    const std::string removed = participantToJSON(nullptr).toString().c_str();
    const Lines canonical = python_json::canonical({conference, participant, removed});
    // The count is asserted first because the checks below index the list; a short result stops
    // the test here.
    ASSERT_EQ(canonical.size(), 3u);
    EXPECT_EQ(keysOf(canonical[0]),
              (Lines{"id", "dialstring", "name", "displayName", "extension", "start_timestamp",
                     "callEscalationEnabled", "recordingEnabled", "kickEnabled", "muteAllEnabled",
                     "muteAll", "isPublicRoom", "isActive", "isRecording",
                     "recordingParticipantDialstring", "recordingParticipantDisplayName",
                     "recordingURL", "participants"}));
    // The comma belongs to the check: it proves that the value is a bare number ending after ten
    // digits, not a quoted string or a millisecond value such as 1700000000123.
    EXPECT_NE(canonical[0].find(R"("start_timestamp":1700000000,)"), std::string::npos);
    // The notification names the recording participant by the id "r" alone. The dial string in the
    // JSON is looked up from that participant.
    EXPECT_NE(
        canonical[0].find(
            R"("isActive":true,"isRecording":true,"recordingParticipantDialstring":"sip:r@example.com",)"),
        std::string::npos)
        << canonical[0];
    // Several values change on the way. "isEncrypted":true becomes "encryption":"ENABLED", the
    // timestamp arrives as a string and leaves as a number, and isRecording is true because
    // recordingParticipantId is "r". The protocol H323 comes out as UNKNOWN, and a PDS_API_version
    // that was not given as -1.
    EXPECT_EQ(
        canonical[1],
        R"({"id":"r","displayName":"","dialstring":"sip:r@example.com","protocol":"UNKNOWN",)"
        R"("status":"CONNECTED","platform":"ANDROID","endpointDescription":"","PDS_API_version":-1,)"
        R"("isRinging":false,"isLocalDevice":false,"isSelf":false,"isGuest":false,"mute":true,)"
        R"("muteEnabled":false,"isRecording":true,"invitedByParticipantId":"",)"
        R"("currentLayoutName":"grid","encryption":"ENABLED",)"
        R"("availableLayouts":[{"name":"grid","description":"Grid"}],)"
        R"("callConnectedTimestamp":1700000000123,"mediaChannels":{"Audio":"RX,TX"}})");
    EXPECT_EQ(canonical[2], "{}");
    // The meeting room's contact, when the core knows the name.
    const Lines events = host_.of("event");
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.front().find(R"("meeting":{"name":"Meeting room"})"), std::string::npos);
}

// Drives one conference from creation to its end and checks the complete order of what the core
// posts and publishes, then the members of each JSON, and last the summary left behind.
TEST_F(ConferenceCore, EventsResponsesAndTheCallLeg) {
    // The first notification carries no serverCallLegID, so that the leg arriving in the second
    // one counts as a change.
    receive(notification(conf("c1", {self("sc1", "CONNECTED"), part("a", "CONNECTED")})));
    ASSERT_TRUE(host_.waitFor("event conferenceUpdated"));
    UniRef<Conference> c1 = manager_->findConference(UniStr("c1"));
    ASSERT_TRUE(c1);
    // Three changes arrive at once: the call leg, participant b and the recording by b. They are
    // reported one by one in that order, followed by a single conferenceUpdated.
    receive(notification(conf("c1",
                              {self("sc1", "CONNECTED", R"("serverCallLegID":"leg-1")"),
                               part("a", "CONNECTED"), part("b", "CONNECTED")},
                              R"("recordingStatus":"STARTED","recordingParticipantId":"b")")));
    ASSERT_TRUE(host_.waitFor("event conferenceRecordingStarted"));
    c1->muteParticipant(c1->findParticipantById(UniStr("a")).get(), true, context(5));
    // The response is injected after the command is seen going out, because it is matched by its
    // sequence number: 1 for this command and 2 for the stop below, as in the published texts.
    ASSERT_TRUE(host_.waitFor("publish {\"command\":\"conferenceMute\""));
    receive(response("conferenceMute", kAppId, 1, 1, "c1"));
    ASSERT_TRUE(host_.waitFor("response "));
    c1->stopRecording(nullptr);
    ASSERT_TRUE(host_.waitFor("publish {\"command\":\"conferenceStopRecording\""));
    receive(response("conferenceStopRecording", kAppId, 2, 1, "c1"));
    // This notification leaves out sc1, the device's own participant. The conference is destroyed
    // although a is still connected.
    receive(notification(conf("c1", {part("a", "CONNECTED")})));
    ASSERT_TRUE(host_.waitFor("event conferenceDestroyed"));

    Lines order;
    for (const std::string& line : host_.lines()) {
        // Finds the second space. Events and responses are cut there, leaving "event
        // conferenceCreated" or "response 77/5/data", while the "publish" and "line" entries stay
        // whole because their text is part of the check.
        const size_t space = line.find(' ', line.find(' ') + 1);
        order.push_back(
            line.substr(0, line.rfind("event ", 0) == 0 || line.rfind("response ", 0) == 0
                               ? space
                               : std::string::npos));
    }
    // The call leg reaches line 0 before its event; a result without a
    // context posts nothing.
    EXPECT_EQ(
        order,
        (Lines{"event conferenceCreated", "event conferenceUpdated", "line 0 leg leg-1",
               "event conferenceSelfParticipantServerCallLegIDChanged",
               "event conferenceParticipantJoined", "event conferenceRecordingStarted",
               "event conferenceUpdated",
               "publish "
               "{\"command\":\"conferenceMute\",\"params\":{\"conferenceId\":\"c1\","
               "\"participants\":[{\"id\":\"a\"}],\"muted\":true},\"seqn\":1,\"app_id\":100000}",
               "response 77/5/data",
               "publish "
               "{\"command\":\"conferenceStopRecording\",\"params\":{\"conferenceId\":\"c1\"},"
               "\"seqn\":2,\"app_id\":100000}",
               "event conferenceRecordingStopped", "event conferenceUpdated",
               "event conferenceDestroyed"}));
    std::vector<std::string> details;
    // Collects the JSON of events and responses in one list, so the indexes below count both: 2 is
    // the call leg change, 3 the join, 4 the recording start, 6 the mute response and 9 the
    // destruction.
    for (const std::string& line : host_.lines()) {
        if (line.rfind("event ", 0) == 0 || line.rfind("response ", 0) == 0) {
            details.push_back(line.substr(line.find('{')));
        }
    }
    const Lines canonical = python_json::canonical(details);
    ASSERT_EQ(canonical.size(), details.size());
    EXPECT_EQ(keysOf(canonical[2]), (Lines{"conference", "selfParticipant"}));
    EXPECT_EQ(keysOf(canonical[3]), (Lines{"conference", "participant"}));
    EXPECT_EQ(keysOf(canonical[4]), (Lines{"conference", "recordingParticipant"}));
    EXPECT_EQ(keysOf(canonical[6]), (Lines{"resCode", "conference", "participant"}));
    EXPECT_EQ(canonical[6].rfind(R"({"resCode":1,"conference":{"id":"c1",)", 0), 0u);
    // The response was built without a participant, so the member is present but empty.
    EXPECT_NE(canonical[6].find(R"("participant":{}})"), std::string::npos);
    // The command travels as conferenceMute, but its result is posted to the caller under the name
    // conferenceMuteParticipant.
    EXPECT_NE(std::string(host_.of("response").front()).find(" conferenceMuteParticipant {"),
              std::string::npos);
    EXPECT_EQ(keysOf(canonical[9]), (Lines{"conference"}));
    // The summary of the conference of this device, closed with it.
    EXPECT_EQ(events_.getSummaries().size(), 1);
    // The maximum of 3 comes from the second notification with sc1, a and b; the last one, with a
    // alone, does not lower it. The call leg was missing at creation and was filled in later. No
    // timestamps were sent, so both dates are 0.
    EXPECT_EQ(python_json::canonical(events_.getSummaries().toJSON().toString().c_str()),
              R"([{"ID":"c1","startDate":1700000000,"maxConcurrentParticipants":3,"meeting":false,)"
              R"("selfParticipant":{"ID":"sc1","serverCallLegID":"leg-1","terminationReason":"",)"
              R"("guest":false,"connectDate":0,"disconnectDate":0}}])");
}

// Covers both ways in which a message cannot be sent: a forwarder that has no core, and a core
// whose host refuses to publish.
TEST_F(ConferenceCore, ForwardersWithoutTheCore) {
    UniRef<TaveshConferenceManagerListener> orphan = UniRef<TaveshConferenceManagerListener>::adopt(
        new TaveshConferenceManagerListener(nullptr));
    manager_->setListener(orphan.get());
    JSON_object command;
    command.set(UniStr("command"), JSON_primitive("x"));
    // With no core to take the message, sendCommand() returns 0 in place of a sequence number.
    EXPECT_EQ(manager_->sendCommand(command), 0u);
    orphan->onInitialization(true, 2, nullptr);
    // The core's own answer while it cannot publish.
    host_.publishing = false;
    EXPECT_FALSE(managerForwarder_->sendConferencingMessage(UniStr("{}")));
    // This is the whole log: the orphan's command left no line, while the message the host refused
    // was still recorded.
    EXPECT_EQ(host_.lines(), (Lines{"publish {}"}));
}

// Calls the summary list directly, without a manager, to follow which values stay at their first
// setting and which move.
TEST(ConferenceSummary, FirstValuesStayAndSizesGrow) {
    FakeConferenceHost host;
    ConferenceSummaryList list;
    UniRef<Conference> c1 = UniRef<Conference>::adopt(new Conference(&host, UniStr("c1")));
    auto apply = [&](const std::string& text) {
        JSON_object object;
        // ASSERT_TRUE returns from this lambda alone, so a text that does not parse skips the
        // update and the test goes on with the failure recorded.
        ASSERT_TRUE(object.fromString(UniStr(text.c_str())));
        c1->updateFromNotification(object);
    };
    const std::string me = R"("serverCallLegID":"leg-1","callConnectedTimestamp":"10")";
    apply(conf("c1", {self("s", "CONNECTED", me), part("a", "CONNECTED"), part("b", "CONNECTED")}));
    list.onConferenceCreated(*c1);
    // Five participants raise the maximum from 3 to 5. The new call leg "leg-2" and isGuest must
    // not replace "leg-1" and false, which were stored at creation.
    apply(conf("c1", {self("s", "CONNECTED", R"("serverCallLegID":"leg-2","isGuest":true)"),
                      part("a", "CONNECTED"), part("b", "CONNECTED"), part("c", "CONNECTED"),
                      part("d", "CONNECTED")}));
    list.onConferenceUpdated(*c1);
    // The count falls to 2 and the maximum stays 5. The disconnect time comes from the participant
    // itself, but the reason KICKED comes from the removedParticipants entry with the same id.
    apply(conf(
        "c1",
        {self("s", "TERMINATED", R"("callDisconnectedTimestamp":"20")"), part("a", "CONNECTED")},
        R"("removedParticipants":[{"id":"s","termRC":"KICKED"}])"));
    list.onConferenceUpdated(*c1);
    list.onConferenceDestroyed(*c1);
    // Reported again after its end: a second summary.
    list.onConferenceUpdated(*c1);
    EXPECT_EQ(list.size(), 2);
    const Lines canonical = python_json::canonical(Lines{list.toJSON().toString().c_str()});
    ASSERT_EQ(canonical.size(), 1u);
    // Cuts out the first summary. "},{" is found at the brace that closes it, and adding 1 keeps
    // that brace, so the text still starts with the array's bracket but has no closing one.
    EXPECT_EQ(
        canonical[0].substr(0, canonical[0].find("},{") + 1),
        R"([{"ID":"c1","startDate":1700000000,"maxConcurrentParticipants":5,"meeting":false,)"
        R"("selfParticipant":{"ID":"s","serverCallLegID":"leg-1","terminationReason":"KICKED",)"
        R"("guest":false,"connectDate":10,"disconnectDate":20}})");

    // Without a self participant: the conference's own fields only.
    UniRef<ConferenceSummary> bare = UniRef<ConferenceSummary>::adopt(new ConferenceSummary());
    UniRef<Conference> c2 = UniRef<Conference>::adopt(new Conference(&host, UniStr("c2")));
    JSON_object object;
    ASSERT_TRUE(object.fromString(
        UniStr(conf("c2", {part("a", "CONNECTED")}, R"("isPublicRoom":true)").c_str())));
    c2->updateFromNotification(object);
    bare->update(*c2, true);
    // "meeting" is true because of isPublicRoom. The self participant is written with empty
    // values, so readers of the JSON find the same members either way.
    EXPECT_EQ(
        python_json::canonical(bare->toJSON().toString().c_str()),
        R"({"ID":"c2","startDate":1700000000,"maxConcurrentParticipants":1,"meeting":true,)"
        R"("selfParticipant":{"ID":"","serverCallLegID":"","terminationReason":"","guest":false,)"
        R"("connectDate":0,"disconnectDate":0}})");
    // Only conferences of this device are summed up.
    ConferenceSummaryList others;
    // c2 has no self participant, so the list does not take it in.
    others.onConferenceCreated(*c2);
    EXPECT_EQ(others.size(), 0);
}

}  // namespace
