// A provisioning reply read into the defaults: the simple keys, the rules
// that join keys and what absent keys give, the chat-server names through
// the real resolver, and the store's use of it under carrier provisioning.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "net/http/HttpResponse.h"
#include "services/config/ProvisioningReply.h"
#include "settings/UserSettingsParams.h"
#include "support/StoreFixture.h"
#include "testsupport/LogCapture.h"

namespace {

using Fields = std::initializer_list<std::pair<const char*, const char*>>;

HttpResponse replyOf(Fields fields) {
    HttpResponse reply;
    reply.setResult(true);
    for (const auto& [key, value] : fields) reply.setValue(key, value);
    return reply;
}

struct Applied {
    CfgParams defaults;
    ProvisionedValues store;
};

Applied apply(Fields fields, const CfgParams& start = CfgParams(), bool highEnd = false) {
    Applied out{start, {}};
    ProvisioningReply reader(LocalNetwork::system(), UniLogger::getLogger("TaveshCfg"));
    reader.apply(replyOf(fields), highEnd, out.defaults, out.store);
    return out;
}

TEST(ProvisioningReply, SimpleKeysAndAbsentValues) {
    const Applied a = apply({{"enableH239", "0"},
                             {"enableVRFO_removeThisDecorationFor_APP-828_in_orderToEnableIt", "1"},
                             {"maxRateUL", "2048000"},
                             {"defVAMPollInterval", "600000000000"},
                             {"defSIP_alias", "bob@example.com"},
                             {"defSIP_registrar", "reg.example"},
                             {"defDIFFSERV", "46"},
                             {"enableCfgSIP", "true"},  // no number: false
                             {"vcRecordingURL", "  https://rec.example/  "},
                             {"overrideProductID", " P1 "},
                             {"presOnlyCallsPreference", " KEEP "},
                             {"tunnelGatewayPort", "8443"},
                             {"defURL_Banner", "https://banner.example"},
                             {"defURL_HelpButton", "https://help.example"},
                             {"custom_bandwidthTestDst", "sip:bwtest@example.com"},
                             {"token", "t0k"},
                             {"userLogin", ""},
                             {"defSignalingKeepAliveTimeout", "30"}});
    const CfgParams& d = a.defaults;
    EXPECT_FALSE(d.enableH239);
    EXPECT_TRUE(d.vrfoProvisioned);
    EXPECT_EQ(d.maxRateUL, 2048000);
    EXPECT_EQ(d.VAMPollInterval, 600000000000LL);
    EXPECT_STREQ(d.SIP_displayName.c_str(), "bob") << "absent: the alias's user";
    EXPECT_STREQ(d.SIP_registrar.c_str(), "reg.example");
    EXPECT_STREQ(d.Diffserv.c_str(), "46");
    EXPECT_FALSE(d.enableCfgSIP);
    EXPECT_STREQ(d.vcRecordingURL.c_str(), "https://rec.example/");
    EXPECT_STREQ(d.overrideProductID.c_str(), "P1");
    EXPECT_STREQ(d.presOnlyCallsPreference.c_str(), " KEEP ") << "not trimmed";
    EXPECT_EQ(d.tunnelGatewayPort, 8443);
    EXPECT_TRUE(d.tunnelGatewayUseTLS) << "absent: on";
    EXPECT_STREQ(d.serverSystemID.c_str(), "Unkwown");
    EXPECT_FALSE(d.enableCollectClientStats);
    EXPECT_TRUE(d.changePasswordURL.isEmpty());
    EXPECT_TRUE(d.enableQoS) << "absent switches keep their value";
    EXPECT_STREQ(a.store.bannerUrl.c_str(), "https://banner.example");
    EXPECT_STREQ(a.store.helpButtonUrl.c_str(), "https://help.example");
    EXPECT_STREQ(a.store.bandwidthTestDestination.c_str(), "sip:bwtest@example.com");
    EXPECT_STREQ(a.store.token.c_str(), "t0k");
    EXPECT_TRUE(a.store.userLogin.isEmpty());
    EXPECT_EQ(a.store.signalingKeepAliveTimeout, 30);
    EXPECT_EQ(a.store.udpKeepAliveInterval, 0);
    EXPECT_EQ(d.clientApiVersions.toString().view(), "[\"v1.0\"]");
}

TEST(ProvisioningReply, RangesAndLines) {
    CfgParams start;
    start.SIP_mediaEncryption = 1;
    start.videoPercentageH239 = 40;
    struct Case {
        const char* key;
        const char* value;
        int encryption, percentage, lines;
    } cases[] = {
        {"numLines", "3", 1, 40, 1},
        {"numLines", "2", 1, 40, 2},
        {"defSIP_mediaEncryption", "5", 1, 40, 1},
        {"defSIP_mediaEncryption", "2", 2, 40, 1},
        {"defPreferenceVideoPercentageH239", "100", 1, 40, 1},
        {"defPreferenceVideoPercentageH239", "0", 1, 40, 1},
        {"defPreferenceVideoPercentageH239", "99", 1, 99, 1},
    };
    for (const Case& c : cases) {
        const Applied a = apply({{c.key, c.value}}, start);
        EXPECT_EQ(a.defaults.SIP_mediaEncryption, c.encryption) << c.key << "=" << c.value;
        EXPECT_EQ(a.defaults.videoPercentageH239, c.percentage) << c.key << "=" << c.value;
        EXPECT_EQ(a.store.numLines, c.lines) << c.key << "=" << c.value;
    }
}

TEST(ProvisioningReply, VideoFormatsAndCodecs) {
    CfgParams start;
    start.videoFormatsRxEnabled = 0;
    start.videoFormatsTxEnabled = 0;
    start.capClassesRxEnabled = CFG_CODECS_ALL;
    start.capClassesTxEnabled = CFG_CODECS_ALL;
    start.capClassesRxPreference = 0;
    start.capClassesTxPreference = CFG_CODECS_ALL;
    const Applied a = apply({{"enable720P", "3"},
                             {"enable1080P", "3"},
                             {"enableCIF", "1"},
                             {"defPreferenceVideoFormat_720P", "2"},
                             {"defUse4CIF", "1"},
                             {"enableCodec_H264", "1"},
                             {"enableCodec_OPUS", "9"},
                             {"enableCodec_G729", "0"},
                             {"defPreferenceCodec_G729", "3"},
                             {"defPreferenceCodec_H264", "0"}},
                            start);
    const CfgParams& d = a.defaults;
    // QHD follows 720P in both; 1080P is forced off without high-end video.
    EXPECT_EQ(d.videoFormatsRxEnabled, CFG_VF_720P | CFG_VF_QHD | CFG_VF_CIF);
    EXPECT_EQ(d.videoFormatsTxEnabled, CFG_VF_720P | CFG_VF_QHD);
    EXPECT_EQ(d.videoFormatsTxPreference & (CFG_VF_720P | CFG_VF_QHD | CFG_VF_CIF4),
              CFG_VF_720P | CFG_VF_QHD | CFG_VF_CIF4);
    EXPECT_EQ(d.videoFormatsRxPreference & (CFG_VF_720P | CFG_VF_QHD | CFG_VF_CIF4), CFG_VF_CIF4);
    EXPECT_EQ(d.enable1080PPresentation, 0);
    EXPECT_EQ(d.capClassesRxEnabled & Capability::TYPE_H264, Capability::TYPE_H264);
    EXPECT_EQ(d.capClassesTxEnabled & Capability::TYPE_H264, 0);
    EXPECT_EQ(d.capClassesTxEnabled & Capability::TYPE_OPUS, Capability::TYPE_OPUS) << "9 ignored";
    EXPECT_EQ((d.capClassesRxEnabled | d.capClassesTxEnabled) & Capability::TYPE_G7221, 0)
        << "G.722.1 only where named";
    EXPECT_EQ(d.capClassesRxPreference & Capability::TYPE_G729, 0) << "not allowed";
    EXPECT_EQ(d.capClassesTxPreference & Capability::TYPE_H264, 0);

    const Applied highEnd = apply({{"enable1080P", "3"}}, start, true);
    EXPECT_EQ(highEnd.defaults.videoFormatsRxEnabled & CFG_VF_1080P, CFG_VF_1080P);
}

TEST(ProvisioningReply, GuestUrlsAndServiceObjects) {
    CfgParams user;
    user.extension = "4711";
    const Applied twice = apply({{"guestInviteURL", " https://x.example/4711/join?u=4711 "},
                                 {"clientApiVersions", " [\"v1.0\",\"v1.14\"] "},
                                 {"clusterInboundPSTNCfg", "{\"n\":1}"},
                                 {"logForwarderCfg", "not json"},
                                 {"enableCollectClientStats", "1"}},
                                user);
    EXPECT_STREQ(twice.defaults.guestInviteURL.c_str(), "https://x.example/4711/join?u=4711");
    EXPECT_STREQ(twice.defaults.guestInviteURLForUser.c_str(),
                 "https://x.example/%UserID%/join?u=%UserID%");
    EXPECT_EQ(twice.defaults.clientApiVersions.getCount(), 2);
    EXPECT_EQ(twice.defaults.clusterInboundPSTNCfg.getInt(UniStr("n")), 1);
    EXPECT_EQ(twice.defaults.logForwarderCfg.getCount(), 0);
    EXPECT_TRUE(twice.defaults.enableAdvancedClientStats) << "absent: as collection";

    const Applied noExtension = apply({{"guestInviteURL", "https://x.example/g"}});
    EXPECT_STREQ(noExtension.defaults.guestInviteURLForUser.c_str(), "https://x.example/g");
    CfgParams had = twice.defaults;
    const Applied absent = apply({}, had);
    EXPECT_TRUE(absent.defaults.guestInviteURL.isEmpty());
    EXPECT_TRUE(absent.defaults.guestInviteURLForUser.isEmpty());
    EXPECT_EQ(absent.defaults.clusterInboundPSTNCfg.getCount(), 0);
}

TEST(ProvisioningReply, TunnelGatewayOnlyWhereNeeded) {
    LogCapture log("TaveshCfg", UniLogger::LEVEL_INFO);
    CfgParams needs;
    needs.needTunnel = true;
    EXPECT_STREQ(apply({{"tunnelGatewayAddress", " gw.example "}}, needs)
                     .defaults.tunnelGatewayAddress.c_str(),
                 "gw.example");
    EXPECT_TRUE(log.has("Tunnel Configuration from provisioning gw.example"));
    EXPECT_TRUE(
        apply({{"tunnelGatewayAddress", "gw.example"}}).defaults.tunnelGatewayAddress.isEmpty());
}

// The chat server's names go through the system resolver: "localhost"
// resolves, a name under ".invalid" never does (RFC 6761).
TEST(ProvisioningReply, ChatServerNames) {
    LogCapture log("TaveshCfg", UniLogger::LEVEL_INFO);
    const Applied resolved = apply({{"xmppServerAddress", " localhost "},
                                    {"ppsServerAddress", "localhost"},
                                    {"xmppSupported", "1"},
                                    {"hashedPassword", "h4sh"}});
    EXPECT_STREQ(resolved.defaults.xmppServerAddress.c_str(), "127.0.0.1");
    EXPECT_STREQ(resolved.defaults.ppsServerAddress.c_str(), "127.0.0.1");
    EXPECT_TRUE(resolved.defaults.xmppSupported);
    EXPECT_STREQ(resolved.defaults.hashedPassword.c_str(), "h4sh");
    EXPECT_TRUE(log.has(
        "Prim Configuration from provisioning enabled=1 and address=127.0.0.1 and pps=127.0.0.1"));

    const Applied failed =
        apply({{"xmppServerAddress", "chat.korvanta.invalid"}, {"ppsServerAddress", "localhost"}});
    EXPECT_STREQ(failed.defaults.xmppServerAddress.c_str(), "chat.korvanta.invalid");
    EXPECT_STREQ(failed.defaults.ppsServerAddress.c_str(), "localhost")
        << "not resolved after the chat server failed";
    EXPECT_FALSE(failed.defaults.xmppSupported);
    EXPECT_EQ(log.count("Prim chat.korvanta.invalid resolution failed", UniLogger::LEVEL_ERROR), 1);

    CfgParams had = resolved.defaults;
    const Applied none = apply({{"xmppServerAddress", "   "}}, had);
    EXPECT_TRUE(none.defaults.xmppServerAddress.isEmpty());
    EXPECT_TRUE(none.defaults.ppsServerAddress.isEmpty());
    EXPECT_TRUE(none.defaults.hashedPassword.isEmpty());
    EXPECT_FALSE(none.defaults.xmppSupported);
}

TEST(ProvisioningReply, PublishSettings) {
    struct Case {
        Fields fields;
        bool presence, instant, standard;
    } cases[] = {
        {{}, false, false, true},
        {{{"sip_enablePublishPresence", "1"}, {"sip_enablePublishInstantMsg", "2"}},
         true,
         true,
         true},
        {{{"sip_enableStandardInstantMsg", "0"}}, false, false, false},
    };
    for (const Case& c : cases) {
        UserSettingsParams settings;
        settings.serverPresence = true;
        ProvisioningReply::applySipPublishSettings(replyOf(c.fields), settings);
        EXPECT_EQ(settings.serverPresence, c.presence);
        EXPECT_EQ(settings.serverInstantMsg, c.instant);
        EXPECT_EQ(settings.standardInstantMsg, c.standard);
    }
}

TEST(ProvisioningReply, StoreAppliesRepliesUnderCarrierProvisioningOnly) {
    StoreFixture standalone("manual.ini");
    TaveshCfg& plain = standalone.open();
    plain.applyProvisioningReply(replyOf({{"defSIP_alias", "x@y"}, {"numLines", "1"}}));
    EXPECT_STRNE(plain.getDefaultCfgParams().SIP_alias.c_str(), "x@y");
    EXPECT_EQ(plain.getNumLines(), 2);

    DeploymentSettings carrier;
    carrier.carrierProvisioning = true;
    StoreFixture provisioned("manual.ini", carrier);
    TaveshCfg& store = provisioned.open();
    EXPECT_EQ(store.getNumLines(), 1);
    EXPECT_FALSE(store.getDefaultCfgParams().enableH239) << "until provisioning grants it";
    store.applyProvisioningReply(
        replyOf({{"defSIP_alias", "x@y"}, {"numLines", "2"}, {"enableH239", "1"}}));
    store.applySipPublishSettings(replyOf({{"sip_enablePublishPresence", "1"}}));
    EXPECT_STREQ(store.getDefaultCfgParams().SIP_alias.c_str(), "x@y");
    EXPECT_TRUE(store.getDefaultCfgParams().enableH239);
    EXPECT_EQ(store.getNumLines(), 2);
    EXPECT_TRUE(store.getUserSettings().serverPresence);
    store.resetCurrentToDefaults();
    EXPECT_STREQ(store.getCfgParams().SIP_displayName.c_str(), "x");
}

}  // namespace
