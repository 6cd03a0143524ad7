// The facade's call, endpoint and call-related callbacks as the JSON events
// the interface receives: member order, conditional members, the texts of
// unknown values, the presentation events that follow call events, the
// quit that a session-ending endpoint detail makes, and what the in-call
// GUI is told.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/core/TaveshCore.h"
#include "app/facade/CallNotificationsJSON.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "callcontrol/config/TlcAlias.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/handler/CallRemoteInfo.h"
#include "gui/oncall/OnCallGuiHandler.h"
#include "log/json/JSON_object.h"
#include "net/socket/UniIPAndPort.h"
#include "support/AppTestFolders.h"
#include "support/FakeApplicationChannel.h"
#include "support/QuietOnCallGui.h"

namespace {

namespace cnj = call_notifications_json;

// Records what the facade tells the in-call GUI, one text per call.
class RecordingGui : public QuietOnCallGui {
public:
    bool setPipPositions(const UniStrAbstract&, const UniStrAbstract&, const UniStrAbstract&,
                         const UniStrAbstract&) override {
        return false;
    }
    void setCallOnHold(int line, bool onHold) override {
        add("hold " + std::to_string(line) + (onHold ? " Resume Call" : " Hold Call"));
    }
    void setRecording(int line, bool recording) override {
        add("record " + std::to_string(line) + (recording ? " Stop Recording" : " Record Call"));
    }
    void setCameraPrivacy(bool on) override { add(on ? "Cam (Off)" : "Cam (On)"); }
    void updateEncryptionIcon(int line) override { add("icon " + std::to_string(line)); }
    void setConferenceMetadata(int line, bool presentation, const JSON_object& metadata) override {
        add("metadata " + std::to_string(line) + (presentation ? " true " : " false ") +
            metadata.toString().c_str());
    }
    void setLocalPTZControl(bool local) override { add(local ? "ptz local" : "ptz remote"); }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }

private:
    void add(const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(text);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class CallNotifications : public ::testing::Test {
protected:
    CallNotifications() : app_("Tavesh", &channel_) {
        channel_.gui = UniRef<OnCallGuiHandler>::adopt(new RecordingGui);
    }
    RecordingGui& gui() { return static_cast<RecordingGui&>(*channel_.gui); }
    // The events posted since the last call (the printer's "\/" read as
    // "/").
    std::vector<std::string> take() {
        std::vector<std::string> taken = channel_.eventTexts();
        for (std::string& text : taken) {
            for (size_t at = text.find("\\/"); at != std::string::npos; at = text.find("\\/", at))
                text.erase(at, 1);
        }
        channel_.clearEvents();
        return taken;
    }
    // A call on line 0 with a far end and its media.
    void callOnLineZero() {
        channel_.callLine = 0;
        ASSERT_TRUE(channel_.remoteParty.fromString(UniStr(
            R"({"id":"bob@127.0.0.1","productID":"P","versionID":"2","IPAddress":"127.0.0.1"})")));
        ASSERT_TRUE(channel_.media.fromString(
            UniStr(R"({"Audio":"RX,TX","Video":"RX,TX","H239":"INACTIVE","H224":"UNKNOWN"})")));
    }

    AppTestFolders folders_;
    FakeApplicationChannel channel_;
    TaveshApplicationJSON app_;
};

using Texts = std::vector<std::string>;

TEST_F(CallNotifications, CallEventsTable) {
    callOnLineZero();
    const std::string remote =
        R"("remotePartyInfo":{"id":"bob@127.0.0.1","productID":"P","versionID":"2","IPAddress":"127.0.0.1"})";
    const struct {
        int line;
        int event;
        int detail;
        std::string details;
    } rows[] = {
        {0, 6, 0,
         R"({"lineNum":0,"type":"STATE_CONNECTED",)" + remote +
             R"(,"mediaChannels":{"Audio":"RX,TX","Video":"RX,TX","H239":"INACTIVE","H224":"UNKNOWN"}})"},
        // A line without a call: an empty far end, no media.
        {1, 6, 0, R"({"lineNum":1,"type":"STATE_CONNECTED","remotePartyInfo":{}})"},
        {0, 2, 0, R"({"lineNum":0,"type":"STATE_INCOMING",)" + remote + "}"},
        {3, 7, 2, R"({"lineNum":3,"type":"STATE_DISCONNECTED","subtype":"DISCONNECTED_NORMAL"})"},
        {0, 22, 22, R"({"lineNum":0,"type":"VIDEO_H239_RX","subtype":"REDIRECTED"})"},
        {0, 39, 0x0202,
         R"({"lineNum":0,"type":"BAD_NETWORK_DETECTED","subtype":"status:RX_PLOSS_BAD, changed:RX_PLOSS_BAD"})"},
        {0, 41, 0, R"j({"lineNum":0,"type":"unknown(0x00000029)"})j"},
        {0, 11, 0, R"j({"lineNum":0,"type":"unknown(0x0000000b)"})j"},
        {0, 7, 23,
         R"j({"lineNum":0,"type":"STATE_DISCONNECTED","subtype":"unknown(0x00000017)"})j"},
        {0, 34, 0, R"({"lineNum":0,"type":"VIDEOSHARING_TX"})"},
    };
    for (const auto& row : rows) {
        app_.onCallEvent(row.line, row.event, row.detail);
        EXPECT_EQ(take(), Texts{"callNotification " + row.details}) << row.event;
    }
}

TEST_F(CallNotifications, PresentationEventsFollowTheirCallEvents) {
    const struct {
        int event;
        const char* type;
        const char* status;
    } rows[] = {
        {24, "VIDEO_H239_TX", "STARTED"},
        {26, "VIDEO_H239_TX_END", "STOPPED"},
        {27, "VIDEO_H239_TX_FAILED", "STOPPED"},
        {35, "VIDEOSHARING_TX_END", "STOPPED"},
    };
    for (const auto& row : rows) {
        app_.onCallEvent(2, row.event, 0);
        // The core has no lines before its start-up: no shared window.
        EXPECT_EQ(
            take(),
            (Texts{std::string("callNotification {\"lineNum\":2,\"type\":\"") + row.type + "\"}",
                   std::string("presentationNotification "
                               "{\"presEntryId\":\"N/A\",\"lineNum\":2,\"status\":\"") +
                       row.status + "\"}"}))
            << row.event;
    }
    EXPECT_EQ(cnj::presentationNotification(UniStr("win-7"), 0, "STARTED").toString(),
              UniStr(R"({"presEntryId":"win-7","lineNum":0,"status":"STARTED"})"));
}

TEST_F(CallNotifications, EndpointEventsAndTheServiceEndingTheSession) {
    // The emulated endpoint is never reported, not even a forced log-out.
    app_.onEndpointEvent(1, 1, 16, nullptr, UniStr("x"));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(channel_.commands, 0);

    app_.onEndpointEvent(3, 0, 1, nullptr, UniStr());
    EXPECT_EQ(take(),
              Texts{R"(endpointNotification {"endpoint":"sip","type":"STATUS_REGISTERED"})"});
    EXPECT_EQ(channel_.commands, 0);

    UniIPAndPort bare("127.0.0.1");
    app_.onEndpointEvent(1, 2, 1, &bare, UniStr("#TCS_REGISTRATION_SEIZED#"));
    EXPECT_EQ(
        take(),
        Texts{
            R"(endpointNotification {"server":{"ip":"127.0.0.1"},"endpoint":"sip",)"
            R"("type":"STATUS_UNREGISTERED","subtype":"TCS_SEIZED","verbose":"#TCS_REGISTRATION_SEIZED#"})"});
    EXPECT_EQ(channel_.commandTexts, Texts{R"({"broadcast":true,"command":"quit","params":{}})"});

    app_.onEndpointEvent(1, 1, 1, nullptr, UniStr());
    EXPECT_EQ(
        take(),
        Texts{
            R"(endpointNotification {"endpoint":"sip","type":"STATUS_UNREGISTERED","subtype":"TCS_ADMIN"})"});
    EXPECT_EQ(channel_.commands, 2);

    // Every other detail leaves the session alone.
    for (int detail : {0, 3, 4, 5, 6, 7}) app_.onEndpointEvent(1, detail, 1, nullptr, UniStr());
    EXPECT_EQ(channel_.commands, 2);
    take();

    UniIPAndPort full("127.0.0.2:5061");
    full.setTransport(UniIPAndPort::TRANSPORT_TLS);
    app_.onEndpointEvent(9, 9, 2, &full, UniStr());
    EXPECT_EQ(
        take(),
        Texts{
            R"(endpointNotification {"server":{"ip":"127.0.0.2","port":5061,"transport":"TLS"},)"
            R"j("endpoint":"unknown(0x00000002)","type":"unknown(0x00000009)","subtype":"unknown(0x00000009)"})j"});
}

// The core hands the registrar's address on: the notification names it.
TEST_F(CallNotifications, TheCoreNamesTheRegistrar) {
    DSocketAddr registrar;
    registrar.setFromIPString("127.0.0.1:5070");
    app_.getCore()->getEndpointCore().onChangeRegStatus(3, 5, 1, &registrar, UniStr());
    app_.getCore()->getEndpointCore().onChangeRegStatus(6, 0, 1, nullptr, UniStr("bye"));
    EXPECT_EQ(
        take(),
        (Texts{R"(endpointNotification {"server":{"ip":"127.0.0.1","port":5070},"endpoint":"sip",)"
               R"("type":"STATUS_REGISTERED","subtype":"REGISTRATION_REFRESHED"})",
               R"(endpointNotification {"endpoint":"sip","type":"UNINIT","verbose":"bye"})"}));
}

TEST_F(CallNotifications, RedirectRequestGoesOnWithoutItsAliases) {
    app_.onRedirectRequest(1, UniStr("sip:carol@x"), TlcAliasList(), UniStr("sip:dave@y"),
                           UniStr("ctx-1"));
    EXPECT_EQ(take(), Texts{R"(onRedirectRequest {"lineNum":1,"requestedBy":"sip:carol@x",)"
                            R"("destination":"sip:dave@y","ctx":"ctx-1"})"});
}

TEST(CallNotificationsJSON, MediaChannelsFromTheMediaDirections) {
    using MC = cnj::MediumChannel;
    const struct {
        MC medium;
        const char* text;
    } rows[] = {
        {{false, 3, true}, "UNKNOWN"},  {{true, 3, true}, "RX,TX"},
        {{true, 1, true}, "RX"},        {{true, 2, false}, "TX"},
        {{true, 0, true}, "INACTIVE"},  {{true, 0, false}, "DISABLED"},
        {{true, 16, true}, "INACTIVE"}, {{true, TlcMedium::DIR_UNKNOWN, true}, "UNKNOWN"},
    };
    for (const auto& row : rows) EXPECT_EQ(cnj::directionText(row.medium), row.text);
    cnj::MediaChannels call;
    call.audio = {true, 3, true};
    call.h239 = {true, 0, true};
    EXPECT_EQ(cnj::mediaChannels(call).toString(),
              UniStr(R"({"Audio":"RX,TX","Video":"UNKNOWN","H239":"INACTIVE","H224":"UNKNOWN"})"));
}

TEST(CallNotificationsJSON, RemotePartyLeavesOutWhatIsEmpty) {
    CallRemoteInfo remote;
    remote.id = "alice@127.0.0.1";
    remote.IPAddress = "127.0.0.1";
    EXPECT_EQ(
        cnj::remotePartyInfo(remote).toString(),
        UniStr(
            R"({"id":"alice@127.0.0.1","productID":"","versionID":"","IPAddress":"127.0.0.1"})"));
    remote.display = "Alice";
    EXPECT_EQ(cnj::remotePartyInfo(remote).getString(UniStr("display")), UniStr("Alice"));
    EXPECT_EQ(cnj::remotePartyInfo(remote).getMemberAt(1)->getName(), UniStr("display"));
}

// ---- call-related notifications ----------------------------------------------------------

TEST_F(CallNotifications, HoldPrivacyAndRecording) {
    app_.onCallOnHold(1, true);
    app_.onCallOnHold(1, false);
    app_.onCameraPrivacyMode(true);
    app_.onRecordingCall(false, 0);
    app_.onRecordingCall(true, 0);
    EXPECT_EQ(take(), (Texts{R"(callOnHoldNotification {"lineNum":1,"onHold":true})",
                             R"(callOnHoldNotification {"lineNum":1,"onHold":false})",
                             R"(cameraPrivacyModeNotification {"privacyMode":true})",
                             R"(recordingCallNotification {"lineNum":0,"status":"STARTED"})",
                             R"(recordingCallNotification {"lineNum":0,"status":"STOPPED"})"}));
    EXPECT_EQ(gui().calls(), (Texts{"hold 1 Resume Call", "hold 1 Hold Call", "Cam (Off)",
                                    "record 0 Stop Recording", "record 0 Record Call"}));
}

TEST_F(CallNotifications, ConferenceMetadata) {
    for (const char* text : {"[1,2]", "not json", "", "{\"a\":"}) {
        app_.onConferenceMetadata(0, 0, UniStr(text));
        EXPECT_EQ(take(),
                  Texts{R"(conferenceMetadataNotification {"lineNum":0,"presentation":false})"})
            << text;
    }
    app_.onConferenceMetadata(2, 1, UniStr(R"({"layout":"1x2","count":2})"));
    EXPECT_EQ(take(), Texts{R"(conferenceMetadataNotification {"layout":"1x2","count":2,)"
                            R"("lineNum":2,"presentation":true})"});
    EXPECT_EQ(gui().calls().back(), R"(metadata 2 true {"layout":"1x2","count":2})");
}

TEST_F(CallNotifications, MediaEncryptionPerDirection) {
    app_.onMediaEncryption(0, 1, 3, 2, 130);
    EXPECT_EQ(
        take(),
        (Texts{
            R"(mediaEncryptionNotification {"lineNum":0,"medium":"VIDEO","direction":"RX",)"
            R"("encryptionSuite":"AES_CM_128_HMAC_SHA1_80","keyExchangeType":"KEY_EXCHANGE_SDP","keyExchangeSecure":true})",
            R"(mediaEncryptionNotification {"lineNum":0,"medium":"VIDEO","direction":"TX",)"
            R"("encryptionSuite":"AES_CM_128_HMAC_SHA1_80","keyExchangeType":"KEY_EXCHANGE_SDP","keyExchangeSecure":true})"}));
    app_.onMediaEncryption(4, 3, 2, 3, 1);
    EXPECT_EQ(
        take(),
        Texts{
            R"(mediaEncryptionNotification {"lineNum":4,"medium":"DATA","direction":"TX",)"
            R"("encryptionSuite":"?","keyExchangeType":"KEY_EXCHANGE_UNKNOWN","keyExchangeSecure":false})"});
    // No direction: no event, but the icon follows all the same.
    app_.onMediaEncryption(1, 0, 0, 2, 128);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(gui().calls(), (Texts{"icon 0", "icon 4", "icon 1"}));
    const struct {
        int medium;
        const char* text;
    } media[] = {{0, "AUDIO"}, {1, "VIDEO"}, {2, "VIDEO_H239"}, {3, "DATA"}, {4, "?"}, {-1, "?"}};
    for (const auto& row : media)
        EXPECT_EQ(cnj::mediaEncryption(0, row.medium, 0, 0).getString(UniStr("medium")),
                  UniStr(row.text));
}

TEST_F(CallNotifications, RecordedCallWorkers) {
    const struct {
        int state;
        int done;
        int total;
        const char* status;
        int percentage;
        int error;
    } rows[] = {
        {1, 7, 9, "STARTED", 0, 0},     {2, 50, 200, "STARTED", 25, 0},
        {2, 2, 3, "STARTED", 66, 0},    {2, 5, 0, "STARTED", 0, 0},
        {3, 0, 0, "STOPPED", 100, 0},   {4, -5, 0, "COMPLETED", 0, -5},
        {5, 0, 0, "COMPLETED", 100, 0}, {0, 1, 1, "COMPLETED", 0, 0},
        {6, -2, 0, "COMPLETED", 0, 0},
    };
    for (const auto& row : rows) {
        const cnj::RecordedCallProgress p =
            cnj::recordedCallProgress(row.state, row.done, row.total);
        EXPECT_STREQ(p.status, row.status) << row.state;
        EXPECT_EQ(p.percentage, row.percentage) << row.state;
        EXPECT_EQ(p.error, row.error) << row.state;
    }
    const struct {
        int error;
        const char* message;
    } errors[] = {{-1, "Error initializing worker"},
                  {-2, "Worker reading error"},
                  {-3, "Worker writing error"},
                  {-4, "Unknown worker error"},
                  {-5, "Worker was aborted"},
                  {-9, "N/A"},
                  {4, "N/A"}};
    for (const auto& row : errors) {
        app_.postRecordedCallNotification("playbackRecordedCallNotification", 12, "COMPLETED", 0,
                                          row.error);
        EXPECT_EQ(take(),
                  Texts{std::string("playbackRecordedCallNotification {\"id\":12,\"status\":"
                                    "\"COMPLETED\",\"percentageCompleted\":0,\"errorMsg\":\"") +
                        row.message + "\"}"});
    }
    app_.postRecordedCallNotification("transcodingRecordedCallNotification", 3, "STARTED", 25, 0);
    EXPECT_EQ(
        take(),
        Texts{
            R"(transcodingRecordedCallNotification {"id":3,"status":"STARTED","percentageCompleted":25})"});
    // No worker has that id: nothing at all.
    app_.onRecordedCallPlayback(77, 2, 50, 200);
    EXPECT_TRUE(take().empty());
}

TEST_F(CallNotifications, CameraControlAndTheApplicationsList) {
    app_.onPTZStatus(true);
    for (int mode : {0, 1, 2}) app_.onPTZLocalControlStatus(mode);
    for (int mode : {0, 1, 2}) app_.onPTZSwitchRequested(mode);
    app_.onPTZAction(0, 6, true);
    app_.onPTZAction(2, 9, false);
    app_.onPresentationEntry(UniStr("4711"), 0);
    app_.onPresentationEntry(UniStr("4711"), 2);
    app_.onPresentationEntry(UniStr("4711"), 3);
    EXPECT_EQ(
        take(),
        (Texts{
            R"(PTZStatus {"supported":true})",
            R"(PTZLocalControlStatus {"localPTZControl":"byCore"})",
            R"(PTZLocalControlStatus {"localPTZControl":"byDevice"})",
            R"(PTZLocalControlStatus {})",
            R"(PTZSwitchRequested {"localPTZControl":"byCore"})",
            R"(PTZSwitchRequested {"localPTZControl":"byDevice"})",
            R"(PTZSwitchRequested {})",
            R"(PTZAction {"localPTZControl":"byCore","action":"FECC_ACTION_ZOOMOUT","active":true})",
            R"(PTZAction {"active":false})",
            R"(presEntryNotification {"id":"4711","type":"created"})",
            R"(presEntryNotification {"id":"4711","type":"updated"})",
            R"(presEntryNotification {"id":"4711","type":"N/A"})",
        }));
    EXPECT_EQ(gui().calls(), (Texts{"ptz remote", "ptz local", "ptz remote"}));
}

}  // namespace
