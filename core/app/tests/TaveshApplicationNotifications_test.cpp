// The facade's device, level, account and application callbacks: the event
// each posts, its details in member order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/facade/TaveshApplicationJSON.h"
#include "support/AppTestFolders.h"
#include "support/FakeApplicationChannel.h"

namespace {

// One row of the table: the label shown on failure, the callbacks to run on a fresh facade, and
// the full list of event texts they must leave on the channel. The list is compared whole, so an
// extra, missing or reordered event fails the row, and an empty list demands silence.
struct Case {
    const char* what;
    std::function<void(TaveshApplicationJSON&)> call;
    std::vector<std::string> events;
};

TEST(TaveshApplicationNotifications, EachCallbackPostsItsEvent) {
    // The device kinds are a bit mask. 0x23 is 0x20 + 0x02 + 0x01 and gives three events in a
    // fixed order, while 0x0c has two bits set (0x08 + 0x04) and still gives a single event.
    const std::vector<Case> cases = {
        {"video kinds 0x0c post one event",
         [](TaveshApplicationJSON& a) { a.onDevicesChanged(0x0c); },
         {"videoDevicesChangedNotification {}"}},
        {"kind 0x10 posts nothing", [](TaveshApplicationJSON& a) { a.onDevicesChanged(0x10); }, {}},
        {"kinds 0x23: capture, playback, network",
         [](TaveshApplicationJSON& a) { a.onDevicesChanged(0x23); },
         {"audioCaptureDevicesChangedNotification {}", "audioPlaybackDevicesChangedNotification {}",
          "networkNotification {\"networks\":[]}"}},
        {"levels",
         [](TaveshApplicationJSON& a) {
             // One row may make several calls; their events must come in call order. The boost
             // reuses the member name "level", but the signal power has "power" and keeps its
             // sign.
             a.onMicLevel(3);
             a.onSpeakerLevel(4);
             a.onMicBoost(5);
             a.onMicSignalPower(-40);
         },
         {"micLevelNotification {\"level\":3}", "speakerLevelNotification {\"level\":4}",
          "micBoostNotification {\"level\":5}", "micSignalPowerNotification {\"power\":-40}"}},
        {"ranges",
         [](TaveshApplicationJSON& a) {
             // The arguments run min, max, steps. The speaker's 1, 2, 3 all differ, so two swapped
             // members would show.
             a.onMicLevelRange(0, 100, 10);
             a.onSpeakerLevelRange(1, 2, 3);
             a.onMicBoostRange(-1, 1, 2);
         },
         {"onMicLevelRangeNotification {\"min\":0,\"max\":100,\"steps\":10}",
          "onSpeakerLevelRangeNotification {\"min\":1,\"max\":2,\"steps\":3}",
          "onMicBoostRangeNotification {\"min\":-1,\"max\":1,\"steps\":2}"}},
        {"mute",
         [](TaveshApplicationJSON& a) {
             a.onMicMuted(true);
             a.onSpeakerMuted(false);
         },
         {"micMutedNotification {\"micMuted\":true}",
          "speakerMutedNotification {\"speakerMuted\":false}"}},
        {"core settings",
         [](TaveshApplicationJSON& a) {
             // Both callbacks post the same event name; a listener can tell them apart only by the
             // value of "notification".
             a.onCoreSettingsAvailable();
             a.onCoreSettingsUpdated();
         },
         {"coreSettingsNotification {\"notification\":\"available\"}",
          "coreSettingsNotification {\"notification\":\"updated\"}"}},
        {"a credential request without a handler",
         [](TaveshApplicationJSON& a) { a.onCredentialNotValid(nullptr, UniStr("corp")); },
         {"authenticationNotification {\"requiredAuthType\":\"?\",\"realm\":\"corp\","
          "\"notification\":\"credentialNotValid\"}"}},
        {"authentication required, all texts empty",
         [](TaveshApplicationJSON& a) {
             // The first flag picks requiredAuthType (false gives "tcs", true "pellamor") and the
             // second becomes isServerRequired. An empty text drops its member altogether instead
             // of sending "".
             a.onAuthenticationRequired(false, true, UniStr(), UniStr(), UniStr(), UniStr());
         },
         {"authenticationNotification {\"requiredAuthType\":\"tcs\",\"isServerRequired\":true,"
          "\"notification\":\"credentialNotValid\"}"}},
        {"authentication required with its texts",
         [](TaveshApplicationJSON& a) {
             // Four different one-letter texts tie each argument to its member: a mix-up of, say,
             // "p" and "v" would put the wrong letter under passwordRecoveryURL.
             a.onAuthenticationRequired(true, false, UniStr("E"), UniStr("p"), UniStr("v"),
                                        UniStr("h"));
         },
         {"authenticationNotification {\"requiredAuthType\":\"pellamor\",\"isServerRequired\":"
          "false,\"errorReasonCode\":\"E\",\"passwordRecoveryURL\":\"p\",\"accountValidationURL\":"
          "\"v\",\"onlineHelpURL\":\"h\",\"notification\":\"credentialNotValid\"}"}},
        {"server connection failure",
         [](TaveshApplicationJSON& a) {
             // Shares the event name with the authentication callbacks and differs in
             // "notification". The second call has an empty reason, so errorReasonCode disappears
             // there too.
             a.onServerConnectionFailure(false, false, UniStr("HTTP_PROXY_INVALID_CREDENTIALS"));
             a.onServerConnectionFailure(true, true, UniStr());
         },
         {"authenticationNotification {\"requiredAuthType\":\"tcs\",\"isServerRequired\":false,"
          "\"errorReasonCode\":\"HTTP_PROXY_INVALID_CREDENTIALS\",\"notification\":"
          "\"serverConnectionFailure\"}",
          "authenticationNotification {\"requiredAuthType\":\"pellamor\",\"isServerRequired\":"
          "true,\"notification\":\"serverConnectionFailure\"}"}},
        {"operating-system events",
         [](TaveshApplicationJSON& a) {
             // Codes 0 and 1 have names; 2 has none and is sent as its number, padded with zeros
             // to eight digits.
             a.onOSEvent(0);
             a.onOSEvent(1);
             a.onOSEvent(2);
         },
         {"osNotification {\"notification\":\"suspend\"}",
          "osNotification {\"notification\":\"resume\"}",
          "osNotification {\"notification\":\"00000002\"}"}},
        {"update download",
         [](TaveshApplicationJSON& a) {
             // The arguments are downloaded, then total, though the event lists total first. The
             // status follows from the downloaded count: 5000 of 10000 is IN_PROGRESS, 0 is
             // STARTED, and the negative -3 is STOPPED_BY_USER, with the raw count still sent
             // along.
             a.onSoftwareUpdateProgress(5000, 10000);
             a.onSoftwareUpdateProgress(-3, 10000);
             a.onSoftwareUpdateProgress(0, 7);
             a.onSoftwareUpdateReady(UniStr("u.pkg"));
         },
         {"softwareUpdateProgress {\"status\":\"IN_PROGRESS\",\"total\":10000,\"downloaded\":5000}",
          "softwareUpdateProgress {\"status\":\"STOPPED_BY_USER\",\"total\":10000,"
          "\"downloaded\":-3}",
          "softwareUpdateProgress {\"status\":\"STARTED\",\"total\":7,\"downloaded\":0}",
          "softwareUpdateReady {\"updateFilePath\":\"u.pkg\"}"}},
    };
    AppTestFolders folders;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new channel and facade for each row keep events from leaking into the next. The
        // channel is declared first because the facade is given its address and must be destroyed
        // before it.
        FakeApplicationChannel channel;
        TaveshApplicationJSON app("Tavesh", &channel);
        c.call(app);
        // Read while the facade is still alive, so nothing its destructor might post can count.
        EXPECT_EQ(channel.eventTexts(), c.events);
    }
    EXPECT_STREQ(TaveshApplicationJSON::endpointKindName(1), "SIP");
    EXPECT_STREQ(TaveshApplicationJSON::endpointKindName(2), "EMU");
    // Negative codes stand for end states. Together with the -3 of the download row, all of -1, -2
    // and -3 are pinned.
    EXPECT_STREQ(TaveshApplicationJSON::updateStatusName(-1), "DOWNLOAD_COMPLETED");
    EXPECT_STREQ(TaveshApplicationJSON::updateStatusName(-2), "FAILED");
}

}  // namespace
