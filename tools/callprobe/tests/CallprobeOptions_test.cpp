// The probe's options come from one table per run: --help lists every
// option its parser takes, and a bad argument is refused by name with what
// the option takes. In process, no call is made.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ProbeArguments.h"
#include "ProbeChat.h"
#include "ProbeRecordings.h"

namespace {

// Parses args as the call run's command line: the refusal, "" for none.
std::string parsed(std::vector<std::string> args, callprobe::Arguments* out = nullptr) {
    args.insert(args.begin(), "callprobe");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    callprobe::Arguments arguments;
    const std::string refused =
        callprobe::parseArguments(static_cast<int>(argv.size()), argv.data(), arguments);
    if (out != nullptr) *out = arguments;
    return refused;
}

// An option as a line of the help starts: "\n  --name" and then its
// argument, a blank or the line's end.
bool listed(const std::string& help, const std::string& name) {
    for (size_t at = help.find("\n  " + name); at != std::string::npos;
         at = help.find("\n  " + name, at + 1)) {
        const char next = help[at + 3 + name.size()];
        if (next == ' ' || next == '\n') return true;
    }
    return false;
}

TEST(CallprobeOptions, TheHelpListsEveryOptionTheParsersTake) {
    const std::string help =
        callprobe::callHelp() + callprobe::chatHelp() + callprobe::recordingsHelp();
    std::vector<std::string> names;
    for (const auto& row : callprobe::callOptions()) names.push_back(row.name);
    ASSERT_GE(names.size(), 50u);
    for (const std::string& name : callprobe::chatOptionNames()) names.push_back(name);
    for (const std::string& name : callprobe::recordingsOptionNames()) names.push_back(name);
    for (const char* expected : {"--chat", "--xmpp-server", "--message", "--recordings",
                                 "--stats-window", "--user", "--sso", "--password"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    for (const std::string& name : names) EXPECT_TRUE(listed(help, name)) << name << "\n" << help;
    // Each row of the call's table is one the parser takes: none is refused
    // as unknown (a switch alone, an option with a value; the rules between
    // options may still refuse the line).
    for (const auto& row : callprobe::callOptions()) {
        std::vector<std::string> line{row.name};
        if (row.takes == callprobe::OptionTakes::One) line.push_back("1");
        EXPECT_EQ(parsed(line).find("unknown option"), std::string::npos) << row.name;
    }
}

TEST(CallprobeOptions, BadArgumentsAreRefusedWithWhatTheOptionTakes) {
    struct Case {
        std::vector<std::string> args;
        const char* refusal;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option or missing value: --bogus"},
        {{"--seconds"}, "unknown option or missing value: --seconds"},
        {{"--password=pw"}, "no password on the command line"},
        {{"--password", "pw"}, "no password on the command line"},
        {{"--seconds", "2x"}, "--seconds takes 0.001 to 3600 seconds, not \"2x\""},
        {{"--loop", "-3"}, "--loop takes 1 to 1000000 calls, not \"-3\""},
        {{"--network-warm-up", "31"}, "--network-warm-up takes 1 to 30 evaluations, not \"31\""},
        {{"--video-clock", "0.5"}, "--video-clock takes 1 to 50 times real time, not \"0.5\""},
        {{"--jitter", "5", "--jitter-uniform", "5"}, "--jitter and --jitter-uniform go alone"},
        {{"--camera-size", "641x360"}, "--camera-size takes WxH from 640x360 to 1920x1080"},
        {{"--video-codec", "VP8"}, "--video-codec takes H264, H263 or H261"},
        {{"--bind", "::1"}, "--bind ::1: the SIP stack reaches IPv4 addresses only"},
        {{"--bind", "host"}, "--bind takes an IPv4 address"},
        {{"--call", "sip:bob@[::1]"}, "the SIP stack reaches IPv4 addresses only"},
        {{"--register", "bob@host"}, "--register takes sip:user@domain"},
        {{"--debug", "123456789"}, "--debug takes a command of 1 to 8 characters"},
        {{"--fecc", "left,sideways"}, "--fecc: "},
        {{"--ca", "/nonexistent/ca.pem"}, "--ca: cannot read /nonexistent/ca.pem"},
        {{"--wav", ""}, "--wav takes a file name"},
        {{"--frame-times", ""}, "--frame-times takes a file name"},
        {{"--screenshot", "x.ppm"}, "--screenshot needs --view"},
        {{"--aec"}, "--aec goes with --devices"},
        {{"--user", "u"}, "--user, --sso and --register without a URI go with --provision"},
        {{"--wait", "--loop", "2"}, "one mode at most"},
    };
    for (const Case& row : cases) {
        const std::string refused = parsed(row.args);
        EXPECT_NE(refused.find(row.refusal), std::string::npos)
            << row.args.front() << ": \"" << refused << "\"";
    }
}

TEST(CallprobeOptions, ValuesReachTheArguments) {
    callprobe::Arguments a;
    ASSERT_EQ(parsed({"--seconds", "2.5", "--loss", "5", "--jitter-uniform", "20", "--codec",
                      "g722", "--conference", "--quiet", "--camera-size", "1280x720"},
                     &a),
              "");
    EXPECT_DOUBLE_EQ(a.seconds, 2.5);
    EXPECT_DOUBLE_EQ(a.lossPercent, 5.0);
    EXPECT_EQ(a.jitterMs, 20);
    EXPECT_TRUE(a.jitterUniform);
    ASSERT_NE(a.codec, nullptr);
    EXPECT_STREQ(a.codec->name, "G722");
    EXPECT_TRUE(a.conference);
    EXPECT_TRUE(a.conferenceScript.empty()) << "the next argument is an option, not a script";
    EXPECT_TRUE(a.quiet);
    EXPECT_EQ(a.cameraWidth, 1280);
    // A loop's calls are short unless --seconds says otherwise.
    ASSERT_EQ(parsed({"--loop", "3"}, &a), "");
    EXPECT_DOUBLE_EQ(a.seconds, 0.3);
    ASSERT_EQ(parsed({"--conference", "script.txt"}, &a), "");
    EXPECT_EQ(a.conferenceScript, "script.txt");
    ASSERT_EQ(parsed({"--register", "sips:alice@example.org:5071"}, &a), "");
    EXPECT_EQ(a.account.transport, "tls");
    EXPECT_EQ(a.account.port, 5071);
}

}  // namespace
