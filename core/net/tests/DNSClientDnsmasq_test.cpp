// The DNS client against a real server, dnsmasq on 127.0.0.1, through a relay
// that counts the queries: answers, CNAME chains, SRV, NAPTR and NXDOMAIN,
// each cached so that a second lookup sends nothing until its time is up.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DNSClientTestSupport.h"
#include "net/dnsclient/DNSClient.h"
#include "testsupport/DnsmasqServer.h"
#include "testsupport/ScratchFolder.h"

namespace {

// A UDP relay on 127.0.0.1 between one client and an upstream server that
// counts the datagrams the client sends. Replies leave from the port the
// client asked, as the client requires.
class CountingRelay {
public:
    explicit CountingRelay(int upstreamPort) {
        front_ = boundSocket();
        back_ = boundSocket();
        upstream_.sin_family = AF_INET;
        upstream_.sin_port = htons(static_cast<uint16_t>(upstreamPort));
        upstream_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (front_ >= 0 && back_ >= 0) thread_ = std::thread([this] { relay(); });
    }
    ~CountingRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (front_ >= 0) close(front_);
        if (back_ >= 0) close(back_);
    }
    CountingRelay(const CountingRelay&) = delete;
    CountingRelay& operator=(const CountingRelay&) = delete;

    bool valid() const { return front_ >= 0 && back_ >= 0; }
    DSocketAddr address() const {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        getsockname(front_, reinterpret_cast<sockaddr*>(&address), &length);
        DSocketAddr result;
        result.setFromSockAddrIn(address);
        return result;
    }
    int queries() const { return queries_.load(); }

private:
    static int boundSocket() {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void relay() {
        sockaddr_in client{};
        uint8_t buffer[4096];
        while (!stop_) {
            pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
            if (poll(fds, 2, 10) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                socklen_t length = sizeof(client);
                const ssize_t n = recvfrom(front_, buffer, sizeof(buffer), 0,
                                           reinterpret_cast<sockaddr*>(&client), &length);
                if (n > 0) {
                    ++queries_;
                    sendto(back_, buffer, static_cast<size_t>(n), 0,
                           reinterpret_cast<sockaddr*>(&upstream_), sizeof(upstream_));
                }
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = recv(back_, buffer, sizeof(buffer), 0);
                if (n > 0) {
                    sendto(front_, buffer, static_cast<size_t>(n), 0,
                           reinterpret_cast<sockaddr*>(&client), sizeof(client));
                }
            }
        }
    }

    int front_ = -1;
    int back_ = -1;
    sockaddr_in upstream_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
};

const char* const kConfig =
    "local=/test/\n"    // authoritative for .test: unknown names are NXDOMAIN
    "local-ttl=3000\n"  // records live 3000 s
    "host-record=host.test,10.0.0.5\n"
    "cname=alias.test,host.test\n"
    "cname=chain.test,alias.test\n"
    "srv-host=_sip._udp.example.test,host.test,5060,10,20\n"
    "srv-host=_sip._udp.example.test,backup.test,5062,20,30\n"
    "naptr-record=example.test,10,20,S,SIP+D2U,,_sip._udp.example.test\n"
    "naptr-record=example.test,20,30,S,SIPS+D2T,,_sips._tcp.example.test\n";

struct Lookup {
    const char* name;
    int type;
    int result;
    std::vector<std::string> records;  // sorted
    int queries;                       // sent by the first lookup
};

TEST(DNSClientDnsmasqThreads, AnswersAreCachedSoThatASecondLookupSendsNothing) {
    const std::string program = findProgram("dnsmasq");
    if (program.empty()) GTEST_SKIP() << "dnsmasq is not installed (Debian package dnsmasq-base)";
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    Dnsmasq dnsmasq(program, folder, kConfig);
    ASSERT_TRUE(dnsmasq.start()) << "dnsmasq did not start; see " << dnsmasq.logFile();
    CountingRelay relay(dnsmasq.port());
    ASSERT_TRUE(relay.valid());
    JumpingClock clock;
    const std::string hosts = folder.write("hosts", "");
    DNSClient client(relay.address(), loopback_test::address(0), 16384, 1024,
                     clock.settings(hosts));

    auto resolve = [&](const Lookup& lookup, int* result) {
        DNSClient::Records out;
        *result = client.resolve(lookup.name, lookup.type, 1, out, 3000);
        std::vector<std::string> texts = recordTexts(out);
        DNSClient::releaseRecords(out);
        std::sort(texts.begin(), texts.end());
        return texts;
    };

    const Lookup lookups[] = {
        {"host.test", 1, 0, {"A 10.0.0.5"}, 1},
        // chain.test -> alias.test -> host.test: each alias is asked for, the
        // last address comes from the cache.
        {"chain.test", 1, 0, {"A 10.0.0.5"}, 2},
        {"_sip._udp.example.test",
         33,
         0,
         {"SRV 10 20 5060 host.test.", "SRV 20 30 5062 backup.test."},
         1},
        {"example.test",
         35,
         0,
         {"NAPTR 10 20 \"S\" \"SIP+D2U\" \"\" _sip._udp.example.test.",
          "NAPTR 20 30 \"S\" \"SIPS+D2T\" \"\" _sips._tcp.example.test."},
         1},
        {"nothere.test", 1, DNS_RESULT_ERROR_UNABLE_TO_RESOLVE, {}, 1},
    };
    for (const Lookup& lookup : lookups) {
        SCOPED_TRACE(lookup.name);
        const int before = relay.queries();
        int result = 1;
        EXPECT_EQ(resolve(lookup, &result), lookup.records);
        EXPECT_EQ(result, lookup.result);
        EXPECT_EQ(relay.queries() - before, lookup.queries);

        EXPECT_EQ(resolve(lookup, &result), lookup.records);
        EXPECT_EQ(result, lookup.result);
        EXPECT_EQ(relay.queries() - before, lookup.queries) << "the second lookup sent a query";
    }

    // NXDOMAIN is kept for 60 s, the records for their 3000 s.
    clock.advanceSeconds(61);
    int result = 1;
    int before = relay.queries();
    resolve(lookups[4], &result);
    EXPECT_EQ(result, DNS_RESULT_ERROR_UNABLE_TO_RESOLVE);
    EXPECT_EQ(relay.queries() - before, 1);
    before = relay.queries();
    EXPECT_EQ(resolve(lookups[0], &result), lookups[0].records);
    EXPECT_EQ(relay.queries() - before, 0);
    clock.advanceSeconds(3000);
    EXPECT_EQ(resolve(lookups[0], &result), lookups[0].records);
    EXPECT_EQ(relay.queries() - before, 1);
}

}  // namespace
