// The conference manager: its states and the handshake with its timer, the
// envelope of what it sends, the classification of received messages with
// its log lines, notifications and responses, commands through the queue,
// and the mends: commands answered in every state, the bounded queue, the
// command time-out and terminate stopping the handshake timer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "conference/ConferenceManager.h"
#include "support/ManagerFixture.h"
#include "testsupport/LogCapture.h"

namespace {

using namespace conference_test;
using Lines = std::vector<std::string>;
using Manager = ConferenceManager;
using Result = ConferenceResult;

class ConferenceManagerTest : public ManagerFixture {};

// Just the address matters, as a non-null context; the recording listener prints it as "ctx" and a
// null context as "-".
int contextTag = 0;
void* const kContext = &contextTag;

// A non-zero version is judged inside initialize, without a handshake: 2 and 3 succeed, 1 and -4
// fail. Version 0 is what starts the handshake in the tests below.
TEST_F(ConferenceManagerTest, KnownVersionsDecideAtOnce) {
    manager_->initialize(2, 3000, kContext);
    EXPECT_EQ(manager_->getState(), Manager::STATE_INITIALIZED);
    {
        LogCapture log("ConferenceManager", UniLogger::LEVEL_WARN);
        manager_->initialize(2, 3000, kContext);
        // Comparing the whole list also shows that nothing else of this level was logged. The
        // ignored call brings no callback either: the list of this listener, checked at the end,
        // holds a single init line.
        EXPECT_EQ(log.lines(), (Lines{"ConferenceManager|state=STATE_INITIALIZED, clientAPI=2, "
                                      "serverAPI=2, #conf=0 Initialize can't be performed, current "
                                      "ConferenceManager state STATE_INITIALIZED"}));
    }
    // A second manager on the same clock and timers, because the fixture's already has its
    // listener and is initialised.
    Manager failing(&clock_, &timers_);
    UniRef<RecordingManagerListener> listener =
        UniRef<RecordingManagerListener>::adopt(new RecordingManagerListener());
    {
        LogCapture log("ConferenceManager", UniLogger::LEVEL_ERROR);
        failing.initialize(1, 3000, kContext);
        EXPECT_EQ(log.count("Initialize can't be performed, listener not set"), 1);
        // With no listener there is nobody to tell, so the call leaves the state as it was, and
        // the same manager can be initialised once a listener is set.
        EXPECT_EQ(failing.getState(), Manager::STATE_UNKNOWN);
    }
    failing.setListener(listener.get());
    failing.initialize(1, 3000, kContext);
    EXPECT_EQ(failing.getState(), Manager::STATE_INITIALIZATION_FAILED);
    // A failed initialisation is no dead end: the next two calls start from
    // STATE_INITIALIZATION_FAILED, and the last one succeeds.
    failing.initialize(-4, 3000, nullptr);
    EXPECT_EQ(failing.getState(), Manager::STATE_INITIALIZATION_FAILED);
    failing.initialize(3, 3000, nullptr);
    EXPECT_EQ(failing.getState(), Manager::STATE_INITIALIZED);
    EXPECT_EQ(listener->lines(), (Lines{"init false 1 ctx", "init false -4 -", "init true 3 -"}));
    EXPECT_EQ(managerListener_->lines(), (Lines{"init true 2 ctx"}));
    EXPECT_TRUE(managerListener_->sent().empty());
}

TEST_F(ConferenceManagerTest, HandshakeAnswers) {
    struct Row {
        const char* result;
        const char* expected;
        int state;
    };
    // Success takes resCode 1 together with a numeric version of 2 here. The reported version
    // differs by kind of failure: resCode 0 still passes on the 3 from the answer, resCode -1
    // reports 0 although the answer says 2, and a missing or quoted version counts as 0.
    const Row rows[] = {
        {R"({"resCode":1,"PDS_API_version":2})", "init true 2 ctx", Manager::STATE_INITIALIZED},
        {R"({"resCode":1,"PDS_API_version":1})", "init false 1 ctx",
         Manager::STATE_INITIALIZATION_FAILED},
        {R"({"resCode":0,"PDS_API_version":3})", "init false 3 ctx",
         Manager::STATE_INITIALIZATION_FAILED},
        {R"({"resCode":1})", "init false 0 ctx", Manager::STATE_INITIALIZATION_FAILED},
        {R"({"resCode":-1,"PDS_API_version":2})", "init false 0 ctx",
         Manager::STATE_INITIALIZATION_FAILED},
        {R"({"resCode":1,"PDS_API_version":"2"})", "init false 0 ctx",
         Manager::STATE_INITIALIZATION_FAILED},
    };
    unsigned seqn = 0;
    Lines handshakes;
    Lines expectedHandshakes;
    for (const Row& row : rows) {
        Manager manager(&clock_, &timers_);
        UniRef<RecordingManagerListener> listener =
            UniRef<RecordingManagerListener>::adopt(new RecordingManagerListener());
        manager.setListener(listener.get());
        manager.initialize(0, 1000, kContext);
        ASSERT_EQ(manager.getState(), Manager::STATE_INITIALIZATION_PENDING);
        // The 1000 asked for became 3000, while HandshakeTimesOut gets its 1001 unchanged. A value
        // that is too short is thus replaced by 3000 and not raised to the nearest allowed one.
        EXPECT_EQ(manager.getHandshakeTimeoutMs(), 3000);
        ASSERT_TRUE(listener->waitForSent(1));
        // The handshake is every manager's first command: seqn 1; the
        // manager's id is its clock at construction.
        const std::string appId = std::to_string(manager.getAppId());
        const std::string handshake =
            R"({"command":"conferenceApiInitialize","params":{"PDS_API_version":2},"seqn":1,"app_id":)" +
            appId + "}";
        EXPECT_EQ(python_json::canonical(listener->sent().front()), handshake);
        // The clock is shared by the rows and moves on by 5000 with each, so every manager has an
        // id of its own, and the answer has to be built from this one.
        EXPECT_EQ(manager.getAppId(), static_cast<int>(clock_.nowMs()));
        const std::string answer =
            std::string(R"({"command":"conferenceApiInitialize","app_id":)") + appId +
            R"(,"seqn":)" + std::to_string(++seqn) + R"(,"result":)" + row.result + "}";
        // This answer goes to the row's own manager and not through the fixture, so it is added by
        // hand to the samples Python checks.
        PythonCheckedSamples::samples().push_back(answer);
        EXPECT_TRUE(manager.processConferenceMessage(UniStr(answer.c_str()))) << answer;
        // The answer is applied after processConferenceMessage has returned, so the state may be
        // read only once the callback's line has arrived.
        EXPECT_TRUE(listener->waitForLine(row.expected)) << row.result;
        EXPECT_EQ(manager.getState(), row.state) << row.result;
        // The timer was stopped: its period passing changes nothing.
        timers_.advance(5000);
        // One line in total: a timer still running would have fired within the 5000 and added a
        // second, failed result.
        EXPECT_EQ(listener->lines().size(), 1u) << row.result;
        const Lines sent = listener->sent();
        handshakes.insert(handshakes.end(), sent.begin(), sent.end());
        expectedHandshakes.push_back(handshake);
    }
    // Whatever the answer, each manager sent its handshake and nothing else:
    // no retry after a refusal, nothing after its timer's period.
    EXPECT_EQ(python_json::canonical(handshakes), expectedHandshakes);
}

TEST_F(ConferenceManagerTest, HandshakeTimesOut) {
    manager_->initialize(0, 1001, kContext);
    EXPECT_EQ(manager_->getHandshakeTimeoutMs(), 1001);
    // Both sides of the limit: after 1000 of 1001 ms the handshake is still pending, and the one
    // millisecond more ends it.
    timers_.advance(1000);
    EXPECT_EQ(manager_->getState(), Manager::STATE_INITIALIZATION_PENDING);
    timers_.advance(1);
    EXPECT_EQ(manager_->getState(), Manager::STATE_INITIALIZATION_FAILED);
    // No answer came, so there is no server version to report and the callback gets 0.
    EXPECT_EQ(managerListener_->lines(), (Lines{"init false 0 ctx"}));
    // The answer after the time-out is discarded (a command queued behind it
    // shows when it has been taken); a second handshake takes the next
    // number; one that cannot be sent fails at once.
    receive(
        R"({"command":"conferenceApiInitialize","app_id":100000,"seqn":1,"result":{"resCode":1,"PDS_API_version":2}})");
    waitUntilTaken();
    // The late answer carries resCode 1 and version 2, which would have led to STATE_INITIALIZED
    // had it been applied; the state standing still is the proof that it was discarded.
    EXPECT_EQ(manager_->getState(), Manager::STATE_INITIALIZATION_FAILED);
    manager_->initialize(0, 5000, nullptr);
    EXPECT_EQ(manager_->getState(), Manager::STATE_INITIALIZATION_PENDING);
    // Lets the second handshake expire too, which frees the manager for the third attempt and
    // yields the middle line of the final list, with a null context.
    timers_.advance(5000);
    managerListener_->refuseSending = true;
    LogCapture log("ConferenceManager", UniLogger::LEVEL_ERROR);
    manager_->initialize(0, 5000, kContext);
    EXPECT_EQ(
        log.count("Initialization handshaking message could not be sent, initialization failure"),
        1);
    EXPECT_EQ(manager_->getState(), Manager::STATE_INITIALIZATION_FAILED);
    const Lines sent = sentByPython();
    // Three handshakes were attempted, but the refused one is not among the messages sent.
    ASSERT_EQ(sent.size(), 2u);
    // Sequence numbers run on across initialisations of the same manager and do not start again at
    // 1.
    EXPECT_NE(sent[1].find(R"("seqn":2,)"), std::string::npos) << sent[1];
    EXPECT_EQ(managerListener_->lines(),
              (Lines{"init false 0 ctx", "init false 0 -", "init false 0 ctx"}));
}

TEST_F(ConferenceManagerTest, TerminateStopsTheHandshakeTimer) {
    manager_->initialize(0, 3000, kContext);
    manager_->terminate(nullptr);
    // Timers are found by the name the manager gave them, so renaming one in the manager breaks
    // this lookup.
    EXPECT_FALSE(timers_.find("ConfMgrInitTimer")->isRunning());
    manager_->initialize(2, 3000, kContext);
    // Runs well past the 3000 of the abandoned handshake. Were its timer still active, it would
    // now report a failure over a manager that is already initialised.
    timers_.advance(10000);
    EXPECT_EQ(manager_->getState(), Manager::STATE_INITIALIZED);
    // The handshake cut short by terminate gets no init callback of its own; "terminated" is the
    // one report about it.
    EXPECT_EQ(managerListener_->lines(), (Lines{"terminated true -", "init true 2 ctx"}));
}

TEST_F(ConferenceManagerTest, ClassificationAndItsLogLines) {
    initialized();
    // Ends in a blank, which the "Missing" and app_id lines need. The message type line begins
    // with its own blank, so the last character is cut off where the two are joined.
    const std::string p =
        "ConferenceManager|state=STATE_INITIALIZED, clientAPI=2, serverAPI=2, #conf=0 ";
    const std::string type =
        " Invalid conference message type passed to processConferenceMessage: ";
    // Well formed and for this app, but for a conference that does not exist. It passes the
    // classification and fails later, when the queue is worked off.
    const std::string kick = response("conferenceKick", kAppId, 4, 1, "gone");
    struct Row {
        std::string text;
        bool accepted;
        // Shorthand for the expected lines: the first word is the level, the rest is "type", a
        // "Missing" item or a literal text. The loop below expands it with the prefix and the
        // received text.
        std::vector<std::string> lines;  // each: its text before ": " and the whole text after
    };
    const std::string missing = " in command response passed to processConferenceMessage: ";
    // The lines stand in the order the checks are made, and one gap brings others: without a
    // result, resCode, conference and conference id are reported missing as well. An initialise
    // response needs no conference. A foreign numeric app_id gets a line of its own, while an
    // absent or quoted one gets just the type line. An empty array is accepted, having no element
    // to refuse.
    const std::vector<Row> rows = {
        {"hello", false, {"WARN Invalid message passed to processConferenceMessage"}},
        {"[]", true, {}},
        {R"({"command":"conferenceKick","app_id":5,"seqn":1,"result":{"resCode":1,"conference":{"id":"c"}}})",
         false,
         {"WARN Invalid app_id command response passed to processConferenceMessage", "WARN type"}},
        {R"({"command":"conferenceKick","seqn":1,"result":{"resCode":1,"conference":{"id":"c"}}})",
         false,
         {"WARN type"}},
        {R"({"command":"conferenceKick","app_id":"100000","seqn":1,"result":{"resCode":1,"conference":{"id":"c"}}})",
         false,
         {"WARN type"}},
        {R"({"command":"conferenceKick","app_id":100000,"seqn":1,"result":{"resCode":1}})",
         false,
         {"ERROR Missing conference", "ERROR Missing conference id", "WARN type"}},
        {R"({"command":"conferenceKick","app_id":100000})",
         false,
         {"ERROR Missing seqn", "ERROR Missing result", "ERROR Missing resCode",
          "ERROR Missing conference", "ERROR Missing conference id", "WARN type"}},
        {R"({"command":"conferenceApiInitialize","app_id":100000,"result":{"resCode":1}})",
         false,
         {"ERROR Missing seqn", "WARN type"}},
        {R"({"event":"conferenceNotification"})", false, {"WARN type"}},
        {R"({"event":"otherEvent","details":{}})", false, {"WARN type"}},
        {R"({"event":7,"details":[]})", false, {"WARN type"}},
        {"[" + kick + "," + response("conferenceHold", kAppId, 5, 1, "gone") + "," + kick + "]",
         false,
         {"WARN type"}},
    };
    // Received messages are classified on the caller's thread: the lines of
    // each call are there when it returns (the thread's own lines, DEBUG,
    // are left out here).
    LogCapture log("ConferenceManager", UniLogger::LEVEL_DEBUG);
    for (const Row& row : rows) {
        // The capture runs over all rows, so the lines of this row are those from this position
        // on.
        const size_t before = log.entries().size();
        if (row.text == "hello") {
            EXPECT_EQ(manager_->processConferenceMessage(UniStr(row.text.c_str())), row.accepted);
        } else {
            EXPECT_EQ(receive(row.text), row.accepted) << row.text;
        }
        Lines expected;
        for (const std::string& line : row.lines) {
            // "ERROR Missing seqn" splits into the level "ERROR" and "Missing seqn", which becomes
            // the prefix, "Missing seqn", the text held in missing and then the message itself.
            const size_t blank = line.find(' ');
            const std::string level = line.substr(0, blank);
            std::string what = line.substr(blank + 1);
            if (what == "type") {
                expected.push_back(level + " " + p.substr(0, p.size() - 1) + type + row.text);
            } else if (what.rfind("Missing", 0) == 0) {
                expected.push_back(level + " " + p + what + missing + row.text);
            } else {
                expected.push_back(level + " " + p + what + ": " + row.text);
            }
        }
        Lines got;
        const std::vector<CapturingAppender::Line> entries = log.entries();
        for (size_t i = before; i < entries.size(); ++i) {
            // A larger level number means a less severe line, so this skips all that is below a
            // warning.
            if (entries[i].level > UniLogger::LEVEL_WARN) continue;
            got.push_back(
                std::string(entries[i].level == UniLogger::LEVEL_ERROR ? "ERROR " : "WARN ") +
                entries[i].text);
        }
        EXPECT_EQ(got, expected) << row.text;
    }
    // The two kicks of the array were queued, and one more: each finds no
    // conference.
    receive(kick);
    EXPECT_TRUE(test_wait::waitFor([&] {
        return log.count(
                   "Cannot process conferenceKickResponse conference id: gone no more available, "
                   "response: {") == 3;
    })) << log.text();
}

TEST_F(ConferenceManagerTest, NotificationsCreateUpdateAndEndConferences) {
    initialized();
    LogCapture log("ConferenceManager", UniLogger::LEVEL_ERROR);
    // Sequence number 0, and a first notification without the local user,
    // make nothing; malformed ones are logged.
    receive(notification(conf("c0", {self("s", "CONNECTED")}, "", 0)));
    // A conference is created only by a notification that lists the local user; this one has a
    // single other participant.
    receive(notification(conf("cx", {part("a", "CONNECTED")})));
    receive(R"({"event":"conferenceNotification","details":[]})");
    receive(R"({"event":"conferenceNotification","details":{"conference":"c"}})");
    receive(R"({"event":"conferenceNotification","details":{"conference":{"seqN":1}}})");
    receive(R"({"event":"conferenceNotification","details":{"conference":{"id":"c","seqN":"1"}}})");
    UniRef<Conference> c1 = created("c1", {part("a", "CONNECTED")});
    ASSERT_TRUE(c1);
    // Four lines for six refused notifications: c0 and cx are dropped without an error. Each line
    // quotes just the object in which the member was missed, so the quotes shrink from the event
    // to the details to the conference. A quoted seqN counts as missing.
    EXPECT_EQ(
        log.lines(),
        (Lines{
            "ConferenceManager|state=STATE_INITIALIZED, clientAPI=2, serverAPI=2, #conf=0 Missing "
            "details object in conferenceNotification event "
            "{\"event\":\"conferenceNotification\",\"details\":[]}",
            "ConferenceManager|state=STATE_INITIALIZED, clientAPI=2, serverAPI=2, #conf=0 Missing "
            "conference object in conferenceNotification event {\"conference\":\"c\"}",
            "ConferenceManager|state=STATE_INITIALIZED, clientAPI=2, serverAPI=2, #conf=0 Missing "
            "conference id in conferenceNotification event {\"seqN\":1}",
            "ConferenceManager|state=STATE_INITIALIZED, clientAPI=2, serverAPI=2, #conf=0 Missing "
            "seqN conferenceNotification event {\"id\":\"c\",\"seqN\":\"1\"}"}));
    // Shows that c0 and cx left nothing behind.
    EXPECT_EQ(manager_->getConferenceCount(), 1);
    EXPECT_EQ(manager_->getActiveConference(), c1);

    // Participant a is known from the creation, so b alone is reported as joined.
    receive(notification(
        conf("c1", {self("sc1", "CONNECTED"), part("a", "CONNECTED"), part("b", "CONNECTED")})));
    // Leaving out the local user is what ends the conference. Participant b is missing as well,
    // but that brings no event of its own.
    receive(notification(conf("c1", {part("a", "CONNECTED")})));
    // Waiting for this line makes the conference listener's list final, so it can be compared as a
    // whole right after.
    ASSERT_TRUE(managerListener_->waitForLine("destroyed c1"));
    // The new conference's first participants are no joins; its last events
    // come before it is destroyed.
    // An ending conference reports no membership.
    EXPECT_EQ(conferenceListener_->lines(),
              (Lines{"updated c1", "joined c1 b", "updated c1", "updated c1"}));
    EXPECT_EQ(managerListener_->lines(), (Lines{"init true 2 -", "created c1", "destroyed c1"}));
    // The test still holds a reference to c1, so the object lives on; it is the manager that no
    // longer knows it.
    EXPECT_FALSE(manager_->findConference(UniStr("c1")));
}

TEST_F(ConferenceManagerTest, CommandsThroughTheQueueAndTheirResponses) {
    initialized();
    UniRef<Conference> c1 = created("c1", {part("a", "CONNECTED")});
    c1->muteParticipant(c1->findParticipantById(UniStr("a")).get(), true, context(1));
    // The command is sent from the manager's queue, after muteParticipant has returned.
    ASSERT_TRUE(managerListener_->waitForSent(1));
    EXPECT_EQ(
        sentByPython(),
        (Lines{
            R"({"command":"conferenceMute","params":{"conferenceId":"c1","participants":[{"id":"a"}],"muted":true},"seqn":1,"app_id":100000})"}));
    // A response routed by its conference id; another app's is not.
    receive(response("conferenceMute", kAppId + 1, 1, 1, "c1"));
    // The code tells which response was taken: had the one for the other app id been accepted, the
    // event would show 1 and not -9.
    receive(response("conferenceMute", kAppId, 1, -9, "c1"));
    ASSERT_TRUE(waitForEvent("muteResult c1 code=-9 ctx=1"));

    // A command never answered ends after the time-out; the conference is
    // free for the next one.
    c1->stopRecording(context(2));
    // The command must be in flight before the clock is moved; otherwise its waiting time would
    // start later and the time-out below would not be reached.
    ASSERT_TRUE(managerListener_->waitForSent(2));
    // Stops one check period short of the time-out, so the stop command is still in flight when
    // the next command is made.
    timers_.advance(Conference::kCommandTimeoutMs - ConferenceManager::kCommandCheckPeriodMs);
    // One command at a time for each conference: this one is refused with -1000 and the pending
    // one is left alone.
    c1->startRecording(context(3));
    ASSERT_TRUE(waitForEvent("startRecordingResult c1 code=-1000 ctx=3"));
    // The last check period brings the waiting time to the limit, and the pending command ends
    // with -1002.
    timers_.advance(ConferenceManager::kCommandCheckPeriodMs);
    ASSERT_TRUE(waitForEvent("stopRecordingResult c1 code=-1002 ctx=2"));
    c1->startRecording(context(4));
    ASSERT_TRUE(managerListener_->waitForSent(3));
    // The number is 3 because the mute took 1 and the stop 2; the start refused with -1000 was not
    // sent and used none.
    receive(response("conferenceStartRecording", kAppId, 3, 1, "c1"));
    ASSERT_TRUE(waitForEvent("startRecordingResult c1 code=1 ctx=4"));
    // Nothing in flight: the check timer rests.
    timers_.advance(ConferenceManager::kCommandCheckPeriodMs);
    EXPECT_TRUE(
        test_wait::waitFor([&] { return !timers_.find("ConfMgrCommandTimer")->isRunning(); }));
}

TEST_F(ConferenceManagerTest, CommandsThatCannotRunAreAnswered) {
    // A conference of this manager while it is not initialised: unknown,
    // then a service without conference commands, then a handshake waiting.
    UniRef<Conference> c1 = UniRef<Conference>::adopt(new Conference(manager_.get(), UniStr("c1")));
    // Built by hand and not by a notification, so no onConferenceCreated has given it a listener.
    c1->setListener(conferenceListener_.get());
    c1->startRecording(context(1));
    ASSERT_TRUE(waitForEvent("startRecordingResult c1 code=-1002 ctx=1"));
    // Version 1 fails at once and leaves the manager in STATE_INITIALIZATION_FAILED, where
    // commands are answered with -3 and not with the -1002 of the other two states.
    manager_->initialize(1, 3000, nullptr);
    c1->addParticipant(UniStr("sip:bob@example.com"), context(2));
    ASSERT_TRUE(waitForEvent("addResult c1 code=-3 ctx=2 dial=sip:bob@example.com"));
    // Version 0 leaves the handshake pending, as nobody answers it here; a command made meanwhile
    // is refused and not kept for later.
    manager_->initialize(0, 3000, nullptr);
    c1->muteAll(true, context(3));
    ASSERT_TRUE(waitForEvent("muteAllResult c1 code=-1002 ctx=3"));
    // Only the handshake went out.
    EXPECT_EQ(managerListener_->sentCount(), 1u);
}

TEST_F(ConferenceManagerTest, TheQueueIsBounded) {
    initialized();
    UniRef<Conference> c1 = created("c1");
    // Hold the thread inside the next notification.
    conferenceListener_->close();
    receive(notification(conf("c1", {self("sc1", "CONNECTED")})));
    // The fill below can be counted only once the thread is held: this notification has then left
    // the queue and nothing more is taken out.
    ASSERT_TRUE(conferenceListener_->waitUntilHeld());
    // Differs from the held notification by participant z, whose join shows at the end that queued
    // messages are still worked off.
    const std::string next =
        notification(conf("c1", {self("sc1", "CONNECTED"), part("z", "CONNECTED")}));
    // The first kMaxQueuedRequests messages fill the queue and the last three find it full, hence
    // the three drops expected below.
    for (size_t i = 0; i < Manager::kMaxQueuedRequests + 3; ++i) {
        manager_->processConferenceMessage(UniStr(next.c_str()));
    }
    EXPECT_EQ(manager_->getDroppedMessageCount(), 3u);
    // A command beyond the bound is answered at once.
    c1->muteAll(true, context(1));
    // Read without waiting: the manager's thread is held, so the answer must have been given
    // within the muteAll call itself.
    const Lines lines = conferenceListener_->lines();
    EXPECT_EQ(lines.back(), "muteAllResult c1 code=-1002 ctx=1");
    // Must come before the wait for z, as the held thread is the one that delivers the join.
    conferenceListener_->open();
    EXPECT_TRUE(waitForEvent("joined c1 z"));
}

TEST_F(ConferenceManagerTest, TerminateEndsEverything) {
    initialized();
    UniRef<Conference> c1 = created("c1");
    UniRef<Conference> c2 = created("c2");
    // Left without a response on purpose, so that terminate meets a command in flight.
    c2->stopRecording(context(1));
    ASSERT_TRUE(managerListener_->waitForSent(1));
    EXPECT_EQ(
        std::string(manager_->toString(true).c_str()).substr(0, 100),
        std::string("ConferenceManager|state=STATE_INITIALIZED, clientAPI=2, serverAPI=2, #conf=2\n"
                    "  conf0=Conference|id=c1, state=STATE_ACTIVE, ")
            .substr(0, 100));
    manager_->terminate(kContext);
    // No wait is needed here or for the manager listener's lines below: terminate returns after
    // the conferences were destroyed, in the order of their creation, and "terminated" was
    // reported last.
    EXPECT_EQ(manager_->getState(), Manager::STATE_UNKNOWN);
    EXPECT_FALSE(manager_->findConference(UniStr("c1")));
    EXPECT_EQ(managerListener_->lines(),
              (Lines{"init true 2 -", "created c1", "created c2", "destroyed c1", "destroyed c2",
                     "terminated true ctx"}));
    // The command in flight was answered; a conference let go answers at
    // once (to whoever listens to it still).
    EXPECT_TRUE(waitForEvent("stopRecordingResult c2 code=-1002 ctx=1"));
    c1->setListener(conferenceListener_.get());
    // The manager has let c1 go, but the test's reference keeps it usable; the command comes back
    // with -1002 and its context is not lost.
    c1->muteAll(false, context(2));
    EXPECT_TRUE(waitForEvent("muteAllResult c1 code=-1002 ctx=2"));
    // Notifications are discarded until a new initialisation.
    receive(notification(conf("c3", {self("s", "CONNECTED")})));
    // The notification for c3 must be taken while the manager is still terminated. If it were
    // waiting in the queue during initialize, it could be handled afterwards and create the
    // conference.
    waitUntilTaken();
    manager_->initialize(2, 3000, nullptr);
    // Passes through the same queue as c3 did, so once c4 exists, c3 would have been there as well
    // had it been kept.
    created("c4");
    EXPECT_FALSE(manager_->findConference(UniStr("c3")));
}

TEST_F(ConferenceManagerTest, SendingWithoutAListener) {
    manager_->setListener(nullptr);
    LogCapture log("ConferenceManager", UniLogger::LEVEL_WARN);
    JSON_object command;
    command.set(UniStr("command"), JSON_primitive("x"));
    // 0 is the return value for a command that was not sent; a sent one returns its sequence
    // number.
    EXPECT_EQ(manager_->sendCommand(command), 0u);
    // The logged command has neither seqn nor app_id, and serverAPI is 0 because no initialisation
    // has taken place.
    EXPECT_EQ(log.lines(),
              (Lines{"ConferenceManager|state=STATE_UNKNOWN, clientAPI=2, serverAPI=0, "
                     "#conf=0 ConferenceManagerListener not set, cannot send "
                     "conferencing message: {\"command\":\"x\"}"}));
    manager_->setListener(managerListener_.get());
    // The attempt without a listener used up no number, so the first command really sent gets 1.
    EXPECT_EQ(manager_->sendCommand(command), 1u);
    // A number that is no state falls back to the name of the unknown state, so a log line can be
    // built from it all the same.
    EXPECT_STREQ(Manager::stateName(9), "STATE_UNKNOWN");
    EXPECT_STREQ(Manager::stateName(4), "STATE_TERMINATING");
}

}  // namespace
