// A participant updated from the service's participant objects: fallbacks of
// missing and mistyped members, the enumerations matched ignoring case, the
// digit-only timestamps, the call-leg history, layouts, context, media
// directions, the text form and the converters.

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "conference/Participant.h"
#include "log/json/JSON_object.h"
#include "testsupport/LogCapture.h"
#include "testsupport/PythonJson.h"

namespace {

// Every sample a test feeds is read by Python too, once per test.
void expectPythonReads(const std::vector<std::string>& samples) {
    // The check fills this text as it runs, and it is printed only when the expectation fails, so
    // a failure names the sample at fault.
    std::string refusals;
    EXPECT_TRUE(python_json::allAccepted(samples, &refusals)) << refusals;
}

// The participant after each object in turn.
UniRef<Participant> applied(const std::vector<std::string>& objects) {
    // One participant takes all the texts, so a later text is applied over the state the earlier
    // ones left. That is how tests see whether a member was reset or kept: applied({a, b}) shows
    // what b does to the result of a.
    UniRef<Participant> participant =
        UniRef<Participant>::adopt(new Participant(nullptr, UniStr("p1"), nullptr));
    for (const std::string& text : objects) {
        JSON_object object;
        // EXPECT rather than ASSERT, because the fatal macros return without a value and this
        // function returns the participant.
        EXPECT_TRUE(object.fromString(UniStr(text.c_str()))) << text;
        participant->updateFromJSON(object);
    }
    return participant;
}

// Gives the members values unlike their fallbacks (true for the flags, 2 for the version, filled
// strings), so that a later reset can be told from a value that was never set.
const char* const kFull =
    R"({"id":"p1","dialstring":"sip:alice@example.com","isLocalDevice":true,"isRinging":true,)"
    R"("isEncrypted":true,"isGuest":true,"mute":true,"muteEnabled":true,"userUUID":"u-1",)"
    R"("displayName":"Alice","endpointDescription":"desk","PDS_API_version":2,"protocol":"sip",)"
    R"("platform":"osx","callConnectedTimestamp":"1700000000123","callDisconnectedTimestamp":"5",)"
    R"("status":"connected","invitedByParticipantId":"p0","serverCallLegID":"leg-1",)"
    R"("context":{"k":"v"},"currentLayoutName":"grid",)"
    R"("availableLayouts":[{"name":"grid","description":"Grid"}],)"
    R"("mediaChannels":{"Audio":"tx,rx","Video":"RX"}})";

// The second object has nothing but the id. Flags, names, encryption, version and layouts fall
// back, while protocol, platform, state, timestamps, call leg, context and directions stay as the
// full object set them.
TEST(Participant, OnlyAnIdResetsWhatFallsBackAndKeepsTheRest) {
    expectPythonReads({kFull, R"({"id":"p1"})"});
    // Must exist before applied() runs, since both updates happen inside that call and the counts
    // below cover the two together.
    LogCapture log("ConferenceManager", UniLogger::LEVEL_WARN);
    UniRef<Participant> p = applied({kFull, R"({"id":"p1"})"});
    EXPECT_STREQ(p->getDialstring().c_str(), "");
    // The dialstring itself became empty, but an empty one does not overwrite the last valid one.
    EXPECT_STREQ(p->getLastValidDialstring().c_str(), "sip:alice@example.com");
    EXPECT_FALSE(p->getIsLocalDevice());
    EXPECT_FALSE(p->getIsRinging());
    EXPECT_FALSE(p->getIsGuest());
    EXPECT_FALSE(p->getMute());
    EXPECT_FALSE(p->getMuteEnabled());
    EXPECT_EQ(p->getEncryption(), ParticipantEncryption::ENCRYPTION_UNKNOWN);
    // A missing version becomes -1, which differs from the 0 that a participant never updated
    // prints in TextFormAndSelf.
    EXPECT_EQ(p->getPdsApiVersion(), -1);
    EXPECT_STREQ(p->getUserUUID().c_str(), "");
    EXPECT_STREQ(p->getDisplayName().c_str(), "");
    EXPECT_STREQ(p->getInvitedByParticipantId().c_str(), "");
    EXPECT_STREQ(p->getCurrentLayoutName().c_str(), "");
    EXPECT_EQ(p->getAvailableLayoutCount(), 0);
    // Kept.
    EXPECT_EQ(p->getProtocol(), ParticipantProtocol::PROTOCOL_SIP);
    EXPECT_EQ(p->getPlatform(), ParticipantPlatform::PLATFORM_OSX);
    EXPECT_EQ(p->getState(), ParticipantState::STATE_CONNECTED);
    // The first object moved the state from unknown to connected. A missing status does not count
    // as a report: had it been shifted, the previous state would now be connected as well.
    EXPECT_EQ(p->getPrevState(), ParticipantState::STATE_UNKNOWN);
    EXPECT_EQ(p->getCallConnectedTimestamp(), 1700000000123ULL);
    EXPECT_EQ(p->getCallDisconnectedTimestamp(), 5ULL);
    EXPECT_STREQ(p->getServerCallLegID().c_str(), "leg-1");
    EXPECT_STREQ(p->getContext().toString().c_str(), R"({"k":"v"})");
    // The direction stays because the whole mediaChannels member is missing. When the member is
    // there but lacks a channel, that channel is reset, as LayoutsContextAndDirections shows.
    EXPECT_EQ(p->getAudioDirection(), kMediaDirectionTxRx);
    // The two warnings, once each (the full object had both members).
    EXPECT_EQ(log.count("Missing Participant dialstring in conferenceNotification event: {",
                        UniLogger::LEVEL_WARN),
              1);
    EXPECT_EQ(log.count("Missing Participant status in conferenceNotification event: {",
                        UniLogger::LEVEL_WARN),
              1);
    EXPECT_EQ(log.count("Participant|id=p1, state=STATE_CONNECTED"), 2);
}

// Matching ignores case but is otherwise exact: "SIP " with a trailing space is an unknown
// protocol. Values of the wrong type fall back just like unknown words.
TEST(Participant, EnumerationsIgnoreCaseAndFallBack) {
    struct Row {
        // Bare members without braces or a leading comma; the loop below puts them after the id to
        // form the object.
        const char* members;
        ParticipantState state;
        ParticipantProtocol protocol;
        ParticipantPlatform platform;
        ParticipantEncryption encryption;
        // A flag has no third value, so the mistyped 1 reads as false, whereas the mistyped "true"
        // for encryption gives ENCRYPTION_UNKNOWN.
        bool guest;
    };
    // Several words can share one state: Waiting_For_Incoming_Call and WAITING_CALL_LEG both give
    // STATE_WAITING_CALL_LEG, and READY_TO_SEARCH gives the same state as add_requested. An
    // unlisted word such as ON_HOLD, or the number 5, gives STATE_UNKNOWN.
    const Row rows[] = {
        {R"("status":"CONNECTED","protocol":"h323","platform":"IOS_ipad","isEncrypted":false,"isGuest":true)",
         ParticipantState::STATE_CONNECTED, ParticipantProtocol::PROTOCOL_H323,
         ParticipantPlatform::PLATFORM_IOS_IPAD, ParticipantEncryption::ENCRYPTION_DISABLED, true},
        {R"("status":"Waiting_For_Incoming_Call","protocol":"KVC","platform":"win","isEncrypted":"true","isGuest":1)",
         ParticipantState::STATE_WAITING_CALL_LEG, ParticipantProtocol::PROTOCOL_KVC,
         ParticipantPlatform::PLATFORM_WIN, ParticipantEncryption::ENCRYPTION_UNKNOWN, false},
        {R"("status":"WAITING_CALL_LEG","protocol":"XMPP","platform":"beos")",
         ParticipantState::STATE_WAITING_CALL_LEG, ParticipantProtocol::PROTOCOL_UNKNOWN,
         ParticipantPlatform::PLATFORM_UNKNOWN, ParticipantEncryption::ENCRYPTION_UNKNOWN, false},
        {R"("status":"READY_TO_SEARCH","protocol":"SIP ")", ParticipantState::STATE_ADD_REQUESTED,
         ParticipantProtocol::PROTOCOL_UNKNOWN, ParticipantPlatform::PLATFORM_UNKNOWN,
         ParticipantEncryption::ENCRYPTION_UNKNOWN, false},
        {R"("status":"add_requested")", ParticipantState::STATE_ADD_REQUESTED,
         ParticipantProtocol::PROTOCOL_UNKNOWN, ParticipantPlatform::PLATFORM_UNKNOWN,
         ParticipantEncryption::ENCRYPTION_UNKNOWN, false},
        {R"("status":"migrated","isEncrypted":true)", ParticipantState::STATE_MIGRATED,
         ParticipantProtocol::PROTOCOL_UNKNOWN, ParticipantPlatform::PLATFORM_UNKNOWN,
         ParticipantEncryption::ENCRYPTION_ENABLED, false},
        {R"("status":"ON_HOLD")", ParticipantState::STATE_UNKNOWN,
         ParticipantProtocol::PROTOCOL_UNKNOWN, ParticipantPlatform::PLATFORM_UNKNOWN,
         ParticipantEncryption::ENCRYPTION_UNKNOWN, false},
        {R"("status":5)", ParticipantState::STATE_UNKNOWN, ParticipantProtocol::PROTOCOL_UNKNOWN,
         ParticipantPlatform::PLATFORM_UNKNOWN, ParticipantEncryption::ENCRYPTION_UNKNOWN, false},
    };
    std::vector<std::string> samples;
    // Samples are built in the order of the rows, because the loop below pairs them by index.
    for (const Row& row : rows)
        samples.push_back(std::string(R"({"id":"p1",)") + row.members + "}");
    expectPythonReads(samples);
    for (size_t i = 0; i < samples.size(); ++i) {
        const Row& row = rows[i];
        const std::string& text = samples[i];
        // A new participant for each row: protocol and platform survive a report without them, so
        // a shared one would carry values from row to row.
        UniRef<Participant> p = applied({text});
        EXPECT_EQ(p->getState(), row.state) << text;
        EXPECT_EQ(p->getProtocol(), row.protocol) << text;
        EXPECT_EQ(p->getPlatform(), row.platform) << text;
        EXPECT_EQ(p->getEncryption(), row.encryption) << text;
        EXPECT_EQ(p->getIsGuest(), row.guest) << text;
    }
    // A report without "protocol" keeps the last one; a repeated status makes
    // both states equal.
    UniRef<Participant> p = applied({R"({"id":"p1","protocol":"SIP","status":"CONNECTED"})",
                                     R"({"id":"p1","status":"CONNECTED"})"});
    EXPECT_EQ(p->getProtocol(), ParticipantProtocol::PROTOCOL_SIP);
    EXPECT_EQ(p->getState(), ParticipantState::STATE_CONNECTED);
    // A status that is present is shifted even when it equals the current one, unlike the missing
    // status in the first test, which leaves the previous state alone.
    EXPECT_EQ(p->getPrevState(), ParticipantState::STATE_CONNECTED);
}

// Each row is applied over a participant whose timestamps are both 42, so 42 in the expected
// column means the value was refused and the old one stayed.
TEST(Participant, TimestampsTakeDigitStringsOnly) {
    struct Row {
        // Raw JSON text, quotes included. With quotes the service sent a string, without them a
        // number.
        const char* value;
        unsigned long long expected;
    };
    // An empty string is accepted and gives 0. Twenty nines do not fit into 64 bits and stop at
    // the largest value, 18446744073709551615. A sign, a space or a letter anywhere refuses the
    // whole string, so "12a" does not become 12.
    const Row rows[] = {
        {R"("1700000000123")", 1700000000123ULL},
        {R"("")", 0},
        {R"("99999999999999999999")", 18446744073709551615ULL},
        {"1700000000123", 42},  // a number: unchanged
        {R"("-5")", 42},
        {R"("12 3")", 42},
        {R"("12a")", 42},
        {R"("+7")", 42},
    };
    const std::string before =
        R"({"id":"p1","callConnectedTimestamp":"42","callDisconnectedTimestamp":"42"})";
    // The starting object takes index 0, so the sample of row i is samples[i + 1].
    std::vector<std::string> samples = {before};
    for (const Row& row : rows) {
        // The same value goes into both members, so one row checks the connected and the
        // disconnected timestamp alike.
        samples.push_back(
            std::string(R"({"id":"p1","status":"CONNECTED","callConnectedTimestamp":)") +
            row.value + R"(,"callDisconnectedTimestamp":)" + row.value + "}");
    }
    expectPythonReads(samples);
    // Counts the rows, not the samples, which are one longer.
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        UniRef<Participant> p = applied({before, samples[i + 1]});
        EXPECT_EQ(p->getCallConnectedTimestamp(), row.expected) << row.value;
        EXPECT_EQ(p->getCallDisconnectedTimestamp(), row.expected) << row.value;
    }
}

// A call leg id that is not empty moves the current one into the previous one; an empty id changes
// neither.
TEST(Participant, ServerCallLegHistory) {
    expectPythonReads(
        {R"({"id":"p1","serverCallLegID":"a"})", R"({"id":"p1","serverCallLegID":""})"});
    UniRef<Participant> p =
        applied({R"({"id":"p1","serverCallLegID":"a"})", R"({"id":"p1","serverCallLegID":"b"})"});
    EXPECT_STREQ(p->getServerCallLegID().c_str(), "b");
    EXPECT_STREQ(p->getPreviousServerCallLegID().c_str(), "a");
    JSON_object next;
    // ASSERT stops the test here, since updating from an object that failed to parse would make
    // the checks after it meaningless.
    ASSERT_TRUE(next.fromString(UniStr(R"({"id":"p1","serverCallLegID":""})")));
    p->updateFromJSON(next);
    EXPECT_STREQ(p->getServerCallLegID().c_str(), "b");
    EXPECT_STREQ(p->getPreviousServerCallLegID().c_str(), "a");
    ASSERT_TRUE(next.fromString(UniStr(R"({"id":"p1","serverCallLegID":"b"})")));
    p->updateFromJSON(next);
    EXPECT_STREQ(p->getServerCallLegID().c_str(), "b");
    // The id b was reported again, and it still moved: the previous id is the one held before the
    // last report, not the last different one.
    EXPECT_STREQ(p->getPreviousServerCallLegID().c_str(), "b");
}

// The first object fills layouts, context and channels; the second leaves out the layouts, sends a
// context of the wrong type and names other channels, which shows how each of them reacts.
TEST(Participant, LayoutsContextAndDirections) {
    const std::string first =
        R"({"id":"p1","context":{"room":1},"availableLayouts":[{"name":"grid","description":"Grid"},)"
        R"({"name":"solo"},3,{"name":"x","description":7}],)"
        R"("mediaChannels":{"Audio":"tx,rx","Video":"rx","H239":"sideways","Other":"RX"}})";
    const std::string second =
        R"({"id":"p1","context":"text","mediaChannels":{"Audio":"INACTIVE","H224":"tx"}})";
    expectPythonReads({first, second});
    UniRef<Participant> p = applied({first});
    // Kept past the next update on purpose, to check that its entries stay readable after the
    // participant has dropped its own list.
    const std::vector<UniRef<ParticipantLayoutInfo>> layouts = p->getAvailableLayouts();
    // One of four entries survives: "solo" has no description, 3 is not an object and the
    // description of "x" is a number. ASSERT, because the next lines index the first element.
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_STREQ(layouts[0]->getName().c_str(), "grid");
    EXPECT_STREQ(layouts[0]->getDescription().c_str(), "Grid");
    EXPECT_EQ(p->getAudioDirection(), kMediaDirectionTxRx);
    EXPECT_EQ(p->getVideoDirection(), kMediaDirectionRx);
    // An unknown word such as "sideways" gives the same result as a channel that is missing, like
    // H224 on the next line.
    EXPECT_EQ(p->getH239Direction(), kMediaDirectionNone);
    EXPECT_EQ(p->getH224Direction(), kMediaDirectionNone);

    // The snapshot outlives a rebuild; a report without the member empties
    // the list; a context of another type keeps the old one.
    JSON_object next;
    ASSERT_TRUE(next.fromString(UniStr(second.c_str())));
    // Created after the first update, so that the counts below cover the second one alone.
    LogCapture log("ConferenceManager", UniLogger::LEVEL_DEBUG);
    p->updateFromJSON(next);
    EXPECT_EQ(p->getAvailableLayoutCount(), 0);
    EXPECT_STREQ(layouts[0]->getName().c_str(), "grid");
    EXPECT_STREQ(p->getContext().toString().c_str(), R"({"room":1})");
    EXPECT_EQ(p->getAudioDirection(), kMediaDirectionInactive);
    // Video was rx before. The new mediaChannels member does not name it, so it goes back to none
    // instead of keeping its value.
    EXPECT_EQ(p->getVideoDirection(), kMediaDirectionNone);
    EXPECT_EQ(p->getH224Direction(), kMediaDirectionTx);
    EXPECT_EQ(log.count("Found Media Channel: {\"Audio\":\"INACTIVE\""), 1);
    // The line carries the direction's numeric value and then the text as the service sent it.
    EXPECT_EQ(log.count("Audio Direction Set as :0 - INACTIVE"), 1);
    EXPECT_EQ(log.count("H224 Direction Set as :1 - tx"), 1);
    // Resetting a channel that the report does not name writes no direction line.
    EXPECT_EQ(log.count("Video Direction Set as"), 0);
}

TEST(Participant, TextFormAndSelf) {
    UniRef<Participant> p =
        UniRef<Participant>::adopt(new Participant(nullptr, UniStr("p1"), nullptr));
    // Compares the whole text, so a change in the order of the fields or in the trailing comma and
    // space fails here. The version is still 0 because no update has run.
    EXPECT_STREQ(p->toString().c_str(),
                 "Participant|id=p1, state=STATE_UNKNOWN, prevState_=STATE_UNKNOWN, displayName=, "
                 "dialstring=, lastValidDialstring_=, protocol=PROTOCOL_UNKNOWN, "
                 "platform=PLATFORM_UNKNOWN, EPDesc=, PDS_API_version=0, ringing=0, "
                 "encryption=ENCRYPTION_UNKNOWN, localDevice=0, ");
    EXPECT_FALSE(p->isSelf());
    // The object leaves out isLocalDevice, so being self follows from the dialstring alone,
    // matched ignoring case. The text form keeps the service's spelling.
    UniRef<Participant> self = applied(
        {R"({"id":"p1","dialstring":"Contact:SELF","isRinging":true,"PDS_API_version":3})"});
    EXPECT_TRUE(self->isSelf());
    EXPECT_NE(std::string(self->toString().c_str())
                  .find("dialstring=Contact:SELF, lastValidDialstring_=Contact:SELF"),
              std::string::npos);
    EXPECT_NE(std::string(self->toString().c_str()).find("PDS_API_version=3, ringing=1,"),
              std::string::npos);
}

// Checks both directions of the conversions, including words and numbers that match no enumerator.
TEST(Participant, Converters) {
    struct Row {
        const char* text;
        TerminationReason reason;
    };
    const Row rows[] = {
        {"kicked", TerminationReason::KICKED},
        {"Kicked", TerminationReason::KICKED},
        {"UNKNOWN", TerminationReason::UNKNOWN},
        {"no_call_escalation_resources", TerminationReason::NO_CALL_ESCALATION_RESOURCES},
        {"UNSUPPORTED", TerminationReason::UNSUPPORTED},
        {"LEFT", TerminationReason::UNSUPPORTED}};
    // A word that matches nothing, such as LEFT, becomes UNSUPPORTED; UNKNOWN is returned for its
    // own name.
    for (const Row& row : rows) {
        EXPECT_EQ(terminationReasonFromString(UniStr(row.text)), row.reason) << row.text;
    }
    EXPECT_STREQ(terminationReasonToString(TerminationReason::UNSUPPORTED), "UNSUPPORTED");
    EXPECT_STREQ(terminationReasonToString(TerminationReason::UNKNOWN), "UNKNOWN");
    // The other direction falls back differently: a number without a name prints as UNKNOWN, not
    // as UNSUPPORTED.
    EXPECT_STREQ(terminationReasonToString(static_cast<TerminationReason>(10)), "UNKNOWN");
    EXPECT_STREQ(terminationReasonToString(TerminationReason::USER_ALREADY_PRESENT),
                 "USER_ALREADY_PRESENT");
    EXPECT_STREQ(stateToString(static_cast<ParticipantState>(42)), "STATE_UNKNOWN");
    EXPECT_STREQ(stateToString(ParticipantState::STATE_MIGRATED), "STATE_MIGRATED");
    EXPECT_STREQ(platformToString(ParticipantPlatform::PLATFORM_IOS_IPHONE), "PLATFORM_IOS_IPHONE");
    EXPECT_STREQ(protocolToString(ParticipantProtocol::PROTOCOL_KVC), "PROTOCOL_KVC");
    // Takes the enumerator's name in any case, while the participant object carries encryption as
    // a boolean.
    EXPECT_EQ(encryptionFromString(UniStr("encryption_enabled")),
              ParticipantEncryption::ENCRYPTION_ENABLED);
    EXPECT_STREQ(encryptionToString(ParticipantEncryption::ENCRYPTION_DISABLED),
                 "ENCRYPTION_DISABLED");
}

}  // namespace
