/*
 * Exercises the calling side of the facade: dialing, adding people to conferences, call control,
 * cameras and audio levels. Each test builds its own fixture, puts it in a known condition by
 * delivering core messages or writing fields such as the signed-in or guest state, then calls the
 * SdkManager and reads back the JSON texts the host recorded. The dialing test keeps one facade
 * for its whole table, so a row starts from what the row before it left behind. Where texts are
 * matched to rows they are matched by position, so table order and call order have to agree.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/FacadeFixture.h"
#include "ui/bridge/records/ConferenceEntry.h"
#include "ui/bridge/records/ContactEntry.h"

using namespace bridge;
using namespace bridge_test;

namespace {

// The signed-in user's name, as the core's settings give it.
constexpr const char* kOwnSettings =
    R"j({"coreSettings":{"sip_alias":"mia@x","sip_displayName":"Mia","inCallLayoutConfiguration":"BottomRight"}})j";

// Takes JSON text and returns a counted reference. A temporary one passed as *contact(...) lives
// until the end of the full expression, which covers the dialContact call it is used in.
ContactEntry::Ref contact(const char* dictionary) {
    return ContactEntry::withContactDict(parsed(dictionary));
}

// The five last-dial answers as one text: video, voice plus, voice,
// presentation, supports presentation.
QString lastDial(const SdkManager& sdk) {
    // One digit per answer, in the order of the list below: "01001" reads as voice plus with
    // presentation supported, and "00100" as plain voice.
    QString out;
    for (bool answer :
         {sdk.lastDialedAsVideo(), sdk.lastDialedAsVoicePlus(), sdk.lastDialedAsVoice(),
          sdk.lastDialedAsPresentation(), sdk.lastDialedSupportsPresentation()}) {
        out += answer ? '1' : '0';
    }
    return out;
}

}  // namespace

// The rows share one facade, so each also checks that a dial replaces the remembered channels. The
// blank-number row relies on this: the row before it leaves PRESENTATION behind, and the refused
// dial must still end with an empty list and the answers "10001", the same as a dial without
// channels.
TEST(BridgeFacadeCalls, DialsAndTheLastDialedChannels) {
    const struct {
        const char* name;
        // This record can override the requested channels. The first row asks for PRESENTATION,
        // but its contact is the number +15550100, so the command carries AUDIO, and AUDIO is also
        // what is remembered.
        const char* contact;
        const char* channels;
        // Serves twice: as the expected return value of dialContact and as the expected growth of
        // the host's texts, one or none.
        bool sent;
        const char* params;  // of "makeCall"; null: nothing sent
        // Order is kept as requested. "PRESENTATION,AUDIO" is remembered in that order, yet it
        // gives the same answers as the reverse order.
        QStringList remembered;
        const char* answers;
    } rows[] = {
        {"voice-only contact",
         R"j({"name":"Pat","sip_id":"+15550100"})j",
         "PRESENTATION",
         true,
         R"j({"lineNum":0,"dialString":"+15550100","calledDisplayString":"Pat","callerDisplayString":"Mia","channels":"AUDIO","ctx":"c1"})j",
         {"AUDIO"},
         "00100"},
        {"no channels",
         R"j({"name":"Bob","sip_id":"bob@x"})j",
         "",
         true,
         R"j({"lineNum":0,"dialString":"bob@x","calledDisplayString":"Bob","callerDisplayString":"Mia","ctx":"c1"})j",
         {},
         "10001"},
        {"voice plus",
         R"j({"name":"Bob","sip_id":"bob@x"})j",
         "AUDIO,PRESENTATION",
         true,
         R"j({"lineNum":0,"dialString":"bob@x","calledDisplayString":"Bob","callerDisplayString":"Mia","channels":"AUDIO,PRESENTATION","ctx":"c1"})j",
         {"AUDIO", "PRESENTATION"},
         "01001"},
        {"voice plus, other order",
         R"j({"name":"Bob","sip_id":"bob@x"})j",
         "PRESENTATION,AUDIO",
         true,
         R"j({"lineNum":0,"dialString":"bob@x","calledDisplayString":"Bob","callerDisplayString":"Mia","channels":"PRESENTATION,AUDIO","ctx":"c1"})j",
         {"PRESENTATION", "AUDIO"},
         "01001"},
        {"video set",
         R"j({"name":"Bob","sip_id":"bob@x"})j",
         "AUDIO,VIDEO,PRESENTATION",
         true,
         R"j({"lineNum":0,"dialString":"bob@x","calledDisplayString":"Bob","callerDisplayString":"Mia","channels":"AUDIO,VIDEO,PRESENTATION","ctx":"c1"})j",
         {"AUDIO", "VIDEO", "PRESENTATION"},
         "10001"},
        {"presentation only",
         R"j({"name":"Bob","sip_id":"bob@x"})j",
         "PRESENTATION",
         true,
         R"j({"lineNum":0,"dialString":"bob@x","calledDisplayString":"Bob","callerDisplayString":"Mia","channels":"PRESENTATION","ctx":"c1"})j",
         {"PRESENTATION"},
         "00011"},
        {"blank number", R"j({"name":"Nobody"})j", "AUDIO", false, nullptr, {}, "10001"},
    };
    Facade f;
    // The dial commands take callerDisplayString from these settings, so they must arrive before
    // the first row. Without them "Mia" would have no source.
    f.deliver(response("getCoreSettings", kOwnSettings));
    // Before a first dial all five answers are false. That differs from a dial with no channels,
    // which counts as video with presentation support, "10001".
    EXPECT_EQ(lastDial(*f.sdk), "00000");
    for (const auto& row : rows) {
        const size_t before = f.host.texts.size();
        // The null second argument means no conference, so this goes out as a new call. The last
        // argument comes back as "ctx" in the command.
        EXPECT_EQ(f.sdk->dialContact(*contact(row.contact), nullptr, row.channels, "c1"), row.sent)
            << row.name;
        EXPECT_EQ(f.host.texts.size(), before + (row.sent ? 1 : 0)) << row.name;
        EXPECT_EQ(f.sdk->lastDialedMediaChannels.get(), row.remembered) << row.name;
        EXPECT_EQ(lastDial(*f.sdk), row.answers) << row.name;
        // The same question asked through the role interface must agree with the facade. Index 3
        // of the answer text is the presentation digit.
        EXPECT_EQ(static_cast<const FeatureFlagsRole&>(*f.sdk).lastDialedAsPresentation(),
                  row.answers[3] == '1')
            << row.name;
    }
    const auto calls = f.sent("makeCall");
    // Counts the commands separately from the rows, because a refused row has no command. It moves
    // on only after a row that sent, which keeps later rows paired with their own text.
    size_t next = 0;
    for (const auto& row : rows) {
        if (!row.sent) continue;
        // Stops the test before an index past the end when fewer calls went out than the table
        // expects.
        ASSERT_LT(next, calls.size());
        // Whole objects are compared: key order is irrelevant, but an extra key fails. In the "no
        // channels" row this proves that "channels" is left out and not sent as an empty string.
        EXPECT_EQ(calls[next]["params"].toObject(), parsed(row.params))
            << row.name << ": "
            << QJsonDocument(calls[next]).toJson(QJsonDocument::Compact).toStdString();
        ++next;
    }
    EXPECT_EQ(next, calls.size());
    EXPECT_TRUE(logged(f.roles, "skip attempt to dial blank number"));
}

// Covers dialContact with a conference given: an accepted add, two different refusals, and the
// display name sent for a signed-in user and for a guest.
TEST(BridgeFacadeCalls, ConferencesAndTheGuestName) {
    Facade f;
    f.deliver(response("getCoreSettings", kOwnSettings));
    const auto bob = contact(R"j({"name":"Bob","sip_id":"bob@x"})j");
    const auto open = ConferenceEntry::withDictionary(
        parsed(R"j({"id":"conf-1","callEscalationEnabled":true})j"));
    // Has an ID but no callEscalationEnabled, and that absence alone makes the add be refused with
    // an alert.
    const auto full = ConferenceEntry::withDictionary(parsed(R"j({"id":"conf-2"})j"));
    const auto blank =
        ConferenceEntry::withDictionary(parsed(R"j({"id":"","callEscalationEnabled":true})j"));
    // A plain audio dial first, which leaves the answers at voice. The conference add below asks
    // for the same AUDIO but must turn lastDialedAsVideo to true, so an add does not remember its
    // channels as a dial does.
    f.sdk->dialContact(*bob, nullptr, "AUDIO");
    EXPECT_TRUE(f.sdk->dialContact(*bob, open.get(), "AUDIO"));
    EXPECT_TRUE(f.sdk->lastDialedAsVideo());
    EXPECT_FALSE(f.sdk->dialContact(*bob, blank.get(), "AUDIO"));
    EXPECT_TRUE(logged(f.roles, "skip attempt to add to blank conference ID"));
    EXPECT_FALSE(f.sdk->dialContact(*bob, full.get(), "AUDIO"));
    // Exactly one alert after both refusals: the blank conference ID is only logged, and the user
    // sees nothing for it.
    EXPECT_EQ(f.shell.alerts, QStringList({"Unable to place the call. / The meeting has reached "
                                           "the maximum participants."}));
    EXPECT_EQ(f.roles.bonks, 1);
    // Both the guest flag and the stored name have to be in place before the next add, since the
    // name is put into the command when it is sent.
    f.state.guest = true;
    f.defaults.setValue("zunGuestDisplayName", "Ann_SRV_host");
    EXPECT_TRUE(f.sdk->dialContact(*bob, open.get(), ""));
    const auto adds = f.sent("conferenceAddParticipant");
    // Two adds from four conference attempts, so neither refusal sent a command. The check also
    // guards the two indexes below.
    ASSERT_EQ(adds.size(), 2u);
    for (const auto& add : adds) {
        EXPECT_EQ(add["params"].toObject(),
                  parsed(R"j({"conferenceId":"conf-1","dialstring":"bob@x"})j"));
    }
    // The first add was sent before the guest flag was set and carries the settings' name. The
    // second carries the stored guest name unchanged, underscores included.
    EXPECT_EQ(adds[0]["appData"].toObject(),
              parsed(R"j({"skipResponse":false,"displayName":"Mia"})j"));
    EXPECT_EQ(adds[1]["appData"].toObject(),
              parsed(R"j({"skipResponse":false,"displayName":"Ann_SRV_host"})j"));
}

// Runs one table of 21 calls twice, signed out and then signed in. Three rows need the sign-in, so
// 18 texts are expected in the first pass and 21 in the second.
TEST(BridgeFacadeCalls, CallControlCamerasAndGuards) {
    using M = SdkManager::CameraMove;
    Facade f;
    struct Row {
        const char* name;
        std::function<void(SdkManager&)> call;
        const char* command;
        const char* params;
        bool signedInOnly;
    };
    // The video format row shows the rounding: width 1279.9 and height 720.6 are cut to 1279 and
    // 720, while the frame rate 29.97 stays fractional. Muting differs by device: the speaker's
    // needs a sign-in, the microphone's does not.
    const std::vector<Row> rows = {
        {"answerCall", [](SdkManager& s) { s.answerCall(); }, "answerCall", R"j({"lineNum":0})j",
         false},
        {"endCall", [](SdkManager& s) { s.endCall(); }, "dropCall",
         R"j({"lineNum":0,"reason":"unknown"})j", false},
        {"rejectCall", [](SdkManager& s) { s.rejectCall(); }, "dropCall",
         R"j({"lineNum":0,"reason":"busy"})j", false},
        {"sendDTMF", [](SdkManager& s) { s.sendDTMF("1#"); }, "sendDTMF",
         R"j({"lineNum":0,"dtmfMode":"auto","dtmf":"1#"})j", false},
        {"startPresentation", [](SdkManager& s) { s.startPresentation(); }, "startPresentation",
         R"j({"lineNum":0})j", false},
        {"stopPresentation", [](SdkManager& s) { s.stopPresentation(); }, "stopPresentation",
         R"j({"lineNum":0})j", false},
        {"getMicLevel", [](SdkManager& s) { s.getMicLevel(); }, "getMicLevel", "{}", false},
        {"getSpeakerLevel", [](SdkManager& s) { s.getSpeakerLevel(); }, "getSpeakerLevel", "{}",
         false},
        {"speakerTest", [](SdkManager& s) { s.speakerTest(); }, "startAudioPlayback",
         R"j({"device":"Desk speaker","resource":"test.wav","loop":false})j", false},
        {"startMicPowerLevelStream", [](SdkManager& s) { s.startMicPowerLevelStream(); },
         "enableMicSignalPowerNotification", R"j({"enabled":true,"intervalMs":100})j", false},
        {"stopMicPowerLevelStream", [](SdkManager& s) { s.stopMicPowerLevelStream(); },
         "enableMicSignalPowerNotification", R"j({"enabled":false,"intervalMs":100})j", false},
        {"lcc zoom in", [](SdkManager& s) { s.moveLocalCamera(M::ZOOM_IN, true); },
         "moveLocalCamera", R"j({"active":true,"action":"FECC_ACTION_ZOOMIN"})j", false},
        {"lcc left released", [](SdkManager& s) { s.moveLocalCamera(M::LEFT, false); },
         "moveLocalCamera", R"j({"active":false,"action":"FECC_ACTION_LEFT"})j", false},
        {"fecc down", [](SdkManager& s) { s.moveFarCamera(M::DOWN, true); }, "sendFECC",
         R"j({"lineNum":0,"active":true,"action":"FECC_ACTION_DOWN"})j", false},
        {"fecc zoom out", [](SdkManager& s) { s.moveFarCamera(M::ZOOM_OUT, false); }, "sendFECC",
         R"j({"lineNum":0,"active":false,"action":"FECC_ACTION_ZOOMOUT"})j", false},
        {"requestPrimaryVideoFormat",
         [](SdkManager& s) { s.requestPrimaryVideoFormat(1279.9, 720.6, 29.97); },
         "requestVideoFormat", R"j({"stream":"people","width":1279,"height":720,"fps":29.97})j",
         false},
        {"setVideoMuted", [](SdkManager& s) { s.setVideoMuted(true); }, "setCameraPrivacyMode",
         R"j({"privacyMode":true})j", false},
        {"startCameraCapture", [](SdkManager& s) { s.startCameraCapture(); }, "startCapturerVideo",
         "{}", true},
        {"stopCameraCapture", [](SdkManager& s) { s.stopCameraCapture(); }, "stopCapturerVideo",
         "{}", true},
        {"setSpeakerMuted", [](SdkManager& s) { s.setSpeakerMuted(true); }, "setSpeakerMuted",
         R"j({"speakerMuted":true})j", true},
        {"setMicMuted", [](SdkManager& s) { s.setMicMuted(true); }, "setMicMuted",
         R"j({"micMuted":true})j", false},
    };
    for (bool signedIn : {false, true}) {
        f.state.signedIn = signedIn;
        // Emptied for each pass, so that the texts read back below belong to this pass alone.
        f.host.texts.clear();
        // Holds pointers into the const table, which stays in place, and lists only the rows that
        // should have sent in this pass.
        std::vector<const Row*> expected;
        for (const Row& row : rows) {
            const size_t before = f.host.texts.size();
            row.call(*f.sdk);
            const bool sends = signedIn || !row.signedInOnly;
            EXPECT_EQ(f.host.texts.size(), before + (sends ? 1 : 0))
                << row.name << " signed in " << signedIn;
            if (sends) expected.push_back(&row);
        }
        std::vector<std::string> texts;
        for (const QByteArray& text : f.host.texts) texts.push_back(text.toStdString());
        const auto read = python_json::canonical(texts);
        // Equal sizes are required before index i can pair a text with its row.
        ASSERT_EQ(read.size(), expected.size());
        for (size_t i = 0; i < read.size(); ++i) {
            const QJsonObject got =
                QJsonDocument::fromJson(QByteArray::fromStdString(read[i])).object();
            EXPECT_EQ(got["command"].toString(), expected[i]->command) << expected[i]->name;
            EXPECT_EQ(got["params"].toObject(), parsed(expected[i]->params))
                << expected[i]->name << ": " << read[i];
        }
    }
    // One mute per pass reaches the shell as well as the core, so the shell sees it signed out
    // too.
    EXPECT_EQ(f.shell.videoMutes, std::vector<bool>({true, true}));
}

TEST(BridgeFacadeCalls, LevelsAndConditionalCapture) {
    Facade f;
    // The ranges the builder scales the levels by.
    f.deliver(event("onMicLevelRangeNotification", R"j({"min":0,"max":100})j"));
    f.deliver(event("onSpeakerLevelRangeNotification", R"j({"min":0,"max":100})j"));
    f.sdk->setSpeakerLevel(40);  // signed out: nothing
    // Sent even while signed out, unlike the speaker level just above it.
    f.sdk->setMicLevel(30);
    EXPECT_TRUE(f.sent("setSpeakerLevel").empty());
    ASSERT_EQ(f.sent("setMicLevel").size(), 1u);
    f.state.signedIn = true;
    f.sdk->setSpeakerLevel(40);
    EXPECT_EQ(f.sent("setSpeakerLevel").size(), 1u);

    // A running video call blocks both commands. Without one, the start also needs the active
    // state, but the stop does not: inactive gives 0 starts and 1 stop, active gives 1 and 1.
    const struct {
        bool video, active;
        int starts, stops;
    } rows[] = {{false, false, 0, 1}, {false, true, 1, 1}, {true, true, 0, 0}, {true, false, 0, 0}};
    for (const auto& row : rows) {
        f.host.texts.clear();
        f.calls.video = row.video;
        f.state.active = row.active;
        f.sdk->startCameraCaptureIfNoVideoCalls();
        f.sdk->stopCameraCaptureIfNoVideoCalls();
        EXPECT_EQ(f.sent("startCapturerVideo").size(), size_t(row.starts))
            << row.video << row.active;
        EXPECT_EQ(f.sent("stopCapturerVideo").size(), size_t(row.stops)) << row.video << row.active;
    }
    // No core in this process: no composer.
    EXPECT_FALSE(f.sdk->mainVideoComposer());
}
