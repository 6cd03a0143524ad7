#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "callcontrol/config/TlcAlias.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "net/tunnel/HttpTunnel.h"

namespace {

TEST(EpConfigDefaults, MatchTheRecordsDefaults) {
    const TlcEpConfig config;
    EXPECT_EQ(config.maxRateTx, 384000);
    EXPECT_EQ(config.maxRateRx, 384000);
    EXPECT_EQ(config.maxCalls, 1);
    EXPECT_EQ(config.rtpPortMin, 4000);
    EXPECT_EQ(config.rtpPortMax, 65535);
    EXPECT_EQ(config.callControlPortMin, 4000);
    EXPECT_EQ(config.callControlPortMax, 65535);
    EXPECT_EQ(config.tunnelPort, 443);
    EXPECT_TRUE(config.useUDP && config.useTCP && config.useTLS);
    EXPECT_TRUE(config.udpServerSocket && config.tcpServerSocket && config.tlsServerSocket);
    EXPECT_EQ(config.sipSecurityOptions, 0x7e3u);
    EXPECT_EQ(config.registrationRefreshMargin, 5);
    EXPECT_EQ(config.sipTimerValue, 220000);
    EXPECT_EQ(config.mediaValue1, 200);
    EXPECT_EQ(config.mediaValue2, 20);
    EXPECT_EQ(config.mediaValue3, 200);
    EXPECT_TRUE(config.rtcpNack);
    EXPECT_FALSE(config.rtcpTllei);
    EXPECT_EQ(config.bindAddress.getFamily(), 0);
    EXPECT_EQ(config.natAddress.getFamily(), 0);
    EXPECT_EQ(config.getTunnelProxy(), nullptr);
    // The SIP dialog switches the SIP stack reads.
    EXPECT_TRUE(config.provisionalAnswer);
    EXPECT_TRUE(config.offerInInvite);
    EXPECT_EQ(config.inDialogOptions, 0);
    EXPECT_FALSE(config.forgetRegistrarConnection);
    // RFC 4568 keys only over TLS unless the user allows the plain form.
    EXPECT_FALSE(config.sdesOverPlainSignalling);
    for (const char* text :
         {config.getRegistrarHost(), config.getOutboundProxyHost(), config.getSipAlias(),
          config.getAuthUsername(), config.getAuthPassword(), config.getAnonymousIdentity(),
          config.getList1(), config.getList2(), config.getProductName(), config.getProductVersion(),
          config.getRegistrarRealm(), config.getTunnelServer()}) {
        EXPECT_STREQ(text, "");
    }
}

TEST(EpConfigTexts, SettersCutAtTheBufferSize) {
    struct Case {
        size_t length;
        size_t kept;
    };
    const Case cases[] = {{0, 0}, {255, 255}, {256, 255}, {300, 255}};
    for (const Case& c : cases) {
        TlcEpConfig config;
        const std::string text(c.length, 'r');
        config.setRegistrarHost(text.c_str());
        EXPECT_EQ(std::string(config.getRegistrarHost()), std::string(c.kept, 'r')) << c.length;
    }
    TlcEpConfig config;
    const std::string longList(2000, 'x');
    config.setList1(longList.c_str());
    EXPECT_EQ(std::string(config.getList1()).size(), 1023u);
    config.setSipAlias(nullptr);
    EXPECT_STREQ(config.getSipAlias(), "");
}

TEST(EpConfigThreads, CountFollowsTheCallLimitWithinOneToTwenty) {
    const int limits[][2] = {{0, 1}, {-3, 1}, {1, 1}, {7, 7}, {20, 20}, {50, 20}};
    for (const auto& limit : limits) {
        TlcEpConfig config;
        config.maxCalls = limit[0];
        EXPECT_EQ(config.threadCount(), limit[1]) << limit[0];
    }
}

// The record owns its tunnel proxy settings: copies must not share them, so
// that destroying the application's record and the endpoint's copy frees each
// once (AddressSanitizer would see a double free otherwise).
TEST(EpConfigCopy, CopiesOwnTheirTunnelProxy) {
    HttpTunnel proxy;
    proxy.setProxy(true, "proxy.example", 3128, "user", "secret");
    auto original = std::make_unique<TlcEpConfig>();
    original->setTunnelProxy(&proxy);
    original->setSipAlias("alice");
    original->maxCalls = 4;
    original->sdesOverPlainSignalling = true;

    TlcEpConfig copy(*original);
    TlcEpConfig assigned;
    assigned = *original;
    ASSERT_NE(copy.getTunnelProxy(), nullptr);
    EXPECT_NE(copy.getTunnelProxy(), original->getTunnelProxy());
    EXPECT_NE(assigned.getTunnelProxy(), original->getTunnelProxy());
    EXPECT_STREQ(copy.getSipAlias(), "alice");
    EXPECT_EQ(assigned.maxCalls, 4);
    EXPECT_TRUE(copy.sdesOverPlainSignalling);

    original.reset();
    // The copies still hold their own settings after the original is gone.
    EXPECT_NE(copy.getTunnelProxy(), nullptr);
    assigned = copy;
    assigned = assigned;
    EXPECT_NE(assigned.getTunnelProxy(), nullptr);
    assigned.setTunnelProxy(nullptr);
    EXPECT_EQ(assigned.getTunnelProxy(), nullptr);
    EXPECT_NE(copy.getTunnelProxy(), nullptr);
}

TEST(EpConfigAlias, PrintsDisplayNameAndQuotedValue) {
    struct Case {
        int32_t type;
        const char* display;
        const char* key;
    };
    const Case cases[] = {
        {4, "URL ID", "URLID"},
        {8, "E-mail ID", "EMAILID"},
        {16, "Transport IP Address", "TRANSPORTADDRESS"},
        {32, "Party Number", "PARTYNUMBER"},
        {64, "SIP URI", "SIPURI"},
        {128, "x-DeviceId", "x-DeviceId"},
        {256, "pdsParticipantId", "pdsParticipantId"},
        {3, "Unknown", "Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(TlcAlias::displayName(c.type), c.display);
        EXPECT_STREQ(TlcAlias::keyName(c.type), c.key);
        EXPECT_EQ(TlcAlias::parseKeyName(c.key), c.type == 3 ? 0 : c.type);
    }
    EXPECT_EQ(TlcAlias::parseKeyName("sipuri"), 0);
    EXPECT_STREQ(TlcAlias(64, "sip:1234").toString().c_str(), "SIP URI:\"sip:1234\"");
}

TEST(EpConfigAlias, EqualityHonoursTypeAndCase) {
    const TlcAlias a(64, "sip:Bob"), b(64, "sip:bob"), c(32, "sip:Bob");
    EXPECT_TRUE(a.equals(TlcAlias(64, "sip:Bob")));
    EXPECT_FALSE(a.equals(b));
    EXPECT_TRUE(a.equalsIgnoreCase(b));
    EXPECT_FALSE(a.equalsIgnoreCase(c));
}

TlcAliasList sampleList() {
    TlcAliasList list;
    list.add(TlcAlias(64, "sip:1234"));
    list.add(TlcAlias(128, "x1"));
    return list;
}

TEST(EpConfigAliasList, PrintsJoinedAndRoundTripsThroughJson) {
    const TlcAliasList list = sampleList();
    EXPECT_STREQ(list.toString().c_str(), "SIP URI:\"sip:1234\",x-DeviceId:\"x1\"");

    std::unique_ptr<JSON_array> json(list.toJSON());
    ASSERT_EQ(json->getCount(), 2);
    EXPECT_STREQ(json->getObject(0)->getString(UniStr("type")).c_str(), "SIPURI");
    EXPECT_STREQ(json->getObject(0)->getString(UniStr("alias")).c_str(), "sip:1234");
    EXPECT_STREQ(json->getObject(1)->getString(UniStr("type")).c_str(), "x-DeviceId");
    EXPECT_STREQ(json->getObject(1)->getString(UniStr("alias")).c_str(), "x1");

    std::unique_ptr<TlcAliasList> back(TlcAliasList::fromJSON(*json));
    EXPECT_STREQ(back->toString().c_str(), list.toString().c_str());

    JSON_array lower;
    ASSERT_TRUE(
        lower.fromString(UniStr("[{\"type\":\"sipuri\",\"alias\":\"a\"},{\"alias\":\"b\"}]")));
    std::unique_ptr<TlcAliasList> parsed(TlcAliasList::fromJSON(lower));
    ASSERT_EQ(parsed->getCount(), 2);
    EXPECT_EQ(parsed->getAlias(0)->getType(), 0);
    EXPECT_EQ(parsed->getAlias(1)->getType(), 0);
    EXPECT_STREQ(parsed->getAlias(1)->getValue().c_str(), "b");
}

TEST(EpConfigAliasList, IndexingEditingAndFiltering) {
    TlcAliasList list = sampleList();
    list.add(TlcAlias(32, "555"));
    EXPECT_EQ(list.getAlias(list.getCount())->getType(), 0);
    EXPECT_STREQ(list.getAlias(list.getCount())->getValue().c_str(), "");
    EXPECT_EQ(list.getAlias(-1), nullptr);

    const TlcAliasList filtered(list, 64 + 128);
    EXPECT_STREQ(filtered.toString().c_str(), "SIP URI:\"sip:1234\",x-DeviceId:\"x1\"");

    EXPECT_FALSE(list.insert(5, TlcAlias(4, "u")));
    EXPECT_TRUE(list.insert(3, TlcAlias(4, "end")));
    EXPECT_TRUE(list.insert(0, TlcAlias(4, "first")));
    EXPECT_EQ(list.indexOf(TlcAlias(4, "first")), 0);
    EXPECT_EQ(list.indexOf(TlcAlias(4, "END")), -1);
    EXPECT_EQ(list.indexOfIgnoreCase(TlcAlias(4, "END")), 4);
    list.remove(0);
    list.remove(42);
    EXPECT_EQ(list.getCount(), 4);

    TlcAliasList copy(list);
    copy = copy;
    EXPECT_EQ(copy.getCount(), 4);
    copy = filtered;
    EXPECT_EQ(copy.getCount(), 2);
    copy.clear();
    EXPECT_EQ(copy.getCount(), 0);
    EXPECT_EQ(list.getCount(), 4);
}

}  // namespace
