// The envelope of commands and responses through the whole channel: every
// listed case of the entry, each answer compared byte for byte and read back
// by Python's json module and by nlohmann-json with the members in their
// order; the warnings of defaulted members; events and their numbering.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "api/json/TaveshCoreJSON.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "testsupport/LogCapture.h"
#include "testsupport/PythonJson.h"

namespace {

using S = TaveshCoreJSONState;

// One exchange with the channel: state is set before command is sent, and response has to equal
// the whole answer text. The warning is looked up as a substring of the captured log, so it may
// hold just part of a line. An empty warning means that the log is not checked for this case, not
// that nothing may be written.
struct EnvelopeCase {
    S state;
    const char* command;
    const char* response;
    const char* warning;  // a warning line the case writes, or ""
};

// The rows also fix which check comes first. "{}" lacks both members and is answered
// MissingCommand, so command is looked at before params. The unknown name "x" is answered
// UNINITIALIZED, so the state is looked at before the name. A member of the wrong type falls back
// to its default (appID -1, seqN -1, broadcast true) and does not refuse the command, and appData
// comes back only when it is an object. A new row must produce an answer that listener 2 receives,
// because the test waits on that listener.
const EnvelopeCase kCases[] = {
    {S::UNINITIALIZED, "plain words",
     R"({"appID":-1,"seqN":-1,"broadcast":false,"command":"","result":{"error":"ParserError"}})",
     "JSON cmd failed with reason \"Ignoring garbled command.\". Cmd was: \"plain words\""},
    {S::UNINITIALIZED, "{}",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"UnknownCommand","result":{"error":"MissingCommand"}})",
     "reason \"Missing mandatory \"command\"\""},
    {S::UNINITIALIZED, R"({"command":"getAppInfo"})",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"getAppInfo","result":{"error":"MissingParams"}})",
     "reason \"Missing mandatory \"params\"\""},
    {S::UNINITIALIZED, R"({"command":"getAppInfo","params":[]})",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"getAppInfo","result":{"error":"MissingParams"}})",
     ""},
    {S::UNINITIALIZED, R"({"command":5,"params":{}})",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"UnknownCommand","result":{"error":"InvalidCommand"}})",
     "reason \"Wrong value of mandatory \"command\"\""},
    {S::UNINITIALIZED, R"({"command":{},"params":{}})",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"UnknownCommand","result":{"error":"MissingCommand"}})",
     ""},
    // A valid envelope; no handler is bound to the row yet.
    {S::INITIALIZED, R"({"command":"getSoftphoneInfo","params":{}})",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"getSoftphoneInfo","result":{"error":"UnknownCommand"}})",
     ""},
    {S::INITIALIZED, R"({command:"getSoftphoneInfo",params:{}})",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"getSoftphoneInfo","result":{"error":"UnknownCommand"}})",
     ""},
    {S::UNINITIALIZED, R"({"appID":"3","seqN":5,"command":"x","params":{}})",
     R"({"appID":-1,"seqN":5,"broadcast":true,"command":"x","result":{"error":"UNINITIALIZED"}})",
     "Wrong value of \"appID\" = <\"3\">, using default."},
    {S::UNINITIALIZED, R"({"seqN":"7","command":"x","params":{}})",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"x","result":{"error":"UNINITIALIZED"}})",
     "Wrong value of \"seqN\" = <\"7\">, using default."},
    {S::UNINITIALIZED, R"({"broadcast":null,"command":"x","params":{}})",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"x","result":{"error":"UNINITIALIZED"}})",
     "Wrong value of \"broadcast\" = <null>, using default."},
    {S::UNINITIALIZED, R"({"appID":{},"seqN":[1],"broadcast":{},"command":"x","params":{}})",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"x","result":{"error":"UNINITIALIZED"}})",
     ""},
    // appID 2.9 is listener 2, which alone receives the unbroadcast answer.
    {S::UNINITIALIZED,
     R"({"appID":2.9,"seqN":4,"broadcast":false,"command":"makeCall","params":{}})",
     R"({"appID":2,"seqN":4,"broadcast":false,"command":"makeCall","result":{"error":"UNINITIALIZED"}})",
     ""},
    {S::INITIALIZED, R"({"command":"GETSOFTPHONEINFO","params":{}})",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"GETSOFTPHONEINFO","result":{"error":"UnknownCommand"}})",
     ""},
    {S::INITIALIZED, R"({"command":"getSoftphoneInfo","params":{},"appData":"s"})",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"getSoftphoneInfo","result":{"error":"UnknownCommand"}})",
     ""},
    {S::INITIALIZED, R"({"command":"getSoftphoneInfo","params":{},"appData":12})",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"getSoftphoneInfo","result":{"error":"UnknownCommand"}})",
     ""},
    {S::INITIALIZED, R"({"command":"getSoftphoneInfo","params":{},"appData":{"k":[1,2]}})",
     R"({"appID":-1,"seqN":-1,"broadcast":true,"command":"getSoftphoneInfo","result":{"error":"UnknownCommand"},"appData":{"k":[1,2]}})",
     ""},
    {S::WAITING_USERSETTINGS, R"({"appID":2,"seqN":9,"command":"makeCall","params":{}})",
     R"({"appID":2,"seqN":9,"broadcast":true,"command":"makeCall","result":{"error":"WAITING_USERSETTINGS"}})",
     "reason \"Cannot process command.\""},
};

// Compares the complete list of top-level names, so a missing, additional or moved member fails.
// It needs ordered_json, because the default nlohmann::json sorts its keys and would hide a wrong
// order. Text that is not JSON makes parse throw, which fails the calling test.
bool membersInOrder(const std::string& text, const std::vector<std::string>& names) {
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(text);
    std::vector<std::string> found;
    for (auto it = value.begin(); it != value.end(); ++it) found.push_back(it.key());
    return found == names;
}

}  // namespace

// One channel and two listeners serve the whole table, so counts grow from row to row and are
// compared with a value taken just before the command. The texts are checked literally in the loop
// and collected for the two JSON readers afterwards.
TEST(ChannelEnvelope, EveryListedCase) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_WARN);
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr);
    UniRef<RecordingListener> first = UniRef<RecordingListener>::adopt(new RecordingListener);
    UniRef<RecordingListener> second = UniRef<RecordingListener>::adopt(new RecordingListener);
    // The order of registration matters: the second listener has to get id 2, since rows of the
    // table address appID 2.
    ASSERT_EQ(channel.registerListener(first.get()), 1);
    ASSERT_EQ(channel.registerListener(second.get()), 2);
    std::vector<std::string> texts;
    for (const EnvelopeCase& c : kCases) {
        channel.setState(c.state);
        // Taken before the command is sent. The answer may arrive at once, and a later reading
        // could already include it.
        const size_t before = second->count();
        // Several rows can write the same warning into the one shared log, so a row is judged by
        // the increase over this count and not by the total.
        const int warningsBefore = c.warning[0] != '\0' ? log.count(c.warning) : 0;
        channel.processCommand(std::string_view(c.command));
        // Has to be an ASSERT: if no answer came, back() below would return the previous row's
        // answer, or read an empty list on the first row.
        ASSERT_TRUE(second->waitForCount(before + 1)) << c.command;
        const std::string text = second->deliveries().back().text;
        EXPECT_EQ(text, c.response) << c.command;
        if (c.warning[0] != '\0') {
            // Exactly one more line is expected, so a warning written twice fails as well as a
            // missing one. The log is read right after the answer arrives, which requires the
            // channel to write the warning before it delivers the answer.
            EXPECT_EQ(log.count(c.warning), warningsBefore + 1) << c.command;
        }
        texts.push_back(text);
    }
    // No answer beyond one per command, and listener 1 missed only the
    // unbroadcast answer to listener 2.
    test_wait::sleepMs(50);
    EXPECT_EQ(second->count(), std::size(kCases));
    // Only the row with appID 2 and broadcast false passes listener 1 by. The garbled text is also
    // answered with broadcast false, but its appID is -1 and it still reaches both listeners.
    // Another row addressed to listener 2 alone would change the 1 subtracted here.
    EXPECT_EQ(first->count(), std::size(kCases) - 1);

    const std::vector<std::string> canonical = python_json::canonical(texts);
    // Stops the test on a short result, because the loop below indexes canonical with the
    // positions of texts.
    ASSERT_EQ(canonical.size(), texts.size()) << "python3 did not run";
    for (size_t i = 0; i < texts.size(); ++i) {
        // Equality means the channel already prints the form the Python helper produces, with the
        // same spacing, escapes and member order.
        EXPECT_EQ(canonical[i], texts[i]);
        // The search includes the quotes, so it looks for the name as printed. appData is expected
        // last, after result, and only in answers that carry it.
        const bool withAppData = texts[i].find("\"appData\"") != std::string::npos;
        std::vector<std::string> names = {"appID", "seqN", "broadcast", "command", "result"};
        if (withAppData) names.push_back("appData");
        EXPECT_TRUE(membersInOrder(texts[i], names)) << texts[i];
    }
}

// The number belongs to the channel's events as a whole and not to an event name: two events with
// different names get 1 and 2. Empty details are still printed, as {}.
TEST(ChannelEnvelope, EventsCountFromOneInTheirOrder) {
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    JSON_object details;
    details.set(UniStr("notification"), JSON_primitive("initCompleted"));
    ASSERT_TRUE(channel.postEvent(UniStr("applicationNotification"), details));
    JSON_object empty;
    ASSERT_TRUE(channel.postEvent(UniStr("second"), empty));
    // Waits for both deliveries before the list is read, because got[0] and got[1] are used
    // without a further check of its size.
    ASSERT_TRUE(listener->waitForCount(2));
    const auto got = listener->deliveries();
    EXPECT_TRUE(got[0].isEvent);
    EXPECT_EQ(got[0].name, "applicationNotification");
    EXPECT_EQ(
        got[0].text,
        R"({"seqN":1,"event":"applicationNotification","details":{"notification":"initCompleted"}})");
    EXPECT_EQ(got[1].text, R"({"seqN":2,"event":"second","details":{}})");
    for (const auto& d : got) {
        EXPECT_EQ(python_json::canonical(d.text), d.text);
        EXPECT_TRUE(membersInOrder(d.text, {"seqN", "event", "details"}));
    }
}

// The two outputs of a failure differ: the event carries the error code and the command text,
// while the readable reason "Cannot play." is expected in the log line at error level.
TEST(ChannelEnvelope, TheEventFormOfAFailure) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_ERROR);
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    channel.onProcessCmdFailed("Cannot play.", "PlaybackFailed",
                               R"({"command":"startAudioPlayback","params":{}})");
    ASSERT_TRUE(listener->waitForCount(1));
    // failedCommand is a JSON string holding the command text, not a nested object, so its quotes
    // arrive escaped. This also allows a command that is not valid JSON to be reported.
    EXPECT_EQ(
        listener->deliveries()[0].text,
        R"({"seqN":1,"event":"processCmdFailed","details":{"error":"PlaybackFailed","failedCommand":"{\"command\":\"startAudioPlayback\",\"params\":{}}"}})");
    EXPECT_EQ(log.count("JSON cmd failed with reason \"Cannot play.\".", UniLogger::LEVEL_ERROR),
              1);
}

TEST(ChannelEnvelope, IllFormedUtf8IsPrintedAsReplacementCharacters) {
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    // The bytes FF and C0 can never occur in well-formed UTF-8. No state was set on this channel,
    // so the command is refused as UNINITIALIZED, and the answer still has to repeat the command
    // name.
    channel.processCommand(std::string_view("{\"command\":\"a\xff\xc0\",\"params\":{}}"));
    ASSERT_TRUE(listener->waitForCount(1));
    const std::string text = listener->deliveries()[0].text;
    // Each of the two bytes becomes its own U+FFFD, written EF BF BD, so the name grows from three
    // bytes to seven. The letter before them is kept.
    EXPECT_EQ(
        text,
        "{\"appID\":-1,\"seqN\":-1,\"broadcast\":true,\"command\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\","
        "\"result\":{\"error\":\"UNINITIALIZED\"}}");
    // nlohmann's parser throws on ill-formed UTF-8, so this would fail if a raw byte were passed
    // through.
    EXPECT_NO_THROW(nlohmann::json::parse(text));
}
