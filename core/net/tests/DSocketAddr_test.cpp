#include "net/socket/DSocketAddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "net/socket/UniIPAndPort.h"
#include "net/socket/UniIPAndPortArray.h"

namespace {

std::string text(const UniStr& s) {
    return std::string(s.c_str());
}

DSocketAddr fromIP(const char* literal) {
    DSocketAddr address;
    address.setFromIPString(literal);
    return address;
}

DSocketAddr ipv6(const char* literal, int port) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, literal, &in6.sin6_addr);
    DSocketAddr address;
    address.setFromSockAddr(reinterpret_cast<sockaddr*>(&in6), sizeof(in6));
    return address;
}

struct IPStringCase {
    const char* input;
    const char* expected;  // toString
};

TEST(DSocketAddr, SetFromIPStringTable) {
    const IPStringCase cases[] = {
        {"192.168.1.10:5060", "192.168.1.10:5060"},
        {"[192.168.1.10]:5061", "192.168.1.10:5061"},
        {"192.168.1.10", "192.168.1.10:0"},
        {"192.168.1.10:", "192.168.1.10:0"},
        {"192.168.1.10:50x", "192.168.1.10:0"},
        {"192.168.1.10:70000", "192.168.1.10:0"},  // no port beyond 16 bits
        {"010.001.000.255:1", "10.1.0.255:1"},     // leading zeros are decimal
        {"256.1.1.1", "null"},
        {"1.2.3", "null"},
        {"::1", "null"},
        {"[::1]:5060", "null"},
        {"1..2.3.4", "null"},  // passes isIPv4Address, does not convert
        {"", "null"},
        {":", "null"},
        {"]:5", "null"},
        {"host.example.com:5060", "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(fromIP(c.input).toString()), c.expected) << c.input;
    }
    DSocketAddr address;
    address.setFromIPString(static_cast<const char*>(nullptr));
    EXPECT_TRUE(address.isNull());
}

TEST(DSocketAddr, ZeroValueAndLengths) {
    DSocketAddr zero;
    EXPECT_TRUE(zero.isNull());
    EXPECT_EQ(text(zero.toString()), "null");
    EXPECT_EQ(text(zero.getHostString()), "null");
    EXPECT_EQ(zero.getLength(), 128);
    EXPECT_EQ(zero.getPort(), 0);
    zero.setPort(80);  // no family: nothing to set
    EXPECT_EQ(zero.getPort(), 0);
    EXPECT_EQ(zero.toIPv4Number(), 0u);
    EXPECT_TRUE(zero.toIPv4().isNull());

    EXPECT_EQ(fromIP("1.2.3.4").getLength(), 16);
    EXPECT_EQ(ipv6("fe80::1", 5).getLength(), 28);
}

TEST(DSocketAddr, TextForms) {
    DSocketAddr loop;
    loop.setLoopback(false, 0);
    EXPECT_EQ(text(loop.toString()), "127.0.0.1:0");
    loop.setLoopback(true, 80);
    EXPECT_TRUE(loop.isNull());

    const DSocketAddr v6 = ipv6("2001:db8::7", 5061);
    EXPECT_EQ(text(v6.toString()), "[2001:db8::7]:5061");
    EXPECT_EQ(text(v6.getHostString()), "[2001:db8::7]");
    EXPECT_EQ(v6.getPort(), 5061);
    EXPECT_EQ(text(fromIP("10.0.0.1:7").getHostString()), "10.0.0.1");
}

TEST(DSocketAddr, Equality) {
    const DSocketAddr zero;
    EXPECT_TRUE(zero.equals(DSocketAddr()));
    EXPECT_FALSE(zero.equals(fromIP("10.0.0.1")));
    EXPECT_FALSE(fromIP("10.0.0.1").equals(zero));
    EXPECT_FALSE(fromIP("10.0.0.1:5060").equals(fromIP("10.0.0.1:5062")));
    EXPECT_TRUE(fromIP("10.0.0.1:5060").equalsHost(fromIP("10.0.0.1:5062")));
    EXPECT_TRUE(fromIP("10.0.0.1:5060").equals(fromIP("[10.0.0.1]:5060")));
    EXPECT_FALSE(fromIP("0.0.0.1").equals(ipv6("::1", 0)));  // families differ

    // IPv6: flow information and scope id do not count.
    DSocketAddr a = ipv6("fe80::1", 9);
    DSocketAddr b = ipv6("fe80::1", 9);
    reinterpret_cast<sockaddr_in6*>(b.sockAddr())->sin6_scope_id = 3;
    reinterpret_cast<sockaddr_in6*>(b.sockAddr())->sin6_flowinfo = 77;
    EXPECT_TRUE(a.equals(b));
    EXPECT_FALSE(a.equals(ipv6("fe80::2", 9)));
}

TEST(DSocketAddr, Classification) {
    EXPECT_TRUE(fromIP("127.0.0.1").isLoopback());
    EXPECT_FALSE(fromIP("127.0.0.2").isLoopback());
    EXPECT_TRUE(ipv6("::1", 0).isLoopback());
    EXPECT_TRUE(fromIP("169.254.3.4").isLinkLocal());
    EXPECT_FALSE(fromIP("169.253.3.4").isLinkLocal());
    EXPECT_TRUE(ipv6("fe80::9", 0).isLinkLocal());
    EXPECT_FALSE(ipv6("fec0::9", 0).isLinkLocal());
    EXPECT_TRUE(fromIP("0.1.2.3").isZeroNetwork());
    EXPECT_FALSE(fromIP("1.0.0.0").isZeroNetwork());
    EXPECT_TRUE(fromIP("1.2.3.4").isIPv4());
    EXPECT_FALSE(ipv6("::1", 0).isIPv4());
}

TEST(DSocketAddr, IPv4Numbers) {
    EXPECT_EQ(fromIP("1.2.3.4:99").toIPv4Number(), 0x01020304u);
    const DSocketAddr mapped = ipv6("::ffff:10.20.30.40", 5060);
    EXPECT_EQ(mapped.toIPv4Number(), 0x0A141E28u);
    EXPECT_EQ(text(mapped.toIPv4().toString()), "10.20.30.40:0");

    DSocketAddr address;
    address.setIPv4(0xC0A80001u, 5060);
    EXPECT_EQ(text(address.toString()), "192.168.0.1:5060");
    address.setPort(65535);
    EXPECT_EQ(address.getPort(), 65535);

    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(80);
    in.sin_addr.s_addr = htonl(0x7F000001u);
    DSocketAddr copy;
    copy.setFromSockAddrIn(in);
    EXPECT_EQ(text(copy.toString()), "127.0.0.1:80");
}

TEST(DSocketAddr, SetFromStringLiteralsAndNames) {
    DSocketAddr address;
    EXPECT_EQ(address.setFromString("[::1]:5060"), 0);  // more than one ":": no lookup
    EXPECT_TRUE(address.isNull());
    address.setFromString("10.1.2.3");
    EXPECT_EQ(text(address.toString()), "10.1.2.3:0");
    address.setFromString("localhost");
    ASSERT_TRUE(address.isIPv4());
    EXPECT_TRUE(address.isLoopback());
    address.setFromString("no-such-host.invalid");
    EXPECT_TRUE(address.isNull());
}

TEST(UniIPAndPort, TextFormsAndTransportNames) {
    UniIPAndPort entry("10.0.0.1:5060");
    EXPECT_EQ(text(entry.toString()), "10.0.0.1:5060");
    entry.setTransport(3);
    EXPECT_EQ(text(entry.toString()), "10.0.0.1:5060_TLS");
    EXPECT_EQ(text(UniIPAndPort().toString()), "null");

    const char* names[] = {"UNKNOWN", "UDP", "TCP", "TLS", "?"};
    for (int t = 0; t < 5; ++t) EXPECT_STREQ(UniIPAndPort::transportName(t), names[t]);
    EXPECT_STREQ(UniIPAndPort::transportName(-1), "?");
    EXPECT_EQ(UniIPAndPort::transportFromName("tcp"), 2);
    EXPECT_EQ(UniIPAndPort::transportFromName("Udp"), 1);
    EXPECT_EQ(UniIPAndPort::transportFromName("TLS"), 3);
    EXPECT_EQ(UniIPAndPort::transportFromName("SCTP"), 0);
    EXPECT_EQ(UniIPAndPort::transportFromName(nullptr), 0);
}

TEST(UniIPAndPortArray, SetFromStringSkipsDuplicatesAndBlanks) {
    UniIPAndPortArray array;
    array.setFromString("1.2.3.4:5060 1.2.3.4:5060  5.6.7.8");
    ASSERT_EQ(array.getCount(), 2);
    EXPECT_EQ(text(array.toString(", ")), "1.2.3.4:5060, 5.6.7.8:0");
    array.setFromString("");
    EXPECT_EQ(array.getCount(), 0);
}

TEST(UniIPAndPortArray, EditingAndLookup) {
    UniIPAndPortArray array;
    array.insert(UniIPAndPort("1.1.1.1:1"), -1);
    array.insert(UniIPAndPort("3.3.3.3:3"), 99);  // out of range appends
    array.insert(UniIPAndPort("2.2.2.2:2"), 1);
    EXPECT_EQ(text(array.toString(" ")), "1.1.1.1:1 2.2.2.2:2 3.3.3.3:3");

    EXPECT_EQ(array.indexOf(UniIPAndPort("2.2.2.2:9").getAddress(), false), -1);
    EXPECT_EQ(array.indexOf(UniIPAndPort("2.2.2.2:9").getAddress(), true), 1);
    EXPECT_TRUE(array.contains(UniIPAndPort("3.3.3.3:3").getAddress(), false));

    EXPECT_TRUE(array.replaceAt(0, UniIPAndPort("9.9.9.9:9")));
    EXPECT_FALSE(array.replaceAt(3, UniIPAndPort("9.9.9.9:9")));
    EXPECT_TRUE(array.removeAt(1));
    EXPECT_FALSE(array.removeAt(5));
    EXPECT_EQ(text(array.toString(" ")), "9.9.9.9:9 3.3.3.3:3");
    EXPECT_TRUE(array.getAt(7).getAddress().isNull());

    // Inserting an array into itself copies its old entries.
    EXPECT_EQ(array.insertAll(array, 1), 2);
    EXPECT_EQ(text(array.toString(" ")), "9.9.9.9:9 9.9.9.9:9 3.3.3.3:3 3.3.3.3:3");
}

TEST(UniIPAndPortArray, CopyAssignAndEquals) {
    UniIPAndPortArray a;
    a.setFromString("1.2.3.4:1 5.6.7.8:2");
    UniIPAndPortArray b(a);
    EXPECT_TRUE(a.equals(&b));
    UniIPAndPort tls("5.6.7.8:2");
    tls.setTransport(3);
    EXPECT_TRUE(b.replaceAt(1, tls));
    EXPECT_TRUE(a.equals(&b));  // transports are not compared
    b.removeAt(0);
    EXPECT_FALSE(a.equals(&b));
    EXPECT_FALSE(a.equals(nullptr));
    b = a;
    UniIPAndPortArray& same = b;
    b = same;
    EXPECT_TRUE(b.equals(&a));
    EXPECT_EQ(b.getCount(), 2);
}

}  // namespace
