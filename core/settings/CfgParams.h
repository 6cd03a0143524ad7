#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/UniColor.h"
#include "settings/CfgTypes.h"

// Every configuration value of the core, with its default. The configuration
// store keeps two of these (the defaults and the values in force) and hands
// out copies; every part of the core reads its settings from such a copy.
//
// A plain value: copied member by member, compared field by field, no lock
// (the store copies records under its own mutex). Each field bears the name of
// the key that carries it: "cur" + name in the configuration file, "def" +
// name or the bare switch name in a provisioning reply. What is written about
// each field (its keys, change group, load and save conditions) lives once, in
// the field table of CfgFieldTable.h, which drives comparison, the change
// mask, load, save and the provisioning keys; a field added here needs its
// row there (a test checks that the rows cover the record).
//
// Ports, the diffserv value and the call-establishment time-out are texts.
// Masks of video formats hold CfgVideoFormat bits, masks of codecs the
// capability types (CfgTypes.h); cameraCaptureFormat is a PIXEL_FORMAT_ of
// video/frame/PixelFormat.h (0 none).
struct CfgParams {
    // Feature switches granted by the carrier server.
    bool enableCfgAutostart = true;
    UniStr URL_WhatsNew = "https://www.korvanta.example/whats-new";
    bool enableH224 = true;
    bool enableH239 = true;
    bool enableVideoShare = true;
    bool enableMCU = true;
    bool enableVAM = true;
    bool enableVCR = true;
    bool enableQoS = true;
    bool enableOutboundCalls = true;
    bool enableInboundCalls = true;
    bool enableAddressBook = true;
    bool enableCallsLog = true;
    bool enableServerContactSearch = false;
    bool enableMeetingCreation = false;
    bool enableLecturerModeUI = false;
    bool enableModeratorModeUI = false;
    bool enableCfgMediaEncryption = true;
    bool enableCfgSignalingEncryption = true;

    // Account identity.
    UniStr extension;
    UniStr contactID;
    UniStr userAccountUUID;
    UniStr usageType;
    UniStr userEMail;
    UniStr groupUUID;
    UniStr groupPstnInboundNumber;
    UniStr pstnInboundPreferredNumbers;

    // Media capabilities: allowed formats and codecs per direction.
    bool codecG729ForceAnnexA = false;
    bool codecG729EnableAnnexB = true;
    int videoFormatsRxEnabled = CFG_VF_ALLOWED_FULL;
    int videoFormatsTxEnabled = CFG_VF_ALLOWED_FULL;
    bool enableCfgCodecs = true;
    int capClassesRxEnabled = 0;
    int capClassesTxEnabled = 0;
    int capClassesH239RxEnabled = 0;
    int capClassesH239TxEnabled = 0;
    bool enableCfgNet = true;
    int maxRateUL = 1280000;  // bit/s
    int maxRateDL = 1280000;
    bool enableCallIP = true;
    bool enableSIP = true;
    bool enableCfgSIP = true;
    bool enableRegistrar = true;
    bool forceRegistrar = false;
    bool enableOutboundProxy = true;
    // The H.264 implementation preferences, direction codes.
    int PreferenceCodec_H264_IPP = CFG_DIR_BOTH;
    int PreferenceCodec_H264_MSDK = CFG_DIR_BOTH;
    int PreferenceCodec_H264_VDA = CFG_DIR_RECEIVE;
    bool debugMode = false;

    // Application behaviour and the in-call layout.
    bool autoanswer = false;
    bool kioskMode = false;
    bool autoAcceptCallTransfer = false;
    bool topmost = false;
    bool autostart = false;
    bool disableScreensaver = false;
    bool fullscreenOnCall = false;
    bool disableAutoUpdate = false;
    bool dialstringDefaultAlphanum = true;
    UniStr inCallLayoutConfiguration;
    UniStr pipPositionLeft;
    UniStr pipPositionRight;
    UniStr pipPositionTop;
    UniStr pipPositionBottom;
    bool inCallHUDdisabled = false;
    UniColor videoComposerBackgroundTopLeftColor = colour(0x0e3247ffu);
    UniColor videoComposerBackgroundTopRightColor = colour(0x185477ffu);
    UniColor videoComposerBackgroundBottomRightColor = colour(0x0e3247ffu);
    UniColor videoComposerBackgroundBottomLeftColor = colour(0x185477ffu);
    bool UseH224 = true;
    bool UseH239 = false;
    bool enableUpgrades = false;

    // Devices.
    UniStr micDevice;
    UniStr aecAlgorithm;
    UniStr speakerDevice;
    UniStr cameraDevice;
    int cameraCaptureHeight = 0;
    int cameraCaptureWidth = 0;
    int cameraCaptureFormat = 0;
    int cameraCaptureNsPerFrame = 0;
    int coronerPCMMaxSizeMB = 15;
    bool micDefaultMutedOnCall = false;
    UniStr ringNotifications;  // a JSON array text
    bool enableAEC = true;
    bool useDEN = true;
    bool enableVRFO = false;
    bool vrfoProvisioned = false;
    int denoiseValue = -1;  // -1 off, 0..100 the level

    // Chosen formats and codecs per direction.
    int videoFormatsRxPreference = CFG_VF_PREFERRED_FULL;
    int videoFormatsTxPreference = CFG_VF_PREFERRED_FULL;
    int capClassesRxPreference = 0;
    int capClassesTxPreference = 0;
    int capClassesH239RxPreference = 0;
    int capClassesH239TxPreference = 0;
    int videoPercentageH239 = 50;
    int enable1080PPresentation = 0;

    // Network addresses, services and rates.
    UniStr IPlocal = "0.0.0.0";
    UniStr IPNAT = "0.0.0.0";
    UniStr URL_VAM;
    UniStr URL_Upgrade = "https://update.korvanta.example/check";
    int64_t VAMPollInterval = 0;  // ms
    int RateUL = 1024000;         // bit/s
    int RateDL = 1024000;
    UniStr Diffserv = "0";
    UniStr RTPportLow = "4000";
    UniStr RTPportHigh = "65535";
    UniStr CallControlPortLow = "4000";
    UniStr CallControlPortHigh = "65535";
    bool AutoSelectLocalInterface = true;
    bool EnableAutoInBwControl = false;
    bool forceAutoInBwControl = false;
    UniStr overrideProductID;

    // The SIP account.
    bool UseSIP = true;
    UniStr SIP_alias;
    UniStr SIP_displayName;
    UniStr SIP_authUsername;
    UniStr SIP_authPassword;
    UniStr SIP_localport = "5060";
    bool SIP_useRegistrar = false;
    UniStr SIP_registrar;
    UniStr SIP_customportRegistrar = "5060";
    bool SIP_registrar_useTLS = false;
    bool SIP_useOutboundProxy = false;
    UniStr SIP_outboundProxy;
    UniStr SIP_customportProxy = "5060";
    bool SIP_outboundProxy_useTLS = false;
    bool SIP_forceRouting = false;
    bool SIP_useUDP = true;
    bool SIP_useTCP = true;
    bool SIP_useTLS = false;
    UniStr SIP_callEstabTimeout = "32";  // seconds
    bool SIP_enablePresence = false;
    bool SIP_enable_RFC3581_UAC = false;
    int SIP_mediaEncryption = 0;  // 0..2

    // Service features and URLs.
    JSON_array clientApiVersions;
    int pdsAPIversion_conferencing = 1;
    int pdsAPIversion_contactList = 1;
    bool serverSideHistory = false;
    bool passwordLocalStorageEnabled = true;
    bool vcRecordingEnabled = false;
    bool favoritesEnabled = false;
    bool presenceOnlyOnFavorites = false;
    bool guestEnabled = false;
    UniStr vcRecordingURL;
    UniStr guestInviteURL;
    UniStr guestInviteURLForUser;
    UniStr changePasswordURL;
    UniStr tplURL;
    UniStr onlineHelpURL;
    UniStr selfSignupDomainFilter;
    UniStr manageAccountURL;
    UniStr inviteUserURL;
    UniStr clusterInboundPSTNNumberListURL;
    JSON_object clusterInboundPSTNCfg;

    // Statistics switches.
    bool clientStatsSupported = true;
    bool enableCollectClientStats = false;
    bool enableAdvancedClientStats = false;
    bool enableSimpleClientStats = false;
    bool enableSendClientStats = true;
    bool enableCollectSurvey = false;
    UniStr serverSystemID;
    JSON_object logForwarderCfg;
    int h264_enc_deblocking_mode = 0;

    // Images shown in place of video.
    UniStr privacyModeSlide;
    UniStr audioOnlySlide;
    UniStr noWebcamSlide;
    UniStr recordingOverlay;

    // HTTP proxy and tunnel credentials.
    UniStr http_user;
    UniStr http_pwd;
    bool transit_enabled = false;
    UniStr transit_serverAddress;
    UniStr transit_user;
    UniStr transit_pwd;
    bool transit_useAlwaysTunnelMedia = false;
    bool needTunnel = false;
    UniStr tunnelGatewayAddress;
    int tunnelGatewayPort = 443;
    bool tunnelGatewayUseTLS = true;

    // Chat service.
    bool xmppSupported = false;
    UniStr xmppServerAddress;
    UniStr ppsServerAddress;
    UniStr hashedPassword;

    bool audioPlusPresentation = false;
    UniStr presOnlyCallsPreference = "DISABLED";
    // A version digit and a JSON object; the store sets the default text.
    UniStr debug;

    // The groups (CfgChanged bits) in which next differs from this record.
    // Texts compare exactly (transit_serverAddress ignoring ASCII case),
    // colours by component, JSON members not at all; a named microphone or
    // speaker counts as changed even when both records name the same one, and
    // IPlocal counts only while this record does not auto-select the
    // interface.
    int getChangeMask(const CfgParams& next) const;

    // Makes dependent fields consistent (autostart, H.239/H.224 use, the
    // denoise range, preferred within allowed formats, the capture quadruple,
    // bandwidth control, diffserv, rates within the maxima, SIP use and
    // transports). Always true.
    bool normalize();

    // SIP_alias before its first '@' (the whole alias without one; empty when
    // the alias starts with it), and after it (empty without one or when it is
    // the first character).
    UniStr getSipAliasUser() const;
    UniStr getSipAliasDomain() const;

    // The largest size that the common bits of the send (receive) preference
    // and allowed masks give; 0 when no format is left.
    int getMaxVideoWidth() const;
    int getMaxVideoHeight() const;
    int getMaxRxVideoWidth() const;
    int getMaxRxVideoHeight() const;

    // An alias, and a registrar or outbound proxy wherever one is used.
    bool isSipConfigured() const;

    // The H.264 implementation preferences back to IPP 3, MSDK 3, VDA 1.
    void resetH264Preferences();
    int getPreferenceCodecH264IPP() const { return PreferenceCodec_H264_IPP; }
    int getPreferenceCodecH264MSDK() const { return PreferenceCodec_H264_MSDK; }
    int getPreferenceCodecH264VDA() const { return PreferenceCodec_H264_VDA; }

    // full: allowed masks 0x3ef and preference masks 0x27; otherwise all four
    // masks SQCIF, QCIF and CIF.
    void setDefaultVideoFormats(bool full);

    // Whether the four camera capture fields are all above 0.
    bool hasCompleteCaptureFormat() const;

    // Field by field, as the field table compares them (JSON members by their
    // text).
    bool operator==(const CfgParams& other) const;
    bool operator!=(const CfgParams& other) const { return !(*this == other); }

    // A colour from its RRGGBBAA value.
    static UniColor colour(unsigned rgba) {
        UniColor value;
        value.setRGBA32(rgba);
        return value;
    }
};

// The largest width and height of a format mask: the first format present in
// the order of each dimension (CIF16 ranks below 1080P for the width and
// above it for the height, so 1080P with CIF16 is 1920 x 1152).
int cfgLargestVideoWidth(int formats);
int cfgLargestVideoHeight(int formats);
