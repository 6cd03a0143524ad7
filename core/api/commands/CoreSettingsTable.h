#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "settings/CfgFieldTable.h"
#include "settings/UserSettingsParams.h"

// The settings object of getCoreSettings and setCoreSettings, as one table of
// rows: the JSON key, the kind of its JSON value, whether setCoreSettings
// reads it (and in which place of its reading order), where the value lives
// (a CfgParams field, a user setting, or one of the core's providers) and
// the expected-type name that a warning about a wrong value prints. The rows
// stand in the order the answer lists its keys; both commands walk them, so
// a key is described once.

// The kind of a key's JSON value in the answer.
enum class CoreSettingJson : uint8_t { Boolean, String, Number, Object, Array };

// How a row's value is made from the configuration and read back into it.
enum class CoreSettingRule : uint8_t {
    // The CfgParams field as it stands (bool, int, text, JSON object).
    Field,
    // A user setting (a flag of UserSettingsParams).
    UserFlag,
    // The user's switch and the server's grant both on.
    InstantMsg,
    // The chat service's presence, or the user's switch with the server's grant.
    Presence,
    // A value of the core that the configuration record does not hold.
    Provided,
    // A provided text parsed as a JSON object; the key only when it parses.
    ProvidedObject,
    // Always false.
    False,
    // True when the JSON object field holds a member.
    NonEmptyObject,
    // A colour: answered as the JSON text of {"r","g","b"} in a String, read
    // as that object.
    Colour,
    // Name lists over a mask field: the video formats (whole mask), the audio
    // or the video bits of a codec mask, the presentation codecs (whole mask).
    VideoFormats,
    AudioCodecs,
    VideoCodecs,
    PresentationCodecs,
    // The camera capture format by its PixelFormat name.
    PixelFormat,
    // The SIP media encryption by its MediaEncryptionPolicy name.
    MediaEncryption,
    // A password: answered and read enciphered with the channel's session key.
    Secret,
    // A device: answered as in use (a provider), read into the configured field.
    Device,
    // The configured device, only when it differs from the one in use.
    FailedDevice,
    // The notification list: answered as in use (parsed, [] when it does not
    // parse), read as an array whose text becomes the configured list.
    Notifications,
    FailedNotifications,
    // The debug-mode flag: an absent or wrong value stores false.
    DebugMode,
    // The H.264 implementations: the fixed lists, and the preferences per
    // direction (bit 1 receive, bit 2 transmit of each implementation's code).
    H264RxEnabled,
    H264TxEnabled,
    H264RxPreference,
    H264TxPreference,
    // The debug settings text as an object (empty when empty or unparsable);
    // read from an object with at least one member.
    DebugObject,
};

// The core's values that a row may name besides the configuration record.
enum class CoreSettingProvider : uint8_t {
    None,
    ServerVersion,
    NumLines,
    LatestVersion,
    BannerUrl,
    BannerConfiguration,
    MobileBannerUrl,
    MobileBannerConfiguration,
    UrlCustom1,
    UrlCustom2,
    UrlCustom3,
    OperatorNumber,
    MicInUse,
    SpeakerInUse,
    CameraInUse,
};

struct CoreSettingRow {
    std::string_view key;
    CoreSettingJson json;
    CoreSettingRule rule;
    // 0: answered only; otherwise the row's place in setCoreSettings'
    // reading order (1 first).
    int readRank = 0;
    // The field of the rules that have one (the mask of the list rules).
    CfgMember field = {};
    bool UserSettingsParams::*userFlag = nullptr;
    CoreSettingProvider provider = CoreSettingProvider::None;
    // The expected type of the warning about a wrong value.
    std::string_view expected = {};
    // Read only while the core enables high-end video.
    bool highEndOnly = false;

    constexpr bool isSet() const { return readRank > 0; }
};

// The rows, in the order of the answer.
std::span<const CoreSettingRow> coreSettingRows();
// The set rows in setCoreSettings' reading order.
std::span<const CoreSettingRow* const> coreSettingReadOrder();
// The row of a key, or null.
const CoreSettingRow* coreSettingRow(std::string_view key);

// A name of one of the enumerations the settings object carries.
struct CoreSettingName {
    std::string_view name;
    int value;
};

// Video formats, the audio and video codec classes, the presentation codecs,
// the pixel formats and the media encryption policies, each in ascending
// value (the order in which a list is written).
std::span<const CoreSettingName> coreSettingVideoFormatNames();
std::span<const CoreSettingName> coreSettingAudioCodecNames();
std::span<const CoreSettingName> coreSettingVideoCodecNames();
std::span<const CoreSettingName> coreSettingPresentationCodecNames();
std::span<const CoreSettingName> coreSettingPixelFormatNames();
std::span<const CoreSettingName> coreSettingEncryptionNames();

// The H.264 implementations (names matched exactly) and their codes in the
// configuration.
enum class H264Implementation : uint8_t { IPP, MSDK, VDA };
struct H264ImplementationName {
    std::string_view name;
    H264Implementation which;
};
std::span<const H264ImplementationName> h264ImplementationNames();
int& h264PreferenceOf(CfgParams& values, H264Implementation which);
int h264PreferenceOf(const CfgParams& values, H264Implementation which);
// The bits of an implementation's code: bit 1 receive, bit 2 transmit.
constexpr int kH264ReceiveBit = 1;
constexpr int kH264TransmitBit = 2;

// The value of a name without regard to ASCII case; -1 when none.
int coreSettingValueOf(std::span<const CoreSettingName> names, std::string_view name);
// The name of a value; empty when none.
std::string_view coreSettingNameOf(std::span<const CoreSettingName> names, int value);
