#include "api/commands/CallCommands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "api/commands/JSONCommandTable.h"
#include "api/commands/JSONProxy_TaveshCore.h"
#include "app/tests/support/SipSink.h"
#include "app/tests/support/StartedCore.h"
#include "base/logging/UniLogger.h"
#include "calls/handler/CallHandler.h"
#include "devicemodel/CapturerVideo.h"
#include "media/manager/MediaManager.h"
#include "testsupport/LogCapture.h"

namespace {

using Media = CallCommands::RequestedMedia;

// "channels" to the ten requested values: upper-cased, split at commas with
// no blank trimmed, a trailing comma adding nothing.
TEST(CallCommandsChannels, ChannelNamesBecomeTheRequestedMedia) {
    const struct {
        const char* channels;
        bool given;
        int32_t rate;
        int32_t main;
        int32_t presentation;
    } cases[] = {
        {"", false, -1, -1, -1},
        {"audio", true, 64000, 0x3000fbf, 0},
        {"AUDIO,VIDEO", true, -1, 0x304ffbf, 0},
        {"PRESENTATION", true, -1, 0, 0x400f000},
        {"Audio,Presentation", true, -1, 0x3000fbf, 0x400f000},
        {" AUDIO", false, -1, -1, -1},
        {"AUDIO,", true, 64000, 0x3000fbf, 0},
        {"AUDIO,,VIDEO", true, -1, 0x304ffbf, 0},
        {"fax", false, -1, -1, -1},
    };
    for (const auto& row : cases) {
        LogCapture log("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
        const Media media = CallCommands::parseChannels(UniStr(row.channels),
                                                        UniLogger::getLogger("TaveshCoreJSON"));
        EXPECT_EQ(media.given, row.given) << row.channels;
        EXPECT_EQ(media.values[Media::RATE], row.rate) << row.channels;
        EXPECT_EQ(media.values[Media::RATE + 1], row.rate) << row.channels;
        EXPECT_EQ(media.values[Media::MAIN_TYPES], row.main) << row.channels;
        EXPECT_EQ(media.values[Media::MAIN_TYPES + 1], row.main) << row.channels;
        EXPECT_EQ(media.values[Media::PRESENTATION_TYPES], row.presentation) << row.channels;
        for (int reserved : {4, 5, 8, 9}) EXPECT_EQ(media.values[reserved], -1) << row.channels;
        if (std::string(row.channels) == " AUDIO") {
            EXPECT_EQ(log.count("\"MakeCall\": ignoring unknown channel(s) \" AUDIO\"."), 1);
        }
        if (std::string(row.channels) == "AUDIO,,VIDEO") {
            EXPECT_EQ(log.count("\"MakeCall\": ignoring unknown channel(s) \"\"."), 1);
        }
    }
}

// The channel's call rows bound over a started core, and the proxy a
// worker owns.
class CallCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(started_.error().empty()) << started_.error();
        CallCommands::bindAll(table_, &started_.core());
    }
    void TearDown() override {
        started_.stop();
        EXPECT_TRUE(test_wait::waitFor([] { return CallHandler::liveCount() == 0; }));
    }

    // The result text of one command through the table (or, for a name the
    // table does not know, the proxy); events go to *events when given.
    std::string run(const char* name, const char* params,
                    std::vector<RecordingChannel::Posted>* events = nullptr) {
        TestCommand command(name, params);
        CommandContext context = command.context();
        if (!table_.dispatch(context)) {
            JSONProxy_TaveshCore proxy(&started_.core());
            if (!proxy.callMethod(command.name, command.params, command.result)) return "unknown";
        }
        if (events != nullptr) *events = command.channel.events;
        return command.resultText();
    }

    StartedCore started_;
    JSONCommandTable table_;
};

TEST_F(CallCommandsTest, AnswersOfTheEdgeCases) {
    const struct {
        const char* name;
        const char* params;
        const char* answer;
    } cases[] = {
        {"getCallInfo", R"({"lineNum":-1})",
         R"({"lineNum":-1,"failureReason":"LINE_NOT_PRESENT"})"},
        {"getCallInfo", R"({"lineNum":0})", R"({"lineNum":0,"failureReason":"CALL_NOT_PRESENT"})"},
        {"makeCall", R"({"dialString":"sip:a@127.0.0.1","lineNum":2})",
         R"({"lineNum":2,"notification":"callNotStarted","reason":"noLineAvailable"})"},
        {"makeCall", R"({"dialString":""})",
         R"({"notification":"callNotStarted","reason":"emptyDialString"})"},
        {"dropCall", R"({"lineNum":0,"reason":"BUSY"})", R"({"lineNum":0,"returnValue":false})"},
        {"dropCall", R"({"lineNum":0,"reason":7})",
         R"({"lineNum":0,"returnValue":false,"invalidOptionalParameters":"\"appDropReason\""})"},
        {"sendDTMF", R"({"lineNum":0,"dtmf":"1","dtmfMode":"fax"})",
         R"({"lineNum":0,"returnValue":false,"invalidOptionalParameters":"\"dtmfMode\""})"},
        {"setCallOnHold", R"({"lineNum":1,"onHold":true})", R"({"lineNum":1,"returnValue":false})"},
        {"sendFECC", R"({"lineNum":0,"action":"fecc_action_left","active":true})", "{}"},
        {"enableMicSignalPowerNotification", R"({"enabled":false})", "{}"},
        {"changeLocalPTZControl", R"({"localPTZControl":"BYCORE"})", R"({"returnValue":true})"},
        {"GETNUMLINES", "{}", R"({"returnValue":2})"},
        {"getMinSupportedOS", "{}", R"({"returnValue":""})"},
        {"getOperatingSystemPlatform", "{}", R"({"returnValue":"UNKNOWN"})"},
        {"setVersionToSkip", R"({"versionToSkip":"9.16"})", "{}"},
        {"answerCall", R"({"lineNum":0})", R"({"lineNum":0,"returnValue":false})"},
        {"noSuchCommand", "{}", "unknown"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(run(row.name, row.params), row.answer) << row.name << " " << row.params;
    EXPECT_FALSE(started_.core().isLocalPTZControlByDevice());
}

// The camera runs while the interface has acquired it: stopCapturerVideo
// releases the capturer, startCapturerVideo makes it again (the started
// core's configured camera); a second stop finds none and answers false.
TEST_F(CallCommandsTest, TheCameraRunsWhileAcquired) {
    const UniRef<MediaManager> media = started_.core().getMediaManager();
    ASSERT_NE(media.get(), nullptr);
    const auto hasCamera = [&] { return static_cast<bool>(media->getCapturerVideo()); };
    EXPECT_EQ(run("startCapturerVideo", "{}"), R"({"returnValue":true})");
    EXPECT_TRUE(hasCamera());
    EXPECT_EQ(run("stopCapturerVideo", "{}"), R"({"returnValue":true})");
    EXPECT_FALSE(hasCamera());
    EXPECT_EQ(run("stopCapturerVideo", "{}"), R"({"returnValue":false})");
    EXPECT_EQ(run("startCapturerVideo", "{}"), R"({"returnValue":true})");
    EXPECT_TRUE(hasCamera());
}

// Every command with each parameter missing or of the wrong kind answers
// exactly one error object (and nothing else), calls nothing and posts no
// event.
TEST_F(CallCommandsTest, BadInputAnswersOneErrorAndChangesNothing) {
    const struct {
        const char* name;
        const char* params;
        const char* error;
        const char* paramName;
    } cases[] = {
        {"makeCall", "{}", "MissingParameter", "dialString"},
        {"makeCall", R"({"dialString":5})", "WrongParameter", "dialString"},
        {"makeCall", R"({"dialString":"sip:a@127.0.0.1","lineNum":"0"})", "WrongParameter",
         "lineNum"},
        {"makeCall", R"({"dialString":"sip:a@127.0.0.1","callerDisplayString":1})",
         "WrongParameter", "callerDisplayString"},
        {"makeCall", R"({"dialString":"sip:a@127.0.0.1","ctx":true})", "WrongParameter", "ctx"},
        {"makeCall", R"({"dialString":"sip:a@127.0.0.1","calledDisplayString":1.5})",
         "WrongParameter", "calledDisplayString"},
        {"dropCall", "{}", "MissingParameter", "lineNum"},
        {"dropCall", R"({"lineNum":"0"})", "WrongParameter", "lineNum"},
        {"sendFECC", R"({"action":"FECC_ACTION_UP","active":true})", "MissingParameter", "lineNum"},
        {"sendFECC", R"({"lineNum":0,"active":true})", "MissingParameter", "action"},
        {"sendFECC", R"({"lineNum":0,"action":"FECC_ACTION_NONE","active":true})", "WrongParameter",
         "action"},
        {"sendFECC", R"({"lineNum":0,"action":"FECC_ACTION_UP"})", "MissingParameter", "active"},
        {"sendFECC", R"({"lineNum":0,"action":"FECC_ACTION_UP","active":1})", "WrongParameter",
         "active"},
        {"moveLocalCamera", R"({"active":true})", "MissingParameter", "action"},
        {"moveLocalCamera", R"({"action":3,"active":true})", "WrongParameter", "action"},
        {"moveLocalCamera", R"({"action":"FECC_ACTION_UP","active":"yes"})", "WrongParameter",
         "active"},
        {"changeLocalPTZControl", "{}", "MissingParameter", "control"},
        {"changeLocalPTZControl", R"({"localPTZControl":"sideways"})", "MissingParameter",
         "control"},
        {"setCameraPrivacyMode", "{}", "MissingParameter", "privacyMode"},
        {"setCameraPrivacyMode", R"({"privacyMode":"on"})", "MissingParameter", "privacyMode"},
        {"setMicMuted", R"({"micMuted":"true"})", "MissingParameter", "micMuted"},
        {"setSpeakerMuted", "{}", "MissingParameter", "speakerMuted"},
        {"setCallOnHold", R"({"onHold":true})", "MissingParameter", "lineNum"},
        {"setCallOnHold", R"({"lineNum":0})", "MissingParameter", "onHold"},
        {"setCallOnHold", R"({"lineNum":0,"onHold":"on"})", "WrongParameter", "onHold"},
        {"getCallInfo", "{}", "MissingParameter", "lineNum"},
        {"getCallInfo", R"({"lineNum":null})", "WrongParameter", "lineNum"},
        {"enableMicSignalPowerNotification", "{}", "MissingParameter", "enabled"},
        {"enableMicSignalPowerNotification", R"({"enabled":true})", "MissingParameter",
         "intervalMs"},
        {"enableMicSignalPowerNotification", R"({"enabled":true,"intervalMs":"20"})",
         "MissingParameter", "intervalMs"},
        {"sendDTMF", R"({"dtmf":"1"})", "MissingParameter", "lineNum"},
        {"sendDTMF", R"({"lineNum":0})", "MissingParameter", "dtmf"},
        {"sendDTMF", R"({"lineNum":0,"dtmf":"12"})", "WrongParameter", "dtmf"},
        {"sendDTMF", R"({"lineNum":0,"dtmf":1})", "WrongParameter", "dtmf"},
        {"answerCall", "{}", "MissingParameter", "lineNum"},
        {"answerCall", R"({"lineNum":"1"})", "WrongParameter", "lineNum"},
        {"setVersionToSkip", "{}", "MissingParameter", "versionToSkip"},
        {"setVersionToSkip", R"({"versionToSkip":9})", "WrongParameter", "versionToSkip"},
        {"setCurrentBestVideoCaptureSize", R"({"lineNum":0})", "MissingParameter", "LineNum"},
        {"setCurrentBestVideoCaptureSize", R"({"LineNum":"0"})", "WrongParameter", "LineNum"},
    };
    TaveshCore& core = started_.core();
    const bool mic = core.isMicMuted();
    const bool speaker = core.isSpeakerMuted();
    const bool privacy = core.isCameraPrivacyMode();
    const bool localControl = core.isLocalPTZControlByDevice();
    for (const auto& row : cases) {
        std::vector<RecordingChannel::Posted> events;
        const std::string answer = run(row.name, row.params, &events);
        JSON_object result;
        ASSERT_TRUE(result.fromString(UniStr(answer.c_str()))) << row.name << " " << answer;
        bool found = false;
        EXPECT_STREQ(result.getString(UniStr("error"), &found).c_str(), row.error)
            << row.name << " " << row.params << " -> " << answer;
        EXPECT_STREQ(result.getString(UniStr("paramName"), &found).c_str(), row.paramName)
            << row.name << " " << row.params << " -> " << answer;
        for (const char* outcome : {"returnValue", "notification", "lineNum", "call",
                                    "failureReason", "invalidOptionalParameters"})
            EXPECT_FALSE(result.hasMember(UniStr(outcome))) << row.name << " " << answer;
        EXPECT_TRUE(events.empty()) << row.name;
    }
    EXPECT_EQ(core.isMicMuted(), mic);
    EXPECT_EQ(core.isSpeakerMuted(), speaker);
    EXPECT_EQ(core.isCameraPrivacyMode(), privacy);
    EXPECT_EQ(core.isLocalPTZControlByDevice(), localControl);
    EXPECT_EQ(CallHandler::liveCount(), 0);
}

// The switches answer whether the state read back is the one asked for,
// and the mute commands post the state read back.
TEST_F(CallCommandsTest, SwitchesAnswerTheStateReadBackAndPostIt) {
    TaveshCore& core = started_.core();
    for (bool on : {true, false}) {
        std::vector<RecordingChannel::Posted> events;
        const std::string text = on ? "true" : "false";
        const std::string answer =
            run("setMicMuted", ("{\"micMuted\":" + text + "}").c_str(), &events);
        const bool now = core.isMicMuted();
        EXPECT_EQ(answer, std::string("{\"returnValue\":") + (now == on ? "true" : "false") + "}");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "micMutedNotification");
        EXPECT_EQ(events[0].text, std::string("{\"micMuted\":") + (now ? "true" : "false") + "}");
        const std::string privacy =
            run("setCameraPrivacyMode", ("{\"privacyMode\":" + text + "}").c_str(), &events);
        EXPECT_EQ(privacy, std::string("{\"returnValue\":") +
                               (core.isCameraPrivacyMode() == on ? "true" : "false") + "}");
    }
    EXPECT_EQ(run("getSoftphoneInfo", "{}"),
              std::string("{\"cameraPrivacyMode\":") +
                  (core.isCameraPrivacyMode() ? "true" : "false") +
                  ",\"micMuted\":" + (core.isMicMuted() ? "true" : "false") +
                  ",\"speakerMuted\":" + (core.isSpeakerMuted() ? "true" : "false") + "}");
}

// The session bandwidth (b=AS, kbit/s) of an offer, -1 without one.
int sessionBandwidth(const std::string& message) {
    const size_t at = message.find("\r\nb=AS:");
    return at == std::string::npos ? -1 : std::atoi(message.c_str() + at + 7);
}

// makeCall places each call on the lowest free line with the requested
// media: "AUDIO,VIDEO" offers both without a rate limit, "audio" offers
// audio alone within 64 kbit/s. A line holding a call that is not connected
// yet counts as taken when no line is named.
TEST_F(CallCommandsTest, RequestedMediaReachTheOffer) {
    SipSink peer;
    const std::string dial = "sip:bob@127.0.0.1:" + std::to_string(peer.port());
    EXPECT_EQ(
        run("makeCall", (R"({"dialString":")" + dial + R"(","channels":"AUDIO,VIDEO"})").c_str()),
        R"({"lineNum":0,"notification":"callStarted"})");
    const std::string both = peer.receive();
    ASSERT_EQ(both.rfind("INVITE " + dial + " SIP/2.0", 0), 0u) << both;
    EXPECT_NE(both.find("m=video "), std::string::npos) << both;
    ASSERT_TRUE(
        test_wait::waitFor([&] { return static_cast<bool>(started_.core().getCallHandler(0)); }));
    EXPECT_EQ(run("getCallInfo", R"({"lineNum":0})"),
              R"({"lineNum":0,"call":{"onHold":false,"uptime":0}})");

    EXPECT_EQ(run("makeCall", (R"({"dialString":")" + dial + R"(","channels":"audio"})").c_str()),
              R"({"lineNum":1,"notification":"callStarted"})");
    std::string audio = peer.receive();
    // A retransmission of the first INVITE may come first.
    while (!audio.empty() && audio.find("m=video ") != std::string::npos) audio = peer.receive();
    ASSERT_EQ(audio.rfind("INVITE " + dial + " SIP/2.0", 0), 0u) << audio;
    EXPECT_NE(audio.find("m=audio "), std::string::npos) << audio;
    EXPECT_EQ(audio.find("m=video "), std::string::npos) << audio;
    EXPECT_GT(sessionBandwidth(audio), 0) << audio;
    EXPECT_LE(sessionBandwidth(audio), 64) << audio;
    EXPECT_GT(sessionBandwidth(both), 64) << both;

    peer.answer(both, "486 Busy Here");
    peer.answer(audio, "486 Busy Here");
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return !started_.core().getCallHandler(0) && !started_.core().getCallHandler(1); }));
}

}  // namespace
