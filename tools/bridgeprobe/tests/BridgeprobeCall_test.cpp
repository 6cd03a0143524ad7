// The core hosted in this process through the bridge calls a corehost over a
// loopback kamailio (both registered there): signed in through the
// dispatchers' reports, the builders' "makeCall" goes out, the handler's line
// and endpoint models follow the call from what the core reports and the call
// reaches the history; a "makeCall" without its dial string is refused by
// name.
#include <gtest/gtest.h>

#include <QtCore/QJsonObject>
#include <algorithm>
#include <string>
#include <vector>

#include "BridgeCall.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/ScratchFolder.h"

namespace {

std::string tail(const std::string& text, size_t bytes = 20000) {
    return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

}  // namespace

TEST(BridgeprobeCall, TheHostedCoreCallsACorehostAndTheModelsFollowTheCall) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    ScratchFolder scratch;
    std::string transcript;
    bridgeprobe::CallOptions options;
    options.corehost = UNI_BRIDGEPROBE_COREHOST;
    options.script = UNI_BRIDGEPROBE_SCRIPT;
    options.folder = scratch.path();
    options.talkSeconds = 1.0;
    options.print = [&](const std::string& line) { transcript += line + "\n"; };
    const bridgeprobe::CallResult result = bridgeprobe::runCall(options);
    ASSERT_TRUE(result.pass) << result.failure << "\n" << tail(transcript);

    // The endpoint registered; the line dialled, rang or had early media
    // (a far end that answers at once may have its ringing and its answer
    // reach the line together, which then goes straight to connected),
    // connected, disconnected and ended, in that order.
    EXPECT_NE(std::find(result.endpointStatuses.begin(), result.endpointStatuses.end(), 2),
              result.endpointStatuses.end());
    std::vector<int> line = result.lineStatuses;
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.front(), 1) << tail(transcript);
    const auto connected = std::find(line.begin(), line.end(), 5);
    ASSERT_NE(connected, line.end());
    for (auto status = line.begin() + 1; status != connected; ++status)
        EXPECT_TRUE(*status == 3 || *status == 4) << tail(transcript);
    EXPECT_EQ(std::vector<int>(connected, line.end()), (std::vector<int>{5, 6, 7}))
        << tail(transcript);
    // An audio call: audio both ways in the model's flags and the connected
    // report's channels, no video.
    EXPECT_TRUE(result.connectedAudioRx && result.connectedAudioTx);
    EXPECT_TRUE(result.channelsAudioBothWays);
    EXPECT_FALSE(result.connectedVideoRx || result.connectedVideoTx);
    EXPECT_GT(result.disconnectSubType, 0);
    EXPECT_EQ(result.farExit, 0);

    // The refused command: answered under the same id and its own number.
    const QJsonObject refusal = result.refusedAnswer.value("result").toObject();
    EXPECT_EQ(refusal.value("error").toString().toStdString(), "MissingParameter");
    EXPECT_EQ(refusal.value("paramName").toString().toStdString(), "dialString");
    EXPECT_EQ(result.refusedAnswer.value("appID").toInteger(), result.refusedAppID);
    EXPECT_GT(result.refusedSeqN, 0);
    // Signed in through the dispatchers' reports: the user settings asked,
    // the core settings missing, the challenge, the endpoint's changes; the
    // stores synced and loaded (this account's address book is empty); the
    // call is the newest history entry; every bar held.
    for (const char* name :
         {"RequestSetUserSettings", "NotificationMissingCoreSettings", "NotificationAuthentication",
          "NotificationEndPoint", "NotificationContacts", "NotificationHistory"}) {
        EXPECT_NE(std::find(result.notifications.begin(), result.notifications.end(), name),
                  result.notifications.end())
            << name;
    }
    EXPECT_EQ(result.contacts, 0);
    EXPECT_EQ(result.meetings, 0);
    EXPECT_TRUE(result.newestOutgoingToBob) << result.newestHistory;
    EXPECT_NE(result.newestHistory.find(" | outgoing | "), std::string::npos)
        << result.newestHistory;
    ASSERT_EQ(result.bars.size(), 5u);
    for (const auto& bar : result.bars) EXPECT_TRUE(bar.held) << bar.name << ": " << bar.figure;
    std::printf("newest history entry: %s\n", result.newestHistory.c_str());
    std::printf("line statuses:");
    for (int status : line) std::printf(" %d", status);
    std::printf("; disconnect sub-type %d; %zu texts delivered\n", result.disconnectSubType,
                result.texts.size());
}
