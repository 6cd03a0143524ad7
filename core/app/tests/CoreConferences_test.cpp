// The core's conferences: the nine operations find their conference (and
// participant) in the manager or refuse, an accepted one answers its own
// caller through the channel when the service answers, a result without a
// caller answers nobody, the conference events carry the conference as JSON,
// and the camera controller's keys reach the interface turned round.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/conference/CoreConferences.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "conference/ConferenceManager.h"
#include "conference/tests/support/ConferenceTestSupport.h"
#include "support/AppTestFolders.h"
#include "support/RecordingEventChannel.h"
#include "testsupport/WaitFor.h"

namespace {

using namespace conference_test;
using Lines = std::vector<std::string>;

// Fixture that joins CoreConferences to a real ConferenceManager and plays the service itself. A
// command goes from conferences_ through the manager to the publish part and lands in published_.
// A test answers it by feeding a message back into manager_, and the result reaches the caller as
// a response in channel_. Results may arrive later than the call, so tests wait on the channel
// before they look.
class CoreConferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoreConferenceParts parts;
        parts.manager = [this] { return &manager_; };
        // Takes the lock because the manager may publish while the test thread is reading the
        // list. Returning true reports the command as sent.
        parts.publish = [this](const UniStr& text) {
            std::lock_guard<std::mutex> guard(mutex_);
            published_.push_back(text.c_str());
            return true;
        };
        parts.setServerCallLegId = [this](int line, const UniStr& id) {
            std::lock_guard<std::mutex> guard(mutex_);
            legs_.push_back(std::to_string(line) + " " + id.c_str());
            return line == 0;
        };
        conferences_ = std::make_unique<CoreConferences>(&app_, parts);
        // Attached before the manager is initialized, so that nothing it reports from then on is
        // missed.
        conferences_->attach(manager_);
        manager_.initialize(2, 3000, nullptr);
        ASSERT_EQ(manager_.getState(), ConferenceManager::STATE_INITIALIZED);
    }
    // Detaching comes first, while both objects are whole. The manager is terminated here and not
    // left to its destructor, because published_, legs_ and mutex_ are declared after it and are
    // destroyed before it. A test may already have terminated it, so a second call has to be
    // harmless.
    void TearDown() override {
        conferences_->detach(manager_);
        manager_.terminate(nullptr);
    }

    // Brings up conference c1 with the local participant s1 and another one, p1, both connected.
    // It returns after the creation's event has arrived, so that event cannot mix with what the
    // test does next. A failed check ends only this helper, not the test that called it.
    void createConference() {
        ASSERT_TRUE(manager_.processConferenceMessage(UniStr(
            notification(conf("c1", {self("s1", "CONNECTED"), part("p1", "CONNECTED")})).c_str())));
        ASSERT_TRUE(channel_.waitForEvent("conferenceCreated"));
    }

    // Returns a copy, so callers can look at it without the lock. It locks mutex_ itself and must
    // not be called while that is held.
    Lines published() {
        std::lock_guard<std::mutex> guard(mutex_);
        return published_;
    }
    bool waitForPublished(size_t count) {
        return test_wait::waitFor([&] { return published().size() >= count; }, 10000);
    }

    // Answers the last command published with resCode.
    void answerLast(int resCode) {
        // Copies the command name, app_id and seqn of the last published command into the
        // response, as the manager needs them to match it to the waiting operation. At least one
        // command must have been published before.
        JSON_object command;
        ASSERT_TRUE(command.fromString(UniStr(published().back().c_str())));
        const std::string text =
            response(command.getString(UniStr("command")).c_str(), command.getInt(UniStr("app_id")),
                     command.getUInt(UniStr("seqn")), resCode, "c1");
        ASSERT_TRUE(manager_.processConferenceMessage(UniStr(text.c_str())));
    }

    // appID is the same for each caller, so seqN and appData are what tell callers apart. All
    // three are expected again in the response: caller(10, ...) is answered with " 5 10 " after
    // the command's name.
    static ConferenceCallerContextPtr caller(int seqN, const char* appData) {
        auto context = std::make_unique<ConferenceCallerContext>();
        context->appID = 5;
        context->seqN = seqN;
        context->appData = appData;
        return context;
    }

    AppTestFolders folders_;
    RecordingEventChannel channel_;
    TaveshApplicationJSON app_{UniStr("Tavesh"), &channel_};
    ConferenceManager manager_;
    std::unique_ptr<CoreConferences> conferences_;
    // Guards published_ and legs_, which the parts write.
    std::mutex mutex_;
    Lines published_;
    Lines legs_;
};

using Operation = std::function<bool(CoreConferences&, const char* conference,
                                     const char* participant, ConferenceCallerContextPtr)>;

// One operation in a form the tests can loop over. run is handed a participant in each case, and
// the rows with namesParticipant false ignore it. Only the others can be refused for an unknown
// participant.
struct OperationRow {
    const char* command;
    bool namesParticipant;
    Operation run;
};

// The lambdas fill in the arguments a test does not vary, such as the layout "grid" or the mute
// flag true. Each takes over the caller context, so a run needs a new one. A new row also changes
// the two totals at the end of the accepted operations' test.
const OperationRow kOperations[] = {
    {"conferenceMergeWithActive", false,
     [](CoreConferences& c, const char* id, const char*, ConferenceCallerContextPtr x) {
         return c.mergeWithActive(UniStr(id), std::move(x));
     }},
    {"conferenceMigrateFromActive", false,
     [](CoreConferences& c, const char* id, const char*, ConferenceCallerContextPtr x) {
         return c.migrateFromActive(UniStr(id), std::move(x));
     }},
    {"conferenceAddParticipant", false,
     [](CoreConferences& c, const char* id, const char*, ConferenceCallerContextPtr x) {
         return c.addParticipant(UniStr(id), UniStr("sip:carol@example.com"), std::move(x));
     }},
    {"conferenceRemoveParticipant", true,
     [](CoreConferences& c, const char* id, const char* p, ConferenceCallerContextPtr x) {
         return c.removeParticipant(UniStr(id), UniStr(p), std::move(x));
     }},
    {"conferenceStartRecording", false,
     [](CoreConferences& c, const char* id, const char*, ConferenceCallerContextPtr x) {
         return c.startRecording(UniStr(id), std::move(x));
     }},
    {"conferenceStopRecording", false,
     [](CoreConferences& c, const char* id, const char*, ConferenceCallerContextPtr x) {
         return c.stopRecording(UniStr(id), std::move(x));
     }},
    {"conferenceParticipantChangeLayout", true,
     [](CoreConferences& c, const char* id, const char* p, ConferenceCallerContextPtr x) {
         return c.participantChangeLayout(UniStr(id), UniStr(p), UniStr("grid"), std::move(x));
     }},
    {"conferenceMuteParticipant", true,
     [](CoreConferences& c, const char* id, const char* p, ConferenceCallerContextPtr x) {
         return c.muteParticipant(UniStr(id), UniStr(p), true, std::move(x));
     }},
    {"conferenceMuteAll", false,
     [](CoreConferences& c, const char* id, const char*, ConferenceCallerContextPtr x) {
         return c.muteAll(UniStr(id), true, std::move(x));
     }},
};

TEST_F(CoreConferencesTest, UnknownConferenceOrParticipantIsRefusedAndAnswersNobody) {
    createConference();
    for (const OperationRow& row : kOperations) {
        SCOPED_TRACE(row.command);
        // The participant p1 exists in c1, so the refusal is due to the conference alone. The next
        // check turns this round, with a known conference and an unknown participant.
        EXPECT_FALSE(row.run(*conferences_, "nope", "p1", caller(1, "{}")));
        if (row.namesParticipant) {
            EXPECT_FALSE(row.run(*conferences_, "c1", "nobody", caller(2, "{}")));
        }
    }
    // Nothing went to the service, and no response will come.
    manager_.terminate(nullptr);
    // Right after the calls the lists could be empty merely because nothing had arrived yet.
    // Waiting for the end of the conference gives late commands and responses the time to show up
    // first.
    ASSERT_TRUE(channel_.waitForEvent("conferenceDestroyed"));
    EXPECT_TRUE(published().empty());
    EXPECT_TRUE(channel_.wholeResponses().empty());
}

TEST_F(CoreConferencesTest, AcceptedOperationAnswersItsOwnCaller) {
    createConference();
    size_t answered = 0;
    int seqN = 10;
    int sentToService = 0;
    for (const OperationRow& row : kOperations) {
        SCOPED_TRACE(row.command);
        // Taken before the call, so that growth of the list shows whether this operation, and not
        // an earlier one, went to the service.
        const size_t sent = published().size();
        // Different for each operation, for example {"n":10} for the first. It is expected
        // unchanged at the end of the response, which proves the answer went to its own caller.
        const std::string appData = "{\"n\":" + std::to_string(seqN) + "}";
        ASSERT_TRUE(row.run(*conferences_, "c1", "p1", caller(seqN, appData.c_str())));
        // Merge and migration need an active conference of this device's
        // call, which there is none of, and a layout change a layout the
        // participant offers: the conference answers those itself.
        ASSERT_TRUE(test_wait::waitFor(
            [&] {
                return published().size() > sent || channel_.wholeResponses().size() > answered;
            },
            10000));
        // The code is compared as a prefix. An operation the conference answers itself must give a
        // negative code, so the minus sign is enough. One sent to the service is answered with
        // RES_OK and must show 1. The last row is thus expected to begin with: conferenceMuteAll 5
        // 18 false {"resCode":1
        std::string code = "-";
        if (published().size() > sent) {
            answerLast(ConferenceResult::RES_OK);
            code = "1";
            ++sentToService;
        }
        // Waiting for each response before starting the next operation makes back() the response
        // to this one.
        ASSERT_TRUE(channel_.waitForResponses(++answered));
        const std::string response = channel_.wholeResponses().back();
        const std::string head =
            std::string(row.command) + " 5 " + std::to_string(seqN) + " false {\"resCode\":" + code;
        EXPECT_EQ(response.rfind(head, 0), 0u) << response;
        EXPECT_NE(response.find("\"conference\":{\"id\":\"c1\""), std::string::npos) << response;
        EXPECT_EQ(response.substr(response.size() - appData.size()), appData) << response;
        ++seqN;
    }
    // Nine operations without the merge, the migration and the layout change leave six that reach
    // the service, though all nine are answered.
    EXPECT_EQ(sentToService, 6);
    EXPECT_EQ(channel_.wholeResponses().size(), 9u);
}

TEST_F(CoreConferencesTest, ResultWithoutCallerPostsNothing) {
    createConference();
    const UniRef<Conference> conference = manager_.findConference(UniStr("c1"));
    ASSERT_TRUE(conference);
    ConferenceCore& core = conferences_->getConferenceCore();
    // The results are handed in directly with a null context, as when no caller is waiting. The
    // code 1 is a success, so it is the missing caller alone that keeps the response away.
    core.onStartRecordingResult(conference.get(), 1, nullptr);
    core.onMuteAllResult(conference.get(), 1, nullptr);
    core.onAddParticipantResult(conference.get(), UniStr("sip:x@y"), 1, nullptr);
    EXPECT_TRUE(channel_.wholeResponses().empty());
}

TEST_F(CoreConferencesTest, ConferenceJsonOfTheEvents) {
    // p2 is written out by hand because its dialstring matters: "CONTACT:Self" tests the
    // comparison without regard to case. The event must also repeat it with the capitals it came
    // with.
    ASSERT_TRUE(manager_.processConferenceMessage(
        UniStr(notification(conf("c1", {self("s1", "CONNECTED"), part("p1", "CONNECTED"),
                                        "{\"id\":\"p2\",\"dialstring\":\"CONTACT:Self\",\"status\":"
                                        "\"CONNECTED\"}"}))
                   .c_str())));
    ASSERT_TRUE(channel_.waitForEvent("conferenceCreated"));
    const std::string created = channel_.eventTexts().back();
    // No address book here: the conference's name finds no meeting.
    EXPECT_EQ(created.find("\"meeting\""), std::string::npos) << created;
    // A termination reason of 0 is left out.
    EXPECT_EQ(created.find("terminationReason"), std::string::npos) << created;
    // "contact:self" in any case is the local user.
    EXPECT_NE(created.find("\"id\":\"p2\",\"displayName\":\"\",\"dialstring\":\"CONTACT:Self\""),
              std::string::npos)
        << created;
    const size_t p2 = created.find("\"id\":\"p2\"");
    ASSERT_NE(p2, std::string::npos);
    EXPECT_NE(created.find("\"isSelf\":true", p2), std::string::npos) << created;
    const size_t p1 = created.find("\"id\":\"p1\"");
    ASSERT_NE(p1, std::string::npos);
    // Cut off at p2, so that p2's own isSelf cannot be taken for p1's. This relies on the event
    // listing p1 before p2, as the notification does.
    EXPECT_NE(created.substr(p1, p2 - p1).find("\"isSelf\":false"), std::string::npos) << created;
}

TEST_F(CoreConferencesTest, ServerCallLegGoesToLineZero) {
    createConference();
    const UniRef<Conference> conference = manager_.findConference(UniStr("c1"));
    const UniRef<Participant> self = conference->findSelfParticipant();
    ASSERT_TRUE(self);
    conferences_->getConferenceCore().onSelfParticipantServerCallLegIdChanged(conference.get(),
                                                                              self.get());
    ASSERT_TRUE(channel_.waitForEvent("conferenceSelfParticipantServerCallLegIDChanged"));
    // Locked only after the wait: the part that fills legs_ takes the same mutex and would block
    // if the test held it while waiting.
    std::lock_guard<std::mutex> guard(mutex_);
    ASSERT_EQ(legs_.size(), 1u);
    EXPECT_EQ(legs_[0].rfind("0 ", 0), 0u);
}

TEST_F(CoreConferencesTest, CoreWithoutACallOnLineZeroOnlyReports) {
    createConference();
    const UniRef<Conference> conference = manager_.findConference(UniStr("c1"));
    const UniRef<Participant> self = conference->findSelfParticipant();
    ASSERT_TRUE(self);
    // The core object's own conferences: its lines are not made before the
    // start-up, so there is no call to give the leg to; the event still goes.
    channel_.clearEvents();
    app_.getCore()->getConferences().getConferenceCore().onSelfParticipantServerCallLegIdChanged(
        conference.get(), self.get());
    ASSERT_TRUE(channel_.waitForEvent("conferenceSelfParticipantServerCallLegIDChanged"));
    // The conference's own events may still arrive from its creation: only
    // the leg's report is counted, and no leg reached a line.
    int reports = 0;
    // Adds the result of a prefix comparison, 1 for the leg's report and 0 for others. The brace
    // belongs to the prefix so that only this exact event name counts.
    for (const std::string& event : channel_.eventTexts())
        reports += event.rfind("conferenceSelfParticipantServerCallLegIDChanged {", 0) == 0;
    EXPECT_EQ(reports, 1);
    std::lock_guard<std::mutex> guard(mutex_);
    // legs_ is written by the fixture's own parts, so this shows that the app's conferences did
    // not go through them.
    EXPECT_TRUE(legs_.empty());
}

// Keys 1 to 4 arrive in reverse order, so that key 1 becomes action 4 and key 3 becomes action 2.
// Keys 5 to 8 keep their number. Key 9 asks for the switch when pressed and does nothing when
// released. Numbers outside 1 to 9 are ignored.
TEST_F(CoreConferencesTest, CameraKeysReachTheInterfaceTurnedRound) {
    // Controller key, flag, the action the interface gets (0: none; -1: the
    // switch request).
    const struct {
        int command;
        bool active;
        int action;
    } rows[] = {
        {1, true, 4},  {2, true, 3},  {3, false, 2}, {4, true, 1},  {5, true, 5},
        {6, false, 6}, {7, true, 7},  {8, true, 8},  {9, true, -1}, {9, false, 0},
        {0, true, 0},  {10, true, 0}, {-1, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        channel_.clearEvents();
        conferences_->onCommand(1, row.command, row.active);
        const Lines events = channel_.eventTexts();
        if (row.action == 0) {
            EXPECT_TRUE(events.empty());
        } else if (row.action < 0) {
            EXPECT_EQ(events, (Lines{"PTZSwitchRequested {\"localPTZControl\":\"byDevice\"}"}));
        } else {
            // The name is looked up for the turned action and not for the key, while the flag
            // passes through as it came: key 3 released must give the name of action 2 with active
            // false.
            const std::string expected =
                std::string("PTZAction {\"localPTZControl\":\"byDevice\",\"action\":\"") +
                TaveshApplication::getFECCActionName(row.action) +
                "\",\"active\":" + (row.active ? "true" : "false") + "}";
            EXPECT_EQ(events, (Lines{expected}));
        }
    }
    channel_.clearEvents();
    // Both changes, to 0 and back to 1, send an event, which makes the two counted at the end.
    conferences_->onLocalControlChanged(0);
    EXPECT_FALSE(conferences_->isLocalControlByDevice());
    conferences_->onLocalControlChanged(1);
    EXPECT_TRUE(conferences_->isLocalControlByDevice());
    EXPECT_EQ(channel_.eventTexts().size(), 2u);
}

}  // namespace
