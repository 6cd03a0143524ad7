// The core's reactions to its calls and registrations on a started core:
// an outgoing call to a peer that refuses it holds the screensaver off (when
// the configuration says so), takes local camera control and starts the
// call summary; a connection reset the service asks for during the call is sent once,
// after the call's STATE_TERMINATED; the calls overlay draws the call's
// media and is cleared when the call is gone. Registration reports of a
// standalone core, and of a carrier core without the chat service, reach
// the facade and log nothing in.
#include <gtest/gtest.h>

#include <string>

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "base/container/UniBody.h"
#include "base/logging/UniLogger.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/handler/CallHandler.h"
#include "datastore/callslog/CallSummary.h"
#include "media/engine/EngineVideo.h"
#include "media/manager/MediaManager.h"
#include "support/AppTestFolders.h"
#include "support/FakeApplicationChannel.h"
#include "support/RecordingXmppManager.h"
#include "support/SipSink.h"
#include "support/StartedCore.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"
#include "video/frame/UniImgBuffer.h"

using test_wait::waitFor;

namespace {

constexpr const char* kResetLine = "Resetting the connection of the SIP endpoint";

// Every call shows its audio and people video as just changed.
class MediaOverlaySource : public CallsOverlaySource {
public:
    CallOverlayLine read(int /*line*/, CallHandler& handler) override {
        CallOverlayLine values;
        values.present = true;
        values.durationMs = handler.getCallDuration();
        values.mediaChangeMs = values.durationMs + 1;
        values.media[0] = true;
        values.media[1] = true;
        return values;
    }
};

// Magenta pixels (the JSON facade's media colour) of the first overlay row.
int magentaOfFirstRow(TaveshCore& core) {
    const UniRef<MediaManager> media = core.getMediaManager();
    if (!media || media->getEngineVideo() == nullptr) return -1;
    UniRef<UniImgBuffer> canvas = media->getEngineVideo()->getHudCanvas();
    if (canvas == nullptr) return -1;
    int count = 0;
    // The overlay's refresher draws on its own thread.
    canvas->lock();
    for (int y = 0; y < CallsOverlay::ROW_HEIGHT && y < canvas->height; ++y)
        for (int x = 0; x < canvas->width; ++x) {
            const uint8_t* p = canvas->getData() + (static_cast<size_t>(y) * canvas->width + x) * 4;
            count += p[0] == 255 && p[1] == 0 && p[2] == 255;
        }
    canvas->unlock();
    canvas.reset();
    return count;
}

int countEvents(FakeApplicationChannel& channel, const std::string& wanted) {
    int count = 0;
    for (const std::string& text : channel.eventTexts())
        count += text.find(wanted) != std::string::npos;
    return count;
}

class TaveshCoreReactions : public ::testing::TestWithParam<bool> {};

TEST_P(TaveshCoreReactions, AnOutgoingCallIsFollowedUntilItsEnd) {
    const bool disableScreensaver = GetParam();
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    TaveshCore& core = started.core();
    CfgParams values = core.getCfgParams();
    values.disableScreensaver = disableScreensaver;
    ASSERT_TRUE(core.setCfgParams(values, true, true, true));
    MediaOverlaySource overlay;
    core.setCallsOverlaySource(&overlay);
    LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_DEBUG);

    SipSink peer;
    const std::string dial = "sip:bob@127.0.0.1:" + std::to_string(peer.port());
    ASSERT_EQ(core.makeCall(0, UniStr(dial.c_str()), true, UniStr(), UniStr(), UniStr(), nullptr),
              0);
    const std::string invite = peer.receive();
    ASSERT_FALSE(invite.empty());
    // STATE_DIALTONE: camera control to the core, the summary started.
    ASSERT_TRUE(waitFor([&] { return !core.isLocalPTZControlByDevice(); }));
    EXPECT_EQ(core.countCalls(), 1);
    EXPECT_EQ(core.isScreensaverAllowed(), !disableScreensaver);
    // The setting changed during the call takes effect at once.
    values.disableScreensaver = !disableScreensaver;
    ASSERT_TRUE(core.setCfgParams(values, true, true, true));
    EXPECT_EQ(core.isScreensaverAllowed(), disableScreensaver);
    const UniRef<CallSummary> summary = core.getCallSummary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(std::string(summary->getType().c_str()), "OUTGOING");
    EXPECT_TRUE(core.refreshCallsOverlay());
    EXPECT_GT(magentaOfFirstRow(core), 0);

    // The service's reset package waits for the call.
    EXPECT_TRUE(core.onPublishReceived(UniStr("x-tavesh-reset-connection"),
                                       UniBody("application/json", R"({"reason":"maintenance"})")));
    EXPECT_TRUE(core.isConnectionResetPending());
    EXPECT_EQ(log.count(kResetLine), 0);

    peer.answer(invite, "486 Busy Here");
    ASSERT_TRUE(waitFor([&] { return !core.isConnectionResetPending(); }));
    EXPECT_TRUE(waitFor([&] { return core.isLocalPTZControlByDevice(); }));
    // The flag is taken before the reset is performed (and logged).
    EXPECT_TRUE(waitFor([&] { return log.count(kResetLine) >= 1; }));
    EXPECT_EQ(log.count(kResetLine), 1);
    EXPECT_TRUE(core.isScreensaverAllowed());
    EXPECT_EQ(core.countCalls(), 0);
    // Redrawn after the termination: the call's row is gone.
    EXPECT_TRUE(waitFor([&] { return magentaOfFirstRow(core) == 0; }));
    EXPECT_TRUE(waitFor([&] { return core.getCallsOverlayRedraws() >= 1; }));
    // Without a registrar there is no registration client to reset.
    EXPECT_EQ(log.count("(0 registration clients)"), 1);
    // Once only: a later call's end finds no reset pending.
    core.onCallEvent(0, 8, 0);
    EXPECT_EQ(log.count(kResetLine), 1);
    // Without a call a request is performed at once.
    core.requestConnectionReset();
    EXPECT_EQ(log.count(kResetLine), 2);
    EXPECT_FALSE(core.isConnectionResetPending());
    core.setCallsOverlaySource(nullptr);
}

INSTANTIATE_TEST_SUITE_P(DisableScreensaver, TaveshCoreReactions, ::testing::Bool());

TEST(TaveshCoreReactionsRegistration, StandaloneReportsReachTheFacadeAlone) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    RecordingXmppManager xmpp;
    started.core().getChatLogin().setManager(&xmpp);
    CfgParams values = started.core().getCfgParams();
    values.xmppSupported = true;
    ASSERT_TRUE(started.core().setCfgParams(values, true, true, true));
    started.channel().clearEvents();
    started.core().onChangeRegStatus(3, 0, 1, nullptr, UniStr());
    started.core().onChangeRegStatus(1, 0, 1, nullptr, UniStr());
    EXPECT_EQ(xmpp.loginCount(), 0u);
    EXPECT_EQ(xmpp.logoutCount(), 0);
    EXPECT_EQ(countEvents(started.channel(), "endpointNotification"), 2);
    EXPECT_EQ(countEvents(started.channel(), "STATUS_REGISTERED"), 1);
    started.core().getChatLogin().setManager(nullptr);
}

// A carrier core before its provisioning: the configuration says no chat
// service, so a registration logs nothing in; an unregistration logs out.
TEST(TaveshCoreReactionsRegistration, ACarrierCoreWithoutChatServiceDoesNotLogIn) {
    AppTestFolders folders;
    folders.writeResource("deployment.ini", "carrierProvisioning=1\n");
    FakeApplicationChannel channel;
    RecordingXmppManager xmpp;
    {
        TaveshApplicationJSON application("Tavesh", &channel);
        TaveshCore& core = *application.getCore();
        ASSERT_TRUE(core.isCarrierServerMode());
        core.getChatLogin().setManager(&xmpp);
        core.onChangeRegStatus(3, 0, 1, nullptr, UniStr());
        core.onChangeRegStatus(3, 6, 1, nullptr, UniStr());
        EXPECT_EQ(xmpp.loginCount(), 0u);
        core.onChangeRegStatus(4, 0, 1, nullptr, UniStr());
        EXPECT_EQ(xmpp.logoutCount(), 1);
        EXPECT_EQ(countEvents(channel, "endpointNotification"), 3);
        core.getChatLogin().setManager(nullptr);
    }
}

TEST(TaveshCoreReactionsTransfer, AnAnswerWithoutAWaitingCallIsOnlyLogged) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_DEBUG);
    started.core().answerTransferRequest(0, true);
    started.core().answerTransferRequest(1, false);
    EXPECT_EQ(log.count("No CallHandler found on line 0 while accepting transfer request.",
                        UniLogger::LEVEL_WARN),
              1);
    EXPECT_EQ(log.count("No CallHandler found on line 1 while refusing transfer request."), 1);
    EXPECT_TRUE(started.core().onCallHoldChanged(0, true));
    EXPECT_EQ(countEvents(started.channel(), "callOnHoldNotification"), 1);
}

// The medium handlers' encryption reports reach the facade through the
// calls' side of the core: receive, then send.
TEST(TaveshCoreReactionsMedia, EncryptionAndMetadataReportsReachTheFacade) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    started.channel().clearEvents();
    started.core().getCallCore().notifyMediaEncryption(1, TlcMedium::VIDEO, 3, 1, 0);
    started.core().getCallCore().notifyConferenceMetadata(0, false, UniStr("{\"layout\":2}"));
    const std::vector<std::string> texts = started.channel().eventTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].rfind("mediaEncryptionNotification", 0), 0u);
    EXPECT_NE(texts[0].find("\"direction\":\"RX\""), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("\"lineNum\":1"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("\"direction\":\"TX\""), std::string::npos) << texts[1];
    EXPECT_EQ(texts[2].rfind("conferenceMetadataNotification", 0), 0u) << texts[2];
    started.stop();
}

}  // namespace
