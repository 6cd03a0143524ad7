/*
 * Holds one constant table with a row for each setting it describes, and the generic code that
 * uses a row to reach the matching member of a CfgParams record. A row joins a member pointer with
 * its change group, its file key and its provisioning key, so callers can walk the rows instead of
 * naming members. Lookup goes from a name to a row; the row then drives assigning from text,
 * comparing two records and writing a value as text, each by a switch on the member's type. The
 * functions here read only a row's name and member: the load conditions, missing values, write
 * rules and compare rules are data for their callers to apply. The table is fixed at compile time,
 * so there is no set-up order, and rows may be kept by pointer or reference.
 */
#include "settings/CfgFieldTable.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using P = CfgParams;

// Short names for the change groups, to keep the rows readable. They are flags and may be joined:
// videoFormatsRxEnabled has VIDEO | CODECS, so a change of it belongs to both groups. A row with
// 0, such as debugMode, belongs to none.
constexpr int APP = CFG_CHANGED_APP;
constexpr int AUDIO = CFG_CHANGED_AUDIO;
constexpr int VIDEO = CFG_CHANGED_VIDEO;
constexpr int CODECS = CFG_CHANGED_CODECS;
constexpr int NET = CFG_CHANGED_NET;
// Wider than bandwidth: besides maxRateUL and RateUL this group holds enableCallIP, http_user,
// http_pwd, URL_Upgrade, URL_VAM and VAMPollInterval. A new voice-mail URL is therefore a RATES
// change, while the row of enableVAM itself has group 0.
constexpr int RATES = CFG_CHANGED_RATES;
// Carried by the transit_ rows, the tunnel settings kept in the file. needTunnel and the
// tunnelGateway rows have group 0.
constexpr int TUNNEL = CFG_CHANGED_TUNNEL;
constexpr int SIP = CFG_CHANGED_SIP;

// Load conditions shared by several rows, as bits to be joined with more where a row needs them:
// curRateUL asks for kNet | CFG_NEED_HIGH_END. They go with the file key only; the provisioning
// key of the same row does not carry them.
constexpr uint32_t kNet = CFG_NEED_CFG_NET;
// kNet with one more condition, for the port ranges, curIPNAT and curDiffserv. curIPlocal and
// curAutoSelectLocalInterface stay on plain kNet, so the two constants can't be exchanged.
constexpr uint32_t kNetPorts = CFG_NEED_CFG_NET | CFG_NEED_NOT_PELLAMOR;
// Both SIP conditions together. Two rows deliberately differ in their bits: curUseSIP joins
// CFG_NEED_SIP with kNet, and curSIP_mediaEncryption joins it with CFG_NEED_MEDIA_ENC, neither of
// them asking for CFG_NEED_CFG_SIP.
constexpr uint32_t kSip = CFG_NEED_SIP | CFG_NEED_CFG_SIP;
// Built on kSip, as kProxy is, so a condition added to kSip reaches the registrar and outbound
// proxy rows too. curSIP_useRegistrar adds CFG_NEED_NO_FORCED_REGISTRAR on top; the address, port
// and TLS rows of the registrar do not.
constexpr uint32_t kRegistrar = kSip | CFG_NEED_REGISTRAR;
// curSIP_forceRouting is the row that adds to this, with CFG_NEED_CARRIER, and it is paired with
// the write rule CarrierOnly.
constexpr uint32_t kProxy = kSip | CFG_NEED_OUTBOUND_PROXY;

// For rows that have no default text of their own. Compare curSIP_alias, which is marked with
// this, with topmost, which spells out "0" through missingGives; no row uses both.
constexpr CfgMissing kKeepIfEmpty = CfgMissing::KeepIfEmpty;
// Used for free text such as changePasswordURL. Trimming has to be done before the value reaches
// cfgAssignText, which assigns the text as it is given.
constexpr CfgProvRule kTrimmed = CfgProvRule::Trimmed;
// Stands for the provisioning column alone. The file columns have Special values of their own: the
// row of IPlocal has CfgMissing::Special and CfgWrite::Special but an ordinary provisioning key,
// while guestInviteURL is special only in provisioning.
constexpr CfgProvRule kSpecial = CfgProvRule::Special;

// The rows, in the record's order. Columns: name, member, change group; then
// the file key with its load conditions, missing value and write rule; then
// the provisioning key with its rule and what an absent key gives.
constexpr CfgField kRows[] = {
    cfgField("enableCfgAutostart", &P::enableCfgAutostart, APP).provisioned("enableCfgAutostart"),
    cfgField("URL_WhatsNew", &P::URL_WhatsNew, APP).provisioned("defURL_WhatsNew"),
    cfgField("enableH224", &P::enableH224, 0).provisioned("enableH224"),
    cfgField("enableH239", &P::enableH239, 0).provisioned("enableH239"),
    cfgField("enableVideoShare", &P::enableVideoShare, 0).provisioned("enableVideoShare"),
    cfgField("enableMCU", &P::enableMCU, 0).provisioned("enableMCU"),
    cfgField("enableVAM", &P::enableVAM, 0).provisioned("enableVAM"),
    cfgField("enableVCR", &P::enableVCR, 0).provisioned("enableVCR"),
    cfgField("enableQoS", &P::enableQoS, 0).provisioned("enableQoS"),
    cfgField("enableOutboundCalls", &P::enableOutboundCalls, 0).provisioned("enableOutboundCalls"),
    cfgField("enableInboundCalls", &P::enableInboundCalls, 0).provisioned("enableInboundCalls"),
    cfgField("enableAddressBook", &P::enableAddressBook, 0).provisioned("enableAddressBook"),
    cfgField("enableCallsLog", &P::enableCallsLog, 0).provisioned("enableCallsLog"),
    cfgField("enableServerContactSearch", &P::enableServerContactSearch, 0)
        .provisioned("enableServerContactSearch"),
    cfgField("enableMeetingCreation", &P::enableMeetingCreation, 0)
        .provisioned("enableMeetingCreation"),
    cfgField("enableLecturerModeUI", &P::enableLecturerModeUI, 0)
        .provisioned("enableLecturerModeUI"),
    cfgField("enableModeratorModeUI", &P::enableModeratorModeUI, 0)
        .provisioned("enableModeratorModeUI"),
    cfgField("enableCfgMediaEncryption", &P::enableCfgMediaEncryption, 0)
        .provisioned("enableCfgMediaEncryption"),
    cfgField("enableCfgSignalingEncryption", &P::enableCfgSignalingEncryption, 0),

    cfgField("extension", &P::extension, APP).provisioned("defExtension"),
    cfgField("contactID", &P::contactID, APP).provisioned("defContactID"),
    cfgField("userAccountUUID", &P::userAccountUUID, APP).provisioned("defUserAccountUUID"),
    cfgField("usageType", &P::usageType, 0).provisioned("usageType"),
    cfgField("userEMail", &P::userEMail, 0).provisioned("userEMail"),
    cfgField("groupUUID", &P::groupUUID, 0).provisioned("defGroupUUID"),
    cfgField("groupPstnInboundNumber", &P::groupPstnInboundNumber, APP)
        .provisioned("groupPstnInboundNumber"),
    cfgField("pstnInboundPreferredNumbers", &P::pstnInboundPreferredNumbers, APP)
        .provisioned("pstnInboundPreferredNumbers"),

    cfgField("codecG729ForceAnnexA", &P::codecG729ForceAnnexA, 0),
    cfgField("codecG729EnableAnnexB", &P::codecG729EnableAnnexB, 0),
    cfgField("videoFormatsRxEnabled", &P::videoFormatsRxEnabled, VIDEO | CODECS)
        .family(CfgBits::VideoFormats, &P::videoFormatsTxEnabled)
        .provisioned("enable", kSpecial),
    cfgField("videoFormatsTxEnabled", &P::videoFormatsTxEnabled, VIDEO | CODECS),
    cfgField("enableCfgCodecs", &P::enableCfgCodecs, CODECS).provisioned("enableCfgCodecs"),
    cfgField("capClassesRxEnabled", &P::capClassesRxEnabled, CODECS)
        .family(CfgBits::Codecs, &P::capClassesTxEnabled)
        .provisioned("enableCodec_", kSpecial),
    cfgField("capClassesTxEnabled", &P::capClassesTxEnabled, CODECS),
    cfgField("capClassesH239RxEnabled", &P::capClassesH239RxEnabled, CODECS),
    cfgField("capClassesH239TxEnabled", &P::capClassesH239TxEnabled, CODECS),
    cfgField("enableCfgNet", &P::enableCfgNet, RATES).provisioned("enableCfgNet"),
    cfgField("maxRateUL", &P::maxRateUL, RATES).provisioned("maxRateUL"),
    cfgField("maxRateDL", &P::maxRateDL, RATES).provisioned("maxRateDL"),
    cfgField("enableCallIP", &P::enableCallIP, RATES).provisioned("enableCallIP"),
    cfgField("enableSIP", &P::enableSIP, SIP).provisioned("enableSIP"),
    cfgField("enableCfgSIP", &P::enableCfgSIP, SIP).provisioned("enableCfgSIP"),
    cfgField("enableRegistrar", &P::enableRegistrar, SIP).provisioned("enableRegistrar"),
    cfgField("forceRegistrar", &P::forceRegistrar, SIP).provisioned("forceRegistrar"),
    cfgField("enableOutboundProxy", &P::enableOutboundProxy, SIP)
        .provisioned("enableOutboundProxy"),
    cfgField("PreferenceCodec_H264_IPP", &P::PreferenceCodec_H264_IPP, 0)
        .inFile("curPreferenceCodec_H264_IPP")
        .whenMissing(kKeepIfEmpty)
        .written(CfgWrite::DebugOnly),
    cfgField("PreferenceCodec_H264_MSDK", &P::PreferenceCodec_H264_MSDK, 0)
        .inFile("curPreferenceCodec_H264_MSDK")
        .whenMissing(kKeepIfEmpty)
        .written(CfgWrite::DebugOnly),
    cfgField("PreferenceCodec_H264_VDA", &P::PreferenceCodec_H264_VDA, 0)
        .inFile("curPreferenceCodec_H264_VDA")
        .whenMissing(kKeepIfEmpty)
        .written(CfgWrite::DebugOnly),
    cfgField("debugMode", &P::debugMode, 0),

    cfgField("autoanswer", &P::autoanswer, APP).inFile("autoanswer").missingGives("0"),
    cfgField("kioskMode", &P::kioskMode, APP).inFile("kioskMode").missingGives("0"),
    cfgField("autoAcceptCallTransfer", &P::autoAcceptCallTransfer, APP)
        .inFile("autoAcceptCallTransfer")
        .missingGives("0"),
    cfgField("topmost", &P::topmost, APP).inFile("topmost").missingGives("0"),
    cfgField("autostart", &P::autostart, APP).inFile("autostart", CFG_NEED_CFG_AUTOSTART),
    cfgField("disableScreensaver", &P::disableScreensaver, APP)
        .inFile("disableScreensaver")
        .missingGives("1"),
    cfgField("fullscreenOnCall", &P::fullscreenOnCall, APP)
        .inFile("fullscreenOnCall")
        .missingGives("0")
        .written(CfgWrite::WhenOn),
    // Forced off under carrier provisioning (the store's rule).
    cfgField("disableAutoUpdate", &P::disableAutoUpdate, APP)
        .inFile("disableAutoUpdate", CFG_NEED_NOT_CARRIER)
        .missingGives("0")
        .written(CfgWrite::WhenOn),
    cfgField("dialstringDefaultAlphanum", &P::dialstringDefaultAlphanum, APP)
        .inFile("dialstringDefaultAlphanum")
        .missingGives("1"),
    cfgField("inCallLayoutConfiguration", &P::inCallLayoutConfiguration, APP)
        .inFile("inCallLayoutConfiguration")
        .missingGives(""),
    cfgField("pipPositionLeft", &P::pipPositionLeft, APP)
        .inFile("pipPositionLeft")
        .missingGives(""),
    cfgField("pipPositionRight", &P::pipPositionRight, APP)
        .inFile("pipPositionRight")
        .missingGives(""),
    cfgField("pipPositionTop", &P::pipPositionTop, APP).inFile("pipPositionTop").missingGives(""),
    cfgField("pipPositionBottom", &P::pipPositionBottom, APP)
        .inFile("pipPositionBottom")
        .missingGives(""),
    cfgField("inCallHUDdisabled", &P::inCallHUDdisabled, APP)
        .inFile("inCallHUDdisabled")
        .missingGives("0"),
    cfgField("videoComposerBackgroundTopLeftColor", &P::videoComposerBackgroundTopLeftColor, APP)
        .inFile("videoComposerBackgroundTopLeftColor")
        .whenMissing(kKeepIfEmpty),
    cfgField("videoComposerBackgroundTopRightColor", &P::videoComposerBackgroundTopRightColor, APP)
        .inFile("videoComposerBackgroundTopRightColor")
        .whenMissing(kKeepIfEmpty),
    cfgField("videoComposerBackgroundBottomRightColor", &P::videoComposerBackgroundBottomRightColor,
             APP)
        .inFile("videoComposerBackgroundBottomRightColor")
        .whenMissing(kKeepIfEmpty),
    cfgField("videoComposerBackgroundBottomLeftColor", &P::videoComposerBackgroundBottomLeftColor,
             APP)
        .inFile("videoComposerBackgroundBottomLeftColor")
        .whenMissing(kKeepIfEmpty),
    cfgField("UseH224", &P::UseH224, CODECS)
        .inFile("curUseH224", CFG_NEED_CFG_CODECS | CFG_NEED_H224)
        .provisioned("defUseH224"),
    cfgField("UseH239", &P::UseH239, CODECS)
        .inFile("curUseH239", CFG_NEED_CFG_CODECS | CFG_NEED_H239)
        .provisioned("defUseH239"),
    cfgField("enableUpgrades", &P::enableUpgrades, 0),

    cfgField("micDevice", &P::micDevice, AUDIO)
        .comparedAs(CfgCompare::NamedDevice)
        .inFile("micDevice")
        .missingGives(""),
    // Only a choice ending in "-forced" survives a restart (the store's rule).
    cfgField("aecAlgorithm", &P::aecAlgorithm, AUDIO).inFile("aecAlgorithm").missingGives("durav"),
    cfgField("speakerDevice", &P::speakerDevice, AUDIO)
        .comparedAs(CfgCompare::NamedDevice)
        .inFile("speakerDevice")
        .missingGives(""),
    cfgField("cameraDevice", &P::cameraDevice, VIDEO).inFile("cameraDevice").missingGives(""),
    cfgField("cameraCaptureHeight", &P::cameraCaptureHeight, VIDEO)
        .inFile("cameraCaptureHeight")
        .missingGives("0"),
    cfgField("cameraCaptureWidth", &P::cameraCaptureWidth, VIDEO)
        .inFile("cameraCaptureWidth")
        .missingGives("0"),
    cfgField("cameraCaptureFormat", &P::cameraCaptureFormat, VIDEO)
        .inFile("cameraCaptureFormat")
        .missingGives("0"),
    cfgField("cameraCaptureNsPerFrame", &P::cameraCaptureNsPerFrame, VIDEO)
        .inFile("cameraCaptureNsPerFrame")
        .missingGives("33333333"),
    cfgField("coronerPCMMaxSizeMB", &P::coronerPCMMaxSizeMB, 0)
        .inFile("coronerPCMMaxSizeMB")
        .missingGives("15")
        .written(CfgWrite::Never),
    cfgField("micDefaultMutedOnCall", &P::micDefaultMutedOnCall, AUDIO)
        .inFile("micDefaultMutedOnCall")
        .missingGives("0")
        .provisioned("defMicDefaultMutedOnCall"),
    cfgField("ringNotifications", &P::ringNotifications, AUDIO)
        .inFile("ringNotifications")
        .missingGives("[]"),
    cfgField("enableAEC", &P::enableAEC, AUDIO).inFile("enableAEC").missingGives("1"),
    cfgField("useDEN", &P::useDEN, AUDIO),
    cfgField("enableVRFO", &P::enableVRFO, VIDEO)
        .comparedAs(CfgCompare::VrfoOn)
        .inFile("enableVRFO")
        .missingGives("0"),
    // Compared through enableVRFO's row.
    cfgField("vrfoProvisioned", &P::vrfoProvisioned, 0)
        .provisioned("enableVRFO_removeThisDecorationFor_APP-828_in_orderToEnableIt"),
    // A stored level above 0 loads as 0 (the store's rule).
    cfgField("denoiseValue", &P::denoiseValue, VIDEO).inFile("denoiseValue").missingGives("-1"),

    cfgField("videoFormatsRxPreference", &P::videoFormatsRxPreference, VIDEO | CODECS)
        .family(CfgBits::VideoFormats, &P::videoFormatsTxPreference)
        .inFile("curPreferenceVideoFormat_", CFG_NEED_CFG_CODECS)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defPreferenceVideoFormat_", kSpecial),
    cfgField("videoFormatsTxPreference", &P::videoFormatsTxPreference, VIDEO | CODECS),
    cfgField("capClassesRxPreference", &P::capClassesRxPreference, CODECS)
        .family(CfgBits::Codecs, &P::capClassesTxPreference)
        .inFile("curPreferenceCodec_", CFG_NEED_CFG_CODECS)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defPreferenceCodec_", kSpecial),
    cfgField("capClassesTxPreference", &P::capClassesTxPreference, CODECS),
    cfgField("capClassesH239RxPreference", &P::capClassesH239RxPreference, CODECS)
        .family(CfgBits::PresentationCodecs, &P::capClassesH239TxPreference)
        .inFile("curPreferenceCodec_H239_", CFG_NEED_CFG_CODECS)
        .whenMissing(kKeepIfEmpty),
    cfgField("capClassesH239TxPreference", &P::capClassesH239TxPreference, CODECS),
    cfgField("videoPercentageH239", &P::videoPercentageH239, CODECS)
        .inFile("curH239VideoPercentage", CFG_NEED_CFG_CODECS | CFG_NEED_HIGH_END)
        .whenMissing(kKeepIfEmpty)
        .written(CfgWrite::HighEndOnly)
        .provisioned("defPreferenceVideoPercentageH239", kSpecial),
    cfgField("enable1080PPresentation", &P::enable1080PPresentation, CODECS)
        .provisioned("enable1080PPresentation", CfgProvRule::Value, "0"),

    cfgField("IPlocal", &P::IPlocal, NET)
        .comparedAs(CfgCompare::UnlessAutoSelect)
        .inFile("curIPlocal", kNet)
        .whenMissing(CfgMissing::Special)
        .written(CfgWrite::Special)
        .provisioned("defIPlocal"),
    cfgField("IPNAT", &P::IPNAT, NET)
        .inFile("curIPNAT", kNetPorts)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defIPNAT"),
    cfgField("URL_VAM", &P::URL_VAM, RATES)
        .inFile("curURL_VAM", CFG_NEED_NEVER)
        .provisioned("defURL_VAM"),
    cfgField("URL_Upgrade", &P::URL_Upgrade, RATES).provisioned("defURL_Upgrade"),
    cfgField("VAMPollInterval", &P::VAMPollInterval, RATES).provisioned("defVAMPollInterval"),
    cfgField("RateUL", &P::RateUL, RATES)
        .inFile("curRateUL", kNet | CFG_NEED_HIGH_END)
        .whenMissing(kKeepIfEmpty)
        .written(CfgWrite::HighEndOnly)
        .provisioned("defRateUL"),
    cfgField("RateDL", &P::RateDL, RATES)
        .inFile("curRateDL", kNet | CFG_NEED_HIGH_END)
        .whenMissing(kKeepIfEmpty)
        .written(CfgWrite::HighEndOnly)
        .provisioned("defRateDL"),
    cfgField("Diffserv", &P::Diffserv, NET)
        .inFile("curDiffserv", kNetPorts | CFG_NEED_QOS)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defDIFFSERV"),
    cfgField("RTPportLow", &P::RTPportLow, NET)
        .inFile("curRTPportLow", kNetPorts)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defRTPportLow"),
    cfgField("RTPportHigh", &P::RTPportHigh, NET)
        .inFile("curRTPportHigh", kNetPorts)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defRTPportHigh"),
    cfgField("CallControlPortLow", &P::CallControlPortLow, NET)
        .inFile("curCallControlPortLow", kNetPorts)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defCallControlPortLow"),
    cfgField("CallControlPortHigh", &P::CallControlPortHigh, NET)
        .inFile("curCallControlPortHigh", kNetPorts)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defCallControlPortHigh"),
    // Read with curIPlocal (the store's rule), written always.
    cfgField("AutoSelectLocalInterface", &P::AutoSelectLocalInterface, NET)
        .inFile("curAutoSelectLocalInterface", kNet)
        .whenMissing(CfgMissing::Special),
    cfgField("EnableAutoInBwControl", &P::EnableAutoInBwControl, RATES)
        .inFile("curEnableAutoInBwControl", kNet | CFG_NEED_NO_FORCED_BW)
        .provisioned("defEnableAutoInBwControl"),
    cfgField("forceAutoInBwControl", &P::forceAutoInBwControl, RATES)
        .provisioned("forceAutoInBwControl"),
    cfgField("overrideProductID", &P::overrideProductID, 0)
        .provisioned("overrideProductID", kTrimmed),

    cfgField("UseSIP", &P::UseSIP, SIP)
        .inFile("curUseSIP", kNet | CFG_NEED_SIP | CFG_NEED_NOT_CARRIER)
        .provisioned("defUseSIP"),
    cfgField("SIP_alias", &P::SIP_alias, SIP)
        .inFile("curSIP_alias", kSip)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defSIP_alias"),
    cfgField("SIP_displayName", &P::SIP_displayName, SIP)
        .inFile("curSIP_displayName", kSip)
        .whenMissing(CfgMissing::SipAlias)
        .provisioned("defSIP_displayName", kSpecial),
    cfgField("SIP_authUsername", &P::SIP_authUsername, SIP)
        .inFile("curSIP_authUsername", kSip)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defSIP_authUsername"),
    cfgField("SIP_authPassword", &P::SIP_authPassword, SIP)
        .inFile("curSIP_authPassword", kSip | CFG_NEED_NOT_CARRIER)
        .whenMissing(kKeepIfEmpty)
        .written(CfgWrite::EmptyUnderCarrier)
        .protectedAtRest(CfgSecret::LegacyPlain)
        .provisioned("defSIP_authPassword"),
    cfgField("SIP_localport", &P::SIP_localport, SIP)
        .inFile("curSIP_localport", kSip)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defSIP_localport"),
    cfgField("SIP_useRegistrar", &P::SIP_useRegistrar, SIP)
        .inFile("curSIP_useRegistrar", kRegistrar | CFG_NEED_NO_FORCED_REGISTRAR)
        .provisioned("defSIP_useRegistrar"),
    cfgField("SIP_registrar", &P::SIP_registrar, SIP)
        .inFile("curSIP_registrar", kRegistrar)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defSIP_registrar"),
    cfgField("SIP_customportRegistrar", &P::SIP_customportRegistrar, SIP)
        .inFile("curSIP_customportRegistrar", kRegistrar)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defSIP_customportRegistrar"),
    cfgField("SIP_registrar_useTLS", &P::SIP_registrar_useTLS, SIP)
        .inFile("curSIP_registrar_useTLS", kRegistrar)
        .provisioned("defSIP_registrar_useTLS"),
    cfgField("SIP_useOutboundProxy", &P::SIP_useOutboundProxy, SIP)
        .inFile("curSIP_useOutboundProxy", kProxy)
        .provisioned("defSIP_useOutboundProxy"),
    cfgField("SIP_outboundProxy", &P::SIP_outboundProxy, SIP)
        .inFile("curSIP_outboundProxy", kProxy)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defSIP_outboundProxy"),
    cfgField("SIP_customportProxy", &P::SIP_customportProxy, SIP)
        .inFile("curSIP_customportProxy", kProxy)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defSIP_customportProxy"),
    cfgField("SIP_outboundProxy_useTLS", &P::SIP_outboundProxy_useTLS, SIP)
        .inFile("curSIP_outboundProxy_useTLS", kProxy)
        .provisioned("defSIP_outboundProxy_useTLS"),
    // Without carrier provisioning load sets it on (the store's rule).
    cfgField("SIP_forceRouting", &P::SIP_forceRouting, SIP)
        .inFile("curSIP_forceRouting", kProxy | CFG_NEED_CARRIER)
        .written(CfgWrite::CarrierOnly)
        .provisioned("defSIP_forceRouting"),
    cfgField("SIP_useUDP", &P::SIP_useUDP, SIP)
        .inFile("curSIP_useUDP", kSip)
        .provisioned("defSIP_useUDP"),
    cfgField("SIP_useTCP", &P::SIP_useTCP, SIP)
        .inFile("curSIP_useTCP", kSip)
        .provisioned("defSIP_useTCP"),
    cfgField("SIP_useTLS", &P::SIP_useTLS, SIP)
        .inFile("curSIP_useTLS", kSip | CFG_NEED_SIGNALING_ENC)
        .provisioned("defSIP_useTLS"),
    cfgField("SIP_callEstabTimeout", &P::SIP_callEstabTimeout, SIP)
        .inFile("curSIP_callEstabTimeout", kSip)
        .whenMissing(kKeepIfEmpty)
        .provisioned("defSIP_callEstabTimeout"),
    // Written only; load turns it off (the store's rule).
    cfgField("SIP_enablePresence", &P::SIP_enablePresence, SIP)
        .inFile("curSIP_enablePresence", CFG_NEED_NEVER),
    cfgField("SIP_enable_RFC3581_UAC", &P::SIP_enable_RFC3581_UAC, SIP)
        .inFile("curSIP_enable_RFC3581_UAC", kSip)
        .provisioned("defSIP_enable_RFC3581_UAC"),
    cfgField("SIP_mediaEncryption", &P::SIP_mediaEncryption, SIP)
        .inFile("curSIP_mediaEncryption", CFG_NEED_SIP | CFG_NEED_MEDIA_ENC)
        .provisioned("defSIP_mediaEncryption", kSpecial),

    cfgField("clientApiVersions", &P::clientApiVersions, 0)
        .provisioned("clientApiVersions", kSpecial),
    cfgField("pdsAPIversion_conferencing", &P::pdsAPIversion_conferencing, 0)
        .provisioned("pdsAPIversion_conferencing"),
    cfgField("pdsAPIversion_contactList", &P::pdsAPIversion_contactList, 0),
    cfgField("serverSideHistory", &P::serverSideHistory, 0).provisioned("serverSideHistory"),
    cfgField("passwordLocalStorageEnabled", &P::passwordLocalStorageEnabled, 0)
        .provisioned("passwordLocalStorageEnabled"),
    cfgField("vcRecordingEnabled", &P::vcRecordingEnabled, 0).provisioned("vcRecordingEnabled"),
    cfgField("favoritesEnabled", &P::favoritesEnabled, 0).provisioned("favoritesEnabled"),
    cfgField("presenceOnlyOnFavorites", &P::presenceOnlyOnFavorites, 0)
        .provisioned("presenceOnlyOnFavorites"),
    cfgField("guestEnabled", &P::guestEnabled, 0).provisioned("guestEnabled"),
    cfgField("vcRecordingURL", &P::vcRecordingURL, 0).provisioned("vcRecordingURL", kTrimmed, ""),
    cfgField("guestInviteURL", &P::guestInviteURL, 0).provisioned("guestInviteURL", kSpecial),
    // Derived from guestInviteURL.
    cfgField("guestInviteURLForUser", &P::guestInviteURLForUser, 0),
    cfgField("changePasswordURL", &P::changePasswordURL, 0)
        .provisioned("changePasswordURL", kTrimmed, ""),
    cfgField("tplURL", &P::tplURL, 0).provisioned("tplURL", kTrimmed, ""),
    cfgField("onlineHelpURL", &P::onlineHelpURL, 0).provisioned("onlineHelpURL", kTrimmed, ""),
    cfgField("selfSignupDomainFilter", &P::selfSignupDomainFilter, 0)
        .provisioned("selfSignupDomainFilter", kTrimmed, ""),
    cfgField("manageAccountURL", &P::manageAccountURL, 0)
        .provisioned("manageAccountURL", kTrimmed, ""),
    cfgField("inviteUserURL", &P::inviteUserURL, 0).provisioned("inviteUserURL", kTrimmed, ""),
    cfgField("clusterInboundPSTNNumberListURL", &P::clusterInboundPSTNNumberListURL, 0)
        .provisioned("clusterInboundPSTNNumberListURL", kTrimmed, ""),
    cfgField("clusterInboundPSTNCfg", &P::clusterInboundPSTNCfg, 0)
        .provisioned("clusterInboundPSTNCfg", kSpecial),

    // Sent as "enableCollectClientStats" in the provisioning request.
    cfgField("clientStatsSupported", &P::clientStatsSupported, 0),
    cfgField("enableCollectClientStats", &P::enableCollectClientStats, 0)
        .provisioned("enableCollectClientStats", CfgProvRule::Value, "0"),
    cfgField("enableAdvancedClientStats", &P::enableAdvancedClientStats, 0)
        .provisioned("enableAdvancedClientStats", kSpecial),
    cfgField("enableSimpleClientStats", &P::enableSimpleClientStats, 0)
        .provisioned("enableSimpleClientStats", CfgProvRule::Value, "0"),
    cfgField("enableSendClientStats", &P::enableSendClientStats, 0)
        .inFile("enableSendClientStats")
        .missingGives("1"),
    cfgField("enableCollectSurvey", &P::enableCollectSurvey, 0)
        .provisioned("enableCollectSurvey", CfgProvRule::Value, "0"),
    cfgField("serverSystemID", &P::serverSystemID, 0)
        .provisioned("serverSystemID", kTrimmed, "Unkwown"),
    cfgField("logForwarderCfg", &P::logForwarderCfg, 0).provisioned("logForwarderCfg", kSpecial),
    cfgField("h264_enc_deblocking_mode", &P::h264_enc_deblocking_mode, 0),

    cfgField("privacyModeSlide", &P::privacyModeSlide, 0)
        .inFile("privacyModeSlide")
        .missingGives("")
        .written(CfgWrite::WhenNotEmpty),
    cfgField("audioOnlySlide", &P::audioOnlySlide, 0)
        .inFile("audioOnlySlide")
        .missingGives("")
        .written(CfgWrite::WhenNotEmpty),
    cfgField("noWebcamSlide", &P::noWebcamSlide, 0)
        .inFile("noWebcamSlide")
        .missingGives("")
        .written(CfgWrite::WhenNotEmpty),
    cfgField("recordingOverlay", &P::recordingOverlay, 0)
        .inFile("recordingOverlay")
        .missingGives("")
        .written(CfgWrite::WhenNotEmpty),

    cfgField("http_user", &P::http_user, RATES).inFile("http_user").missingGives(""),
    cfgField("http_pwd", &P::http_pwd, RATES)
        .inFile("http_pwd")
        .missingGives("")
        .protectedAtRest(CfgSecret::LegacyBase64),
    cfgField("transit_enabled", &P::transit_enabled, TUNNEL)
        .inFile("transit_enabled")
        .missingGives("0"),
    cfgField("transit_serverAddress", &P::transit_serverAddress, TUNNEL)
        .comparedAs(CfgCompare::IgnoreCase)
        .inFile("transit_serverAddress")
        .missingGives(""),
    cfgField("transit_user", &P::transit_user, TUNNEL).inFile("transit_user").missingGives(""),
    cfgField("transit_pwd", &P::transit_pwd, TUNNEL)
        .inFile("transit_pwd")
        .missingGives("")
        .protectedAtRest(CfgSecret::LegacyBase64),
    cfgField("transit_useAlwaysTunnelMedia", &P::transit_useAlwaysTunnelMedia, TUNNEL)
        .inFile("transit_useAlwaysTunnelMedia")
        .missingGives("0"),
    // Set by the provisioning exchange.
    cfgField("needTunnel", &P::needTunnel, 0),
    cfgField("tunnelGatewayAddress", &P::tunnelGatewayAddress, 0)
        .provisioned("tunnelGatewayAddress", kSpecial),
    cfgField("tunnelGatewayPort", &P::tunnelGatewayPort, 0)
        .provisioned("tunnelGatewayPort", CfgProvRule::Value, "443"),
    cfgField("tunnelGatewayUseTLS", &P::tunnelGatewayUseTLS, 0)
        .provisioned("tunnelGatewayUseTLS", CfgProvRule::Value, "1"),

    cfgField("xmppSupported", &P::xmppSupported, 0).provisioned("xmppSupported", kSpecial),
    cfgField("xmppServerAddress", &P::xmppServerAddress, 0)
        .provisioned("xmppServerAddress", kSpecial),
    cfgField("ppsServerAddress", &P::ppsServerAddress, 0).provisioned("ppsServerAddress", kSpecial),
    cfgField("hashedPassword", &P::hashedPassword, 0).provisioned("hashedPassword", kSpecial),
    cfgField("audioPlusPresentation", &P::audioPlusPresentation, 0)
        .provisioned("audioPlusPresentation"),
    cfgField("presOnlyCallsPreference", &P::presOnlyCallsPreference, 0)
        .provisioned("presOnlyCallsPreference"),
    // A version digit and a JSON object (the store's rule).
    cfgField("debug", &P::debug, 0)
        .inFile("debug")
        .whenMissing(CfgMissing::Special)
        .written(CfgWrite::Special),
};

// Tells whether two colours look the same rather than whether they are stored the same. Two
// colours that differ in some member but give equal red, green, blue and alpha count as equal, so
// a mere change of representation isn't taken for a change of the setting.
bool sameColour(const UniColor& a, const UniColor& b) {
    // Equal in every member is equal in every component.
    if (a == b) return true;
    // The getters convert into RGB when needed, so compare copies.
    UniColor left = a;
    // Both sides need a copy: the arguments are const references into the records being compared,
    // and a comparison must leave those records as they were.
    UniColor right = b;
    // Starting every component at 0 gives both sides the same known value before the getters write
    // to them.
    int r1 = 0, g1 = 0, b1 = 0, r2 = 0, g2 = 0, b2 = 0;
    unsigned a1 = 0, a2 = 0;
    left.getRGBA(&r1, &g1, &b1, &a1);
    right.getRGBA(&r2, &g2, &b2, &a2);
    // Alpha takes part too, so two colours that differ only in transparency are different.
    return r1 == r2 && g1 == g2 && b1 == b2 && a1 == a2;
}

// Exact comparison of two texts: upper and lower case differ, and so does a trailing space. It
// goes by length and not by a terminator, so characters after an embedded zero byte count as well.
bool sameText(const UniStr& a, const UniStr& b) {
    // The length test must come first. It settles "ab" against "abc" as 2 != 3 without reading the
    // bytes, and it guarantees that memcmp, which is given only the length of a, never reads past
    // the end of b. Two empty texts compare 0 bytes and are equal.
    return a.length() == b.length() && std::memcmp(a.c_str(), b.c_str(), a.length()) == 0;
}

}  // namespace

// Gives the distance in bytes from the start of the record to this member. C++ has no portable way
// to turn a member pointer into a number, so the member's address is taken in a real record and
// the record's address subtracted. For a record at address 1000 with the member at 1024 the answer
// is 24, and it is the same for every CfgParams. Together with size and alignment it lets a caller
// compare the table with the record's layout.
size_t CfgMember::offsetIn(const CfgParams& p) const {
    // Seen as char so that the subtraction at the end counts bytes; pointer arithmetic on
    // CfgParams would count whole records.
    const char* base = reinterpret_cast<const char*>(&p);
    const void* at = nullptr;
    // type_ tells which of the member pointers belongs to this row, and only that one is applied.
    // A new CfgType needs a case here and in each of the other switches on the type below, none of
    // which has a default branch.
    switch (type_) {
        case CfgType::Bool:
            at = &(p.*bool_);
            break;
        case CfgType::Int:
            at = &(p.*int_);
            break;
        case CfgType::Int64:
            at = &(p.*int64_);
            break;
        case CfgType::Text:
            at = &(p.*text_);
            break;
        case CfgType::Colour:
            at = &(p.*colour_);
            break;
        case CfgType::JsonArray:
            at = &(p.*array_);
            break;
        case CfgType::JsonObject:
            at = &(p.*object_);
            break;
    }
    // The member lies inside the record, so the difference is never negative and the cast to an
    // unsigned type keeps its value.
    return static_cast<size_t>(static_cast<const char*>(at) - base);
}

// Size of the member inside the record, not of what it refers to: a Text row gives sizeof(UniStr)
// whether the text is empty or long. Offset plus size is where the member ends, so a Bool at
// offset 8 ends at 9.
size_t CfgMember::size() const {
    switch (type_) {
        case CfgType::Bool:
            return sizeof(bool);
        case CfgType::Int:
            return sizeof(int);
        case CfgType::Int64:
            return sizeof(int64_t);
        case CfgType::Text:
            return sizeof(UniStr);
        case CfgType::Colour:
            return sizeof(UniColor);
        case CfgType::JsonArray:
            return sizeof(JSON_array);
        case CfgType::JsonObject:
            return sizeof(JSON_object);
    }
    // Comes into play only for a type value outside the cases above; such a member takes up no
    // room.
    return 0;
}

// With the size this tells padding from a real gap in the layout. After a Bool that ends at offset
// 9, an Int with alignment 4 begins at 12; the 3 bytes between are padding, whereas a start at 16
// would leave room for a member that has no row.
size_t CfgMember::alignment() const {
    switch (type_) {
        case CfgType::Bool:
            return alignof(bool);
        case CfgType::Int:
            return alignof(int);
        case CfgType::Int64:
            return alignof(int64_t);
        case CfgType::Text:
            return alignof(UniStr);
        case CfgType::Colour:
            return alignof(UniColor);
        case CfgType::JsonArray:
            return alignof(JSON_array);
        case CfgType::JsonObject:
            return alignof(JSON_object);
    }
    // 1 is the neutral answer, since every offset is a multiple of 1; 0 would break a caller that
    // divides or rounds by the alignment.
    return 1;
}

// Gives a view of the rows themselves, not a copy. The rows have static lifetime, so the span and
// pointers into it stay valid while the program runs, and its length follows the table when a row
// is added. Iteration goes in table order, which is the order of the record.
std::span<const CfgField> cfgFieldTable() {
    return kRows;
}

// Looks a row up by its name, the first column, and not by its file or provisioning key: "UseH224"
// finds a row, "curUseH224" and "defUseH224" do not. Case matters. The search is linear over the
// whole table, so code that needs a row often does better to keep the pointer, which stays valid.
const CfgField* cfgFindField(const char* name) {
    // strcmp must not be given a null pointer, so a null name is answered here like an unknown
    // one.
    if (name == nullptr) return nullptr;
    // The loop variable has to be a reference: the function returns its address, and the address
    // of a copy would dangle after the return.
    for (const CfgField& field : kRows) {
        // The first match wins, so if a name were entered twice the later row could not be reached
        // through this function.
        if (std::strcmp(field.name, name) == 0) return &field;
    }
    return nullptr;
}

// For names written as literals in the code, where the row is known to exist and the caller wants
// a reference without a null test. An unknown name ends the process, and so does a null one,
// because cfgFindField answers null for both. A name that comes from a file, a server or a user
// belongs with cfgFindField instead.
const CfgField& cfgRow(const char* name) {
    const CfgField* field = cfgFindField(name);
    // A name written in the code that has no row is a programming error.
    if (field == nullptr) std::abort();
    // Refers to the row in the static table, so the reference may be kept for as long as the
    // program runs.
    return *field;
}

// Converts text to the member's type and stores it in values, leaving the other members alone. It
// looks at nothing in the row but the member: whether the setting may be loaded now, what a
// missing key gives and whether the text is trimmed must be settled by the caller first. The text
// may equally be a row's own default, such as the "0" of topmost.
void cfgAssignText(const CfgField& field, const UniStrAbstract& text, CfgParams& values) {
    const CfgMember& m = field.member;
    switch (m.type()) {
        case CfgType::Bool:
            // Any number other than 0 turns the setting on: "1" and "2" give true, "0" gives
            // false.
            m.boolOf(values) = text.toInt() != 0;
            break;
        case CfgType::Int:
            m.intOf(values) = text.toInt();
            break;
        case CfgType::Int64:
            // Kept apart from the Int case because the value may be wider than an int: 3000000000
            // does not fit in 32 signed bits and would be lost on the way through toInt.
            m.int64Of(values) = text.toInt64();
            break;
        case CfgType::Text:
            m.textOf(values) = text;
            break;
        case CfgType::Colour:
            // Colours are given as hex text; cfgFieldText likewise returns them in hex, as RGBA.
            m.colourOf(values).setFromHexText(text);
            break;
        // JSON members are left exactly as they were, without an error to the caller. Text for
        // such a row has to be parsed and stored by code that knows the member, so this function
        // can't serve as the general inverse of cfgFieldText.
        case CfgType::JsonArray:
        case CfgType::JsonObject:
            break;
    }
}

// Maps the family named in a row to its list of named bits. In the table VideoFormats is used by
// the enabled and the preference rows of the video formats, Codecs by those of the codecs, and
// PresentationCodecs by capClassesH239RxPreference. In each case the Rx row names the family and
// its Tx partner, and the Tx member's own row carries no family.
std::span<const CfgNamedBit> cfgBitsOf(CfgBits family) {
    switch (family) {
        case CfgBits::VideoFormats:
            return kCfgVideoFormats;
        case CfgBits::Codecs:
            return kCfgCodecs;
        case CfgBits::PresentationCodecs:
            return kCfgPresentationCodecs;
        // An ordinary row has no family. It falls out of the switch to the empty span, so a caller
        // can loop over the result without testing for None: the loop simply runs zero times.
        case CfgBits::None:
            break;
    }
    return {};
}

// Compares one setting of two records strictly by value. The row's comparedAs rule is not
// consulted: transit_serverAddress is marked IgnoreCase, yet "Host" and "host" are different here.
// A caller that wants the row's rule must apply it itself. Neither record is changed.
bool cfgFieldEquals(const CfgField& field, const CfgParams& a, const CfgParams& b) {
    const CfgMember& m = field.member;
    switch (m.type()) {
        case CfgType::Bool:
            return m.boolOf(a) == m.boolOf(b);
        case CfgType::Int:
            return m.intOf(a) == m.intOf(b);
        case CfgType::Int64:
            return m.int64Of(a) == m.int64Of(b);
        case CfgType::Text:
            return sameText(m.textOf(a), m.textOf(b));
        case CfgType::Colour:
            // Not a plain ==, because equal colours can differ in how they are held; sameColour
            // compares the components.
            return sameColour(m.colourOf(a), m.colourOf(b));
        case CfgType::JsonArray:
            // JSON values are equal when their serialised texts are the same byte for byte. The
            // strings made by toString are temporaries that live until the end of this return
            // expression, so the views into them are valid during the comparison. Storing the
            // views in variables first would leave them dangling.
            return m.arrayOf(a).toString().view() == m.arrayOf(b).toString().view();
        case CfgType::JsonObject:
            return m.objectOf(a).toString().view() == m.objectOf(b).toString().view();
    }
    // A type without a case counts as different, so two records are not reported as equal on a
    // member nobody compared.
    return false;
}

// Writes one setting as text, in a string that owns its characters and so outlives the record. For
// Bool, Int and Int64 rows the result can go back through cfgAssignText: true gives "1", which is
// read as 1 != 0 and so as true; -1 gives "-1". The row's protectedAtRest mark and its write rule
// are not consulted, so a password row comes out as the record holds it.
std::string cfgFieldText(const CfgField& field, const CfgParams& values) {
    const CfgMember& m = field.member;
    switch (m.type()) {
        case CfgType::Bool:
            // Always "1" or "0", the same form as the defaults in the table. A setting read from
            // "2" is therefore written back as "1".
            return m.boolOf(values) ? "1" : "0";
        case CfgType::Int:
            return std::to_string(m.intOf(values));
        case CfgType::Int64:
            return std::to_string(m.int64Of(values));
        case CfgType::Text:
            return m.textOf(values).c_str();
        case CfgType::Colour:
            // toRGBAHex returns a temporary, and c_str points into it. The returned std::string is
            // built from that pointer before the temporary is destroyed, so the copy is complete;
            // the same holds for the two JSON cases below.
            return m.colourOf(values).toRGBAHex().c_str();
        case CfgType::JsonArray:
            return m.arrayOf(values).toString().c_str();
        case CfgType::JsonObject:
            // Unlike the number cases this has no way back through cfgAssignText, which skips JSON
            // rows.
            return m.objectOf(values).toString().c_str();
    }
    // Reached only for a type value outside the cases above. An empty Text member gives the same
    // answer, so the caller can't tell the two apart by the result.
    return "";
}
