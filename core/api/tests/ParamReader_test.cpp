#include "api/commands/ParamReader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "CommandTestSupport.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_primitive.h"
#include "testsupport/LogCapture.h"

namespace {

constexpr std::array<std::string_view, 3> kReasons = {"unknown", "busy", "declined"};

// Reads the parameter into a variable of its type that starts at a default of the
// test's, and gives what the variable holds afterwards as text.
std::string readAsText(ParamReader& reader, const ParamSpec& spec, ParamRead& outcome) {
    switch (spec.type) {
        case ParamType::STRING:
        case ParamType::CHAR: {
            UniStr value("dflt");
            outcome = reader.read(spec, value);
            return value.c_str();
        }
        case ParamType::INT:
        case ParamType::NAME: {
            int value = 42;
            outcome = reader.read(spec, value);
            return std::to_string(value);
        }
        case ParamType::INT64: {
            long long value = 42;
            outcome = reader.read(spec, value);
            return std::to_string(value);
        }
        case ParamType::DOUBLE: {
            double value = 0.25;
            outcome = reader.read(spec, value);
            return std::to_string(value);
        }
        case ParamType::BOOL: {
            bool value = false;
            outcome = reader.read(spec, value);
            return value ? "true" : "false";
        }
        case ParamType::OBJECT: {
            const JSON_object* value = nullptr;
            outcome = reader.read(spec, value);
            return value != nullptr ? value->toString().c_str() : "none";
        }
        case ParamType::ARRAY: {
            const JSON_array* value = nullptr;
            outcome = reader.read(spec, value);
            return value != nullptr ? value->toString().c_str() : "none";
        }
    }
    return "?";
}

struct ReadCase {
    ParamSpec spec;
    const char* params;
    ParamRead outcome;
    const char* value;
    const char* result;
    // A fragment of the one line logged, or null for none; its level.
    const char* line;
    int level;
};

constexpr int ERR = UniLogger::LEVEL_ERROR;
constexpr int WARN = UniLogger::LEVEL_WARN;
constexpr const char* kNone = "{}";
constexpr const char* kMissingLine = "{\"error\":\"MissingParameter\",\"paramName\":\"lineNum\"}";

const ParamSpec kLineNum{"lineNum", ParamType::INT};
const ParamSpec kMicMuted{"micMuted", ParamType::BOOL, ParamMode::LENIENT};
const ParamSpec kOnHold{"onHold", ParamType::BOOL, ParamMode::STRICT, "bool"};
const ParamSpec kDtmf{"dtmf", ParamType::CHAR};
const ParamSpec kDialString{"dialString", ParamType::STRING};
const ParamSpec kOptionalLine{"lineNum", ParamType::INT, ParamMode::STRICT_OPTIONAL};
const ParamSpec kChannels{"channels", ParamType::STRING, ParamMode::LENIENT_OPTIONAL};
const ParamSpec kReason{
    "reason", ParamType::NAME, ParamMode::COLLECTED, "String", "appDropReason", kReasons, true};
const ParamSpec kSilentPort{"sipPort", ParamType::INT, ParamMode::SILENT};
const ParamSpec kCoreSettings{"coreSettings", ParamType::OBJECT};
const ParamSpec kAppSettings{"applicationSettings", ParamType::OBJECT, ParamMode::LENIENT};
const ParamSpec kFilter{"filter", ParamType::ARRAY};
const ParamSpec kBigId{"id", ParamType::INT64};
const ParamSpec kLevel{"level", ParamType::DOUBLE};
const ParamSpec kPassword{"password", ParamType::STRING};
const ParamSpec kMode{"dtmfMode", ParamType::STRING, ParamMode::COLLECTED};

const ReadCase kCases[] = {
    {kLineNum, R"({"lineNum":2})", ParamRead::GIVEN, "2", kNone, nullptr, 0},
    {kLineNum, R"({"lineNum":2.9})", ParamRead::GIVEN, "2", kNone, nullptr, 0},
    {kLineNum, R"({"lineNum":-2.9})", ParamRead::GIVEN, "-2", kNone, nullptr, 0},
    {kLineNum, R"({"lineNum":99999999999})", ParamRead::GIVEN, "2147483647", kNone, nullptr, 0},
    {kLineNum, R"({"lineNum":{},"lineNum":3})", ParamRead::GIVEN, "3", kNone, nullptr, 0},
    {kLineNum, R"({"lineNum":"2"})", ParamRead::FAILED, "42",
     R"({"error":"WrongParameter","paramName":"lineNum","paramContent":"\"2\""})",
     "Wrong parameter lineNum while proxying method TaveshCoreJSON::test, instance ", ERR},
    {kLineNum, R"({"lineNum":null})", ParamRead::FAILED, "42",
     R"({"error":"WrongParameter","paramName":"lineNum","paramContent":"null"})",
     "found <null> must be Number.", ERR},
    {kLineNum, R"({"lineNum":true})", ParamRead::FAILED, "42",
     R"({"error":"WrongParameter","paramName":"lineNum","paramContent":"true"})",
     "found <true> must be Number.", ERR},
    {kLineNum, R"({"lineNum":{}})", ParamRead::FAILED, "42", kMissingLine,
     "Missing parameter lineNum", ERR},
    {kLineNum, R"({"lineNum":[1]})", ParamRead::FAILED, "42", kMissingLine,
     "Missing parameter lineNum", ERR},
    {kLineNum, R"({})", ParamRead::FAILED, "42", kMissingLine, "Missing parameter lineNum", ERR},
    {kLineNum, R"({"LineNum":2})", ParamRead::FAILED, "42", kMissingLine,
     "Missing parameter lineNum", ERR},
    {kMicMuted, R"({"micMuted":true})", ParamRead::GIVEN, "true", kNone, nullptr, 0},
    {kMicMuted, R"({"micMuted":"true"})", ParamRead::FAILED, "false",
     R"({"error":"MissingParameter","paramName":"micMuted"})", "Missing parameter micMuted", ERR},
    {kMicMuted, R"({"micMuted":1})", ParamRead::FAILED, "false",
     R"({"error":"MissingParameter","paramName":"micMuted"})", "Missing parameter micMuted", ERR},
    {kOnHold, R"({"onHold":"yes"})", ParamRead::FAILED, "false",
     R"({"error":"WrongParameter","paramName":"onHold","paramContent":"\"yes\""})",
     "found <\"yes\"> must be bool.", ERR},
    {kDtmf, R"({"dtmf":"1"})", ParamRead::GIVEN, "1", kNone, nullptr, 0},
    {kDtmf, R"({"dtmf":"12"})", ParamRead::FAILED, "dflt",
     R"({"error":"WrongParameter","paramName":"dtmf","paramContent":"\"12\""})",
     "must be String[1].", ERR},
    {kDtmf, R"({"dtmf":""})", ParamRead::FAILED, "dflt",
     R"({"error":"WrongParameter","paramName":"dtmf","paramContent":"\"\""})",
     "found <\"\"> must be String[1].", ERR},
    {kDialString, R"({"dialString":"a\"b"})", ParamRead::GIVEN, "a\"b", kNone, nullptr, 0},
    {kDialString, R"({"dialString":5})", ParamRead::FAILED, "dflt",
     R"({"error":"WrongParameter","paramName":"dialString","paramContent":"5"})",
     "found <5> must be String.", ERR},
    {kOptionalLine, R"({})", ParamRead::ABSENT, "42", kNone, nullptr, 0},
    {kOptionalLine, R"({"lineNum":{}})", ParamRead::ABSENT, "42", kNone, nullptr, 0},
    {kOptionalLine, R"({"lineNum":"x"})", ParamRead::FAILED, "42",
     R"({"error":"WrongParameter","paramName":"lineNum","paramContent":"\"x\""})",
     "Wrong parameter lineNum", ERR},
    {kChannels, R"({"channels":5})", ParamRead::ABSENT, "dflt", kNone, nullptr, 0},
    {kChannels, R"({"channels":"audio"})", ParamRead::GIVEN, "audio", kNone, nullptr, 0},
    {kReason, R"({"reason":"BUSY"})", ParamRead::GIVEN, "1", kNone, nullptr, 0},
    {kReason, R"({})", ParamRead::ABSENT, "42", kNone, nullptr, 0},
    {kReason, R"({"reason":7})", ParamRead::INVALID, "42", kNone,
     "Wrong optional parameter appDropReason while proxying method TaveshCoreJSON::test, instance ",
     WARN},
    {kReason, R"({"reason":"gone"})", ParamRead::INVALID, "42", kNone,
     "found <\"gone\"> must be String.", WARN},
    {kReason, R"({"reason":{"a":1}})", ParamRead::INVALID, "42", kNone,
     "found <{\"a\":1}> must be String.", WARN},
    {kSilentPort, R"({"sipPort":"5060"})", ParamRead::INVALID, "42", kNone,
     "Wrong optional parameter sipPort", WARN},
    {kSilentPort, R"({"sipPort":5062})", ParamRead::GIVEN, "5062", kNone, nullptr, 0},
    {kCoreSettings, R"({"coreSettings":{"a":1}})", ParamRead::GIVEN, R"({"a":1})", kNone, nullptr,
     0},
    {kCoreSettings, R"({"coreSettings":5})", ParamRead::FAILED, "none",
     R"({"error":"WrongParameter","paramName":"coreSettings","paramContent":"5"})",
     "found <5> must be JSON Object.", ERR},
    {kAppSettings, R"({"applicationSettings":[]})", ParamRead::FAILED, "none",
     R"({"error":"MissingParameter","paramName":"applicationSettings"})",
     "Missing parameter applicationSettings", ERR},
    {kFilter, R"({"filter":[1,2]})", ParamRead::GIVEN, "[1,2]", kNone, nullptr, 0},
    {kBigId, R"({"id":99999999999})", ParamRead::GIVEN, "99999999999", kNone, nullptr, 0},
    {kLevel, R"({"level":0.5})", ParamRead::GIVEN, "0.500000", kNone, nullptr, 0},
    // A secret's value stays out of the log; the sender gets back what it sent.
    {kPassword, R"({"password":12345})", ParamRead::FAILED, "dflt",
     R"({"error":"WrongParameter","paramName":"password","paramContent":"12345"})",
     "found <***> must be String.", ERR},
    {kMode, R"({"dtmfMode":{"encpasswd":"s3cr3t","n":1}})", ParamRead::INVALID, "dflt", kNone,
     "found <{\"encpasswd\":\"***\",\"n\":1}> must be String.", WARN},
};

TEST(ParamReader, EachModeAndTypeOverATableOfValues) {
    int index = 0;
    for (const ReadCase& c : kCases) {
        SCOPED_TRACE(std::to_string(index++) + ": " + c.params);
        LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
        TestCommand command("test", c.params);
        CommandContext context = command.context();
        ParamReader reader(context);
        ParamRead outcome = ParamRead::GIVEN;
        EXPECT_EQ(readAsText(reader, c.spec, outcome), c.value);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(reader.failed(), c.outcome == ParamRead::FAILED);
        EXPECT_EQ(command.resultText(), c.result);
        if (c.line == nullptr) {
            EXPECT_EQ(log.total(), 0) << log.text();
        } else {
            ASSERT_EQ(log.entries().size(), 1u) << log.text();
            EXPECT_EQ(log.entries()[0].level, c.level);
            EXPECT_NE(log.entries()[0].text.find(c.line), std::string::npos)
                << log.entries()[0].text;
            EXPECT_EQ(log.entries()[0].text.find("s3cr3t"), std::string::npos);
        }
        // An independent reader agrees on the result, and "paramContent"
        // holds the given value's JSON text.
        const nlohmann::json result = nlohmann::json::parse(command.resultText());
        if (result.contains("paramContent")) {
            const nlohmann::json given = nlohmann::json::parse(c.params);
            EXPECT_EQ(nlohmann::json::parse(result["paramContent"].get<std::string>()),
                      given[result["paramName"].get<std::string>()]);
        }
    }
}

std::string instanceText(const void* instance) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", instance);
    return text;
}

TEST(ParamReader, LogTextsNameClassMethodAndInstance) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    TestCommand command("setCallOnHold", R"({"lineNum":1,"onHold":"no"})");
    CommandContext context = command.context();
    ParamReader reader(context);
    reader.setClassName("TaveshCore");
    int line = -1;
    bool onHold = false;
    EXPECT_EQ(reader.read(kLineNum, line), ParamRead::GIVEN);
    EXPECT_EQ(reader.read(kOnHold, onHold), ParamRead::FAILED);
    const std::string instance = instanceText(&command.channel);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Wrong parameter onHold while proxying method "
                                                    "TaveshCore::setCallOnHold, instance " +
                                                    instance + ": found <\"no\"> must be bool."});

    TestCommand other("enableMicSignalPowerNotification", R"({"enabled":true})");
    CommandContext otherContext = other.context();
    ParamReader second(otherContext);
    second.setMethodName("enableOnMicSignalPowerNotification");
    second.reportMissing("intervalMs");
    EXPECT_EQ(log.lines().back(),
              "Missing parameter intervalMs while proxying method "
              "TaveshCoreJSON::enableOnMicSignalPowerNotification, instance " +
                  instanceText(&other.channel) + ".");
    EXPECT_EQ(other.resultText(), R"({"error":"MissingParameter","paramName":"intervalMs"})");
}

TEST(ParamReader, OnlyTheFirstOfTwoFailingParametersIsReported) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    TestCommand command("sendFECC", R"({"action":5,"active":"x"})");
    CommandContext context = command.context();
    ParamReader reader(context);
    int line = 42;
    UniStr action("dflt");
    bool active = true;
    EXPECT_EQ(reader.read(kLineNum, line), ParamRead::FAILED);
    EXPECT_EQ(reader.read(ParamSpec{"action", ParamType::STRING}, action), ParamRead::FAILED);
    EXPECT_EQ(reader.read(ParamSpec{"active", ParamType::BOOL}, active), ParamRead::FAILED);
    reader.reportWrong("active", JSON_primitive("x"), "Boolean");
    reader.finish();
    EXPECT_EQ(command.resultText(), kMissingLine);
    EXPECT_EQ(log.total(), 1) << log.text();
    EXPECT_STREQ(action.c_str(), "dflt");
    EXPECT_TRUE(active);
}

TEST(ParamReader, TwoInvalidOptionalNamesJoinedInOneString) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    TestCommand command("dropCall", R"({"lineNum":1,"reason":7,"dtmfMode":false})");
    CommandContext context = command.context();
    command.result.set(UniStr("lineNum"), JSON_primitive(1));
    ParamReader reader(context);
    int reason = 0;
    UniStr mode("auto");
    EXPECT_EQ(reader.read(kReason, reason), ParamRead::INVALID);
    EXPECT_EQ(reader.read(kMode, mode), ParamRead::INVALID);
    EXPECT_EQ(reason, 0);
    EXPECT_STREQ(mode.c_str(), "auto");
    reader.finish();
    EXPECT_EQ(command.resultText(),
              R"({"lineNum":1,"invalidOptionalParameters":"\"appDropReason\", \"dtmfMode\""})");
    EXPECT_EQ(nlohmann::json::parse(command.resultText())["invalidOptionalParameters"],
              "\"appDropReason\", \"dtmfMode\"");
    EXPECT_EQ(log.count("Wrong optional parameter", UniLogger::LEVEL_WARN), 2);
    // One name alone, and none.
    const UniStr one[] = {UniStr("dtmfMode")};
    EXPECT_STREQ(ParamReader::joinInvalidOptional(one).c_str(), "\"dtmfMode\"");
    EXPECT_STREQ(ParamReader::joinInvalidOptional({}).c_str(), "");
}

TEST(ParamReader, ErrorMembersReplaceInPlaceAndFinishAddsNothingAfterAFailure) {
    TestCommand command("dropCall", R"({"reason":7})");
    CommandContext context = command.context();
    command.result.set(UniStr("paramName"), JSON_primitive("old"));
    command.result.set(UniStr("lineNum"), JSON_primitive(3));
    ParamReader reader(context);
    int reason = 0;
    int line = 0;
    EXPECT_EQ(reader.read(kReason, reason), ParamRead::INVALID);
    EXPECT_EQ(reader.read(kLineNum, line), ParamRead::FAILED);
    reader.finish();
    EXPECT_EQ(command.resultText(),
              R"({"paramName":"lineNum","lineNum":3,"error":"MissingParameter"})");
}

TEST(ParamReader, ASpecReadIntoAVariableOfAnotherTypeEndsTheCommand) {
    TestCommand command("test", R"({"lineNum":2})");
    CommandContext context = command.context();
    ParamReader reader(context);
    UniStr text;
    EXPECT_EQ(reader.read(kLineNum, text), ParamRead::FAILED);
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(command.resultText(),
              R"({"error":"WrongParameter","paramName":"lineNum","paramContent":"null"})");
}

TEST(ParamReader, ExpectedTypeNames) {
    EXPECT_EQ(ParamReader::expectedTypeName(ParamType::STRING), "String");
    EXPECT_EQ(ParamReader::expectedTypeName(ParamType::CHAR), "String[1]");
    EXPECT_EQ(ParamReader::expectedTypeName(ParamType::INT), "Number");
    EXPECT_EQ(ParamReader::expectedTypeName(ParamType::BOOL), "Boolean");
    EXPECT_EQ(ParamReader::expectedTypeName(ParamType::OBJECT), "JSON Object");
}

// A value the handler found itself reads as read() would read it; a value
// the handler's own check refuses is warned about (masked for a secret) and
// collected like any wrong optional value.
TEST(ParamReader, ReadFoundAndRejectOptionalFollowTheReadRules) {
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    TestCommand command("test", R"({"n":"x","s":"text","pw_password":"p-77","o":{}})");
    CommandContext context = command.context();
    ParamReader reader(context);
    const ParamSpec number{
        .name = "n", .type = ParamType::INT, .mode = ParamMode::SILENT, .expected = "Int"};
    int n = 4;
    EXPECT_EQ(reader.readFound(number, ParamReader::lookUp(command.params, number), n),
              ParamRead::INVALID);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(log.count("found <\"x\"> must be Int.", UniLogger::LEVEL_WARN), 1);
    const ParamSpec text{.name = "s", .type = ParamType::STRING, .mode = ParamMode::SILENT};
    UniStr s;
    EXPECT_EQ(reader.readFound(text, ParamReader::lookUp(command.params, text), s),
              ParamRead::GIVEN);
    EXPECT_EQ(s, UniStr("text"));
    EXPECT_EQ(reader.readFound(text, nullptr, s), ParamRead::ABSENT);
    const ParamSpec object{.name = "o", .type = ParamType::OBJECT, .mode = ParamMode::STRICT};
    const JSON_object* found = nullptr;
    EXPECT_EQ(reader.readFound(object, ParamReader::lookUp(command.params, object), found),
              ParamRead::GIVEN);
    EXPECT_NE(found, nullptr);

    const ParamSpec secret{
        .name = "pw_password", .type = ParamType::STRING, .mode = ParamMode::COLLECTED};
    EXPECT_EQ(reader.rejectOptional(secret, JSON_primitive("p-77")), ParamRead::INVALID);
    EXPECT_EQ(log.count("Wrong optional parameter pw_password", UniLogger::LEVEL_WARN), 1);
    EXPECT_EQ(log.count("p-77"), 0);
    reader.finish();
    EXPECT_EQ(command.resultText(), R"({"invalidOptionalParameters":"\"pw_password\""})");
    // A required parameter the caller found missing fails as read() would.
    bool flag = false;
    EXPECT_EQ(reader.readFound(ParamSpec{.name = "m", .type = ParamType::BOOL}, nullptr, flag),
              ParamRead::FAILED);
}

}  // namespace
