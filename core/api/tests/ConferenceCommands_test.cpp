// The channel's conference commands over a core: a missing or mistyped
// parameter and an unknown conference or participant are refused at once
// with {"resCode": -2000} and never answered again; an accepted command has
// no immediate answer and a final response with its own "seqN" and
// "appData" (here the core has no SIP endpoint, so the service is never
// reached and the conference reports the send failure).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "api/commands/ConferenceCommands.h"
#include "api/commands/JSONCommandTable.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/AppTestFolders.h"
#include "app/tests/support/RecordingEventChannel.h"
#include "conference/ConferenceManager.h"
#include "conference/tests/support/ConferenceTestSupport.h"

namespace {

using namespace conference_test;
using Lines = std::vector<std::string>;

// Runs the commands against a real core holding one conference, "c1", with the participants "s1"
// and "p1". Immediate answers come back from run(), while final responses are collected by
// channel_, the event channel of the application.
class ConferenceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaveshCore* core = app_.getCore();
        ASSERT_NE(core, nullptr);
        ConferenceCommands::bindAll(table_, core);
        ConferenceManager* manager = core->getConferenceManager();
        ASSERT_NE(manager, nullptr);
        manager->initialize(2, 3000, nullptr);
        // This notification is what creates the conference. No other is ever made, so "zz" and
        // "nobody" in the tests are certain to be unknown.
        ASSERT_TRUE(manager->processConferenceMessage(UniStr(
            notification(conf("c1", {self("s1", "CONNECTED"), part("p1", "CONNECTED")})).c_str())));
        // Commands start only after the conference has been announced, so a refusal of "c1" cannot
        // come from running too early.
        ASSERT_TRUE(channel_.waitForEvent("conferenceCreated"));
    }

    // The immediate answer of one command through the table.
    std::string run(const char* name, const char* params, int seqN = 7, const char* appData = "") {
        // Lives only for this call. Nothing that comes later can be read from it, which is why the
        // tests wait on channel_ for final responses.
        RecordingChannel commandChannel;
        const UniStr commandName(name);
        JSON_object parsed;
        // Text that does not parse is run as a command without parameters.
        if (!parsed.fromString(UniStr(params))) parsed.clear();
        JSON_object result;
        const UniStr data(appData);
        // The 3, the seqN and the false come back in the final response, as in
        // "conferenceStartRecording 3 99 false", followed by the outcome and the appData.
        CommandContext context{commandChannel, 3, seqN, false, commandName, parsed, result, data};
        EXPECT_TRUE(table_.dispatch(context)) << name;
        // An accepted command leaves the result empty, so "{}" here means that the answer is still
        // to come.
        return result.toString().c_str();
    }

    // Declaration order matters: the folders exist before the application starts, channel_
    // outlives the application that holds its address, and table_ goes first, before the core its
    // handlers were bound to.
    AppTestFolders folders_;
    RecordingEventChannel channel_;
    TaveshApplicationJSON app_{UniStr("Tavesh"), &channel_};
    JSONCommandTable table_;
};

TEST_F(ConferenceCommandsTest, RefusedAtOnceAndNeverAnsweredAgain) {
    // Each kind of refusal appears: a parameter left out, one of the wrong type, and an id nobody
    // has. Types are not converted, so "muted" as "true" or 1 is refused, as are a number or an
    // array for the id and a null dial string.
    const struct {
        const char* name;
        const char* params;
    } rows[] = {
        {"conferenceMuteAll", R"({"conferenceId":"c1"})"},
        {"conferenceMuteAll", R"({"conferenceId":"c1","muted":"true"})"},
        {"conferenceMuteAll", R"({"conferenceId":"c1","muted":1})"},
        {"conferenceMuteAll", R"({"conferenceId":"zz","muted":true})"},
        {"conferenceMergeWithActive", "{}"},
        {"conferenceMergeWithActive", R"({"conferenceId":5})"},
        {"conferenceMigrateFromActive", R"({"conferenceId":"zz"})"},
        {"conferenceAddParticipant", R"({"conferenceId":"c1"})"},
        {"conferenceAddParticipant", R"({"conferenceId":"c1","dialstring":null})"},
        {"conferenceRemoveParticipant", R"({"conferenceId":"c1","participantId":"nobody"})"},
        {"conferenceRemoveParticipant", R"({"conferenceId":"c1"})"},
        {"conferenceStartRecording", R"({"conferenceId":["c1"]})"},
        {"conferenceStopRecording", R"({"conferenceId":"zz"})"},
        {"conferenceParticipantChangeLayout", R"({"conferenceId":"c1","participantId":"p1"})"},
        {"conferenceParticipantChangeLayout",
         R"({"conferenceId":"c1","participantId":"nobody","layoutName":"grid"})"},
        {"conferenceMuteParticipant", R"({"conferenceId":"c1","participantId":"p1"})"},
        {"conferenceMuteParticipant",
         R"({"conferenceId":"c1","participantId":"nobody","muted":false})"},
    };
    for (const auto& row : rows) {
        // All refused commands carry seqN 1, so a late second answer to one of them could not be
        // mistaken for the probe's 99.
        EXPECT_EQ(run(row.name, row.params, 1), R"({"resCode":-2000})")
            << row.name << " " << row.params;
    }
    // A probe behind them: its answer is the only one.
    EXPECT_EQ(run("conferenceStartRecording", R"({"conferenceId":"c1"})", 99, R"({"p":1})"), "{}");
    ASSERT_TRUE(channel_.waitForResponses(1));
    const Lines responses = channel_.wholeResponses();
    ASSERT_EQ(responses.size(), 1u);
    // rfind with position 0 tests only the start of the text. The value of resCode is left open.
    EXPECT_EQ(responses[0].rfind("conferenceStartRecording 3 99 false {\"resCode\":", 0), 0u)
        << responses[0];
}

// Both commands are for the same conference and overlap, so each response must carry the seqN and
// appData of its own command: 21 with {"a":1} and 22 with {"a":2}.
TEST_F(ConferenceCommandsTest, TwoRecordingStartsKeepTheirOwnContext) {
    EXPECT_EQ(run("conferenceStartRecording", R"({"conferenceId":"c1"})", 21, R"({"a":1})"), "{}");
    EXPECT_EQ(run("conferenceStartRecording", R"({"conferenceId":"c1"})", 22, R"({"a":2})"), "{}");
    ASSERT_TRUE(channel_.waitForResponses(2));
    Lines responses = channel_.wholeResponses();
    ASSERT_EQ(responses.size(), 2u);
    // The responses may arrive in either order. They differ first in the seqN, and 21 and 22 have
    // equally many digits, so sorting the text puts 21 at index 0.
    std::sort(responses.begin(), responses.end());
    for (int i = 0; i < 2; ++i) {
        const std::string& response = responses[static_cast<size_t>(i)];
        EXPECT_EQ(
            response.rfind(
                "conferenceStartRecording 3 " + std::to_string(21 + i) + " false {\"resCode\":", 0),
            0u)
            << response;
        // No service was reached: the outcome is a failure, never success.
        EXPECT_EQ(response.find("{\"resCode\":1,"), std::string::npos) << response;
        // The appData closes the response text, so the tail of the same length is compared; for i
        // = 1 that is {"a":2}.
        const std::string appData = "{\"a\":" + std::to_string(1 + i) + "}";
        EXPECT_EQ(response.substr(response.size() - appData.size()), appData) << response;
    }
}

TEST_F(ConferenceCommandsTest, EveryConferenceRowIsBound) {
    for (const char* name :
         {"conferenceMergeWithActive", "conferenceMigrateFromActive", "conferenceAddParticipant",
          "conferenceRemoveParticipant", "conferenceStartRecording", "conferenceStopRecording",
          "conferenceParticipantChangeLayout", "conferenceMuteParticipant", "conferenceMuteAll"}) {
        const int row = table_.find(name);
        // Stops the test on an unknown name, so that isBound() is not asked about a negative row.
        ASSERT_GE(row, 0) << name;
        EXPECT_TRUE(table_.isBound(row)) << name;
    }
}

}  // namespace
