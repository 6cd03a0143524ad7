// The start-up, sign-in, application-settings and application-control
// commands alone: every parameter missing, of the wrong kind or out of its
// names answers exactly one error object (or the command's event) and runs
// no start-up flow; "app.ini" is replaced whole and read within its bound;
// no password reaches the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "api/commands/ApplicationControlCommands.h"
#include "api/commands/ApplicationSettingsCommands.h"
#include "api/commands/SignInCommands.h"
#include "api/commands/StartupFlowChannel.h"
#include "app/core/CoreTranslations.h"
#include "base/file/UniFile.h"
#include "services/host/LogInRequest.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"

namespace {

using S = TaveshCoreJSONState;

// Records the runs of the flow and the state changes.
class RecordingFlow : public StartupFlowChannel {
public:
    // The request is copied while the call lasts, so a test can inspect it after the command's own
    // LogInRequest is gone.
    void runStartupFlow(LogInRequest* request) override {
        // A null request is stored as a default LogInRequest, so runs and hadRequest grow together
        // and the same index in both describes the same call. Without the placeholder, a run
        // without a request would shift the later entries.
        runs.push_back(request != nullptr ? *request : LogInRequest{});
        hadRequest.push_back(request != nullptr);
    }
    TaveshCoreJSONState getState() const override { return state; }
    // Counts each call, even one that sets the state already held. A count of 0 therefore proves
    // that setState was not called, which comparing the state before and after would not.
    void setState(TaveshCoreJSONState s) override {
        state = s;
        ++stateChanges;
    }
    // The prefix makes a deciphered value recognisable, while the input stays readable behind it.
    // In the log test "Sup3rSecretPw" becomes "deciphered:Sup3rSecretPw", so the search for the
    // password also finds a logged deciphered value.
    UniStr decryptString(const UniStrAbstract& text) override {
        return UniStr("deciphered:") + UniStr(text);
    }

    std::vector<LogInRequest> runs;
    std::vector<bool> hadRequest;
    // Tests that expect a change to WAITING_TCS_CREDENTIALS must first set another state, since a
    // flow that was never touched already holds this one.
    TaveshCoreJSONState state = S::WAITING_TCS_CREDENTIALS;
    int stateChanges = 0;
};

// The commands take different arguments, so the table of bad inputs names them by value and run()
// makes the matching call. A new enumerator needs its case there, or run() falls through to false.
enum class Handler {
    REGISTER,
    GUI,
    USER_SETTINGS,
    SET_TRANSLATIONS,
    AUTHENTICATE,
    DETERMINE,
    SET_APP_SETTINGS,
    SSO_RESULT,
};

// Answers and events end up in the command, so callers read them from there after the call. The
// path matters to SET_APP_SETTINGS alone; for the other handlers an empty string will do.
bool run(Handler handler, TestCommand& command, RecordingFlow& flow, const std::string& path) {
    CommandContext context = command.context();
    switch (handler) {
        case Handler::REGISTER:
            // The nullptr arguments here and below hold for good input as well: the sign-in
            // commands must reach the flow without the object behind them. A test that needs a
            // real object calls the command directly, as the translations test does.
            return ApplicationControlCommands::registerEndpoint(context, nullptr);
        case Handler::GUI:
            return ApplicationControlCommands::setAppGuiPosition(context);
        case Handler::USER_SETTINGS:
            return ApplicationControlCommands::setUserSettings(context, nullptr, flow);
        case Handler::SET_TRANSLATIONS:
            return ApplicationControlCommands::setCoreTranslations(context, nullptr);
        case Handler::AUTHENTICATE:
            return SignInCommands::performAuthentication(context, nullptr, flow);
        case Handler::DETERMINE:
            return SignInCommands::determineSupportedLoginTypes(context, nullptr, flow);
        case Handler::SET_APP_SETTINGS:
            return ApplicationSettingsCommands::setApplicationSettings(context,
                                                                       UniStr(path.c_str()));
        case Handler::SSO_RESULT:
            return SignInCommands::processLogInServerInteractionResult(context, nullptr, nullptr);
    }
    // Reached only by a value without a case above; false then fails the EXPECT_TRUE around run()
    // in the table test.
    return false;
}

// One row of the table test: the call to make and everything it may leave behind, which is one
// result and at most one event.
struct BadInput {
    Handler handler;
    const char* name;
    const char* params;
    // The whole result; "" for none.
    const char* result;
    // The one event expected instead, "" for none.
    const char* event;
};

// Ends inside an open JSON string; missing() adds the name and closes both the string and the
// object.
constexpr const char* kMissing = R"({"error":"MissingParameter","paramName":")";

// For "email" this gives {"error":"MissingParameter","paramName":"email"}. The name is not
// escaped, so it must not hold quotes or backslashes.
std::string missing(const char* name) {
    return std::string(kMissing) + name + "\"}";
}

TEST(StartupCommands, BadInputAnswersOneErrorAndChangesNothing) {
    const std::string m = R"("error":"WrongParameter","paramName":)";
    // Some rows lack several parameters and so pin the order of the checks: {"authType":"tcs"}
    // lacks username and password and must name username. With "abort":true neither is asked for,
    // and authType is named instead. A value of the wrong kind often counts as missing, as
    // username 5 does, but endpoint 7 is a WrongParameter. Its paramContent shows the value as
    // JSON, so "SIP" keeps its quotes, while authType and server appear without them.
    const std::vector<BadInput> cases = {
        {Handler::REGISTER, "registerEndpoint", "{}", "endpoint", ""},
        {Handler::REGISTER, "registerEndpoint", R"({"endpoint":{}})", "endpoint", ""},
        {Handler::REGISTER, "registerEndpoint", R"({"endpoint":"SIP"})",
         R"({"error":"WrongParameter","paramName":"endpoint","paramContent":"\"SIP\""})", ""},
        {Handler::REGISTER, "registerEndpoint", R"({"endpoint":7})",
         R"({"error":"WrongParameter","paramName":"endpoint","paramContent":"7"})", ""},
        {Handler::GUI, "setAppGuiPosition", R"({"guiPosition":"LEFT"})",
         R"({"error":"WrongParameter","paramName":"guiPosition","paramContent":"\"LEFT\""})", ""},
        {Handler::USER_SETTINGS, "setUserSettings", "{}", "userSettings", ""},
        {Handler::USER_SETTINGS, "setUserSettings", R"({"userSettings":5})", "userSettings", ""},
        {Handler::SET_TRANSLATIONS, "setCoreTranslations", R"({"translations":[]})", "translations",
         ""},
        {Handler::AUTHENTICATE, "performAuthentication", R"({"authType":"tcs"})", "username", ""},
        {Handler::AUTHENTICATE, "performAuthentication", R"({"username":5,"password":"p"})",
         "username", ""},
        {Handler::AUTHENTICATE, "performAuthentication", R"({"username":"u","authType":"tcs"})",
         "password", ""},
        {Handler::AUTHENTICATE, "performAuthentication", R"({"username":"u","password":"p"})",
         "authType", ""},
        {Handler::AUTHENTICATE, "performAuthentication", R"({"abort":true})", "authType", ""},
        {Handler::AUTHENTICATE, "performAuthentication",
         R"({"username":"u","password":"p","authType":"ldap"})",
         R"({"error":"WrongParameter","paramName":"authType","paramContent":"ldap"})", ""},
        {Handler::AUTHENTICATE, "performAuthentication", R"({"abort":true,"authType":"sip"})",
         "realm", ""},
        // The server is not the user's to choose here.
        {Handler::AUTHENTICATE, "performAuthentication",
         R"({"username":"u","password":"p","authType":"TCS","server":"s.example"})",
         R"({"error":"WrongParameter","paramName":"server","paramContent":"s.example"})", ""},
        {Handler::DETERMINE, "determineSupportedLoginTypes", R"({"authType":"tcs"})", "email", ""},
        {Handler::DETERMINE, "determineSupportedLoginTypes", R"({"email":"a@b"})", "authType", ""},
        {Handler::DETERMINE, "determineSupportedLoginTypes", R"({"email":"a@b","authType":"sip"})",
         R"({"error":"WrongParameter","paramName":"authType","paramContent":"sip"})", ""},
        {Handler::DETERMINE, "determineSupportedLoginTypes",
         R"({"email":"a@b","authType":"tcs","server":""})",
         R"({"error":"WrongParameter","paramName":"server","paramContent":""})", ""},
        {Handler::SET_APP_SETTINGS, "setApplicationSettings", "{}", "applicationSettings", ""},
        {Handler::SET_APP_SETTINGS, "setApplicationSettings", R"({"applicationSettings":[1]})",
         "applicationSettings", ""},
        {Handler::SSO_RESULT, "processLogInServerInteractionResult", "{}", "",
         R"({"notification":"couldNotDoSSOLogIn","errorDetail":"INVALID_RESPONSE"})"},
        {Handler::SSO_RESULT, "processLogInServerInteractionResult", R"({"response":{}})", "",
         R"({"notification":"couldNotDoSSOLogIn","errorDetail":"MISSING_SSO_CONTEXT"})"},
        {Handler::SSO_RESULT, "processLogInServerInteractionResult",
         R"({"response":{},"ssoContext":{"email":5}})", "",
         R"({"notification":"couldNotDoSSOLogIn","errorDetail":"MISSING_SSO_CONTEXT"})"},
    };
    // The settings rows share this one path, and nothing is written to it beforehand, so the check
    // after the loop can tell whether a refused input created the file.
    ScratchFolder scratch;
    const std::string path = scratch.path() + "/app.ini";
    for (const BadInput& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.params);
        // A new flow and a new command for each row: the expected zero runs, zero state changes
        // and event counts hold only if nothing is carried over from the row before.
        RecordingFlow flow;
        TestCommand command(c.name, c.params);
        // The handlers return true for refused input too, so the return value does not tell good
        // input from bad; only the result and the events do.
        EXPECT_TRUE(run(c.handler, command, flow, path));
        const std::string result = c.result;
        // Traced: "endpoint" does not start with '{' and is expanded by missing(); "" is not named
        // and becomes "{}"; a full error object is used unchanged.
        const bool named = !result.empty() && result[0] != '{';
        EXPECT_EQ(command.resultText(), named ? missing(c.result) : result.empty() ? "{}" : result);
        EXPECT_TRUE(flow.runs.empty());
        EXPECT_EQ(flow.stateChanges, 0);
        if (c.event[0] == '\0') {
            EXPECT_TRUE(command.channel.events.empty());
        } else {
            // The size is asserted before element 0 is read. A failure here leaves the whole test,
            // so the rows after it do not run.
            ASSERT_EQ(command.channel.events.size(), 1u);
            EXPECT_EQ(command.channel.events[0].text, c.event);
        }
    }
    EXPECT_FALSE(UniFile(UniStr(path.c_str())).exists());
}

// What the good inputs hand on: the requests of the two sign-in commands,
// the position as received, the translations in their order.
TEST(StartupCommands, GoodInputResumesTheFlowWithItsRequest) {
    // Both commands share this flow, so their order decides the indexes: runs[0] belongs to
    // performAuthentication and runs[1] to determineSupportedLoginTypes.
    RecordingFlow flow;
    // The mixed case of "Tcs" is deliberate input: the type has to be recognised whatever its
    // case.
    TestCommand auth("performAuthentication",
                     R"({"username":"u","password":"p","authType":"Tcs"})");
    run(Handler::AUTHENTICATE, auth, flow, "");
    EXPECT_EQ(auth.resultText(), "{}");
    // The address is given as "username" here, not as "email", and must be accepted all the same;
    // the error for a missing address names "email".
    TestCommand determine("determineSupportedLoginTypes",
                          R"({"username":"a@b","authType":"pellamor"})");
    run(Handler::DETERMINE, determine, flow, "");
    ASSERT_EQ(flow.runs.size(), 2u);
    EXPECT_EQ(flow.runs[0].attemptedLogInType, LogInType::FORCED_PASSWORD);
    EXPECT_FALSE(flow.runs[0].determineSupportedLogInTypes);
    // The two requests differ in their flag and their attempted type, so a request built for the
    // wrong command fails here. The determining one carries 0 as the attempted type and -1 as the
    // supported one.
    EXPECT_EQ(flow.runs[1].attemptedLogInType, 0);
    EXPECT_TRUE(flow.runs[1].determineSupportedLogInTypes);
    EXPECT_EQ(flow.runs[1].supportedLogInType, -1);

    // The position is matched without regard to case but reported in the caller's own spelling, so
    // "tRaY" must not come back normalised.
    TestCommand tray("setAppGuiPosition", R"({"guiPosition":"tRaY"})");
    run(Handler::GUI, tray, flow, "");
    // A missing position is no error, unlike an unknown one such as "LEFT": the event then carries
    // "FRONT".
    TestCommand none("setAppGuiPosition", "{}");
    run(Handler::GUI, none, flow, "");
    ASSERT_EQ(tray.channel.events.size(), 1u);
    EXPECT_EQ(tray.channel.events[0].text,
              R"({"notification":"guiPositionChanged","value":"tRaY"})");
    EXPECT_EQ(none.channel.events[0].text,
              R"({"notification":"guiPositionChanged","value":"FRONT"})");

    CoreTranslations translations;
    // Covers a value that is not a string and a repeated key. "b":5 is kept with an empty text,
    // and the second "a" replaces the first and takes its later place, so the order read back is
    // b, c, a.
    TestCommand set("setCoreTranslations", R"({"translations":{"a":"x","b":5,"c":"z","a":"y"}})");
    CommandContext context = set.context();
    ApplicationControlCommands::setCoreTranslations(context, &translations);
    EXPECT_EQ(set.resultText(), R"({"returnValue":true})");
    EXPECT_EQ(set.channel.events[0].text, R"({"notification":"coreTranslationsChanged"})");
    // A second command reads the same CoreTranslations object, which shows that the texts were
    // stored there and not merely acknowledged.
    TestCommand get("getCoreTranslations", "{}");
    CommandContext getContext = get.context();
    ApplicationControlCommands::getCoreTranslations(getContext, &translations);
    EXPECT_EQ(get.resultText(), R"({"translations":{"b":"","c":"z","a":"y"},"returnValue":true})");
    // An empty key is refused by the store itself, and set() reports that with false.
    EXPECT_FALSE(translations.set(UniStr(""), UniStr("refused")));
}

// Without survey collection provisioned the answer is false, even without
// "data"; the document keeps its members' order.
TEST(StartupCommands, SurveyOffAnswersFalseAndTheBodyKeepsItsOrder) {
    TestCommand survey("sendSurvey", "{}");
    CommandContext context = survey.context();
    ApplicationControlCommands::sendSurvey(context, nullptr);
    EXPECT_EQ(survey.resultText(), R"({"returnValue":false})");
    JSON_object data;
    ASSERT_TRUE(data.fromString(UniStr(R"({"stars":4})")));
    JSON_object last;
    ASSERT_TRUE(last.fromString(UniStr(R"({"duration":9})")));
    // ordered_json keeps the members in document order. Plain nlohmann::json sorts its keys, so
    // the comparison of names below could not detect a changed order.
    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(
        ApplicationControlCommands::surveyBody(UniStr("nps"), data, 1767000000123ULL, &last)
            .toString()
            .c_str());
    std::vector<std::string> names;
    for (const auto& [name, value] : body.items()) names.push_back(name);
    // Comparing the whole list checks presence and order at once, and an additional member fails
    // it too.
    EXPECT_EQ(names, (std::vector<std::string>{"platform", "version", "osInfo", "clientEventDate",
                                               "surveyType", "surveyData", "lastCallData"}));
    EXPECT_EQ(body["platform"], "Linux");
    // The time does not fit in 32 bits, so a body that narrowed it on the way would show a
    // different number.
    EXPECT_EQ(body["clientEventDate"], 1767000000123ULL);
    EXPECT_EQ(body["surveyData"]["stars"], 4);
    // rfind with position 0 is a prefix test: it yields 0 only if the text starts with "Linux ".
    // What follows depends on the machine and is left open.
    EXPECT_EQ(std::string(body["osInfo"]).rfind("Linux ", 0), 0u);
    // Plain json is enough here, as only presence matters. Without a last call the member must be
    // absent, not present as null.
    const nlohmann::json without = nlohmann::json::parse(
        ApplicationControlCommands::surveyBody(UniStr("nps"), data, 1, nullptr).toString().c_str());
    EXPECT_FALSE(without.contains("lastCallData"));
}

// Before the supported login types are known, performSSOLogIn asks for
// them: WAITING_TCS_CREDENTIALS, the notification, no answer.
TEST(StartupCommands, SingleSignOnBeforeTheLoginTypesAreKnown) {
    RecordingFlow flow;
    // Differs from the state expected below, so the test fails if performSSOLogIn does not set it.
    flow.state = S::INITIALIZED;
    TestCommand sso("performSSOLogIn", R"({"email":"a@b.example"})");
    CommandContext context = sso.context();
    SignInCommands::performSSOLogIn(context, nullptr, flow, nullptr);
    EXPECT_EQ(sso.resultText(), "{}");
    EXPECT_EQ(flow.state, S::WAITING_TCS_CREDENTIALS);
    ASSERT_EQ(sso.channel.events.size(), 1u);
    EXPECT_EQ(sso.channel.events[0].name, "authenticationNotification");
    EXPECT_EQ(sso.channel.events[0].text,
              R"({"notification":"supportedLogInTypesNotYetDetermined"})");
    EXPECT_TRUE(flow.runs.empty());
}

// A file that cannot be opened reads as "", the same as an empty one, so a comparison with
// non-empty text also proves that the file exists.
std::string readAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The mask drops the file type bits, so the result compares directly with 0600. If stat fails, as
// for a missing file, the answer is -1, which no masked mode can equal.
int modeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// Uses a new command for each call, so the text returned is the answer to this one read of the
// path.
std::string getSettings(const std::string& path) {
    TestCommand get("getApplicationSettings", "{}");
    CommandContext context = get.context();
    ApplicationSettingsCommands::getApplicationSettings(context, UniStr(path.c_str()));
    return get.resultText();
}

// The file is replaced through a temporary file (0600): a write that cannot
// happen answers false and keeps what was saved; a file that is not a JSON
// object, or is above the bound, answers {}.
TEST(StartupCommands, ApplicationSettingsAreReplacedWholeAndReadWithinTheirBound) {
    ScratchFolder scratch;
    const std::string path = scratch.path() + "/app.ini";
    // Nothing has been saved yet: a missing file answers empty settings, not an error.
    EXPECT_EQ(getSettings(path), R"({"applicationSettings":{}})");
    TestCommand set("setApplicationSettings",
                    R"({"applicationSettings":{"theme":"dark","n":[1]}})");
    CommandContext context = set.context();
    ApplicationSettingsCommands::setApplicationSettings(context, UniStr(path.c_str()));
    EXPECT_EQ(set.resultText(), R"({"returnValue":true})");
    ASSERT_EQ(set.channel.events.size(), 1u);
    EXPECT_EQ(set.channel.events[0].name, "applicationSettingsNotification");
    EXPECT_EQ(getSettings(path), R"({"applicationSettings":{"theme":"dark","n":[1]}})");
    EXPECT_EQ(modeOf(path), 0600);
    // -1 means that the temporary file is gone after a successful save.
    EXPECT_EQ(modeOf(path + ".tmp"), -1);

    // The temporary file's place taken by a folder: the write fails.
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
    TestCommand fail("setApplicationSettings", R"({"applicationSettings":{"theme":"light"}})");
    CommandContext failContext = fail.context();
    ApplicationSettingsCommands::setApplicationSettings(failContext, UniStr(path.c_str()));
    EXPECT_EQ(fail.resultText(), R"({"returnValue":false})");
    // The notification belongs to a save that happened; a failed one must not announce new
    // settings.
    EXPECT_TRUE(fail.channel.events.empty());
    // Reads the raw bytes, past the command. The file holds the settings object itself, without
    // the "applicationSettings" member that wraps it in the answer.
    EXPECT_EQ(readAll(path), R"({"theme":"dark","n":[1]})");
    rmdir((path + ".tmp").c_str());

    // In turn: no JSON at all, valid JSON that is not an object, an empty file, and an object cut
    // off after its key.
    for (const std::string& text :
         {std::string("not json"), std::string("[1,2]"), std::string(""), std::string("{\"a\":")}) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before getSettings reads it. A named stream would have to be closed first.
        std::ofstream(path, std::ios::trunc) << text;
        EXPECT_EQ(getSettings(path), R"({"applicationSettings":{}})") << text;
    }
    // The text is a valid JSON object of kMaxFileBytes + 8 bytes, six before the filling and two
    // after it. Its size is therefore the only reason to answer {}.
    std::ofstream(path, std::ios::trunc)
        << "{\"a\":\"" << std::string(ApplicationSettingsCommands::kMaxFileBytes, 'x') << "\"}";
    EXPECT_EQ(getSettings(path), R"({"applicationSettings":{}})");
}

// A password given in clear or enciphered reaches no log line, neither as
// it stands nor in base64.
TEST(StartupCommands, NoPasswordReachesTheLog) {
    // Made before the first command runs and at debug level, so that detailed lines are searched
    // as well.
    LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    const char* secret = "Sup3rSecretPw";
    // Written without the trailing padding, so the search matches a logged value with or without
    // it.
    const char* base64 = "U3VwM3JTZWNyZXRQdw";
    RecordingFlow flow;
    // The inputs put the password where a message about bad input might repeat it: beside an
    // unknown authType, as an enciphered value both at the top and inside httpProxy, and inside an
    // object where a string belongs.
    for (const std::string& params :
         {std::string(R"({"username":"u","password":")") + secret + R"(","authType":"bogus"})",
          std::string(R"({"username":"u","encpasswd":")") + secret + R"(","authType":"tcs",)" +
              R"("server":"x","httpProxy":{"encpasswd":")" + secret + R"("}})",
          std::string(R"({"username":"u","password":{"p":")") + secret +
              R"("},"authType":"tcs"})"}) {
        TestCommand command("performAuthentication", params.c_str());
        run(Handler::AUTHENTICATE, command, flow, "");
    }
    // Without this check the loop below would pass on an empty capture and prove nothing.
    EXPECT_GT(log.lines().size(), 0u);
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find(base64), std::string::npos) << line;
    }
}

}  // namespace
