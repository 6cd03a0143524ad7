#include "net/socket/NetUtils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <string>

#include "net/socket/NetInterface.h"
#include "net/socket/NetInterfaceArray.h"
#include "net/socket/detail/NetHostConfig.h"

namespace {

TEST(NetUtils, IsIPv4AddressTable) {
    struct Case {
        const char* text;
        bool expected;
    } const cases[] = {
        {"1.2.3.4", true},     {"255.255.255.255", true},
        {"010.0.0.1", true},   {"1..2.3.4", true},
        {".1.2.3.4.", true},   {"256.1.1.1", false},
        {"1.2.3", false},      {"1.2.3.4.5", false},
        {"1.2.3.x", false},    {"1.2.3.-4", false},
        {"", false},           {"...", false},
        {"1.2.3.4:80", false}, {"99999999999.1.1.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NetUtils::isIPv4Address(c.text), c.expected) << c.text;
    EXPECT_FALSE(NetUtils::isIPv4Address(static_cast<const char*>(nullptr)));
}

TEST(NetUtils, Ipv4ToNumber) {
    EXPECT_EQ(NetUtils::ipv4ToNumber("192.168.1.2"), 0xC0A80102u);
    EXPECT_EQ(NetUtils::ipv4ToNumber("010.0.0.1"), 0x0A000001u);
    EXPECT_EQ(NetUtils::ipv4ToNumber("1.2.3"), 0u);
    EXPECT_EQ(NetUtils::ipv4ToNumber(nullptr), 0u);
}

TEST(NetHostConfig, ResolvConfNameServers) {
    const char* text =
        "# generated\n"
        "search example.com\n"
        "nameserver 10.0.0.53\n"
        "nameserver\t192.168.1.1   # home router\n"
        "  nameserver 2001:db8::1\n"  // IPv6: skipped
        "nameserver 300.1.1.1\n"      // malformed: skipped
        ";nameserver 8.8.8.8\n"
        "nameservers 1.1.1.1\n"
        "nameserver 172.16.0.1";  // no final newline
    const auto servers = net_detail::parseResolvConfNameServers(text);
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0], 0x0A000035u);
    EXPECT_EQ(servers[1], 0xC0A80101u);
    EXPECT_EQ(servers[2], 0xAC100001u);
    EXPECT_TRUE(net_detail::parseResolvConfNameServers("").empty());
}

TEST(NetHostConfig, DefaultGatewayFromRouteTable) {
    // Words as the kernel prints them: network-order words in native hex.
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string route = header +
                              "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                              "eth0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                              "wlan0\t00000000\t010010AC\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                              "bad\tzzzz\n";
    // 172.16.0.1 has the lower metric; its word is the in-memory address.
    EXPECT_EQ(net_detail::parseDefaultGateway(route), ntohl(0x010010ACu));
    EXPECT_EQ(net_detail::parseDefaultGateway(header), 0u);
    EXPECT_EQ(net_detail::parseDefaultGateway(""), 0u);
}

TEST(NetHostConfig, SmallHelpers) {
    EXPECT_FALSE(net_detail::isReportedLocalAddress("169.254.10.1"));
    EXPECT_TRUE(net_detail::isReportedLocalAddress("10.169.254.1"));
    EXPECT_TRUE(net_detail::isReportedLocalAddress("192.168.0.2"));

    char text[13];
    const unsigned char mac[6] = {0x00, 0x1a, 0x2B, 0xc3, 0xff, 0x01};
    net_detail::formatHardwareAddress(mac, 6, text);
    EXPECT_STREQ(text, "001A2BC3FF01");
    net_detail::formatHardwareAddress(nullptr, 0, text);
    EXPECT_STREQ(text, "000000000000");
    net_detail::formatHardwareAddress(mac, 2, text);
    EXPECT_STREQ(text, "001A00000000");

    EXPECT_EQ(net_detail::domainOfFqdn("host.example.com"), "example.com");
    EXPECT_EQ(net_detail::domainOfFqdn("host.example.com."), "example.com");
    EXPECT_EQ(net_detail::domainOfFqdn("host"), "");
}

TEST(NetUtils, HostQueriesAnswer) {
    const UniStr host = NetUtils::getHostName();
    EXPECT_FALSE(host.isEmpty());
    const UniStr full = NetUtils::getHostAndDomainName();
    EXPECT_TRUE(full.startsWith(host));
    const UniStr domain = NetUtils::getDomainName();
    if (!domain.isEmpty()) {
        EXPECT_TRUE(full.endsWith(domain.c_str()));
    }
    EXPECT_FALSE(NetUtils::getUserName().isEmpty());
}

// The canonical name is looked up once and reused: every later answer is the
// one the resolver gives for the current host name.
TEST(NetUtils, RepeatedHostQueriesKeepTheResolversAnswer) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    std::string expected = host;
    if (expected.find('.') == std::string::npos) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* result = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &result) == 0) {
            if (result != nullptr && result->ai_canonname != nullptr)
                expected = result->ai_canonname;
            freeaddrinfo(result);
        }
    }
    const std::string domain = std::string(net_detail::domainOfFqdn(expected));
    for (int round = 0; round < 3; ++round) {
        EXPECT_STREQ(NetUtils::getDomainName().c_str(), domain.c_str()) << "round " << round;
        const std::string full = NetUtils::getHostAndDomainName().c_str();
        EXPECT_EQ(full, domain.empty() ? std::string(host) : std::string(host) + "." + domain)
            << "round " << round;
    }
}

TEST(NetUtils, InterfaceQueries) {
    const UniStrList addresses = NetUtils::getLocalIPv4Addresses();
    for (int i = 0; i < addresses.size(); ++i) {
        EXPECT_TRUE(NetUtils::isIPv4Address(addresses.get(i))) << addresses.get(i).c_str();
        EXPECT_FALSE(addresses.get(i).startsWith("127.")) << "loopback is not reported";
        EXPECT_FALSE(addresses.get(i).startsWith("169.254"));
    }
    // Every interface, the loopback included (as twelve zeros), has an entry.
    const UniStrList macs = NetUtils::getMACAddresses();
    ASSERT_GE(macs.size(), 1);
    EXPECT_TRUE(macs.contains(UniStr("000000000000")));
    for (int i = 0; i < macs.size(); ++i) EXPECT_EQ(macs.get(i).length(), 12);
}

TEST(NetUtils, DnsServersCarryPort53) {
    TUniVector<DSocketAddr*> servers = NetUtils::getDNSServers();
    for (DSocketAddr* server : servers) {
        EXPECT_TRUE(server->isIPv4());
        EXPECT_EQ(server->getPort(), 53);
        delete server;
    }
}

TEST(NetUtils, ResolveAndSocketNames) {
    DSocketAddr address;
    NetUtils::resolveHostName(address, "localhost");
    EXPECT_TRUE(address.isLoopback());
    NetUtils::resolveHostName(address, "no-such-host.invalid");
    EXPECT_TRUE(address.isNull());
    EXPECT_FALSE(NetUtils::getSockName(-1, address));
    EXPECT_FALSE(NetUtils::getPeerName(-1, address));
}

TEST(NetUtils, RouteLocalAddress) {
    DSocketAddr destination;
    destination.setFromIPString("127.0.0.1:5060");
    DSocketAddr local;
    NetUtils::getRouteLocalAddress(local, destination);
    EXPECT_EQ(std::string(local.toString().c_str()), "127.0.0.1:0");

    NetUtils::getLocalAddressTo(local, 2, destination);
    EXPECT_TRUE(local.isNull());

    // The default route's source, when the host has one, is a local address.
    NetUtils::getRouteLocalAddress(local, DSocketAddr());
    if (!local.isNull()) {
        EXPECT_TRUE(NetUtils::getLocalIPv4Addresses().contains(local.getHostString()));
    }
}

TEST(NetInterface, Names) {
    EXPECT_STREQ(NetInterface::typeName(0), "NETWORK_TYPE_L1_UNKNOWN");
    EXPECT_STREQ(NetInterface::typeName(16), "NETWORK_TYPE_L1_IEEE802_11");
    EXPECT_STREQ(NetInterface::typeName(32), "NETWORK_TYPE_L1_IEEE802_16");
    EXPECT_STREQ(NetInterface::typeName(64), "?");
    EXPECT_STREQ(NetInterface::typeName(3), "?");
    const char* states[] = {"NETWORK_STATE_UNKNOWN",
                            "NETWORK_STATE_CONNECTING",
                            "NETWORK_STATE_CONNECTED",
                            "?",
                            "NETWORK_STATE_DISCONNECTING",
                            "?",
                            "?",
                            "?",
                            "NETWORK_STATE_DISCONNECTED",
                            "?"};
    for (int s = 0; s < 10; ++s) EXPECT_STREQ(NetInterface::stateName(s), states[s]) << s;
    EXPECT_STREQ(NetInterface::stateName(-1), "?");
}

TEST(NetInterfaceArray, AddGetRemove) {
    auto* array = new NetInterfaceArray(0);
    EXPECT_TRUE(array->add(8, 2, 1));
    EXPECT_TRUE(array->add(16, 1, 0));
    ASSERT_EQ(array->getCount(), 2);
    EXPECT_EQ(array->getAt(1)->getType(), 16);
    EXPECT_EQ(array->getAt(0)->getActive(), 1);
    EXPECT_EQ(array->getAt(2), nullptr);
    EXPECT_TRUE(array->removeAt(0));
    EXPECT_FALSE(array->removeAt(4));
    EXPECT_EQ(array->getAt(0)->getState(), 1);
    array->release();
}

}  // namespace
