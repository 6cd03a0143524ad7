// The table's rules end to end over handlers of the tests' own, written the
// way every handler is: the standard rows, parameters through ParamReader,
// the worker's answer for names nobody takes.
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "CommandTestSupport.h"
#include "api/commands/JSONCommandTable.h"
#include "api/commands/ParamReader.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_primitive.h"
#include "testsupport/LogCapture.h"

namespace {

// A NAME parameter is read into an int as the position in its list, and the handlers index the
// same list to get the text back, so order matters: "left" is 0 and "up" is 2.
constexpr std::array<std::string_view, 4> kActions = {"left", "right", "up", "down"};
// Position 0 doubles as the default, because the dropCall handler starts with reason 0 and keeps
// it when the value is refused.
constexpr std::array<std::string_view, 3> kReasons = {"unknown", "busy", "declined"};
constexpr std::array<std::string_view, 3> kModes = {"auto", "inband", "outband"};

// Binds small handlers to real row names and drives them through run(). A test then compares two
// things: the answer text, and what the handlers noted in ran.
class CommandRules : public ::testing::Test {
protected:
    CommandRules() {
        // Notes the name as the caller spelled it, so the cases can tell that "GETSOFTPHONEINFO"
        // finds the row in any letter case and still reaches the handler unchanged.
        table.bind("getSoftphoneInfo", [this](CommandContext& context) {
            ran.push_back(context.name.c_str());
            context.result.set(UniStr("micMuted"), JSON_primitive(false));
            return true;
        });
        // Writes nothing into the result, which run() turns into "", the mark for no response. The
        // noted name is fixed here, so the case sending "LogIn" still expects "Login".
        table.bind("determineSupportedLoginTypes", [this](CommandContext& context) {
            ran.push_back("determineSupportedLoginTypes");
            ParamReader reader(context);
            UniStr authType;
            reader.read(ParamSpec{"authType", ParamType::STRING, ParamMode::LENIENT}, authType);
            return true;
        });
        // All three strict reads run before the one check. The first failure decides the answer:
        // {"action":"spin"} reports the missing lineNum and not the wrong action.
        table.bind("sendFECC", [this](CommandContext& context) {
            ParamReader reader(context);
            int line = -1;
            int action = -1;
            bool active = false;
            reader.read(ParamSpec{"lineNum", ParamType::INT}, line);
            reader.read(
                ParamSpec{"action", ParamType::NAME, ParamMode::STRICT, "String", {}, kActions},
                action);
            reader.read(ParamSpec{"active", ParamType::BOOL}, active);
            // Has to come before kActions[action], since action is still -1 after a failed read.
            // It returns true because the error is already the answer; false would make run() add
            // the unknown command answer.
            if (reader.failed()) return true;
            ran.push_back("fecc line " + std::to_string(line) + " " +
                          std::string(kActions[action]) + (active ? " on" : " off"));
            return true;
        });
        // Two optional parameters with collected errors, as dropCall and
        // sendDTMF read theirs.
        table.bind("dropCall", [this](CommandContext& context) {
            ParamReader reader(context);
            int line = -1;
            int reason = 0;
            int mode = 0;
            reader.read(ParamSpec{"lineNum", ParamType::INT}, line);
            // A bad value here does not fail the command. With "reason":7 the call is still
            // dropped with reason 0, "unknown", and the parameter is listed as "appDropReason",
            // the label given in the spec, instead of "reason".
            reader.read(ParamSpec{"reason", ParamType::NAME, ParamMode::COLLECTED, "String",
                                  "appDropReason", kReasons, true},
                        reason);
            // Without a label the parameter is listed under its own name. When it is absent, mode
            // stays 0, "auto", and nothing is listed.
            reader.read(
                ParamSpec{"dtmfMode", ParamType::NAME, ParamMode::COLLECTED, "String", {}, kModes},
                mode);
            if (reader.failed()) return true;
            ran.push_back("drop line " + std::to_string(line) + " " +
                          std::string(kReasons[reason]) + " " + std::string(kModes[mode]));
            context.result.set(UniStr("lineNum"), JSON_primitive(line));
            context.result.set(UniStr("returnValue"), JSON_primitive(true));
            // Called after the results are set: the expected answer has invalidOptionalParameters
            // behind lineNum and returnValue.
            reader.finish();
            return true;
        });
        table.bind("getContacts", [](CommandContext&) { return false; });
    }

    // What the worker would send: the result text, or "" for no response.
    std::string run(const char* name, const char* params) {
        TestCommand command(name, params);
        // The context works on the command's own result, so command must stay alive until its text
        // has been read below.
        CommandContext context = command.context();
        // False covers a name without a row, a row without a handler and a handler that declines;
        // all three get the same answer.
        if (!table.dispatch(context))
            JSONCommandTable::answerUnknownCommand(command.name, command.result);
        // An untouched result would print as an empty object, so the member count is what tells
        // "no response" apart.
        const std::string text = command.result.getCount() > 0 ? command.resultText() : "";
        if (!text.empty()) {
            EXPECT_TRUE(nlohmann::json::accept(text)) << text;
        }
        return text;
    }

    JSONCommandTable table;
    // One entry for each handler that got past its parameters; it stays empty when a command is
    // refused.
    std::vector<std::string> ran;
    LogCapture log{"TaveshCoreJSON", UniLogger::LEVEL_DEBUG};
};

TEST_F(CommandRules, NamesAnswersAndParameterErrors) {
    struct Case {
        const char* name;
        const char* params;
        const char* answer;  // "": no response
        const char* ran;     // "": nothing done
    };
    const Case cases[] = {
        {"getsoftphoneinfo", "{}", R"({"micMuted":false})", "getsoftphoneinfo"},
        {"GETSOFTPHONEINFO", "{}", R"({"micMuted":false})", "GETSOFTPHONEINFO"},
        {"getSoftphoneInfo ", "{}", R"({"error":"UnknownCommand"})", ""},
        {"determineSupportedLogInTypes", R"({"authType":"tcs"})", "",
         "determineSupportedLoginTypes"},
        {"getNumLines", "{}", R"({"error":"UnknownCommand"})", ""},
        {"getContacts", "{}", R"({"error":"UnknownCommand"})", ""},  // a table handler declining
        {"getMicLevel", "{}", R"({"error":"UnknownCommand"})", ""},  // a row not bound yet
        {"sendFECC", R"({"lineNum":0,"action":"left","active":true})", "", "fecc line 0 left on"},
        {"sendFECC", R"({"action":"left","active":true})",
         R"({"error":"MissingParameter","paramName":"lineNum"})", ""},
        {"sendFECC", R"({"lineNum":"2","action":"left","active":true})",
         R"({"error":"WrongParameter","paramName":"lineNum","paramContent":"\"2\""})", ""},
        {"sendFECC", R"({"lineNum":{},"action":"left","active":true})",
         R"({"error":"MissingParameter","paramName":"lineNum"})", ""},
        {"sendFECC", R"({"lineNum":2.9,"action":"up","active":false})", "", "fecc line 2 up off"},
        {"sendFECC", R"({"lineNum":1,"action":"spin","active":"yes"})",
         R"({"error":"WrongParameter","paramName":"action","paramContent":"\"spin\""})", ""},
        {"sendFECC", R"({"action":"spin"})",
         R"({"error":"MissingParameter","paramName":"lineNum"})", ""},
        {"dropCall", R"({"lineNum":1,"reason":"BUSY"})", R"({"lineNum":1,"returnValue":true})",
         "drop line 1 busy auto"},
        {"dropCall", R"({"lineNum":1,"reason":7,"dtmfMode":"loud"})",
         R"({"lineNum":1,"returnValue":true,"invalidOptionalParameters":"\"appDropReason\", \"dtmfMode\""})",
         "drop line 1 unknown auto"},
    };
    for (const Case& c : cases) {
        // The fixture is shared by all rows, so the notes of the previous one must go first.
        ran.clear();
        EXPECT_EQ(run(c.name, c.params), c.answer) << c.name << " " << c.params;
        EXPECT_EQ(ran.empty() ? "" : ran.front(), std::string(c.ran)) << c.name << " " << c.params;
    }
}

TEST_F(CommandRules, EachFailingCommandLogsOneErrorLine) {
    run("sendFECC", R"({"action":"spin","active":"x"})");
    // The empty pattern counts every error line. Three parameters are bad here, yet only the
    // first, lineNum, may be logged.
    EXPECT_EQ(log.count("", UniLogger::LEVEL_ERROR), 1) << log.text();
    EXPECT_EQ(
        log.count(
            "Missing parameter lineNum while proxying method TaveshCoreJSON::sendFECC, instance "),
        1);
}

TEST_F(CommandRules, NothingRunsOrAnswersAfterStop) {
    table.stop();
    for (const char* name : {"getSoftphoneInfo", "sendFECC", "getNumLines", "nonsense"}) {
        // run() gives "" only if dispatch() returns true with the result untouched, so a stopped
        // table has to claim even "nonsense" as handled; otherwise UnknownCommand would be
        // answered.
        EXPECT_EQ(run(name, "{}"), "") << name;
    }
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(log.total(), 0) << log.text();
}

}  // namespace
