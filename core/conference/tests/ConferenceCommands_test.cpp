// A conference's commands: the seven wire commands as Python reads them,
// the refusals before sending, response matching, merge and migration in two
// steps, and the ends that keep a conference from blocking: the time-out,
// the merge into a busy target, the origin freed after a merge into the
// active conference.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "conference/Conference.h"
#include "support/ConferenceFixture.h"
#include "testsupport/LogCapture.h"
#include "testsupport/PythonJson.h"

namespace {

using namespace conference_test;
using Lines = std::vector<std::string>;
using Result = ConferenceResult;

// Builds conferences in a known state and reads back what they did. Commands that go out collect
// in host_.sent, callbacks become text lines that events() returns and clears, and time moves only
// through host_.clock. A test sends a command, plays the service by calling the matching process
// method, then compares both lists.
class ConferenceCommands : public ConferenceFixture {
protected:
    // A conference of its self participant and the others given.
    UniRef<Conference> withParticipants(const char* id, const std::string& selfStatus,
                                        const std::vector<std::string>& others,
                                        const std::string& extra = "") {
        UniRef<Conference> conference = make(id);
        // The self participant's id is "s" plus the conference id, so "c1" has "sc1" and "b" has
        // "sb"; the expected invites below rely on this.
        std::vector<std::string> all = {self(std::string("s") + id, selfStatus)};
        all.insert(all.end(), others.begin(), others.end());
        conference->updateFromNotification(parsed(conf(id, all, extra)));
        // Setting up causes callbacks too. They are delivered here and thrown away by the events()
        // call that follows, so a test's expected list starts with its own first command.
        conference->notifyListener(false);
        events();
        return conference;
    }

    // The same form of body serves each command, because the process method called says which
    // command is answered, and the number and code are passed again as arguments.
    JSON_object responseTo(unsigned seqn, int resCode) {
        return parsed(response("any", 0, seqn, resCode, "c"));
    }

    // The commands sent so far, as Python writes them back.
    std::vector<std::string> sentByPython() {
        std::vector<std::string> canonical = python_json::canonical(host_.sent);
        // Catches a command lost while being read back, which would otherwise shift the entries
        // compared later.
        EXPECT_EQ(canonical.size(), host_.sent.size());
        return canonical;
    }
};

// Each command is answered before the next is sent, because a conference holds one command at a
// time. The numbers therefore run from 1 to 7 in step with the contexts.
TEST_F(ConferenceCommands, SevenWireCommandsAndTheirResults) {
    // p2 needs the "grid" layout or the layout change would be refused, and its context {"k":1}
    // must come back unchanged in each command that names p2.
    UniRef<Conference> c1 = withParticipants(
        "c1", "CONNECTED",
        {part("p2", "CONNECTED",
              R"("context":{"k":1},"availableLayouts":[{"name":"grid","description":"Grid"}])")});
    UniRef<Participant> p2 = c1->findParticipantById(UniStr("p2"));
    ASSERT_TRUE(p2);

    c1->sendAddParticipant(UniStr("sip:bob@example.com"), context(1));
    c1->processInviteResponse(responseTo(1, Result::RES_OK), 1, Result::RES_OK);
    c1->sendRemoveParticipant(p2.get(), context(2));
    // An error code ends the command just as success does: -5 reaches the callback as it is, and
    // the recording command can go out next.
    c1->processKickResponse(responseTo(2, -5), 2, -5);
    c1->sendStartRecording(context(3));
    c1->processStartRecordingResponse(responseTo(3, Result::RES_OK), 3, Result::RES_OK);
    c1->sendStopRecording(context(4));
    c1->processStopRecordingResponse(responseTo(4, Result::RES_OK), 4, Result::RES_OK);
    c1->sendParticipantChangeLayout(p2.get(), UniStr("grid"), context(5));
    c1->processChangeLayoutResponse(responseTo(5, Result::RES_OK), 5, Result::RES_OK);
    c1->sendMuteParticipant(p2.get(), true, context(6));
    c1->processMuteResponse(responseTo(6, Result::RES_OK), 6, Result::RES_OK);
    c1->sendMuteAll(false, context(7));
    // The response reports -3, yet the conference it carries is still applied, hence the "updated
    // c1" at the end of the events.
    c1->processMuteAllResponse(responseTo(7, -3), 7, -3);
    EXPECT_FALSE(c1->hasCommandInFlight());

    // Whole strings are compared, so the order of members counts as well as their values. Note
    // that p2's context is called "context" inside a participants list but "participantContext" in
    // the layout command.
    EXPECT_EQ(
        sentByPython(),
        (Lines{
            R"({"command":"conferenceInvite","params":{"conferenceId":"c1","participants":[{"dialString":"sip:bob@example.com"}]},"seqn":1})",
            R"({"command":"conferenceKick","params":{"conferenceId":"c1","participants":[{"id":"p2","context":{"k":1}}]},"seqn":2})",
            R"({"command":"conferenceStartRecording","params":{"conferenceId":"c1"},"seqn":3})",
            R"({"command":"conferenceStopRecording","params":{"conferenceId":"c1"},"seqn":4})",
            R"({"command":"conferenceParticipantChangeLayout","params":{"conferenceId":"c1","participantId":"p2","participantContext":{"k":1},"layoutName":"grid"},"seqn":5})",
            R"({"command":"conferenceMute","params":{"conferenceId":"c1","participants":[{"id":"p2","context":{"k":1}}],"muted":true},"seqn":6})",
            R"({"command":"conferenceMuteAll","params":{"conferenceId":"c1","muted":false},"seqn":7})"}));
    // Responses report with the caller's context, an empty dial string and no
    // participant; the mute-all response's conference updates it.
    EXPECT_EQ(events(),
              (Lines{"addResult c1 code=1 ctx=1 dial=", "removeResult c1 code=-5 ctx=2",
                     "startRecordingResult c1 code=1 ctx=3", "stopRecordingResult c1 code=1 ctx=4",
                     "layoutResult c1 code=1 ctx=5", "muteResult c1 code=1 ctx=6",
                     "muteAllResult c1 code=-3 ctx=7", "updated c1"}));
}

// Checks which code each refusal gives, and that a refused command is neither sent nor given a
// number.
TEST_F(ConferenceCommands, RefusalsBeforeSending) {
    UniRef<Conference> c1 = withParticipants("c1", "CONNECTED", {part("p2", "CONNECTED")},
                                             R"("callEscalationEnabled":false)");
    UniRef<Participant> p2 = c1->findParticipantById(UniStr("p2"));
    // Without escalation no invite; without layouts no layout change.
    c1->sendAddParticipant(UniStr("sip:bob@example.com"), context(1));
    // p2 was built without availableLayouts, so "grid" is not on offer and the answer is -1005.
    c1->sendParticipantChangeLayout(p2.get(), UniStr("grid"), context(2));
    // A null participant gets the same -1005, and the event line then has no participant id.
    c1->sendParticipantChangeLayout(nullptr, UniStr("grid"), context(3));
    EXPECT_TRUE(host_.sent.empty());
    // One in flight: the next is refused through its own callback with its
    // own arguments, and the first stays.
    c1->sendMuteParticipant(p2.get(), true, context(4));
    // Refused with -1000, because the mute request is still waiting for its answer.
    c1->sendRemoveParticipant(p2.get(), context(5));
    // Escalation is off here too, yet the code is -1000 and not the -1005 of the first invite: the
    // check for a command in flight comes before the check of the permission.
    c1->sendAddParticipant(UniStr("sip:carol@example.com"), context(6));
    EXPECT_EQ(c1->getPendingKind(), ConferenceRequestKind::MuteParticipant);
    // A command that cannot go out leaves nothing in flight.
    c1->processMuteResponse(responseTo(1, Result::RES_OK), 1, Result::RES_OK);
    // The mute was answered as number 1 although three commands had been refused before it, so
    // refusals use up no number. From here on the host refuses to send, which gives -1002 at once.
    host_.failSending = true;
    c1->sendStopRecording(context(7));
    EXPECT_FALSE(c1->hasCommandInFlight());
    // Refusals are reported during the send call itself, so contexts 5 and 6 come before the
    // result of context 4, which was sent earlier.
    EXPECT_EQ(events(),
              (Lines{"addResult c1 code=-1005 ctx=1 dial=sip:bob@example.com",
                     "layoutResult c1 p2 code=-1005 ctx=2", "layoutResult c1 code=-1005 ctx=3",
                     "removeResult c1 p2 code=-1000 ctx=5",
                     "addResult c1 code=-1000 ctx=6 dial=sip:carol@example.com",
                     "muteResult c1 code=1 ctx=4", "stopRecordingResult c1 code=-1002 ctx=7"}));
}

// A response must match the pending command in both kind and number. One that fails either test is
// logged as an error, reaches no callback and leaves the command waiting.
TEST_F(ConferenceCommands, ResponsesForAnotherCommandOrNumberAreDropped) {
    UniRef<Conference> c1 = withParticipants("c1", "CONNECTED", {});
    // The capture starts after the set-up, so only the two dropped responses can add lines.
    LogCapture log("ConferenceManager", UniLogger::LEVEL_ERROR);
    c1->sendStartRecording(context(1));
    // The right number, 1, but the wrong kind of command.
    c1->processKickResponse(responseTo(1, Result::RES_OK), 1, Result::RES_OK);
    // The right kind, but number 9 where 1 is awaited.
    c1->processStartRecordingResponse(responseTo(9, Result::RES_OK), 9, Result::RES_OK);
    EXPECT_EQ(c1->getPendingKind(), ConferenceRequestKind::StartRecording);
    EXPECT_TRUE(events().empty());
    // An assertion that stops the test, because both lines are indexed below.
    ASSERT_EQ(log.lines().size(), 2u);
    // Taken after the two responses but compared with lines written during them, which works
    // because a dropped response leaves the conference's description as it was.
    const std::string prefix = std::string(c1->toString(false).c_str()) + " ";
    EXPECT_EQ(log.lines()[0], prefix +
                                  "Unexpected conferenceKick command response received, conference "
                                  "waiting for pending command: unknown");
    EXPECT_EQ(log.lines()[1], prefix +
                                  "Invalid conferenceStartRecording command response seqN "
                                  "received, conference waiting for seqN: 1, received: 9");

    // A start answered with an error stays STARTING until the next
    // notification, whose STOPPED says the recording did not start.
    c1->processStartRecordingResponse(responseTo(1, Result::RES_ERROR_RECORDING_NOT_ALLOWED), 1,
                                      Result::RES_ERROR_RECORDING_NOT_ALLOWED);
    // The error has been reported, but the status is not rolled back by the response; only the
    // update on the next line settles it.
    EXPECT_EQ(c1->getRecordingStatus(), Conference::RECORDING_STARTING);
    update(*c1, conf("c1", {self("sc1", "CONNECTED")}));
    EXPECT_EQ(events(), (Lines{"startRecordingResult c1 code=-100 ctx=1", "recordingDidNotStart c1",
                               "updated c1"}));
}

TEST_F(ConferenceCommands, MuteAllResponseCarriesTheConference) {
    UniRef<Conference> c1 = withParticipants("c1", "CONNECTED", {part("p2", "CONNECTED")});
    c1->sendMuteAll(true, context(1));
    // Written by hand because the conference inside "result" must differ from the present one: p2
    // becomes muted, p3 is new and muteAll is set.
    const std::string answer =
        R"({"command":"conferenceMuteAll","app_id":0,"seqn":1,"result":{"resCode":1,"conference":)" +
        conf("c1",
             {self("sc1", "CONNECTED"), part("p2", "CONNECTED", R"("mute":true)"),
              part("p3", "CONNECTED")},
             R"("muteAll":true)") +
        "}}";
    c1->processMuteAllResponse(parsed(answer), 1, Result::RES_OK);
    EXPECT_TRUE(c1->getMuteAll());
    EXPECT_TRUE(c1->findParticipantById(UniStr("p2"))->getMute());
    // Applying the conference from the response must also end the command, or the next one would
    // be refused.
    EXPECT_FALSE(c1->hasCommandInFlight());
    // No membership events from a response.
    EXPECT_EQ(events(), (Lines{"muteAllResult c1 code=1 ctx=1", "updated c1"}));
}

// Walks the clock up to the limit to fix the exact moment at which a command expires.
TEST_F(ConferenceCommands, TimeOutFreesTheConference) {
    UniRef<Conference> c1 = withParticipants("c1", "CONNECTED", {});
    c1->sendStopRecording(context(1));
    host_.clock.advance(Conference::kCommandTimeoutMs - 1);
    // One millisecond before the limit the command is still waiting, so nothing expires.
    EXPECT_FALSE(c1->expireCommand(host_.clock.nowMs()));
    // Refused with -1000, and the attempt does not restart the waiting time of the command in
    // flight.
    c1->sendStartRecording(context(2));
    host_.clock.advance(1);
    // Expires when the elapsed time equals kCommandTimeoutMs, so the limit itself already counts
    // as too late.
    EXPECT_TRUE(c1->expireCommand(host_.clock.nowMs()));
    EXPECT_FALSE(c1->hasCommandInFlight());
    // The late response finds nothing to answer; the next command goes.
    c1->processStopRecordingResponse(responseTo(1, Result::RES_OK), 1, Result::RES_OK);
    // Gets number 2, since the start refused earlier took none. It is still unanswered when the
    // test ends, so context 3 appears in no event.
    c1->sendStartRecording(context(3));
    EXPECT_EQ(c1->getPendingSeqN(), 2u);
    // A time-out reports -1002 through the command's own callback, the same code as a command that
    // could not be sent.
    EXPECT_EQ(events(), (Lines{"startRecordingResult c1 code=-1000 ctx=2",
                               "stopRecordingResult c1 code=-1002 ctx=1"}));
}

TEST_F(ConferenceCommands, MergePreconditions) {
    // One case: the JSON members added to each conference, the self status in the merging one, and
    // the code expected. An expected value of 0 means the merge is accepted.
    struct Row {
        const char* label;
        const char* thisExtra;
        const char* activeExtra;
        const char* selfStatus;
        bool withActive;
        int expected;
    };
    const char* escalating = R"("isPublicRoom":false,"callEscalationEnabled":true)";
    // Two public rooms are refused even when both allow escalation, and a public room without it
    // is refused even when the other side has it. Between two private conferences one side with
    // escalation is enough, as the last row shows.
    const Row rows[] = {
        {"no active conference", escalating, escalating, "SEARCHING", false,
         Result::RES_ERROR_INVALID_ACTIVE_CONFERENCE},
        {"self connected", escalating, escalating, "CONNECTED", true,
         Result::RES_ERROR_INVALID_SELF_PARTICIPANT_STATE},
        {"two public rooms", R"("isPublicRoom":true,"callEscalationEnabled":true)",
         R"("isPublicRoom":true,"callEscalationEnabled":true)", "SEARCHING", true,
         Result::RES_ERROR_NOT_PERMITTED},
        {"active public without escalation", escalating,
         R"("isPublicRoom":true,"callEscalationEnabled":false)", "SEARCHING", true,
         Result::RES_ERROR_NOT_PERMITTED},
        {"this public without escalation", R"("isPublicRoom":true,"callEscalationEnabled":false)",
         escalating, "SEARCHING", true, Result::RES_ERROR_NOT_PERMITTED},
        {"neither escalating", R"("isPublicRoom":false,"callEscalationEnabled":false)",
         R"("isPublicRoom":false,"callEscalationEnabled":false)", "SEARCHING", true,
         Result::RES_ERROR_NOT_PERMITTED},
        {"one escalating", R"("isPublicRoom":false,"callEscalationEnabled":false)", escalating,
         "SEARCHING", true, 0},
    };
    for (const Row& row : rows) {
        // Both conferences are made anew for each row, so a merge left pending by one row cannot
        // block the next.
        UniRef<Conference> active = withParticipants("a", "CONNECTED", {}, row.activeExtra);
        UniRef<Conference> target = withParticipants("b", row.selfStatus, {}, row.thisExtra);
        // The host is shared by the rows, so its list is emptied for the count below to cover this
        // row alone.
        host_.sent.clear();
        target->sendMergeWithActive(row.withActive ? active.get() : nullptr, context(1));
        // An accepted merge reports nothing yet, because its result waits for the service; a
        // refused one reports at once.
        const Lines expected =
            row.expected == 0
                ? Lines{}
                : Lines{"mergeResult b code=" + std::to_string(row.expected) + " ctx=1"};
        EXPECT_EQ(events(), expected) << row.label;
        // The other half of the check: exactly one invite goes out when accepted and none when
        // refused.
        EXPECT_EQ(host_.sent.size(), row.expected == 0 ? 1u : 0u) << row.label;
    }
    // Migration checks the self participant the same way.
    UniRef<Conference> active = withParticipants("a", "CONNECTED", {});
    UniRef<Conference> other = withParticipants("b", "CONNECTED", {});
    other->sendMigrateFromActive(active.get(), context(2));
    // Giving a conference as its own active one yields -1003. Its self participant is connected as
    // well, which alone would give -1004, so the active conference is checked first.
    other->sendMigrateFromActive(other.get(), context(3));
    EXPECT_EQ(events(),
              (Lines{"migrateResult b code=-1004 ctx=2", "migrateResult b code=-1003 ctx=3"}));
}

// The smaller side moves: a has two participants and b has three, so a's participants are invited
// into b.
TEST_F(ConferenceCommands, MergeIntoTheLargerConference) {
    UniRef<Conference> active = withParticipants("a", "CONNECTED", {part("a2", "CONNECTED")});
    UniRef<Conference> b =
        withParticipants("b", "SEARCHING", {part("b2", "CONNECTED"), part("b3", "CONNECTED")});
    // The second step asks the host for the active conference again, so it must be set before the
    // first response is processed.
    host_.active = active;
    b->sendMergeWithActive(active.get(), context(1));
    b->processInviteResponse(responseTo(1, Result::RES_OK), 1, Result::RES_OK);
    // The first response does not finish the merge; it sends the second invite, and 1 marks that b
    // is now in this second step.
    EXPECT_EQ(b->getPendingChained(), 1);
    // A notification without the self participant now leaves b alone.
    EXPECT_EQ(b->updateFromNotification(parsed(conf("b", {part("b2", "CONNECTED")}))),
              Conference::OUTCOME_NO_SELF_CHAINED);
    // Number 2 belongs to the second invite, and only its answer completes the merge.
    b->processInviteResponse(responseTo(2, Result::RES_OK), 2, Result::RES_OK);
    // The first invite brings in b's own self participant; the second brings in all of a, its self
    // participant "sa" included.
    EXPECT_EQ(
        sentByPython(),
        (Lines{
            R"({"command":"conferenceInvite","params":{"conferenceId":"b","participants":[{"id":"sb"}]},"seqn":1})",
            R"({"command":"conferenceInvite","params":{"conferenceId":"b","participants":[{"id":"sa"},{"id":"a2"}]},"seqn":2})"}));
    // Two invites, but one result for the caller.
    EXPECT_EQ(events(), (Lines{"mergeResult b code=1 ctx=1"}));
}

// Both sides have two participants, and a tie goes to the active conference, so here b's
// participants move into a.
TEST_F(ConferenceCommands, MergeIntoTheActiveConference) {
    UniRef<Conference> active = withParticipants("a", "CONNECTED", {part("a2", "CONNECTED")});
    UniRef<Conference> b = withParticipants("b", "SEARCHING", {part("b2", "CONNECTED")});
    host_.active = active;
    b->sendMergeWithActive(active.get(), context(1));
    b->processInviteResponse(responseTo(1, Result::RES_OK), 1, Result::RES_OK);
    // Equal sizes: the active conference takes the movers (b's self left
    // out) and the caller's context; b is free at once.
    EXPECT_FALSE(b->hasCommandInFlight());
    EXPECT_EQ(active->getPendingKind(), ConferenceRequestKind::MergeWithActiveConference);
    // The second step is now a's, so its answer must go to a and not to b.
    EXPECT_EQ(active->getPendingChained(), 1);
    // Accepted, which shows that b really is free. It gets number 3: the conferences of one host
    // share a single count, with 1 and 3 used by b and 2 by a.
    b->sendStopRecording(context(2));
    active->processInviteResponse(responseTo(2, Result::RES_OK), 2, Result::RES_OK);
    EXPECT_EQ(
        sentByPython(),
        (Lines{
            R"({"command":"conferenceInvite","params":{"conferenceId":"b","participants":[{"id":"sb"}]},"seqn":1})",
            R"({"command":"conferenceInvite","params":{"conferenceId":"a","participants":[{"id":"b2"}]},"seqn":2})",
            R"({"command":"conferenceStopRecording","params":{"conferenceId":"b"},"seqn":3})"}));
    // The result names a, where the merge ended, although the caller started it on b. Context 1 is
    // what ties the two together.
    EXPECT_EQ(events(), (Lines{"mergeResult a code=1 ctx=1"}));
}

// The target becomes busy between the two steps, after the merge has already been accepted.
TEST_F(ConferenceCommands, MergeRefusedWhenTheTargetIsBusy) {
    UniRef<Conference> active = withParticipants("a", "CONNECTED", {part("a2", "CONNECTED")});
    UniRef<Conference> b = withParticipants("b", "SEARCHING", {part("b2", "CONNECTED")});
    host_.active = active;
    b->sendMergeWithActive(active.get(), context(1));
    // Goes out while b waits for its invite, because each conference has its own single pending
    // command.
    active->sendMuteAll(true, context(2));
    b->processInviteResponse(responseTo(1, Result::RES_OK), 1, Result::RES_OK);
    // The target's own command keeps its caller; the merge is refused and b
    // is free.
    EXPECT_EQ(active->getPendingKind(), ConferenceRequestKind::MuteAll);
    // The refused second step must clear b's command too, or b would stay blocked.
    EXPECT_FALSE(b->hasCommandInFlight());
    active->processMuteAllResponse(responseTo(2, Result::RES_OK), 2, Result::RES_OK);
    // Two commands only, the first invite and the mute-all: the second invite was never sent.
    EXPECT_EQ(host_.sent.size(), 2u);
    EXPECT_EQ(events(), (Lines{"mergeResult b code=-1000 ctx=1", "muteAllResult a code=1 ctx=2",
                               "updated a"}));
}

// Runs three migrations on the same b, which also shows that it is free again after each outcome.
TEST_F(ConferenceCommands, MigrationInTwoInvites) {
    UniRef<Conference> active = withParticipants("a", "CONNECTED", {part("a2", "CONNECTED")});
    UniRef<Conference> b = withParticipants("b", "SEARCHING", {});
    host_.active = active;
    b->sendMigrateFromActive(active.get(), context(1));
    // A failed first invite reports the service's code.
    b->processInviteResponse(responseTo(1, Result::RES_ERROR_FULL), 1, Result::RES_ERROR_FULL);
    // Possible only because the failed attempt before it released b.
    b->sendMigrateFromActive(active.get(), context(2));
    // This success sends the second invite, number 3, which the next line answers.
    b->processInviteResponse(responseTo(2, Result::RES_OK), 2, Result::RES_OK);
    b->processInviteResponse(responseTo(3, Result::RES_OK), 3, Result::RES_OK);
    // Without an active conference at the second step.
    b->sendMigrateFromActive(active.get(), context(3));
    // Removed after the first invite has gone out, so the call was valid when made and the lack is
    // only found when the response arrives.
    host_.active = UniRef<Conference>();
    b->processInviteResponse(responseTo(4, Result::RES_OK), 4, Result::RES_OK);
    const Lines sent = sentByPython();
    // Numbers 1 and 4 are first invites without a second, 2 and 3 are the pair of the successful
    // migration. The test stops here if the count is wrong, since an entry is indexed next.
    ASSERT_EQ(sent.size(), 4u);
    // Only a's self participant is brought over; a2 stays where it is, unlike in a merge.
    EXPECT_EQ(
        sent[2],
        R"({"command":"conferenceInvite","params":{"conferenceId":"b","participants":[{"id":"sa"}]},"seqn":3})");
    EXPECT_EQ(events(), (Lines{"migrateResult b code=-7 ctx=1", "migrateResult b code=1 ctx=2",
                               "migrateResult b code=-1003 ctx=3"}));
}

}  // namespace
