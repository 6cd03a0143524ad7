/*
 * Describes the settings object as compile-time data and answers lookups over it. kRows holds one
 * row per JSON key in answer order, built by small maker functions that fill the members a rule
 * needs. Rows with a read rank are also sorted, once, into a list of pointers that gives the
 * reading order. The name tables are searched by coreSettingValueOf and coreSettingNameOf to turn
 * JSON names into values and back. Spans and row pointers handed out refer to static storage, so
 * callers may keep them. A new set key needs a row at its answer position, a free rank and a
 * higher kSetRows.
 */
#include "api/commands/CoreSettingsTable.h"

#include <algorithm>
#include <array>

#include "capability/Capability.h"
#include "video/frame/PixelFormat.h"

namespace {

using P = CfgParams;
using U = UserSettingsParams;
using J = CoreSettingJson;
using R = CoreSettingRule;
using V = CoreSettingProvider;

// These names are for the warning about a wrong value, not for the JSON, so a row's expected name
// may differ from its CoreSettingJson kind.
constexpr std::string_view kBool = "Bool";
constexpr std::string_view kString = "String";
constexpr std::string_view kInt = "Int";
// Used by the colour rows, whose kind is String because the answer carries text, while
// setCoreSettings reads an object with r, g and b.
constexpr std::string_view kObject = "JSON Object";

// Row makers that read as the columns: an answered-only row has no rank.
constexpr CoreSettingRow field(std::string_view key, J json, CfgMember member, int rank = 0,
                               std::string_view expected = {}) {
    // The braces fill key, json, rule and readRank in the order CoreSettingRow declares them, and
    // the rest keep their default initialisers. Moving one of those four members in the struct
    // means changing each maker here.
    CoreSettingRow row{key, json, R::Field, rank};
    row.field = member;
    row.expected = expected;
    return row;
}
// The typed member pointer ties the Boolean kind to a bool field at compile time. The rank also
// decides the expected name: "autoanswer" with rank 2 gets "Bool", while "enableMCU" with the
// default 0 gets an empty name, since a value that is never read needs no warning.
constexpr CoreSettingRow flag(std::string_view key, bool P::*member, int rank = 0) {
    return field(key, J::Boolean, member, rank, rank > 0 ? kBool : std::string_view{});
}
// Same scheme for text fields: "ipLocal" with rank 43 expects "String", and "tplURL" without a
// rank is answered only.
constexpr CoreSettingRow text(std::string_view key, UniStr P::*member, int rank = 0) {
    return field(key, J::String, member, rank, rank > 0 ? kString : std::string_view{});
}
// Only int members fit here. A number that does not come from a CfgParams field, such as
// "numLines", goes through provided() instead.
constexpr CoreSettingRow number(std::string_view key, int P::*member, int rank = 0) {
    return field(key, J::Number, member, rank, rank > 0 ? kInt : std::string_view{});
}
// Takes no rank, so a user setting can only be answered through this table. The value is found
// through userFlag, and field stays empty because the member belongs to UserSettingsParams and not
// to CfgParams.
constexpr CoreSettingRow user(std::string_view key, bool U::*member) {
    CoreSettingRow row{key, J::Boolean, R::UserFlag};
    row.userFlag = member;
    return row;
}
// Leaves both field and rank at their defaults: the value comes from the snapshot and cannot be
// set. Rows of kind Object pass R::ProvidedObject, because their text has to be parsed before it
// can be answered; with the default rule it would count as plain text.
constexpr CoreSettingRow provided(std::string_view key, J json, V provider, R rule = R::Provided) {
    CoreSettingRow row{key, json, rule};
    row.provider = provider;
    return row;
}
// The general maker for rows whose rule does more than copy a field. The member may be left out
// when the rule alone finds the value: R::False needs none, and the H.264 preference rows have no
// single field, as their codes are spread over three that h264PreferenceOf selects.
constexpr CoreSettingRow ruled(std::string_view key, J json, R rule, CfgMember member = {},
                               int rank = 0, std::string_view expected = {}) {
    CoreSettingRow row{key, json, rule, rank};
    row.field = member;
    row.expected = expected;
    return row;
}
// The mask alone does not identify the row's values. "capClassesAudioRxPreference" and
// "capClassesVideoRxPreference" both name capClassesRxPreference, and only the rule tells which of
// its bits belong to the key.
constexpr CoreSettingRow list(std::string_view key, R rule, int P::*mask, int rank,
                              std::string_view typeName) {
    return ruled(key, J::Array, rule, mask, rank, typeName);
}
// One maker for both device keys, with the rank choosing the rule. "micDevice" with rank 31
// becomes R::Device and can be set; "failed_micDevice" with rank 0 becomes R::FailedDevice and is
// answered only. A settable device row must therefore never be given rank 0.
constexpr CoreSettingRow device(std::string_view key, UniStr P::*member, V inUse, int rank) {
    CoreSettingRow row = ruled(key, J::String, rank > 0 ? R::Device : R::FailedDevice, member, rank,
                               rank > 0 ? kString : std::string_view{});
    // Both rules need the provider next to the field: Device answers the device in use, and
    // FailedDevice compares it with the configured one.
    row.provider = inUse;
    return row;
}

// The rows in the answer's order; the numbers are the places in
// setCoreSettings' reading order.
constexpr CoreSettingRow kRows[] = {
    ruled("enableInstantMsg", J::Boolean, R::InstantMsg),
    ruled("enablePresence", J::Boolean, R::Presence),
    // The answer writes "GUI" where setUserSettings reads "Gui".
    user("useEmbeddedInCallGUI", &U::useEmbeddedInCallGui),
    user("useInstantMsgEncryption", &U::useInstantMsgEncryption),
    user("inCallCustomizeVideoPositions", &U::inCallCustomizeVideoPositions),
    user("inCallHideCoreUI", &U::inCallHideCoreUI),
    user("inCallEnableCoreUICameraSwitch", &U::inCallEnableCoreUICameraSwitch),
    user("inCallEnableCoreUIPIPMove", &U::inCallEnableCoreUIPIPMove),
    provided("versionTCS", J::String, V::ServerVersion),
    provided("numLines", J::Number, V::NumLines),
    flag("enableMCU", &P::enableMCU),
    flag("enableVAM", &P::enableVAM),
    flag("enableVCR", &P::enableVCR),
    flag("enableQoS", &P::enableQoS),
    flag("enabledOutboundCalls", &P::enableOutboundCalls),
    flag("enabledInboundCalls", &P::enableInboundCalls),
    flag("enableAddressBook", &P::enableAddressBook),
    flag("enableCallsLog", &P::enableCallsLog),
    number("pdsAPIversion_conferencing", &P::pdsAPIversion_conferencing),
    number("pdsAPIversion_contactList", &P::pdsAPIversion_contactList),
    flag("passwordLocalStorageEnabled", &P::passwordLocalStorageEnabled),
    flag("vcRecordingEnabled", &P::vcRecordingEnabled),
    flag("favoritesEnabled", &P::favoritesEnabled),
    ruled("presenceOnlyOnFavorites", J::Boolean, R::False),
    flag("guestEnabled", &P::guestEnabled),
    text("guestInviteURL", &P::guestInviteURL),
    text("changePasswordURL", &P::changePasswordURL),
    text("tplURL", &P::tplURL),
    text("onlineHelpURL", &P::onlineHelpURL),
    text("selfSignupDomainFilter", &P::selfSignupDomainFilter),
    text("manageAccountURL", &P::manageAccountURL),
    text("inviteUserURL", &P::inviteUserURL),
    text("clusterInboundPSTNNumberListURL", &P::clusterInboundPSTNNumberListURL),
    field("clusterInboundPSTNCfg", J::Object, &P::clusterInboundPSTNCfg),
    flag("enableServerContactSearch", &P::enableServerContactSearch),
    flag("enableMeetingCreation", &P::enableMeetingCreation),
    flag("enableLecturerModeUI", &P::enableLecturerModeUI),
    flag("enableModeratorModeUI", &P::enableModeratorModeUI),
    flag("enableCfgMediaEncryption", &P::enableCfgMediaEncryption),
    flag("enableCfgSignalingEncryption", &P::enableCfgSignalingEncryption),
    text("extension", &P::extension),
    text("contactID", &P::contactID),
    text("userAccountUUID", &P::userAccountUUID),
    text("groupUUID", &P::groupUUID),
    text("groupPstnInboundNumber", &P::groupPstnInboundNumber),
    text("pstnInboundPreferredNumbers", &P::pstnInboundPreferredNumbers),
    flag("enableVideoShare", &P::enableVideoShare),
    flag("enableUpgrades", &P::enableUpgrades),
    text("latestWhatsNewURL", &P::URL_WhatsNew),
    provided("latestVersion", J::String, V::LatestVersion),
    flag("voicePlusCallingEnabled", &P::audioPlusPresentation),
    text("presOnlyCallsPreference", &P::presOnlyCallsPreference),
    provided("bannerUrl", J::String, V::BannerUrl),
    provided("bannerConfiguration", J::Object, V::BannerConfiguration, R::ProvidedObject),
    provided("mobileBannerUrl", J::String, V::MobileBannerUrl),
    provided("mobileBannerConfiguration", J::Object, V::MobileBannerConfiguration,
             R::ProvidedObject),
    provided("urlCustom1", J::String, V::UrlCustom1),
    provided("urlCustom2", J::String, V::UrlCustom2),
    provided("urlCustom3", J::String, V::UrlCustom3),
    provided("operatorNumber", J::String, V::OperatorNumber),
    flag("autoanswer", &P::autoanswer, 2),
    flag("autoAcceptCallTransfer", &P::autoAcceptCallTransfer, 4),
    flag("topmost", &P::topmost, 1),
    flag("autostart", &P::autostart, 5),
    flag("disableScreensaver", &P::disableScreensaver, 6),
    flag("disableAutoUpdate", &P::disableAutoUpdate, 7),
    flag("dialstringDefaultAlphanum", &P::dialstringDefaultAlphanum, 8),
    flag("enableSendClientStats", &P::enableSendClientStats, 10),
    flag("kioskMode", &P::kioskMode, 3),
    text("inCallLayoutConfiguration", &P::inCallLayoutConfiguration, 9),
    text("pipPositionLeft", &P::pipPositionLeft, 11),
    text("pipPositionRight", &P::pipPositionRight, 12),
    text("pipPositionTop", &P::pipPositionTop, 13),
    text("pipPositionBottom", &P::pipPositionBottom, 14),
    flag("inCallHUDdisabled", &P::inCallHUDdisabled, 15),
    ruled("videoComposerBackgroundTopLeftColor", J::String, R::Colour,
          &P::videoComposerBackgroundTopLeftColor, 16, kObject),
    ruled("videoComposerBackgroundTopRightColor", J::String, R::Colour,
          &P::videoComposerBackgroundTopRightColor, 17, kObject),
    ruled("videoComposerBackgroundBottomRightColor", J::String, R::Colour,
          &P::videoComposerBackgroundBottomRightColor, 18, kObject),
    ruled("videoComposerBackgroundBottomLeftColor", J::String, R::Colour,
          &P::videoComposerBackgroundBottomLeftColor, 19, kObject),
    flag("enableH224", &P::enableH224),
    flag("enableH239", &P::enableH239),
    flag("codecG729ForceAnnexA", &P::codecG729ForceAnnexA),
    flag("codecG729EnableAnnexB", &P::codecG729EnableAnnexB),
    flag("enableCfgCodecs", &P::enableCfgCodecs),
    list("videoFormatsRxEnabled", R::VideoFormats, &P::videoFormatsRxEnabled, 0, {}),
    list("videoFormatsTxEnabled", R::VideoFormats, &P::videoFormatsTxEnabled, 0, {}),
    list("capClassesAudioRxEnabled", R::AudioCodecs, &P::capClassesRxEnabled, 0, {}),
    list("capClassesAudioTxEnabled", R::AudioCodecs, &P::capClassesTxEnabled, 0, {}),
    list("capClassesVideoRxEnabled", R::VideoCodecs, &P::capClassesRxEnabled, 0, {}),
    list("capClassesVideoTxEnabled", R::VideoCodecs, &P::capClassesTxEnabled, 0, {}),
    list("capClassesH239RxEnabled", R::PresentationCodecs, &P::capClassesH239RxEnabled, 0, {}),
    list("capClassesH239TxEnabled", R::PresentationCodecs, &P::capClassesH239TxEnabled, 0, {}),
    flag("useH224", &P::UseH224, 20),
    flag("useH239", &P::UseH239, 21),
    list("videoFormatsRxPreference", R::VideoFormats, &P::videoFormatsRxPreference, 22,
         "VideoFormat"),
    list("videoFormatsTxPreference", R::VideoFormats, &P::videoFormatsTxPreference, 23,
         "VideoFormat"),
    list("capClassesAudioRxPreference", R::AudioCodecs, &P::capClassesRxPreference, 24,
         "CapClassAudio"),
    list("capClassesAudioTxPreference", R::AudioCodecs, &P::capClassesTxPreference, 25,
         "CapClassAudio"),
    list("capClassesVideoRxPreference", R::VideoCodecs, &P::capClassesRxPreference, 26,
         "CapClassVideo"),
    list("capClassesVideoTxPreference", R::VideoCodecs, &P::capClassesTxPreference, 27,
         "CapClassVideo"),
    list("capClassesH239RxPreference", R::PresentationCodecs, &P::capClassesH239RxPreference, 28,
         "CapClassVideoH239"),
    list("capClassesH239TxPreference", R::PresentationCodecs, &P::capClassesH239TxPreference, 29,
         "CapClassVideoH239"),
    [] {
        // A lambda called on the spot, because number() has no parameter for highEndOnly. It has
        // to stay usable in a constant expression, since kRows is constexpr.
        CoreSettingRow row = number("videoPercentageH239", &P::videoPercentageH239, 30);
        row.highEndOnly = true;
        return row;
    }(),
    device("micDevice", &P::micDevice, V::MicInUse, 31),
    device("speakerDevice", &P::speakerDevice, V::SpeakerInUse, 32),
    device("cameraDevice", &P::cameraDevice, V::CameraInUse, 33),
    number("cameraCaptureHeight", &P::cameraCaptureHeight, 34),
    number("cameraCaptureWidth", &P::cameraCaptureWidth, 35),
    ruled("cameraCaptureFormat", J::String, R::PixelFormat, &P::cameraCaptureFormat, 36, kString),
    number("cameraCaptureNsPerFrame", &P::cameraCaptureNsPerFrame, 37),
    number("denoiseValue", &P::denoiseValue, 38),
    flag("micDefaultMutedOnCall", &P::micDefaultMutedOnCall, 39),
    ruled("ringNotifications", J::Array, R::Notifications, &P::ringNotifications, 40),
    flag("useAEC", &P::enableAEC, 41),
    flag("useDEN", &P::useDEN, 42),
    flag("useVRFO", &P::enableVRFO),
    device("failed_micDevice", &P::micDevice, V::MicInUse, 0),
    device("failed_speakerDevice", &P::speakerDevice, V::SpeakerInUse, 0),
    ruled("failed_ringNotifications", J::Array, R::FailedNotifications, &P::ringNotifications),
    device("failed_cameraDevice", &P::cameraDevice, V::CameraInUse, 0),
    flag("enableCfgNet", &P::enableCfgNet),
    number("maxRateUL", &P::maxRateUL),
    number("maxRateDL", &P::maxRateDL),
    flag("enableCallIP", &P::enableCallIP),
    flag("forceAutoInBwControl", &P::forceAutoInBwControl),
    text("ipLocal", &P::IPlocal, 43),
    text("ipNAT", &P::IPNAT, 44),
    number("rateUL", &P::RateUL, 45),
    number("rateDL", &P::RateDL, 46),
    text("diffserv", &P::Diffserv, 47),
    text("rtpPortLow", &P::RTPportLow, 48),
    text("rtpPortHigh", &P::RTPportHigh, 49),
    text("callControlPortLow", &P::CallControlPortLow, 50),
    text("callControlPortHigh", &P::CallControlPortHigh, 51),
    flag("autoSelectLocalInterface", &P::AutoSelectLocalInterface, 52),
    flag("useAutoInBwControl", &P::EnableAutoInBwControl, 53),
    flag("enableSIP", &P::enableSIP),
    flag("enableCfgSIP", &P::enableCfgSIP),
    flag("enableRegistrar", &P::enableRegistrar),
    flag("forceRegistrar", &P::forceRegistrar),
    flag("enableOutboundProxy", &P::enableOutboundProxy),
    flag("useSIP", &P::UseSIP, 54),
    text("sip_alias", &P::SIP_alias, 55),
    text("sip_displayName", &P::SIP_displayName, 56),
    text("sip_authUsername", &P::SIP_authUsername, 57),
    ruled("sip_authPassword", J::String, R::Secret, &P::SIP_authPassword, 58, kString),
    text("sip_localport", &P::SIP_localport, 59),
    flag("sip_useRegistrar", &P::SIP_useRegistrar, 60),
    text("sip_registrar", &P::SIP_registrar, 61),
    text("sip_customportRegistrar", &P::SIP_customportRegistrar, 62),
    flag("sip_registrar_useTLS", &P::SIP_registrar_useTLS, 63),
    flag("sip_useOutboundProxy", &P::SIP_useOutboundProxy, 64),
    text("sip_outboundProxy", &P::SIP_outboundProxy, 65),
    text("sip_customportProxy", &P::SIP_customportProxy, 66),
    flag("sip_outboundProxy_useTLS", &P::SIP_outboundProxy_useTLS, 67),
    flag("sip_forceRouting", &P::SIP_forceRouting, 68),
    flag("sip_useUDP", &P::SIP_useUDP, 69),
    flag("sip_useTCP", &P::SIP_useTCP, 70),
    flag("sip_useTLS", &P::SIP_useTLS, 71),
    text("sip_callEstabTimeout", &P::SIP_callEstabTimeout, 72),
    flag("sip_EnablePresence", &P::SIP_enablePresence, 73),
    flag("sip_enable_RFC3581_UAC", &P::SIP_enable_RFC3581_UAC, 74),
    ruled("sip_mediaEncryption", J::String, R::MediaEncryption, &P::SIP_mediaEncryption, 75,
          "MediaEncryptionPolicy"),
    text("http_user", &P::http_user, 76),
    ruled("http_password", J::String, R::Secret, &P::http_pwd, 77, kString),
    flag("transit_enable", &P::transit_enabled, 78),
    text("transit_serverAddress", &P::transit_serverAddress, 79),
    text("transit_user", &P::transit_user, 80),
    ruled("transit_password", J::String, R::Secret, &P::transit_pwd, 81, kString),
    flag("transit_useAlwaysTunnelMedia", &P::transit_useAlwaysTunnelMedia, 82),
    ruled("coronerUpload", J::Boolean, R::NonEmptyObject, &P::logForwarderCfg),
    flag("enableCollectSurvey", &P::enableCollectSurvey),
    number("h264_enc_deblocking_mode", &P::h264_enc_deblocking_mode, 83),
    text("vcRecordingURL", &P::vcRecordingURL),
    ruled("debugMode", J::Boolean, R::DebugMode, &P::debugMode, 84, kBool),
    ruled("h264CodecsRxEnabled", J::Array, R::H264RxEnabled),
    ruled("h264CodecsTxEnabled", J::Array, R::H264TxEnabled),
    ruled("h264CodecsRxPreference", J::Array, R::H264RxPreference, {}, 85),
    ruled("h264CodecsTxPreference", J::Array, R::H264TxPreference, {}, 86),
    ruled("debug", J::Object, R::DebugObject, &P::debug, 87),
};

// The number of set rows and also the highest rank. It sizes the array in readOrder(), so it has
// to be a compile-time constant and must grow with each settable key.
constexpr int kSetRows = 87;

// Counts the rows with a rank above 0. Answered-only rows are left out, so adding one does not
// touch kSetRows.
constexpr int countSetRows() {
    int count = 0;
    for (const CoreSettingRow& row : kRows) count += row.isSet() ? 1 : 0;
    return count;
}
// Stops the build when a set row is added or removed without adjusting kSetRows. Without that
// adjustment, a new row of rank 88 would be stored at index 87, one past the end of the 87 slots
// in readOrder().
static_assert(countSetRows() == kSetRows, "every read rank is given once");

// Sorts by placing instead of comparing: each rank is the row's slot plus one. This relies on the
// ranks being distinct and running from 1 to kSetRows without a gap, because a rank used twice
// would overwrite one row and leave another slot null for the reader to meet.
const std::array<const CoreSettingRow*, kSetRows>& readOrder() {
    // Built on the first call and kept; the language makes concurrent first calls wait for that
    // one initialisation. The pointers stay valid because kRows has static storage.
    static const std::array<const CoreSettingRow*, kSetRows> order = [] {
        std::array<const CoreSettingRow*, kSetRows> sorted{};
        for (const CoreSettingRow& row : kRows) {
            // "topmost" has rank 1 and lands in slot 0, ahead of "autoanswer" with rank 2 in slot
            // 1, although the answer lists them the other way round. "debug" with rank 87 takes
            // the last slot, 86. Rank 0 must be skipped, as it would give index -1.
            if (row.isSet()) sorted[static_cast<std::size_t>(row.readRank - 1)] = &row;
        }
        return sorted;
    }();
    return order;
}

// A format that is missing here can be neither read nor written by name: coreSettingValueOf gives
// -1 for it and coreSettingNameOf an empty name. A new entry goes at the place of its value, not
// simply at the end.
constexpr CoreSettingName kVideoFormats[] = {
    {"SQCIF", CFG_VF_SQCIF},   {"QCIF", CFG_VF_QCIF},   {"CIF", CFG_VF_CIF},
    {"CIF4", CFG_VF_CIF4},     {"CIF16", CFG_VF_CIF16}, {"QHD", CFG_VF_QHD},
    {"720P", CFG_VF_720P},     {"1080P", CFG_VF_1080P}, {"1440P", CFG_VF_1440P},
    {"4K-UHD", CFG_VF_4K_UHD},
};

// The spelling here is the one coreSettingNameOf returns, so the small u of "G711u" reaches the
// answer as it stands. Reading ignores case and also takes "G711U".
constexpr CoreSettingName kAudioCodecs[] = {
    {"G7231", Capability::TYPE_G7231},   {"G711A", Capability::TYPE_G711A},
    {"G711u", Capability::TYPE_G711U},   {"GSMFR", Capability::TYPE_GSM},
    {"G728", Capability::TYPE_G728},     {"G729", Capability::TYPE_G729},
    {"OPUS", Capability::TYPE_OPUS},     {"AMR", Capability::TYPE_AMR},
    {"G722", Capability::TYPE_G722},     {"G7221", Capability::TYPE_G7221},
    {"G7221C", Capability::TYPE_G7221C},
};

// "H261" must stay the first entry: coreSettingPresentationCodecNames() drops exactly one element
// from the front, so an entry placed before it would bring "H261" into the presentation codecs and
// lose the new one.
constexpr CoreSettingName kVideoCodecs[] = {
    {"H261", Capability::TYPE_H261},
    {"H263", Capability::TYPE_H263},
    {"H264", Capability::TYPE_H264},
    {"VP8", Capability::TYPE_VP8},
};

// "H264" is here as a pixel format and in kVideoCodecs as a capability type. A looked-up value
// therefore means something only together with the table it came from.
constexpr CoreSettingName kPixelFormats[] = {
    {"RGB15", PIXEL_FORMAT_RGB15}, {"RGB16", PIXEL_FORMAT_RGB16}, {"RGB24", PIXEL_FORMAT_RGB24},
    {"RGB32", PIXEL_FORMAT_RGB32}, {"I420", PIXEL_FORMAT_I420},   {"I420A", PIXEL_FORMAT_I420A},
    {"YUY2", PIXEL_FORMAT_YUY2},   {"UYVY", PIXEL_FORMAT_UYVY},   {"HDYC", PIXEL_FORMAT_HDYC},
    {"YV12", PIXEL_FORMAT_YV12},   {"MONO", PIXEL_FORMAT_MONO},   {"NV21", PIXEL_FORMAT_NV21},
    {"MJPG", PIXEL_FORMAT_MJPG},   {"H264", PIXEL_FORMAT_H264},
};

// 0 is a real value here, so a result of coreSettingValueOf has to be tested for being negative,
// not for being zero.
constexpr CoreSettingName kEncryption[] = {{"DISABLED", 0}, {"ENABLED", 1}, {"REQUIRED", 2}};

// Pairs names with an enumerator and not with a number, because the code of each implementation is
// a changeable field of CfgParams, reached through h264PreferenceOf.
constexpr H264ImplementationName kH264[] = {
    {"CodecH264IPP", H264Implementation::IPP},
    {"CodecH264MSDK", H264Implementation::MSDK},
    {"CodecH264VDA", H264Implementation::VDA},
};

// Changes only A to Z and leaves other bytes as they are, independent of the process locale. 'G'
// becomes 'g', while digits, '-' and bytes of multi-byte characters pass unchanged.
char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first because this form of std::equal takes no end for b: with a longer a
// it would read past b. It also keeps a prefix from matching, so "G722" is not taken for "G7221".
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowered(x) == lowered(y);
           });
}

}  // namespace

std::span<const CoreSettingRow> coreSettingRows() {
    return kRows;
}

// The elements are pointers into the same rows that coreSettingRows() lists, so a row reached
// either way has the same address.
std::span<const CoreSettingRow* const> coreSettingReadOrder() {
    return readOrder();
}

// Scans the rows in answer order and compares keys exactly, with case, unlike the value names
// below. "useEmbeddedInCallGui" finds nothing, because the row's key ends in "GUI".
const CoreSettingRow* coreSettingRow(std::string_view key) {
    for (const CoreSettingRow& row : kRows) {
        if (row.key == key) return &row;
    }
    return nullptr;
}

std::span<const CoreSettingName> coreSettingVideoFormatNames() {
    return kVideoFormats;
}
std::span<const CoreSettingName> coreSettingAudioCodecNames() {
    return kAudioCodecs;
}
std::span<const CoreSettingName> coreSettingVideoCodecNames() {
    return kVideoCodecs;
}
// A view of kVideoCodecs without its first entry, which leaves H263, H264 and VP8. Entries
// appended to that table become presentation codecs as well.
std::span<const CoreSettingName> coreSettingPresentationCodecNames() {
    // H.261 carries no presentation.
    return std::span<const CoreSettingName>(kVideoCodecs).subspan(1);
}
std::span<const CoreSettingName> coreSettingPixelFormatNames() {
    return kPixelFormats;
}
std::span<const CoreSettingName> coreSettingEncryptionNames() {
    return kEncryption;
}
std::span<const H264ImplementationName> h264ImplementationNames() {
    return kH264;
}

// Returns a reference into values, so the caller can change the code in place, for example to set
// or clear one direction's bit. The reference lasts only as long as that CfgParams object.
int& h264PreferenceOf(CfgParams& values, H264Implementation which) {
    switch (which) {
        case H264Implementation::IPP:
            return values.PreferenceCodec_H264_IPP;
        case H264Implementation::MSDK:
            return values.PreferenceCodec_H264_MSDK;
        case H264Implementation::VDA:
            // VDA leaves the switch and shares the return below it, so every path yields a valid
            // reference, even for a value outside the enumerators.
            break;
    }
    return values.PreferenceCodec_H264_VDA;
}

// Returns the code by value, so a caller with a const record cannot change it through the result.
int h264PreferenceOf(const CfgParams& values, H264Implementation which) {
    // The cast selects the overload above; without it this function would call itself without end.
    // Nothing is written through the reference, which is copied at once, so the const record stays
    // unchanged.
    return h264PreferenceOf(const_cast<CfgParams&>(values), which);
}

// With the encryption names, "required" gives 2 and "off" gives -1. The first match wins, so names
// within one table must differ by more than case. An empty name matches no entry in these tables
// and also gives -1.
int coreSettingValueOf(std::span<const CoreSettingName> names, std::string_view name) {
    for (const CoreSettingName& entry : names) {
        if (sameIgnoringCase(entry.name, name)) return entry.value;
    }
    return -1;
}

// Compares the whole value and does not test bits: with the encryption names 2 gives "REQUIRED"
// and 3 gives an empty view. A caller that holds a mask of several values has to look them up one
// at a time.
std::string_view coreSettingNameOf(std::span<const CoreSettingName> names, int value) {
    for (const CoreSettingName& entry : names) {
        if (entry.value == value) return entry.name;
    }
    return {};
}
