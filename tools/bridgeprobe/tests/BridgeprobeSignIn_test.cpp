// The application state and the facade over the core hosted in this process
// sign in as the client does: alice's password, stored with secret-tool in
// the run's own keyring, is what loadPassword gives and what registers at a
// loopback kamailio; the facade dials a corehost, the statistics rows come
// once a second, and after the hang-up the call is the newest recent with no
// missed call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BridgeSignIn.h"
#include "ProbeKeyring.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/ScratchFolder.h"

namespace {

std::string tail(const std::string& text, size_t bytes = 20000) {
    return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

}  // namespace

TEST(BridgeprobeSignIn, TheStateSignsInWithTheKeyringsPasswordAndTheCallReachesTheRecents) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    const std::string missing = bridgeprobe::ProbeKeyring::missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ScratchFolder scratch;
    std::string transcript;
    bridgeprobe::SignInOptions options;
    options.corehost = UNI_BRIDGEPROBE_COREHOST;
    options.script = UNI_BRIDGEPROBE_SCRIPT;
    options.folder = scratch.path();
    options.talkSeconds = 3.0;
    options.stats = true;
    options.print = [&](const std::string& line) { transcript += line + "\n"; };
    const bridgeprobe::SignInResult result = bridgeprobe::runSignIn(options);
    ASSERT_TRUE(result.pass) << result.failure << "\n" << tail(transcript);

    // Ready signed out, then one login with the keychain's password: the
    // status stays 0 (no failure shown) and the user is signed in.
    EXPECT_TRUE(result.coreReadySignedOut);
    EXPECT_TRUE(result.passwordLoaded);
    EXPECT_TRUE(result.authenticated);
    EXPECT_EQ(result.loginAttempts, 1);
    ASSERT_FALSE(result.authStatuses.empty());
    EXPECT_EQ(result.authStatuses.front(), 0);
    EXPECT_EQ(result.authStatuses.back(), 0) << tail(transcript);
    EXPECT_NE(transcript.find("STATE zunAuthenticated YES"), std::string::npos);

    // The lists of this empty address book; the call adds one recent, the
    // newest, outgoing to bob; nothing missed.
    EXPECT_EQ(result.contacts, 0);
    EXPECT_EQ(result.meetings, 0);
    EXPECT_EQ(result.recentsAfter, result.recentsBefore + 1);
    EXPECT_TRUE(result.newestOutgoingToBob) << result.newestRecent;
    EXPECT_NE(result.newestRecent.find(" | outgoing | "), std::string::npos) << result.newestRecent;
    EXPECT_EQ(result.missedCalls, 0);

    // The call: connected with audio both ways, then ended.
    const std::vector<int>& line = result.lineStatuses;
    const auto connected = std::find(line.begin(), line.end(), 5);
    ASSERT_NE(connected, line.end()) << tail(transcript);
    EXPECT_EQ(std::vector<int>(connected, line.end()), (std::vector<int>{5, 6, 7}));
    EXPECT_TRUE(result.connectedAudioRx && result.connectedAudioTx);
    EXPECT_FALSE(result.connectedVideoRx || result.connectedVideoTx);

    // The statistics: a new record in at least two of the three seconds,
    // its rows the audio block's (a header, then the audio rows).
    EXPECT_GE(result.statsSeconds, 2) << tail(transcript);
    ASSERT_FALSE(result.lastStatsRows.empty());
    EXPECT_LE(result.lastStatsRows.size(), 2u + 14u);
    const bool codecRow =
        std::any_of(result.lastStatsRows.begin(), result.lastStatsRows.end(),
                    [](const std::string& row) { return row.find("Codec") != std::string::npos; });
    EXPECT_TRUE(codecRow) << tail(transcript);

    for (const auto& bar : result.bars) EXPECT_TRUE(bar.held) << bar.name << ": " << bar.figure;
    EXPECT_EQ(result.farExit, 0);
    std::printf("zunAuthStatus:");
    for (int status : result.authStatuses) std::printf(" %d", status);
    std::printf("; newest recent: %s; %d statistics seconds\n", result.newestRecent.c_str(),
                result.statsSeconds);
}
