#pragma once

#include "base/text/UniStr.h"

class HttpResponse;
class LocalNetwork;
class UniLogger;
class UserSettingsParams;
struct CfgParams;

// Values a provisioning reply sets outside the two records, kept by the
// store.
struct ProvisionedValues {
    static constexpr int DEFAULT_SIGNALING_KEEP_ALIVE_TIMEOUT = 15;  // s
    static constexpr int DEFAULT_UDP_KEEP_ALIVE_INTERVAL = 0;        // s

    UniStr bannerUrl;                           // "defURL_Banner"
    UniStr bannerConfiguration;                 // "defBannerConfiguration"
    UniStr mobileBannerUrl;                     // "defURL_MobileBanner"
    UniStr mobileBannerConfiguration;           // "defMobileBannerConfiguration"
    UniStr customUrl1, customUrl2, customUrl3;  // "defURL_Custom_1" to "_3"
    UniStr helpButtonUrl;                       // "defURL_HelpButton"
    UniStr bandwidthTestDestination;            // "custom_bandwidthTestDst"
    UniStr userLogin;                           // "userLogin", only when not empty
    bool serverAddressBook = false;             // "defEnableServerAddressBook"
    bool serverCallHistory = false;             // "defEnableServerCallHistory"
    UniStr token;                               // "token"
    int signalingKeepAliveTimeout = DEFAULT_SIGNALING_KEEP_ALIVE_TIMEOUT;
    int udpKeepAliveInterval = DEFAULT_UDP_KEEP_ALIVE_INTERVAL;
    int numLines = 1;  // "numLines": 1 or 2
};

// A carrier server's provisioning reply (key=value fields) read into the
// defaults record and the store's provisioned values: the simple keys as the
// field table says, then the rules that join keys (video formats and codecs
// by direction, the presentation percentage, the display name, media
// encryption, lines, the API versions, the guest URLs, the JSON objects, the
// tunnel gateway and the chat server).
//
// A key is present even with an empty value; values are read up to 1023
// characters; a boolean is true when its value reads as a non-zero number.
// A key the reply lacks leaves its value as it was unless a rule says what
// absence gives. The chat-server names are resolved through the network's
// resolver, so apply() runs on a copy of the defaults, outside the store's
// lock.
class ProvisioningReply {
public:
    // The longest value read from a reply.
    static constexpr int MAX_VALUE_LENGTH = 1023;

    ProvisioningReply(LocalNetwork& network, UniLogger* logger);

    void apply(const HttpResponse& reply, bool highEndVideo, CfgParams& defaults,
               ProvisionedValues& store);

    // The server's grants of the user settings: publish presence and publish
    // instant messages when their keys are present and non-zero, standard
    // instant messages unless its key is present and zero.
    static void applySipPublishSettings(const HttpResponse& reply, UserSettingsParams& settings);

private:
    void applyTableKeys(const HttpResponse& reply, CfgParams& defaults);
    void applyVideoFormats(const HttpResponse& reply, bool highEndVideo, CfgParams& defaults);
    void applyCodecs(const HttpResponse& reply, CfgParams& defaults);
    void applyServiceKeys(const HttpResponse& reply, CfgParams& defaults);
    void applyChatServer(const HttpResponse& reply, CfgParams& defaults);
    // Resolves a name into its address text; false, with the error logged and
    // the name kept, when it cannot be resolved.
    bool resolveName(UniStr& name);

    LocalNetwork& network_;
    UniLogger* logger_;
};
