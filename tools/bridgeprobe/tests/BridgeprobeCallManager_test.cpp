// The probe's call through the application's call manager: the state and
// the facade over the core hosted in this process sign in, the call manager
// dials a corehost and ends the call, and its printed changes show the call
// dialing, connected with audio only and ended with its friendly duration.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BridgeSignIn.h"
#include "ProbeKeyring.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/ScratchFolder.h"
#include "ui/shell/kit/DateFormatting.h"

namespace {

std::string tail(const std::string& text, size_t bytes = 20000) {
    return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

// The index of the first line that starts with the text, from `from` on.
int find(const std::vector<std::string>& lines, const std::string& start, int from = 0) {
    for (size_t i = static_cast<size_t>(std::max(from, 0)); i < lines.size(); ++i)
        if (lines[i].rfind(start, 0) == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace

TEST(BridgeprobeCallManager, ShowsTheCallDialingConnectedAndEndedWithItsDuration) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    const std::string missing = bridgeprobe::ProbeKeyring::missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ScratchFolder scratch;
    std::string transcript;
    bridgeprobe::SignInOptions options;
    options.corehost = UNI_BRIDGEPROBE_COREHOST;
    options.script = UNI_BRIDGEPROBE_SCRIPT;
    options.folder = scratch.path();
    options.talkSeconds = 2.0;
    options.call = true;
    options.print = [&](const std::string& line) { transcript += line + "\n"; };
    const bridgeprobe::SignInResult result = bridgeprobe::runSignIn(options);
    ASSERT_TRUE(result.pass) << result.failure << "\n" << tail(transcript);

    const std::vector<std::string>& lines = result.callLines;
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
        // Every line the watch kept was printed.
        EXPECT_NE(transcript.find(line + "\n"), std::string::npos) << line;
    }
    const int dialing = find(lines, "CALLS firstDialingCall sip:bob@");
    const int up = find(lines, "CALLS lineConnected YES", dialing);
    const int audio = find(lines, "CALLS hasAudio YES", up);
    const int lasted = find(lines, "CALLS lastCallDuration ", up);
    const int label = find(lines, "CALLS lastCallDurationLabel ", up);
    const int down = find(lines, "CALLS lineConnected NO", up);
    EXPECT_GE(dialing, 0) << all;
    EXPECT_GT(up, dialing) << all;
    EXPECT_GT(audio, up) << all;
    EXPECT_GT(down, lasted) << all;
    EXPECT_GT(down, label) << all;
    EXPECT_EQ(find(lines, "CALLS hasVideo YES"), -1) << all;
    EXPECT_EQ(find(lines, "CALLS failedCall "), -1) << all;
    EXPECT_EQ(find(lines, "CALLS lastDialedType \"voice\""), 0) << all;

    EXPECT_TRUE(result.callDialing && result.callConnected && result.callConnectedAudio);
    EXPECT_EQ(result.callConnectedMedia, "audio YES, video NO, presentation NO");
    EXPECT_TRUE(result.callTerminated);
    EXPECT_GE(result.callDuration, options.talkSeconds);
    EXPECT_LT(result.callDuration, options.talkSeconds + 20.0);
    EXPECT_EQ(result.callDurationLabel, kit::DateExtras::formatSecondsAsFriendlyTime(
                                            static_cast<int64_t>(result.callDuration))
                                            .toStdString());
    EXPECT_EQ(lines[static_cast<size_t>(label)],
              "CALLS lastCallDurationLabel \"" + result.callDurationLabel + "\"");
    for (const auto& bar : result.bars) EXPECT_TRUE(bar.held) << bar.name << ": " << bar.figure;
    std::printf("the call manager: %zu lines, ended after %s\n", lines.size(),
                result.callDurationLabel.c_str());
}
