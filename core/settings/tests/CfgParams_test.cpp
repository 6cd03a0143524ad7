// The configuration record: defaults, the field table's coverage and groups,
// the change mask, normalisation, and the derived values (alias parts, the
// largest video size, whether SIP is configured).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "settings/CfgFieldTable.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

namespace {

// Changes one field of a record to a value that differs from the old one.
void alter(const CfgField& field, CfgParams& p) {
    const CfgMember& m = field.member;
    switch (m.type()) {
        case CfgType::Bool:
            m.boolOf(p) = !m.boolOf(p);
            break;
        case CfgType::Int:
            m.intOf(p) += 1;
            break;
        case CfgType::Int64:
            m.int64Of(p) += 1;
            break;
        case CfgType::Text:
            m.textOf(p) += "x";
            break;
        case CfgType::Colour:
            m.colourOf(p).setRGBA32(0x01020304u);
            break;
        case CfgType::JsonArray:
            m.arrayOf(p).addString(UniStr("v9.9"));
            break;
        case CfgType::JsonObject:
            m.objectOf(p).fromString(UniStr("{\"k\":1}"));
            break;
    }
}

TEST(CfgParams, DefaultsOfTheRecord) {
    const CfgParams p;
    EXPECT_TRUE(p.enableCfgAutostart);
    EXPECT_EQ(p.videoFormatsRxEnabled, 0x3ef);
    EXPECT_EQ(p.videoFormatsTxPreference, 0x27);
    EXPECT_EQ(p.maxRateUL, 1280000);
    EXPECT_EQ(p.RateDL, 1024000);
    EXPECT_EQ(p.PreferenceCodec_H264_VDA, 1);
    EXPECT_EQ(p.denoiseValue, -1);
    EXPECT_EQ(p.videoPercentageH239, 50);
    EXPECT_STREQ(p.IPlocal.c_str(), "0.0.0.0");
    EXPECT_STREQ(p.RTPportHigh.c_str(), "65535");
    EXPECT_STREQ(p.SIP_callEstabTimeout.c_str(), "32");
    EXPECT_STREQ(p.presOnlyCallsPreference.c_str(), "DISABLED");
    EXPECT_STREQ(p.videoComposerBackgroundTopLeftColor.toRGBAHex().c_str(), "0e3247ff");
    EXPECT_STREQ(p.videoComposerBackgroundTopRightColor.toRGBAHex().c_str(), "185477ff");
    EXPECT_EQ(p.tunnelGatewayPort, 443);
    EXPECT_EQ(p.clientApiVersions.getCount(), 0);
    EXPECT_EQ(p.logForwarderCfg.getCount(), 0);
}

// A member added to the record without a row would be neither compared, nor
// loaded, saved or provisioned: the rows, ordered by their place in the
// record, must leave no gap but padding.
TEST(CfgParams, TableCoversEveryMemberOnce) {
    const CfgParams p;
    struct Slot {
        size_t offset, size, alignment;
        const char* name;
    };
    std::vector<Slot> slots;
    std::set<std::string> names;
    for (const CfgField& field : cfgFieldTable()) {
        slots.push_back(
            {field.member.offsetIn(p), field.member.size(), field.member.alignment(), field.name});
        EXPECT_TRUE(names.insert(field.name).second) << "row twice: " << field.name;
    }
    std::sort(slots.begin(), slots.end(),
              [](const Slot& a, const Slot& b) { return a.offset < b.offset; });
    size_t end = 0;
    for (const Slot& slot : slots) {
        const size_t aligned = (end + slot.alignment - 1) / slot.alignment * slot.alignment;
        EXPECT_EQ(slot.offset, aligned) << "a member without a row lies before " << slot.name;
        end = slot.offset + slot.size;
    }
    EXPECT_EQ((end + alignof(CfgParams) - 1) / alignof(CfgParams) * alignof(CfgParams),
              sizeof(CfgParams))
        << "a member without a row lies at the end";
    EXPECT_GT(slots.size(), 180u);
}

TEST(CfgParams, KeysAreUniqueAndRowsFindable) {
    std::set<std::string> fileKeys, provKeys;
    for (const CfgField& field : cfgFieldTable()) {
        if (field.fileKey != nullptr) {
            EXPECT_TRUE(fileKeys.insert(field.fileKey).second) << field.name;
        }
        if (field.provKey != nullptr) {
            EXPECT_TRUE(provKeys.insert(field.provKey).second) << field.name;
        }
        EXPECT_EQ(cfgFindField(field.name), &field);
        // A family row names its send mask, and only family rows do.
        EXPECT_EQ(field.bits != CfgBits::None, field.pair != nullptr) << field.name;
    }
    EXPECT_EQ(cfgFindField("noSuchField"), nullptr);
    EXPECT_EQ(cfgBitsOf(CfgBits::Codecs).size(), 15u);
    EXPECT_EQ(cfgBitsOf(CfgBits::VideoFormats).size(), 10u);
    EXPECT_EQ(cfgBitsOf(CfgBits::PresentationCodecs).size(), 3u);
}

// The groups as the record's documentation lists them, checked against the
// rows: a row's group is the union of the groups that name it.
TEST(CfgParams, RowGroupsMatchTheGroupLists) {
    const std::vector<std::pair<int, std::vector<std::string>>> groups = {
        {CFG_CHANGED_APP,
         {"URL_WhatsNew",
          "enableCfgAutostart",
          "autoanswer",
          "kioskMode",
          "autoAcceptCallTransfer",
          "topmost",
          "autostart",
          "disableScreensaver",
          "fullscreenOnCall",
          "disableAutoUpdate",
          "dialstringDefaultAlphanum",
          "extension",
          "contactID",
          "userAccountUUID",
          "groupPstnInboundNumber",
          "pstnInboundPreferredNumbers",
          "inCallLayoutConfiguration",
          "pipPositionLeft",
          "pipPositionRight",
          "pipPositionTop",
          "pipPositionBottom",
          "inCallHUDdisabled",
          "videoComposerBackgroundTopLeftColor",
          "videoComposerBackgroundTopRightColor",
          "videoComposerBackgroundBottomRightColor",
          "videoComposerBackgroundBottomLeftColor"}},
        {CFG_CHANGED_AUDIO,
         {"micDefaultMutedOnCall", "micDevice", "aecAlgorithm", "speakerDevice",
          "ringNotifications", "enableAEC", "useDEN"}},
        {CFG_CHANGED_VIDEO,
         {"cameraDevice", "cameraCaptureHeight", "cameraCaptureWidth", "cameraCaptureFormat",
          "cameraCaptureNsPerFrame", "denoiseValue", "enableVRFO", "videoFormatsRxEnabled",
          "videoFormatsTxEnabled", "videoFormatsRxPreference", "videoFormatsTxPreference"}},
        {CFG_CHANGED_CODECS,
         {"videoFormatsRxEnabled", "videoFormatsTxEnabled", "videoFormatsRxPreference",
          "videoFormatsTxPreference", "enableCfgCodecs", "capClassesRxEnabled",
          "capClassesTxEnabled", "capClassesRxPreference", "capClassesTxPreference",
          "capClassesH239RxEnabled", "capClassesH239TxEnabled", "capClassesH239RxPreference",
          "capClassesH239TxPreference", "videoPercentageH239", "enable1080PPresentation", "UseH224",
          "UseH239"}},
        {CFG_CHANGED_NET,
         {"IPlocal", "IPNAT", "Diffserv", "RTPportLow", "RTPportHigh", "CallControlPortLow",
          "CallControlPortHigh", "AutoSelectLocalInterface"}},
        {CFG_CHANGED_RATES,
         {"URL_VAM", "enableCfgNet", "maxRateUL", "maxRateDL", "enableCallIP", "RateUL", "RateDL",
          "EnableAutoInBwControl", "forceAutoInBwControl", "URL_Upgrade", "VAMPollInterval",
          "http_user", "http_pwd"}},
        {CFG_CHANGED_TUNNEL,
         {"transit_enabled", "transit_serverAddress", "transit_user", "transit_pwd",
          "transit_useAlwaysTunnelMedia"}},
        {CFG_CHANGED_SIP,
         {"enableSIP", "enableCfgSIP", "enableRegistrar", "forceRegistrar", "enableOutboundProxy",
          "UseSIP"}},
    };
    for (const CfgField& field : cfgFieldTable()) {
        int expected = 0;
        for (const auto& [bit, names] : groups) {
            if (std::find(names.begin(), names.end(), field.name) != names.end()) expected |= bit;
        }
        if (std::string(field.name).rfind("SIP_", 0) == 0) expected |= CFG_CHANGED_SIP;
        EXPECT_EQ(field.group, expected) << field.name;
    }
}

// Each field changed alone gives its own group, under the comparison its row
// names.
TEST(CfgParams, EachFieldAloneGivesItsGroup) {
    const CfgParams old;
    for (const CfgField& field : cfgFieldTable()) {
        CfgParams next = old;
        alter(field, next);
        int expected = field.group;
        if (field.compare == CfgCompare::UnlessAutoSelect) expected = 0;  // auto-select is on
        if (std::string(field.name) == "vrfoProvisioned") expected = CFG_CHANGED_VIDEO;
        EXPECT_EQ(old.getChangeMask(next), expected) << field.name;
        EXPECT_FALSE(old == next) << field.name;
    }
    EXPECT_EQ(old.getChangeMask(old), 0);
    EXPECT_TRUE(old == CfgParams());
}

TEST(CfgParams, ComparisonRulesOfTheChangeMask) {
    struct Case {
        const char* label;
        void (*prepareOld)(CfgParams&);
        void (*prepareNew)(CfgParams&);
        int mask;
    } cases[] = {
        {"same microphone named in both", [](CfgParams& p) { p.micDevice = "USB Mic"; },
         [](CfgParams& p) { p.micDevice = "USB Mic"; }, CFG_CHANGED_AUDIO},
        {"same speaker named in both", [](CfgParams& p) { p.speakerDevice = "Out"; },
         [](CfgParams& p) { p.speakerDevice = "Out"; }, CFG_CHANGED_AUDIO},
        {"IPlocal under auto-select", [](CfgParams&) {},
         [](CfgParams& p) { p.IPlocal = "192.0.2.7"; }, 0},
        {"IPlocal in manual mode", [](CfgParams& p) { p.AutoSelectLocalInterface = false; },
         [](CfgParams& p) {
             p.AutoSelectLocalInterface = false;
             p.IPlocal = "192.0.2.7";
         },
         CFG_CHANGED_NET},
        {"tunnel server in other case",
         [](CfgParams& p) { p.transit_serverAddress = "GW.example"; },
         [](CfgParams& p) { p.transit_serverAddress = "gw.EXAMPLE"; }, 0},
        {"VRFO still on through provisioning", [](CfgParams& p) { p.vrfoProvisioned = true; },
         [](CfgParams& p) {
             p.vrfoProvisioned = true;
             p.enableVRFO = true;
         },
         0},
        {"JSON members are not compared", [](CfgParams&) {},
         [](CfgParams& p) { p.logForwarderCfg.fromString(UniStr("{\"url\":\"x\"}")); }, 0},
        {"colour converted to YUV on one side", [](CfgParams&) {},
         [](CfgParams& p) {
             int y, u, v;
             p.videoComposerBackgroundTopLeftColor.getYUV(&y, &u, &v);
         },
         0},
        {"a send format", [](CfgParams&) {}, [](CfgParams& p) { p.videoFormatsTxPreference = 0x7; },
         CFG_CHANGED_VIDEO | CFG_CHANGED_CODECS},
        {"SIP and tunnel together", [](CfgParams&) {},
         [](CfgParams& p) {
             p.SIP_registrar = "reg.example";
             p.transit_pwd = "x";
         },
         CFG_CHANGED_SIP | CFG_CHANGED_TUNNEL},
    };
    for (const Case& c : cases) {
        CfgParams old, next;
        c.prepareOld(old);
        c.prepareNew(next);
        EXPECT_EQ(old.getChangeMask(next), c.mask) << c.label;
    }
}

TEST(CfgParams, NormalizeMakesDependentFieldsConsistent) {
    struct Case {
        const char* label;
        void (*prepare)(CfgParams&);
        bool (*holds)(const CfgParams&);
    } cases[] = {
        {"no autostart without its switch",
         [](CfgParams& p) {
             p.enableCfgAutostart = false;
             p.autostart = true;
         },
         [](const CfgParams& p) { return !p.autostart; }},
        {"no H.239 and H.224 use without the switches",
         [](CfgParams& p) {
             p.enableH239 = false;
             p.UseH239 = true;
             p.enableH224 = false;
         },
         [](const CfgParams& p) { return !p.UseH239 && !p.UseH224; }},
        {"denoise -5 becomes -1", [](CfgParams& p) { p.denoiseValue = -5; },
         [](const CfgParams& p) { return p.denoiseValue == -1; }},
        {"denoise 250 becomes 100", [](CfgParams& p) { p.denoiseValue = 250; },
         [](const CfgParams& p) { return p.denoiseValue == 100; }},
        {"denoise 0 stays", [](CfgParams& p) { p.denoiseValue = 0; },
         [](const CfgParams& p) { return p.denoiseValue == 0; }},
        {"preferred formats within the allowed ones",
         [](CfgParams& p) {
             p.videoFormatsRxEnabled = 0x7;
             p.videoFormatsTxEnabled = 0x40;
             p.videoFormatsRxPreference = 0x3ff;
             p.videoFormatsTxPreference = 0x60;
         },
         [](const CfgParams& p) {
             return p.videoFormatsRxPreference == 0x7 && p.videoFormatsTxPreference == 0x40;
         }},
        {"a capture size without format is cleared",
         [](CfgParams& p) {
             p.cameraCaptureWidth = 1280;
             p.cameraCaptureHeight = 720;
             p.cameraCaptureNsPerFrame = 33333333;
         },
         [](const CfgParams& p) {
             return p.cameraCaptureWidth == 0 && p.cameraCaptureHeight == 0 &&
                    p.cameraCaptureNsPerFrame == 0 && p.cameraCaptureFormat == 0;
         }},
        {"a complete capture format stays",
         [](CfgParams& p) {
             p.cameraCaptureWidth = 1280;
             p.cameraCaptureHeight = 720;
             p.cameraCaptureFormat = 64;
             p.cameraCaptureNsPerFrame = 33333333;
         },
         [](const CfgParams& p) { return p.hasCompleteCaptureFormat(); }},
        {"forced bandwidth control", [](CfgParams& p) { p.forceAutoInBwControl = true; },
         [](const CfgParams& p) { return p.EnableAutoInBwControl; }},
        {"no diffserv without QoS",
         [](CfgParams& p) {
             p.enableQoS = false;
             p.Diffserv = "46";
         },
         [](const CfgParams& p) { return p.Diffserv.equals("0"); }},
        {"rates within the maxima",
         [](CfgParams& p) {
             p.RateUL = 2000000;
             p.RateDL = 3000000;
         },
         [](const CfgParams& p) { return p.RateUL == 1280000 && p.RateDL == 1280000; }},
        {"SIP off turns its use and configuration off", [](CfgParams& p) { p.enableSIP = false; },
         [](const CfgParams& p) { return !p.UseSIP && !p.enableCfgSIP; }},
        {"SIP on turns its use on", [](CfgParams& p) { p.UseSIP = false; },
         [](const CfgParams& p) { return p.UseSIP; }},
        {"forced registrar",
         [](CfgParams& p) {
             p.forceRegistrar = true;
             p.enableRegistrar = false;
         },
         [](const CfgParams& p) { return p.enableRegistrar && p.SIP_useRegistrar; }},
        {"at least one transport",
         [](CfgParams& p) {
             p.SIP_useUDP = false;
             p.SIP_useTCP = false;
         },
         [](const CfgParams& p) { return p.SIP_useUDP && !p.SIP_useTCP && !p.SIP_useTLS; }},
    };
    for (const Case& c : cases) {
        CfgParams p;
        c.prepare(p);
        EXPECT_TRUE(p.normalize()) << c.label;
        EXPECT_TRUE(c.holds(p)) << c.label;
    }
    CfgParams untouched;
    untouched.normalize();
    EXPECT_TRUE(untouched == CfgParams()) << "the defaults are already consistent";
}

TEST(CfgParams, AliasUserAndDomain) {
    struct Case {
        const char* alias;
        const char* user;
        const char* domain;
    } cases[] = {
        {"alice@example.com", "alice", "example.com"},
        {"alice", "alice", ""},
        {"@example.com", "", ""},
        {"a@b@c", "a", "b@c"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        CfgParams p;
        p.SIP_alias = c.alias;
        EXPECT_STREQ(p.getSipAliasUser().c_str(), c.user) << c.alias;
        EXPECT_STREQ(p.getSipAliasDomain().c_str(), c.domain) << c.alias;
    }
}

TEST(CfgParams, LargestVideoSize) {
    struct Case {
        int preference, allowed, width, height;
    } cases[] = {
        {0x27, 0x3ef, 960, 540},                           // QHD
        {CFG_VF_1080P | CFG_VF_CIF16, 0x3ff, 1920, 1152},  // the two orders differ
        {CFG_VF_CIF16, 0x3ff, 1408, 1152},
        {0x7, 0x3ef, 352, 288},
        {CFG_VF_720P, CFG_VF_CIF, 0, 0},  // no common bit
        {0x3ff, 0x3ff, 3840, 2160},
    };
    for (const Case& c : cases) {
        CfgParams p;
        p.videoFormatsTxPreference = c.preference;
        p.videoFormatsTxEnabled = c.allowed;
        p.videoFormatsRxPreference = c.preference;
        p.videoFormatsRxEnabled = c.allowed;
        EXPECT_EQ(p.getMaxVideoWidth(), c.width) << c.preference;
        EXPECT_EQ(p.getMaxVideoHeight(), c.height) << c.preference;
        EXPECT_EQ(p.getMaxRxVideoWidth(), c.width) << c.preference;
        EXPECT_EQ(p.getMaxRxVideoHeight(), c.height) << c.preference;
    }
    CfgParams oneSided;
    oneSided.videoFormatsRxPreference = 0x7;
    EXPECT_EQ(oneSided.getMaxRxVideoWidth(), 352);
    EXPECT_EQ(oneSided.getMaxVideoWidth(), 960);
}

TEST(CfgParams, SipConfiguredNeedsAliasAndUsedServers) {
    CfgParams p;
    EXPECT_FALSE(p.isSipConfigured());
    p.SIP_alias = "alice@example.com";
    EXPECT_TRUE(p.isSipConfigured());
    p.SIP_useRegistrar = true;
    EXPECT_FALSE(p.isSipConfigured());
    p.enableRegistrar = false;
    EXPECT_TRUE(p.isSipConfigured()) << "a registrar not allowed is not needed";
    p.enableRegistrar = true;
    p.SIP_registrar = "reg.example";
    p.SIP_useOutboundProxy = true;
    EXPECT_FALSE(p.isSipConfigured());
    p.SIP_outboundProxy = "proxy.example";
    EXPECT_TRUE(p.isSipConfigured());
}

TEST(CfgParams, FormatDefaultsAndH264Preferences) {
    CfgParams p;
    p.setDefaultVideoFormats(false);
    EXPECT_EQ(p.videoFormatsRxEnabled, 0x7);
    EXPECT_EQ(p.videoFormatsTxPreference, 0x7);
    p.setDefaultVideoFormats(true);
    EXPECT_EQ(p.videoFormatsTxEnabled, 0x3ef);
    EXPECT_EQ(p.videoFormatsRxPreference, 0x27);
    p.PreferenceCodec_H264_IPP = 0;
    p.PreferenceCodec_H264_VDA = 3;
    p.resetH264Preferences();
    EXPECT_EQ(p.getPreferenceCodecH264IPP(), 3);
    EXPECT_EQ(p.getPreferenceCodecH264MSDK(), 3);
    EXPECT_EQ(p.getPreferenceCodecH264VDA(), 1);
}

TEST(CfgParams, DirectionCodes) {
    int rx = 0, tx = 0;
    EXPECT_TRUE(cfgApplyDirectionCode(3, 0x4000, rx, tx));
    EXPECT_EQ(rx, 0x4000);
    EXPECT_EQ(tx, 0x4000);
    EXPECT_TRUE(cfgApplyDirectionCode(2, 0x4000, rx, tx));
    EXPECT_EQ(cfgDirectionOf(0x4000, rx, tx), 2);
    EXPECT_FALSE(cfgApplyDirectionCode(4, 0x4000, rx, tx)) << "codes above 3 change nothing";
    EXPECT_FALSE(cfgApplyDirectionCode(-1, 0x4000, rx, tx));
    EXPECT_EQ(cfgDirectionOf(0x4000, rx, tx), 2);
    // Formats use bits 0 and 1 of any number: 5 is receive only.
    cfgApplyDirectionBits(5, 0x40, rx, tx);
    EXPECT_EQ(cfgDirectionOf(0x40, rx, tx), 1);
}

TEST(UserSettingsParams, DefaultsEqualityAndText) {
    const UserSettingsParams a;
    EXPECT_FALSE(a.enablePresence);
    EXPECT_FALSE(a.enableInstantMsg);
    EXPECT_FALSE(a.serverPresence);
    EXPECT_TRUE(a.standardInstantMsg);
    EXPECT_TRUE(a.inCallEnableCoreUICameraSwitch);
    EXPECT_TRUE(a.inCallEnableCoreUIPIPMove);
    EXPECT_STREQ(a.language.c_str(), "en");
    EXPECT_TRUE(a.isValid());

    UserSettingsParams b;
    b.language = "EN";
    EXPECT_TRUE(a == b) << "languages compare ignoring case";
    b.language = "en-GB";
    EXPECT_FALSE(a == b);
    b.language = "en";
    b.useInstantMsgEncryption = true;
    EXPECT_FALSE(a == b);

    const UserSettingsParams copy = a;
    const std::string one = a.toString().c_str();
    const std::string two = copy.toString().c_str();
    EXPECT_EQ(one.rfind("UserSettings@", 0), 0u);
    EXPECT_NE(one, two);
    EXPECT_EQ(one.substr(0, 13), two.substr(0, 13));
}

}  // namespace
