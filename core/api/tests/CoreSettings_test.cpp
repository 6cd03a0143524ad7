/*
 * Runs the getCoreSettings and setCoreSettings commands against a StoreSettingsHost, which
 * supplies the configuration store and records the effects and events a request causes. The
 * helpers wrap one command call each and hand back copies, so a test sets the store up, sends a
 * request and then compares the answer, the posted events, the recorded effects and the stored
 * values. The key list at the top is the shared reference for the order of the settings table, the
 * answers of the host and the answer of the channel. Most requests that change a SIP value need
 * reinitEndpoints beside coreSettings, otherwise the store refuses the whole apply. The last tests
 * go further out, through the channel's own command table and through the saved INI file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "CommandTestSupport.h"
#include "CoreSettingsTestSupport.h"
#include "api/commands/CoreSettingsCommands.h"
#include "api/commands/CoreSettingsObject.h"
#include "api/commands/CoreSettingsTable.h"
#include "api/json/TaveshCoreJSON.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_primitive.h"
#include "services/config/CfgDebugText.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

// The keys of the settings object in the order the answer lists them, as the
// interface expects them (failed_ keys and the banner objects only when
// present; videoPercentageH239 only with high-end video).
const std::vector<std::string> kAnswerKeys = {"enableInstantMsg",
                                              "enablePresence",
                                              "useEmbeddedInCallGUI",
                                              "useInstantMsgEncryption",
                                              "inCallCustomizeVideoPositions",
                                              "inCallHideCoreUI",
                                              "inCallEnableCoreUICameraSwitch",
                                              "inCallEnableCoreUIPIPMove",
                                              "versionTCS",
                                              "numLines",
                                              "enableMCU",
                                              "enableVAM",
                                              "enableVCR",
                                              "enableQoS",
                                              "enabledOutboundCalls",
                                              "enabledInboundCalls",
                                              "enableAddressBook",
                                              "enableCallsLog",
                                              "pdsAPIversion_conferencing",
                                              "pdsAPIversion_contactList",
                                              "passwordLocalStorageEnabled",
                                              "vcRecordingEnabled",
                                              "favoritesEnabled",
                                              "presenceOnlyOnFavorites",
                                              "guestEnabled",
                                              "guestInviteURL",
                                              "changePasswordURL",
                                              "tplURL",
                                              "onlineHelpURL",
                                              "selfSignupDomainFilter",
                                              "manageAccountURL",
                                              "inviteUserURL",
                                              "clusterInboundPSTNNumberListURL",
                                              "clusterInboundPSTNCfg",
                                              "enableServerContactSearch",
                                              "enableMeetingCreation",
                                              "enableLecturerModeUI",
                                              "enableModeratorModeUI",
                                              "enableCfgMediaEncryption",
                                              "enableCfgSignalingEncryption",
                                              "extension",
                                              "contactID",
                                              "userAccountUUID",
                                              "groupUUID",
                                              "groupPstnInboundNumber",
                                              "pstnInboundPreferredNumbers",
                                              "enableVideoShare",
                                              "enableUpgrades",
                                              "latestWhatsNewURL",
                                              "latestVersion",
                                              "voicePlusCallingEnabled",
                                              "presOnlyCallsPreference",
                                              "bannerUrl",
                                              "bannerConfiguration",
                                              "mobileBannerUrl",
                                              "mobileBannerConfiguration",
                                              "urlCustom1",
                                              "urlCustom2",
                                              "urlCustom3",
                                              "operatorNumber",
                                              "autoanswer",
                                              "autoAcceptCallTransfer",
                                              "topmost",
                                              "autostart",
                                              "disableScreensaver",
                                              "disableAutoUpdate",
                                              "dialstringDefaultAlphanum",
                                              "enableSendClientStats",
                                              "kioskMode",
                                              "inCallLayoutConfiguration",
                                              "pipPositionLeft",
                                              "pipPositionRight",
                                              "pipPositionTop",
                                              "pipPositionBottom",
                                              "inCallHUDdisabled",
                                              "videoComposerBackgroundTopLeftColor",
                                              "videoComposerBackgroundTopRightColor",
                                              "videoComposerBackgroundBottomRightColor",
                                              "videoComposerBackgroundBottomLeftColor",
                                              "enableH224",
                                              "enableH239",
                                              "codecG729ForceAnnexA",
                                              "codecG729EnableAnnexB",
                                              "enableCfgCodecs",
                                              "videoFormatsRxEnabled",
                                              "videoFormatsTxEnabled",
                                              "capClassesAudioRxEnabled",
                                              "capClassesAudioTxEnabled",
                                              "capClassesVideoRxEnabled",
                                              "capClassesVideoTxEnabled",
                                              "capClassesH239RxEnabled",
                                              "capClassesH239TxEnabled",
                                              "useH224",
                                              "useH239",
                                              "videoFormatsRxPreference",
                                              "videoFormatsTxPreference",
                                              "capClassesAudioRxPreference",
                                              "capClassesAudioTxPreference",
                                              "capClassesVideoRxPreference",
                                              "capClassesVideoTxPreference",
                                              "capClassesH239RxPreference",
                                              "capClassesH239TxPreference",
                                              "videoPercentageH239",
                                              "micDevice",
                                              "speakerDevice",
                                              "cameraDevice",
                                              "cameraCaptureHeight",
                                              "cameraCaptureWidth",
                                              "cameraCaptureFormat",
                                              "cameraCaptureNsPerFrame",
                                              "denoiseValue",
                                              "micDefaultMutedOnCall",
                                              "ringNotifications",
                                              "useAEC",
                                              "useDEN",
                                              "useVRFO",
                                              "failed_micDevice",
                                              "failed_speakerDevice",
                                              "failed_ringNotifications",
                                              "failed_cameraDevice",
                                              "enableCfgNet",
                                              "maxRateUL",
                                              "maxRateDL",
                                              "enableCallIP",
                                              "forceAutoInBwControl",
                                              "ipLocal",
                                              "ipNAT",
                                              "rateUL",
                                              "rateDL",
                                              "diffserv",
                                              "rtpPortLow",
                                              "rtpPortHigh",
                                              "callControlPortLow",
                                              "callControlPortHigh",
                                              "autoSelectLocalInterface",
                                              "useAutoInBwControl",
                                              "enableSIP",
                                              "enableCfgSIP",
                                              "enableRegistrar",
                                              "forceRegistrar",
                                              "enableOutboundProxy",
                                              "useSIP",
                                              "sip_alias",
                                              "sip_displayName",
                                              "sip_authUsername",
                                              "sip_authPassword",
                                              "sip_localport",
                                              "sip_useRegistrar",
                                              "sip_registrar",
                                              "sip_customportRegistrar",
                                              "sip_registrar_useTLS",
                                              "sip_useOutboundProxy",
                                              "sip_outboundProxy",
                                              "sip_customportProxy",
                                              "sip_outboundProxy_useTLS",
                                              "sip_forceRouting",
                                              "sip_useUDP",
                                              "sip_useTCP",
                                              "sip_useTLS",
                                              "sip_callEstabTimeout",
                                              "sip_EnablePresence",
                                              "sip_enable_RFC3581_UAC",
                                              "sip_mediaEncryption",
                                              "http_user",
                                              "http_password",
                                              "transit_enable",
                                              "transit_serverAddress",
                                              "transit_user",
                                              "transit_password",
                                              "transit_useAlwaysTunnelMedia",
                                              "coronerUpload",
                                              "enableCollectSurvey",
                                              "h264_enc_deblocking_mode",
                                              "vcRecordingURL",
                                              "debugMode",
                                              "h264CodecsRxEnabled",
                                              "h264CodecsTxEnabled",
                                              "h264CodecsRxPreference",
                                              "h264CodecsTxPreference",
                                              "debug"};

// Lists the member names by index, so the result keeps the object's own order and a comparison
// with the reference list checks order as well as presence. A key that appeared twice would show
// up twice and fail the comparison.
std::vector<std::string> keysOf(const JSON_object& object) {
    std::vector<std::string> keys;
    // The name is copied into a string of its own, because the vector is returned and may be used
    // after the object behind the view is gone.
    for (int i = 0; i < object.getCount(); ++i)
        keys.emplace_back(std::string(object.getMemberAt(i)->nameView()));
    return keys;
}

// The reference list without the keys that this answer leaves out.
std::vector<std::string> expectedKeys(const std::vector<std::string>& absent) {
    std::vector<std::string> keys;
    for (const std::string& key : kAnswerKeys) {
        // Walks the reference list and not the absent list, so the order of the answer is
        // preserved. A name in absent that the reference list lacks has no effect, so a misspelt
        // one shows up as a failed comparison in the caller.
        if (std::find(absent.begin(), absent.end(), key) == absent.end()) keys.push_back(key);
    }
    return keys;
}

// Runs the command as a client would, with empty parameters, and returns the settings by value:
// the command object that holds the result ends with this function. The result is dereferenced
// without a check, so it must only be called where the command answers a coreSettings object.
JSON_object getSettings(StoreSettingsHost& host) {
    TestCommand get("getCoreSettings", "{}");
    CommandContext context = get.context();
    CoreSettingsCommands::getCoreSettings(context, host);
    return *get.result.getObject(UniStr("coreSettings"));
}

// Gives the value as JSON text, which lets one helper compare strings, numbers, lists and objects.
// Strings therefore keep their quotes: an empty camera name reads as two quote characters, while
// numLines reads as a bare 2. A missing key gives a marker that is not valid JSON, so it cannot be
// mistaken for a value.
std::string answerOf(const JSON_object& settings, const char* key) {
    const JSON_abstract* value = settings.getMember(UniStr(key));
    return value != nullptr ? value->toString().c_str() : "<absent>";
}

// What remains of one setCoreSettings call: the result as JSON text and the events posted on its
// channel. Both are held by value because the command and its channel end inside setSettings.
struct SetOutcome {
    std::string result;
    std::vector<RecordingChannel::Posted> events;
};

// Takes the complete parameter object and not just the settings, since reinitEndpoints stands
// beside coreSettings and some tests leave coreSettings out or give it another kind. The same host
// can be passed again to see how a second request acts on the values stored by the first.
SetOutcome setSettings(StoreSettingsHost& host, const std::string& params) {
    TestCommand set("setCoreSettings", params.c_str());
    CommandContext context = set.context();
    CoreSettingsCommands::setCoreSettings(context, host);
    return {set.resultText(), set.channel.events};
}

// The keys a fresh host leaves out of its answer. Tests that bring some of them into being pass a
// shorter list of their own to expectedKeys.
const std::vector<std::string> kOptionalKeys = {
    "bannerConfiguration",  "mobileBannerConfiguration", "videoPercentageH239", "failed_micDevice",
    "failed_speakerDevice", "failed_ringNotifications",  "failed_cameraDevice"};

}  // namespace

// Ties the table to the interface. The rows must stand in answer order, while reading a request
// follows a second order given by readRank, which starts with topmost, autoanswer and kioskMode
// and ends with debug. A new setting has to be placed in both.
TEST(CoreSettingsTable, RowsFollowTheAnswerOrderAndReadEveryKeyOnce) {
    std::vector<std::string> keys;
    for (const CoreSettingRow& row : coreSettingRows()) keys.emplace_back(row.key);
    EXPECT_EQ(keys, kAnswerKeys);
    const auto order = coreSettingReadOrder();
    // Has to be an ASSERT, as the lines below index into the order and would go out of bounds on a
    // short one. The number must be raised together with the table when another readable key is
    // added.
    ASSERT_EQ(order.size(), 87u);
    EXPECT_EQ(order.front()->key, "topmost");
    EXPECT_EQ(order[1]->key, "autoanswer");
    EXPECT_EQ(order[2]->key, "kioskMode");
    EXPECT_EQ(order.back()->key, "debug");
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_NE(order[i], nullptr) << i;
        // Ranks count from 1 without gaps: topmost at index 0 has rank 1 and debug at index 86 has
        // rank 87. As a row has a single rank, no row can stand at two places in the order, which
        // is how reading a key twice is ruled out.
        EXPECT_EQ(order[i]->readRank, static_cast<int>(i) + 1);
    }
}

TEST(CoreSettingsGet, AnswersEveryKeyInOrderWithTheFailedKeysOnlyWhereTheyDiffer) {
    StoreSettingsHost host;
    // With nothing configured no device can differ from the one in use, so none of the failed_
    // keys appears, and without high-end video videoPercentageH239 is missing too.
    EXPECT_EQ(keysOf(getSettings(host)), expectedKeys(kOptionalKeys));

    // The configured camera could not be opened: none in use.
    host.store().setCfgCameraDevice(UniStr("Cam A"));
    host.store().setCameraDevice(UniStr(""));
    // The microphone in use is the configured one, so failed_micDevice must stay out. It is the
    // counterpart to the camera, where the two names differ and the failed key has to appear.
    host.store().setCfgMicDevice(UniStr("Mic A"));
    host.store().setMicDevice(UniStr("Mic A"));
    // Brings videoPercentageH239 into the answer. Together with failed_cameraDevice that makes two
    // of the seven optional keys present, which leaves the five listed as absent below.
    host.highEnd = true;
    const JSON_object settings = getSettings(host);
    EXPECT_EQ(keysOf(settings),
              expectedKeys({"bannerConfiguration", "mobileBannerConfiguration", "failed_micDevice",
                            "failed_speakerDevice", "failed_ringNotifications"}));
    // The plain key tells the device in use, here none, and the failed_ key tells the configured
    // name that did not come into use. Swapping the two would still give the right set of keys, so
    // the values are checked as well.
    EXPECT_EQ(answerOf(settings, "cameraDevice"), "\"\"");
    EXPECT_EQ(answerOf(settings, "failed_cameraDevice"), "\"Cam A\"");
    EXPECT_EQ(answerOf(settings, "micDevice"), "\"Mic A\"");
    // The two directions are answered separately: both codecs can be enabled for receiving, but
    // only CodecH264IPP for sending. The case on H.264 preferences further down rests on the same
    // difference.
    EXPECT_EQ(answerOf(settings, "h264CodecsRxEnabled"), "[\"CodecH264IPP\",\"CodecH264VDA\"]");
    EXPECT_EQ(answerOf(settings, "h264CodecsTxEnabled"), "[\"CodecH264IPP\"]");
    EXPECT_EQ(answerOf(settings, "presenceOnlyOnFavorites"), "false");
    EXPECT_EQ(answerOf(settings, "numLines"), "2");

    // The stored debug text answers its object; an empty one the empty object.
    CoreSettingsSnapshot snapshot = host.snapshot();
    // The text is put into a snapshot and handed straight to buildCoreSettings, so this part tests
    // the building of the answer without a pass through the store. toStored brings the JSON text
    // into the form in which the configuration keeps it.
    snapshot.cfg.debug = CfgDebugText::toStored(UniStr(R"({"FEC":{"old":true}})"));
    JSON_object answer;
    buildCoreSettings(snapshot, false, host, answer);
    EXPECT_EQ(answerOf(answer, "debug"), R"({"FEC":{"old":true}})");
    snapshot.cfg.debug = UniStr();
    // A second answer object is used so that the debug member of the first build cannot satisfy
    // the check for the empty text.
    JSON_object empty;
    buildCoreSettings(snapshot, false, host, empty);
    EXPECT_EQ(answerOf(empty, "debug"), "{}");
}

// Sets three different passwords in clear in the store and checks the answer from both sides: none
// of them may be readable in it, and each must come back when its own key is deciphered.
TEST(CoreSettingsGet, AnswersPasswordsEncipheredNeverInClear) {
    StoreSettingsHost host;
    CfgParams values = host.store().getCfgParams();
    values.SIP_authPassword = "sip-secret-1";
    values.http_pwd = "proxy-secret-2";
    values.transit_pwd = "tunnel-secret-3";
    // The store returns 0 when it accepts the values. Without this check a refused apply would
    // leave the passwords unset, and the search for clear text below would pass without having
    // tested anything.
    ASSERT_EQ(host.store().setCfgParams(values, true, true, false), 0);
    const JSON_object settings = getSettings(host);
    // The whole answer is searched and not just the three password keys, so a password that
    // slipped into another key, for example the debug object, is found too.
    const std::string text = settings.toString().c_str();
    for (const char* secret : {"sip-secret-1", "proxy-secret-2", "tunnel-secret-3"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    const struct {
        const char* key;
        const char* clear;
    } keys[] = {{"sip_authPassword", "sip-secret-1"},
                {"http_password", "proxy-secret-2"},
                {"transit_password", "tunnel-secret-3"}};
    for (const auto& key : keys) {
        UniStr clear;
        // Finding no clear text would also be true of an empty or masked value. Deciphering proves
        // that the client still gets the real password, and distinct passwords prove that the keys
        // are not mixed up.
        ASSERT_TRUE(
            StringEncryption::decryptChecked(nullptr, settings.getString(UniStr(key.key)), clear))
            << key.key;
        EXPECT_EQ(std::string(clear.c_str()), key.clear);
    }
}

// Each edge case: the parameters, the answer, and what must hold afterwards
// in the store (or in the next answer).
struct SetCase {
    const char* name;
    // The complete parameter object, so that a case can add reinitEndpoints beside the settings.
    std::string params;
    const char* result;
    // Whether the request must post its one notification. It is false for a refused request, where
    // no event at all may be posted.
    bool posted;
    // Brings the new host into a starting state before the request. It may be null when the
    // defaults will do.
    std::function<void(StoreSettingsHost&)> prepare;
    // Runs after the request and receives the host and the answer of a getCoreSettings made
    // afterwards, so it can compare the stored form with the answered one. It may be null when the
    // result text says enough.
    std::function<void(StoreSettingsHost&, const JSON_object& answer)> check;
};

TEST(CoreSettingsSet, EdgeCases) {
    const std::vector<SetCase> cases = {
        {"empty object", R"({"coreSettings":{}})", R"({"returnValue":true})", true,
         [](StoreSettingsHost& h) {
             CfgParams v = h.store().getCfgParams();
             // Debug mode is switched on first because an empty request is not without effect: a
             // request that does not name debugMode turns it off. Starting from false, the check
             // could not tell this from an untouched store.
             v.debugMode = true;
             h.store().setCfgParams(v, true, true, false);
         },
         [](StoreSettingsHost& h, const JSON_object&) {
             EXPECT_FALSE(h.store().getCfgParams().debugMode);
         }},
        {"registrar without reinit", R"({"coreSettings":{"sip_registrar":"192.0.2.7"}})",
         R"({"returnValue":false,"reason":["SIPEndpointInUse"]})", false, nullptr,
         [](StoreSettingsHost& h, const JSON_object&) {
             // A refusal covers the stored value as well as the events: the registrar stays empty
             // and no endpoint is asked to start again.
             EXPECT_EQ(std::string(h.store().getCfgParams().SIP_registrar.c_str()), "");
             EXPECT_TRUE(h.configHost().kinds().empty());
         }},
        {"registrar with reinit",
         R"({"coreSettings":{"sip_registrar":"192.0.2.7"},"reinitEndpoints":true})",
         R"({"returnValue":true})", true, nullptr,
         [](StoreSettingsHost& h, const JSON_object&) {
             EXPECT_EQ(std::string(h.store().getCfgParams().SIP_registrar.c_str()), "192.0.2.7");
             const std::vector<int> kinds = h.configHost().kinds();
             // Looks for the SIP event anywhere in the list, so other events raised by the same
             // apply, and their order, do not matter here.
             EXPECT_NE(std::find(kinds.begin(), kinds.end(),
                                 ConfigStoreHost::CORE_EVENT_INIT_ENDPOINT_SIP),
                       kinds.end());
         }},
        {"rate as text", R"({"coreSettings":{"rateUL":"fast"}})", R"({"returnValue":true})", true,
         nullptr,
         [](StoreSettingsHost& h, const JSON_object& a) {
             // The expected rate comes from a default-constructed CfgParams, so the case holds
             // when the default changes. A single wrong value still answers true and posts the
             // notification; noValidValueFound is tested further down with every type-checked key
             // wrong.
             EXPECT_EQ(h.store().getCfgParams().RateUL, CfgParams().RateUL);
             EXPECT_EQ(answerOf(a, "rateUL"), std::to_string(CfgParams().RateUL));
         }},
        {"rate as array", R"({"coreSettings":{"rateUL":[1]}})", R"({"returnValue":true})", true,
         nullptr,
         [](StoreSettingsHost& h, const JSON_object&) {
             EXPECT_EQ(h.store().getCfgParams().RateUL, CfgParams().RateUL);
         }},
        {"audio codecs keep the video bits",
         R"({"coreSettings":{"capClassesAudioRxPreference":["g711U","OPUS","nope"]}})",
         R"({"returnValue":true})", true,
         [](StoreSettingsHost& h) {
             CfgParams v = h.store().getCfgParams();
             // Audio and video preferences share one mask. With all bits set beforehand, the check
             // can see both that the audio part is replaced by the request and that the video part
             // is left alone.
             v.capClassesRxPreference = CFG_CODECS_ALL;
             h.store().setCfgParams(v, true, true, false);
         },
         [](StoreSettingsHost& h, const JSON_object& a) {
             const int mask = h.store().getCfgParams().capClassesRxPreference;
             EXPECT_EQ(mask & CFG_CODECS_VIDEO, CFG_CODECS_VIDEO);
             // Names are matched without regard to case and unknown ones are dropped: g711U, OPUS
             // and nope leave exactly the two bits for G711u and OPUS. The answer then uses the
             // table's own spelling, G711u, and not the one from the request.
             EXPECT_EQ(mask & CFG_CODECS_AUDIO, Capability::TYPE_G711U | Capability::TYPE_OPUS);
             EXPECT_EQ(answerOf(a, "capClassesAudioRxPreference"), R"(["G711u","OPUS"])");
         }},
        {"video format CIF16", R"({"coreSettings":{"videoFormatsRxPreference":["CIF16"]}})",
         R"({"returnValue":true})", true, nullptr,
         [](StoreSettingsHost&, const JSON_object& a) {
             EXPECT_EQ(answerOf(a, "videoFormatsRxPreference"), R"(["CIF16"])");
         }},
        {"unknown pixel format", R"({"coreSettings":{"cameraCaptureFormat":"XYZ"}})",
         R"({"returnValue":true})", true,
         [](StoreSettingsHost& h) {
             CfgParams v = h.store().getCfgParams();
             // A complete capture setting with a format other than 0 is stored first, so that the
             // 0 found afterwards must come from the request and not from the defaults.
             v.cameraCaptureWidth = 640;
             v.cameraCaptureHeight = 480;
             v.cameraCaptureNsPerFrame = 33333333;
             v.cameraCaptureFormat = 16;
             h.store().setCfgParams(v, true, true, false);
         },
         [](StoreSettingsHost& h, const JSON_object& a) {
             // An unknown format name is not treated like a wrong rate, which keeps the old value:
             // the stored 16 is replaced by 0, and the answer names that INVALID.
             EXPECT_EQ(h.store().getCfgParams().cameraCaptureFormat, 0);
             EXPECT_EQ(answerOf(a, "cameraCaptureFormat"), "\"INVALID\"");
         }},
        {"colour without blue",
         R"({"coreSettings":{"videoComposerBackgroundTopLeftColor":{"r":10,"g":20}}})",
         R"({"returnValue":true})", true, nullptr,
         [](StoreSettingsHost&, const JSON_object& a) {
             JSON_object colour;
             // A colour is answered as a string that itself holds JSON text, so it has to be
             // parsed a second time before it can be compared.
             ASSERT_TRUE(
                 colour.fromString(a.getString(UniStr("videoComposerBackgroundTopLeftColor"))));
             // A colour is taken whole or not at all. The request gave r 10 and g 20 but no b, and
             // the answer still holds 14, 50 and 71, so the two given parts were not mixed into
             // the old colour.
             EXPECT_EQ(std::string(colour.toString().c_str()), R"({"r":14,"g":50,"b":71})");
         }},
        {"colour given",
         R"({"coreSettings":{"videoComposerBackgroundTopLeftColor":{"r":10,"g":20,"b":30}}})",
         R"({"returnValue":true})", true, nullptr,
         [](StoreSettingsHost&, const JSON_object& a) {
             EXPECT_EQ(answerOf(a, "videoComposerBackgroundTopLeftColor"),
                       R"("{\"r\":10,\"g\":20,\"b\":30}")");
         }},
        {"rejected notification entries",
         R"({"coreSettings":{"ringNotifications":[{"device":"Gone","deviceClass":"Playback","resource":"ring.wav"},{"device":"Here","deviceClass":"Playback","resource":"ring.wav"}]}})",
         R"({"returnValue":true,"reason":[{"ringNotificationInvalidEntries":[{"device":"Gone","deviceClass":"Playback","resource":"ring.wav"}]}]})",
         true, [](StoreSettingsHost& h) { h.rejectedDevices = {"Gone"}; }, nullptr},
        {"media encryption by name",
         R"({"coreSettings":{"sip_mediaEncryption":"required"},"reinitEndpoints":true})",
         R"({"returnValue":true})", true, nullptr,
         [](StoreSettingsHost& h, const JSON_object& a) {
             // The policy is named in the interface but stored as a number. The lower-case name in
             // the request is accepted, stored as 2 and answered in upper case.
             EXPECT_EQ(h.store().getCfgParams().SIP_mediaEncryption, 2);
             EXPECT_EQ(answerOf(a, "sip_mediaEncryption"), "\"REQUIRED\"");
         }},
        {"h264 preferences in debug mode",
         R"({"coreSettings":{"debugMode":true,"h264CodecsRxPreference":["CodecH264VDA"],"h264CodecsTxPreference":["CodecH264IPP","codech264vda"]}})",
         R"({"returnValue":true})", true, nullptr,
         [](StoreSettingsHost& h, const JSON_object& a) {
             const CfgParams v = h.store().getCfgParams();
             // Each codec keeps one value with a bit per direction. The request names VDA for
             // receiving and IPP for sending, so IPP ends with the transmit bit alone, VDA with
             // the receive bit alone and MSDK with none. VDA was also named for sending, but it is
             // not among the codecs that can send, so it is dropped from that list.
             EXPECT_EQ(v.PreferenceCodec_H264_IPP, kH264TransmitBit);
             EXPECT_EQ(v.PreferenceCodec_H264_MSDK, 0);
             EXPECT_EQ(v.PreferenceCodec_H264_VDA, kH264ReceiveBit);
             EXPECT_EQ(answerOf(a, "h264CodecsRxPreference"), R"(["CodecH264VDA"])");
             EXPECT_EQ(answerOf(a, "h264CodecsTxPreference"), R"(["CodecH264IPP"])");
         }},
        {"h264 preferences need debug mode",
         R"({"coreSettings":{"h264CodecsRxPreference":[],"h264CodecsTxPreference":[]}})",
         R"({"returnValue":true})", true, nullptr,
         [](StoreSettingsHost& h, const JSON_object&) {
             // The request asks for empty lists in both directions, which would clear the bits if
             // it were obeyed. Without debugMode in the request the lists are ignored and IPP
             // keeps both directions.
             EXPECT_EQ(h.store().getCfgParams().PreferenceCodec_H264_IPP, CFG_DIR_BOTH);
         }},
        {"debug object", R"({"coreSettings":{"debug":{"FEC":{"old":true}}}})",
         R"({"returnValue":true})", true, nullptr,
         [](StoreSettingsHost& h, const JSON_object& a) {
             EXPECT_EQ(answerOf(a, "debug"), R"({"FEC":{"old":true}})");
             const auto effects = h.effects.all();
             // The debug settings must be applied before any other effect of the request, hence
             // the look at the first entry alone.
             EXPECT_EQ(effects.front(), R"(applyDebugSettings {"FEC":{"old":true}})");
         }},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a host of its own, so neither stored values nor rejected devices carry
        // over and the cases can be put in any order.
        StoreSettingsHost host;
        if (c.prepare) c.prepare(host);
        // Forgets whatever prepare may have caused, so that the first recorded effect a check sees
        // belongs to the request.
        host.effects.clear();
        const SetOutcome outcome = setSettings(host, c.params);
        EXPECT_EQ(outcome.result, c.result);
        // Stops here on a wrong count, because the lines below read the first event.
        ASSERT_EQ(outcome.events.size(), c.posted ? 1u : 0u);
        if (c.posted) {
            EXPECT_EQ(outcome.events[0].name, "coreSettingsNotification");
            EXPECT_EQ(outcome.events[0].text, R"({"notification":"updated"})");
        }
        if (c.check) c.check(host, getSettings(host));
    }
}

// Each case sends one setting of the wrong kind and looks for a warning that names what was
// expected. Lists of the wrong kind, and an array given for a number, are passed over without a
// warning; in all cases the stored values must stay as they were.
TEST(CoreSettingsSet, WrongValuesAreLoggedWithTheirExpectedTypeAndKept) {
    const struct {
        // Only the inner settings object; the loop wraps it in coreSettings. The text rate is
        // listed twice because two parts of its warning are checked, the parameter's name and the
        // value found.
        const char* settings;
        const char* logged;  // empty: no warning at all
    } cases[] = {
        {R"({"rateUL":"fast"})",
         "Wrong optional parameter rateUL while proxying method "
         "TaveshCoreJSON::setCoreSettings"},
        {R"({"rateUL":"fast"})", "found <\"fast\"> must be Int."},
        {R"({"rateUL":[1]})", ""},
        {R"({"autoanswer":"yes"})", "must be Bool."},
        {R"({"sip_alias":5})", "must be String."},
        {R"({"videoComposerBackgroundTopLeftColor":{"r":10,"g":20}})", "must be JSON Object."},
        {R"({"sip_mediaEncryption":"SOMETIMES"})", "must be MediaEncryptionPolicy."},
        {R"({"videoFormatsRxPreference":"CIF"})", ""},
        {R"({"ringNotifications":"x"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        StoreSettingsHost host;
        const CfgParams before = host.store().getCfgParams();
        // The capture must exist before the request is sent. It listens from debug level up, so
        // the cases that expect silence would also notice the message at a lower level than
        // warning.
        LogCapture capture("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
        setSettings(host, std::string(R"({"coreSettings":)") + c.settings + "}");
        if (*c.logged == '\0') {
            EXPECT_EQ(capture.count("Wrong optional parameter"), 0);
        } else {
            // Exactly one warning is expected, so a value that is read and reported twice fails as
            // well.
            EXPECT_EQ(capture.count(c.logged, UniLogger::LEVEL_WARN), 1);
        }
        // Compares the whole set of values and not just the named one, which also catches a wrong
        // value that ends up in another field.
        EXPECT_TRUE(host.store().getCfgParams() == before);
    }
}

TEST(CoreSettingsSet, ReinitFlagsOfAnotherKindAreLoggedAsBoolAndCountFalse) {
    StoreSettingsHost host;
    LogCapture capture("TaveshCoreJSON", UniLogger::LEVEL_DEBUG);
    // The registrar is there to make the flag visible: changing it needs reinitEndpoints to be
    // true. Because the text "yes" counts as false, the request ends in the refusal instead of
    // being applied.
    const SetOutcome outcome = setSettings(
        host, R"({"coreSettings":{"sip_registrar":"192.0.2.7"},"reinitEndpoints":"yes"})");
    EXPECT_EQ(outcome.result, R"({"returnValue":false,"reason":["SIPEndpointInUse"]})");
    EXPECT_EQ(capture.count("reinitEndpoints", UniLogger::LEVEL_WARN), 1);
    // The flag's warning says bool in lower case, unlike the Bool in the warnings for the settings
    // themselves, and the search text has to match that.
    EXPECT_EQ(capture.count("must be bool.", UniLogger::LEVEL_WARN), 1);
}

TEST(CoreSettingsSet, NothingAcceptableAnswersNoValidValueFoundAndAppliesNothing) {
    // Every type-checked key with a value of the wrong kind.
    JSON_object settings;
    for (const CoreSettingRow& row : coreSettingRows()) {
        if (!row.isSet()) continue;
        switch (row.rule) {
            case CoreSettingRule::Field:
            case CoreSettingRule::Device:
            case CoreSettingRule::DebugMode:
            case CoreSettingRule::Secret:
            case CoreSettingRule::PixelFormat:
            case CoreSettingRule::MediaEncryption:
                // The value must be wrong for the row's own kind: a row that expects a string gets
                // true, and a row that expects anything else gets the text x. Giving all rows the
                // same value would be a valid setting for some of them and spoil the test.
                settings.set(UniStr(std::string(row.key).c_str()),
                             row.json == CoreSettingJson::String ? JSON_primitive(true)
                                                                 : JSON_primitive("x"));
                break;
            case CoreSettingRule::Colour:
                // A colour has to be an object, so a number is wrong for it.
                settings.set(UniStr(std::string(row.key).c_str()), JSON_primitive(1));
                break;
            case CoreSettingRule::Notifications:
                settings.set(UniStr(std::string(row.key).c_str()), JSON_primitive("x"));
                break;
            // Rows under the remaining rules are left out of the request. As the edge cases show
            // for codec names and video formats, lists are filtered rather than checked for their
            // type. A new rule that does check the type needs a case of its own above.
            default:
                break;
        }
    }
    StoreSettingsHost host;
    const CfgParams before = host.store().getCfgParams();
    JSON_object params;
    params.set(UniStr("coreSettings"), settings);
    const SetOutcome outcome = setSettings(host, params.toString().c_str());
    EXPECT_EQ(outcome.result, R"({"returnValue":false,"reason":["noValidValueFound"]})");
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_TRUE(host.store().getCfgParams() == before);
    // Not even the effects that run ahead of the store may happen, in contrast to a request the
    // store refuses, which the next test covers.
    EXPECT_TRUE(host.effects.all().empty());

    // One acceptable value is enough.
    settings.set(UniStr("autoanswer"), JSON_primitive(true));
    params.set(UniStr("coreSettings"), settings);
    EXPECT_EQ(setSettings(host, params.toString().c_str()).result, R"({"returnValue":true})");
}

TEST(CoreSettingsSet, AppliesInOrderAndTheImmediateEffectsStayWhenTheStoreRefuses) {
    StoreSettingsHost host;
    const CfgParams before = host.store().getCfgParams();
    // The three switches are set to the opposite of their current values, so the request is a real
    // change whatever the defaults are. The alias is sent without reinitEndpoints, and that is
    // what makes the store refuse.
    const SetOutcome outcome = setSettings(
        host, std::string(R"({"coreSettings":{"topmost":)") + (before.topmost ? "false" : "true") +
                  R"(,"useAEC":)" + (before.enableAEC ? "false" : "true") + R"(,"useDEN":)" +
                  (before.useDEN ? "false" : "true") +
                  R"(,"ringNotifications":[],"denoiseValue":40,"pipPositionLeft":"L",)"
                  R"("inCallHUDdisabled":true,"sip_alias":"bob@192.0.2.9"}})");
    EXPECT_EQ(outcome.result, R"({"returnValue":false,"reason":["SIPEndpointInUse"]})");
    // The order is the command's own and not that of the request, which names pipPositionLeft
    // before inCallHUDdisabled. The HUD flag is inverted, so disabled true becomes showHUD 0, and
    // the three positions that were not given stay empty after L. The last two effects run even
    // though the store has refused by then.
    const std::vector<std::string> expected = {
        std::string("setTopmost ") + (before.topmost ? "0" : "1"),
        std::string("setUseAEC ") + (before.enableAEC ? "0 " : "1 ") + before.aecAlgorithm.c_str(),
        std::string("setUseDEN ") + (before.useDEN ? "0" : "1"),
        "setRingNotifications []",
        "applyVideoDenoise 40",
        "setCfgParams 1",
        "showHUD 0",
        "setPipPositions L,,,",
    };
    EXPECT_EQ(host.effects.all(), expected);
    // The refusal is complete on the store's side: denoiseValue is not saved either, although 40
    // has already been applied to the video.
    EXPECT_TRUE(host.store().getCfgParams() == before);
}

TEST(CoreSettingsSet, PasswordsTravelEnciphered) {
    StoreSettingsHost host;
    // Captures the loggers of the command, the encryption and the configuration together, as each
    // of them handles a password on the way and could write it out.
    LogCapture capture({"TaveshCoreJSON", "StringEncryption", "TaveshCfg"}, UniLogger::LEVEL_DEBUG);
    const UniStr cipher = StringEncryption::encrypt(nullptr, UniStr("tunnel-pass-77"));
    // One password is sent enciphered and the other in clear, in the same request. The first is
    // taken and the second turned down, and the request as a whole still answers true.
    const SetOutcome taken =
        setSettings(host, std::string(R"({"coreSettings":{"transit_password":")") + cipher.c_str() +
                              R"(","http_password":"proxy-pass-88"},"reinitEndpoints":true})");
    EXPECT_EQ(taken.result, R"({"returnValue":true})");
    const CfgParams values = host.store().getCfgParams();
    // The store holds the deciphered password; the cipher text is used between client and core.
    EXPECT_EQ(std::string(values.transit_pwd.c_str()), "tunnel-pass-77");
    // A value that does not decipher is a wrong value: logged masked, ignored.
    EXPECT_EQ(std::string(values.http_pwd.c_str()), "");
    EXPECT_EQ(capture.count("Wrong optional parameter http_password", UniLogger::LEVEL_WARN), 1);
    // The warning has to name the parameter but not the value: what the client sent may be a real
    // password typed in clear, as it is here.
    EXPECT_EQ(capture.count("found <***>"), 1);
    // The cipher text the answer gives reads back as the same password.
    const JSON_object settings = getSettings(host);
    // Sends back exactly what the answer held, as a client does that reads the settings and saves
    // them again. If the two directions did not match, each such round would change the password.
    const SetOutcome again =
        setSettings(host, std::string(R"({"coreSettings":{"transit_password":")") +
                              settings.getString(UniStr("transit_password")).c_str() + R"("}})");
    EXPECT_EQ(again.result, R"({"returnValue":true})");
    EXPECT_EQ(std::string(host.store().getCfgParams().transit_pwd.c_str()), "tunnel-pass-77");
    // Checks all captured lines of both requests, whatever their level, for the accepted password
    // and for the one that was turned down.
    for (const std::string& line : capture.lines()) {
        EXPECT_EQ(line.find("tunnel-pass-77"), std::string::npos) << line;
        EXPECT_EQ(line.find("proxy-pass-88"), std::string::npos) << line;
    }
}

// A coreSettings that is absent, null or not an object gives the same error, and a valid setting
// inside an array does not help. The key is matched with its exact case, so coresettings counts as
// absent. An empty object is different: it is a valid request, as the first edge case shows.
TEST(CoreSettingsSet, BadInputAnswersOneErrorAndChangesNothing) {
    const char* const cases[] = {
        R"({})",
        R"({"coreSettings":5})",
        R"({"coreSettings":"x"})",
        R"({"coreSettings":[{"autoanswer":true}]})",
        R"({"coreSettings":null,"reinitEndpoints":true})",
        R"({"coresettings":{"autoanswer":true}})",
    };
    for (const char* params : cases) {
        SCOPED_TRACE(params);
        StoreSettingsHost host;
        const CfgParams before = host.store().getCfgParams();
        const SetOutcome outcome = setSettings(host, params);
        EXPECT_EQ(outcome.result, R"({"error":"MissingParameter","paramName":"coreSettings"})");
        EXPECT_TRUE(outcome.events.empty());
        // The check comes before anything is applied, so there are no effects, no stored changes
        // and no endpoint events, even in the case that also asks for reinitEndpoints.
        EXPECT_TRUE(host.effects.all().empty());
        EXPECT_TRUE(host.store().getCfgParams() == before);
        EXPECT_TRUE(host.configHost().kinds().empty());
    }
}

// The channel binds both rows: without a core the answer holds the defaults
// and a request is refused by the store that is not there.
TEST(CoreSettingsChannel, TheChannelAnswersBothCommandsThroughItsTable) {
    // Built without an application, so both commands run with no core behind them and the requests
    // have to pass through the channel's parsing and its command table.
    TaveshCoreJSON channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr);
    channel.setState(TaveshCoreJSONState::MISSING_MANDATORY_CONFIGURATION);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    channel.processCommand(
        std::string_view(R"({"command":"getCoreSettings","seqN":1,"params":{}})"));
    channel.processCommand(
        std::string_view(R"({"command":"setCoreSettings","seqN":2,"params":{}})"));
    channel.processCommand(
        std::string_view(R"({"command":"setCoreSettings","seqN":3,"params":{"coreSettings":{}}})"));
    // All three answers must be in before the texts are read, as the lines below index up to the
    // third. The sequence numbers are not compared: the test relies on the answers arriving in the
    // order of the commands.
    ASSERT_TRUE(listener->waitForCount(3));
    const auto texts = listener->texts();
    JSON_object answer;
    ASSERT_TRUE(answer.fromString(UniStr(texts[0].c_str())));
    // Points into answer, which therefore has to stay alive until the keys have been compared. In
    // the channel's text the command's result sits one level deeper, under result.
    const JSON_object* settings =
        answer.getObject(UniStr("result"))->getObject(UniStr("coreSettings"));
    EXPECT_EQ(keysOf(*settings), expectedKeys(kOptionalKeys));
    EXPECT_NE(texts[1].find(R"("result":{"error":"MissingParameter","paramName":"coreSettings"})"),
              std::string::npos)
        << texts[1];
    // The third command gets past the parameter check that stops the second, since an empty
    // coreSettings is still an object. With a store the same request answers true, so the refusal
    // here comes from the missing core alone.
    EXPECT_NE(texts[2].find(R"("result":{"returnValue":false,"reason":["SIPEndpointInUse"]})"),
              std::string::npos)
        << texts[2];
}

// Python's configparser, the independent reader of the product INI, finds
// what setCoreSettings stored, and no password in clear.
TEST(CoreSettingsSet, TheSavedFileReadsBackInPythonsConfigparser) {
    StoreSettingsHost host;
    const UniStr cipher = StringEncryption::encrypt(nullptr, UniStr("ini-sip-pass-5"));
    // The new registrar makes reinitEndpoints necessary; without it the store would refuse and
    // there would be nothing of this request in the file to read.
    const SetOutcome outcome = setSettings(
        host, std::string(R"({"coreSettings":{"sip_alias":"carol@192.0.2.8",)") +
                  R"("sip_registrar":"192.0.2.8","sip_useRegistrar":true,"sip_authPassword":")" +
                  cipher.c_str() + R"("},"reinitEndpoints":true})");
    ASSERT_EQ(outcome.result, R"({"returnValue":true})");
    int status = -1;
    // The script's path is built from string literals joined at compile time, so
    // UNI_TEST_SOURCE_DIR must itself be a literal. Error output is merged into the dump, so that
    // a failed run shows Python's message in the assertion below.
    const std::string dump = loopback_test::runCommand("/usr/bin/python3 " UNI_TEST_SOURCE_DIR
                                                       "/../../services/tests/ini_peer.py dump " +
                                                           host.filePath() + " 2>&1",
                                                       &status);
    // Must hold before the contents are checked: a script that failed gives a dump without the
    // password, and the check for clear text would pass for the wrong reason.
    ASSERT_EQ(status, 0) << dump;
    EXPECT_NE(dump.find(R"("curSIP_alias": "carol@192.0.2.8")"), std::string::npos) << dump;
    EXPECT_NE(dump.find(R"("curSIP_registrar": "192.0.2.8")"), std::string::npos) << dump;
    // Values are stored under names with the prefix cur, and a switch that is on is written as 1
    // and not as true.
    EXPECT_NE(dump.find(R"("curSIP_useRegistrar": "1")"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("ini-sip-pass-5"), std::string::npos) << dump;
    // The password is kept out of the file in clear but remains readable in memory, which shows
    // that it was really taken and not just left out of the file.
    EXPECT_EQ(std::string(host.store().getCfgParams().SIP_authPassword.c_str()), "ini-sip-pass-5");
}
