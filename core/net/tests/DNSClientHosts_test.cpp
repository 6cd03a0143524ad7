// The DNS client's hosts table: the hosts-file syntax with its extended
// entries, the limits, reloading, and answers without any datagram.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DNSClientTestSupport.h"
#include "net/dns/DNSRDataTypes.h"
#include "net/dnsclient/DNSClient.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace {

constexpr int kCacheLimit = 64;
constexpr int kHostsLimit = 1024;

class DNSClientHostsThreads : public ::testing::Test {
protected:
    // A client whose server is a silent loopback socket, reading the hosts
    // text given.
    std::unique_ptr<DNSClient> makeClient(const std::string& hosts, int hostsLimit = kHostsLimit) {
        hostsPath_ = folder_.write("hosts", hosts);
        return std::make_unique<DNSClient>(server_.address(), loopback_test::address(0),
                                           kCacheLimit, hostsLimit, clock_.settings(hostsPath_));
    }

    // "name TYPE rdata" for every entry that lookupHosts gives for the name.
    static std::vector<std::string> lookup(DNSClient& client, const char* name, int type) {
        DNSClient::Records found;
        client.lookupHosts(name, type, DNSClient::CLASS_IN, found);
        std::vector<std::string> texts = recordTexts(found);
        DNSClient::releaseRecords(found);
        return texts;
    }

    ScratchFolder folder_;
    FakeDnsServer server_;
    JumpingClock clock_;
    std::string hostsPath_;
};

TEST_F(DNSClientHostsThreads, OrdinaryLinesGiveARecordsAndBadNamesAreRefusedWithTheirMessages) {
    ClientLogCapture log;
    auto client = makeClient(
        "# a comment line\n"
        "\n"
        "  10.0.0.1\thost1.test  Alias1.test   # trailing comment\r\n"
        "10.0.0.2 -bad.test 9digit.test bad.test- .dot.test good2.test\n"
        "10.0.0.3 10.0.0.4 mapped.test\n"
        "lonely\n"
        "0.0.0.0 zero.test\n"
        "300.1.1.1 big.test\n"
        "::1 ip6-localhost\n"
        "10.0.0.5#nospace.test\n");

    EXPECT_EQ(lookup(*client, "HOST1.test", 1), std::vector<std::string>{"A 10.0.0.1"});
    EXPECT_EQ(lookup(*client, "alias1.TEST", 1), std::vector<std::string>{"A 10.0.0.1"});
    EXPECT_EQ(lookup(*client, "good2.test", 1), std::vector<std::string>{"A 10.0.0.2"});
    EXPECT_EQ(lookup(*client, "mapped.test", 1), std::vector<std::string>{"A 10.0.0.3"});
    EXPECT_EQ(client->getHostsCount(), 4);
    EXPECT_TRUE(lookup(*client, "host1.test", 33).empty());  // another type

    for (const char* line : {
             "Hosts: invalid hostname [-bad.test] in configuration string",
             "Hosts: invalid host alias [9digit.test] in configuration string",
             "Hosts: invalid host alias [bad.test-] in configuration string",
             "Hosts: invalid host alias [.dot.test] in configuration string",
             "Hosts: skipping IP [10.0.0.3] to IP [10.0.0.4] mapping",
             "Hosts: invalid configuration string [lonely].",
             "Hosts: invalid IPv4 [0.0.0.0] in configuration string [0.0.0.0 zero.test].",
             "Hosts: invalid IPv4 [300.1.1.1]",
             "Hosts: invalid IPv4 [::1]",
             "Hosts: invalid configuration string [10.0.0.5].",
             "Hosts: update completed (4 entries, max=1024).",
         }) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
}

TEST_F(DNSClientHostsThreads, ExtendedEntriesNeedTheirExactTokenCounts) {
    ClientLogCapture log;
    auto client = makeClient(
        "#TAVESH_DNSCLIENT_ENTRY# _sip._udp.ex.test IN SRV 5060 10 20 target.ex.test\n"
        "#tavesh_dnsclient_entry# _sip._udp.six.test IN SRV 5060 10 20\n"
        "#TAVESH_DNSCLIENT_ENTRY# _sip._udp.eight.test IN SRV 5060 10 20 t.test extra\n"
        "#TAVESH_DNSCLIENT_ENTRY# ex.test in naptr 10 20 S SIP+D2U \"\" _sip._udp.ex.test\n"
        "#TAVESH_DNSCLIENT_ENTRY# a.ex.test IN A 192.0.2.9  # not a comment here\n"
        "#TAVESH_DNSCLIENT_ENTRY# b.ex.test IN A 192.0.2.10\n"
        "#TAVESH_DNSCLIENT_ENTRY# c.ex.test IN MX 10 mail.test\n");

    EXPECT_EQ(lookup(*client, "_sip._udp.ex.test", 33),
              std::vector<std::string>{"SRV 10 20 5060 target.ex.test."});
    EXPECT_EQ(lookup(*client, "ex.test", 35),
              std::vector<std::string>{"NAPTR 10 20 \"S\" \"SIP+D2U\" \"\" _sip._udp.ex.test."});
    EXPECT_EQ(lookup(*client, "b.ex.test", 1), std::vector<std::string>{"A 192.0.2.10"});
    EXPECT_TRUE(lookup(*client, "_sip._udp.six.test", 33).empty());
    EXPECT_TRUE(lookup(*client, "_sip._udp.eight.test", 33).empty());
    EXPECT_TRUE(lookup(*client, "a.ex.test", 1).empty());  // the "#..." made it 6 tokens
    EXPECT_EQ(client->getHostsCount(), 3);
    for (const char* name : {"six.test", "eight.test", "a.ex.test", "c.ex.test"}) {
        EXPECT_TRUE(log.contains("Hosts: invalid extended configuration string [")) << name;
    }
}

// A name is held to one rule whether an ordinary line or an extended entry
// gives it: at most 253 characters (RFC 1035 2.3.4), no digit, "-" or "."
// first and no "-" or "." last.
TEST_F(DNSClientHostsThreads, OrdinaryLinesAndExtendedEntriesShareOneNameRule) {
    struct Case {
        std::string name;
        bool kept;
    } cases[] = {
        {std::string(253, 'a'), true},  {std::string(254, 'a'), false},
        {std::string(300, 'b'), false}, {"_sip._udp.ok.test", true},
        {"9digit.test", false},         {"-dash.test", false},
        {".dot.test", false},           {"dash.test-", false},
        {"dot.test.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = makeClient("10.0.0.1 " + c.name + "\n#TAVESH_DNSCLIENT_ENTRY# " + c.name +
                                 " IN SRV 5060 10 20 target.test\n");
        EXPECT_EQ(lookup(*client, c.name.c_str(), 1).size(), c.kept ? 1u : 0u);
        EXPECT_EQ(lookup(*client, c.name.c_str(), 33).size(), c.kept ? 1u : 0u);
        EXPECT_EQ(client->getHostsCount(), c.kept ? 2 : 0);
    }
    // The input of the hosts fuzz target that found an extended entry taking
    // a 300-byte name, kept as its seed.
    const std::string found = test_files::readFile(std::string(UNI_TEST_SOURCE_DIR) +
                                                   "/../../../fuzz/corpus/hosts/extended_name_300");
    ASSERT_NE(found.find(std::string(300, 'b')), std::string::npos);
    ClientLogCapture log;
    auto client = makeClient(found);
    EXPECT_EQ(client->getHostsCount(), 0);
    EXPECT_TRUE(log.contains("Hosts: invalid extended configuration string ["));
}

TEST_F(DNSClientHostsThreads, ReadingStopsAtTheEntryOrLineLimit) {
    struct Case {
        const char* hosts;
        int entries;
    } cases[] = {
        // Three names on one line: the second entry ends the line and the file.
        {"10.0.0.1 a.test b.test c.test\n10.0.0.2 d.test\n", 2},
        // Four lines without an entry use up 2 x 2 lines.
        {"# one\n# two\nbad\n# four\n10.0.0.2 late.test\n", 0},
        {"# one\n10.0.0.2 e.test\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hosts);
        ClientLogCapture log;
        auto client = makeClient(c.hosts, 2);
        EXPECT_EQ(client->getHostsCount(), c.entries);
        EXPECT_EQ(log.contains("Hosts: parsing halted at 2 entries."), c.entries != 1);
    }
    ClientLogCapture log;
    auto none = makeClient("10.0.0.1 a.test\n", 0);
    EXPECT_EQ(none->getHostsCount(), 0);
    EXPECT_TRUE(log.contains("Hosts: parsing halted at 0 entries."));
    EXPECT_TRUE(log.contains("Unable to find a suitable host from the configuration string"));
}

TEST_F(DNSClientHostsThreads, AnOverlongLineIsSkippedWholeNotReadAsSeveralLines) {
    // The tail of a long comment would read as an entry if the line were cut.
    std::string hosts = "#" + std::string(20000, 'x') + " 10.6.6.6 evil.test\n";
    hosts += "10.0.0.7 fine.test\n";
    auto client = makeClient(hosts);
    EXPECT_TRUE(lookup(*client, "evil.test", 1).empty());
    EXPECT_EQ(lookup(*client, "fine.test", 1), std::vector<std::string>{"A 10.0.0.7"});
}

TEST_F(DNSClientHostsThreads, ReloadReplacesTheTableAndAMissingFileKeepsIt) {
    auto client = makeClient("10.0.0.1 old.test\n");
    folder_.write("hosts", "10.0.0.2 new.test\n10.0.0.3 newer.test\n");
    EXPECT_TRUE(client->Hosts());
    EXPECT_TRUE(lookup(*client, "old.test", 1).empty());
    EXPECT_EQ(lookup(*client, "newer.test", 1), std::vector<std::string>{"A 10.0.0.3"});

    ASSERT_EQ(unlink(hostsPath_.c_str()), 0);
    EXPECT_FALSE(client->Hosts());
    EXPECT_EQ(client->getHostsCount(), 2);
}

TEST_F(DNSClientHostsThreads, AHostsNameIsAnsweredWithoutAQueryWhateverTheCacheHolds) {
    ASSERT_TRUE(server_.valid());
    auto client = makeClient("10.0.0.1 host.test\n");
    auto* data = new DNSRDataA();
    data->setAddress(0x0A636363);  // 10.99.99.99
    auto* cached = new DNSResourceRecord(UniStr("host.test"), 1, 300, 0, data);
    client->addToCache(cached);
    cached->release();

    DNSClient::Records out;
    EXPECT_EQ(client->resolve("host.test", 1, 1, out, 500), DNS_RESULT_NO_ERROR);
    EXPECT_EQ(recordTexts(out), std::vector<std::string>{"A 10.0.0.1"});
    DNSClient::releaseRecords(out);
    FakeQuery query;
    EXPECT_FALSE(server_.receive(query, 50));
}

TEST(DNSClientHostsDefaultsThreads, TheSystemHostsFileIsTheDefault) {
    EXPECT_STREQ(DNSClientSettings().hostsFilePath.c_str(), "/etc/hosts");
    DNSClient client(loopback_test::address(9), loopback_test::address(0), 16, 1024);
    if (access("/etc/hosts", R_OK) != 0) GTEST_SKIP() << "no /etc/hosts here";
    DNSClient::Records found;
    // Debian's hosts file always names localhost.
    EXPECT_TRUE(client.lookupHosts("localhost", 1, 1, found));
    DNSClient::releaseRecords(found);
}

}  // namespace
