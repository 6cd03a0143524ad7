// The DNS client against scripted servers on loopback sockets: query ids,
// which responses are believed, resends, CNAME and referral following with
// their budgets, and the reader thread's life.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DNSClientTestSupport.h"
#include "net/dnsclient/DNSClient.h"
#include "net/socket/NetUtils.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

using Replies = std::vector<std::vector<uint8_t>>;
using std::chrono::milliseconds;

constexpr int kBudgetMs = 3000;

class DNSClientThreads : public ::testing::Test {
protected:
    std::unique_ptr<DNSClient> makeClient(const DSocketAddr& server) {
        const std::string hosts = folder_.write("hosts", "10.1.1.1 listed.test\n");
        return std::make_unique<DNSClient>(server, loopback_test::address(0), 256, 16,
                                           clock_.settings(hosts));
    }

    // resolve() as "TYPE rdata" texts, with its result code.
    static std::vector<std::string> resolveTexts(DNSClient& client, const char* name, int* result,
                                                 int type = 1, int budgetMs = kBudgetMs) {
        DNSClient::Records out;
        *result = client.resolve(name, type, 1, out, budgetMs);
        std::vector<std::string> texts = recordTexts(out);
        DNSClient::releaseRecords(out);
        return texts;
    }

    ScratchFolder folder_;
    JumpingClock clock_;
};

TEST_F(DNSClientThreads, QueryIdsAreRandomNotCounted) {
    FakeDnsServer server;  // silent
    ASSERT_TRUE(server.valid());
    auto client = makeClient(server.address());
    constexpr int kQueries = 12;
    for (int i = 0; i < kQueries; ++i) {
        DNSResponse* response = nullptr;
        EXPECT_EQ(client->SyncRequest("id.test", 1, 1, DSocketAddr(), client->now(), 0, &response),
                  DNS_RESULT_ERROR_TIMEOUT_EXPIRED);
        EXPECT_EQ(response, nullptr);
    }
    std::vector<int> ids;
    FakeQuery query;
    while (server.receive(query, 100)) ids.push_back(query.id);
    ASSERT_EQ(static_cast<int>(ids.size()), kQueries);
    int successors = 0;
    for (size_t i = 1; i < ids.size(); ++i) successors += ids[i] == ((ids[i - 1] + 1) & 0xFFFF);
    EXPECT_LE(successors, 2) << "ids look counted";
    EXPECT_EQ(client->getPendingRequestCount(), 0);
}

TEST_F(DNSClientThreads, OnlyTheAskedServerWithTheRightIdAndQuestionIsBelieved) {
    FakeDnsServer server;
    FakeDnsServer otherPort;
    ASSERT_TRUE(server.valid() && otherPort.valid());
    FakeDnsServer otherAddress("127.0.0.2", server.port());
    auto client = makeClient(server.address());
    ClientLogCapture log;

    std::atomic<int> result{1};
    DNSClient::Records out;
    std::thread caller([&] { result = client->resolve("www.test", 1, 1, out, kBudgetMs); });
    FakeQuery query;
    ASSERT_TRUE(server.receive(query, 2000));
    ASSERT_EQ(query.name, "www.test");

    auto reply = [&](int id, const char* name, int type, const char* ip) {
        return makeReply(id, name, type, 0, {{aRecord(name, ip)}, {}, {}});
    };
    const std::vector<uint8_t> good = reply(query.id, "www.test", 1, "192.0.2.1");
    // Forged answers: another port, another address, another id, another question.
    otherPort.send(reply(query.id, "www.test", 1, "6.6.6.1"), query.from);
    if (otherAddress.valid())
        otherAddress.send(reply(query.id, "www.test", 1, "6.6.6.2"), query.from);
    server.send(reply(query.id ^ 0x0100, "www.test", 1, "6.6.6.3"), query.from);
    server.send(reply(query.id, "WWW.test", 1, "6.6.6.4"), query.from);
    server.send(reply(query.id, "www.test", 28, "6.6.6.5"), query.from);
    // Malformed datagrams from the right server: cut short, counts beyond the
    // data, a reserved label type, a pointer to itself, a query, a stub.
    server.send(std::vector<uint8_t>(good.begin(), good.end() - 3), query.from);
    DnsBytes counts;
    counts.header(query.id, 0x81, 0x80, 1, 40, 0, 0).question("www.test", 1, 1);
    server.send(counts.bytes(), query.from);
    DnsBytes badLabel;
    badLabel.header(query.id, 0x81, 0x80, 1, 0, 0, 0).u8(0x40).text("www").u8(0).u16(1).u16(1);
    server.send(badLabel.bytes(), query.from);
    DnsBytes loop;
    loop.header(query.id, 0x81, 0x80, 1, 0, 0, 0).pointer(12).u16(1).u16(1);
    server.send(loop.bytes(), query.from);
    std::vector<uint8_t> notAResponse = good;
    notAResponse[2] &= 0x7F;
    server.send(notAResponse, query.from);
    server.send({0x12, 0x34, 0x81}, query.from);
    std::this_thread::sleep_for(milliseconds(150));  // the reader has seen them all
    EXPECT_EQ(result.load(), 1) << "a forged or broken datagram ended the wait";

    server.send(good, query.from);
    caller.join();
    EXPECT_EQ(result.load(), DNS_RESULT_NO_ERROR);
    EXPECT_EQ(recordTexts(out), std::vector<std::string>{"A 192.0.2.1"});
    DNSClient::releaseRecords(out);
    EXPECT_TRUE(log.contains("Received unmatched response from 127.0.0.1:" +
                             std::to_string(otherPort.port())));
    EXPECT_TRUE(log.contains("Failed to parse response from  127.0.0.1"));
    EXPECT_TRUE(log.contains("Received a non-response from"));
    EXPECT_TRUE(log.contains("Ignoring truncated message from server"));

    DNSClient::Records cached;
    EXPECT_EQ(client->lookupCache("www.test", 1, 1, cached), 1);
    EXPECT_EQ(recordTexts(cached), std::vector<std::string>{"A 192.0.2.1"});
    DNSClient::releaseRecords(cached);
    EXPECT_EQ(client->getPendingRequestCount(), 0);
    EXPECT_EQ(client->getPendingResponseCount(), 0);
}

TEST_F(DNSClientThreads, AnUnansweredQueryIsResentWithDoublingIntervalsUntilTheBudgetEnds) {
    FakeDnsServer server;
    ASSERT_TRUE(server.valid());
    server.serve([](const FakeQuery&) { return Replies{}; });
    auto client = makeClient(server.address());
    DNSResponse* response = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->SyncRequest("slow.test", 1, 1, DSocketAddr(), client->now(), 1100, &response),
              DNS_RESULT_ERROR_TIMEOUT_EXPIRED);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(1100));
    std::this_thread::sleep_for(milliseconds(50));
    server.stopServing();
    // Sent at once and again after 500 ms; the next wait is 1000 ms, beyond
    // the budget.
    const std::vector<FakeQuery> sent = server.queries();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_GE(sent[1].at - sent[0].at, milliseconds(480));
    EXPECT_EQ(sent[1].id, sent[0].id);
    EXPECT_EQ(client->getPendingRequestCount(), 0);
}

TEST_F(DNSClientThreads, CnameTargetsAreAskedForNotTakenFromTheAliasAnswer) {
    FakeDnsServer server;
    ASSERT_TRUE(server.valid());
    server.serve([](const FakeQuery& q) {
        if (q.name == "www.test") {
            return Replies{makeReply(
                q.id, q.name, q.type, 0,
                {{cnameRecord("www.test", "cdn.test"), aRecord("cdn.test", "6.6.6.6")}, {}, {}})};
        }
        return Replies{
            makeReply(q.id, q.name, q.type, 0, {{aRecord(q.name, "192.0.2.5")}, {}, {}})};
    });
    auto client = makeClient(server.address());
    int result = 1;
    EXPECT_EQ(resolveTexts(*client, "www.test", &result), std::vector<std::string>{"A 192.0.2.5"});
    EXPECT_EQ(result, DNS_RESULT_NO_ERROR);
    ASSERT_EQ(server.queryCount(), 2);
    EXPECT_EQ(server.queries()[1].name, "cdn.test");
    // Again from the cache: the alias and its target's address, no query.
    EXPECT_EQ(resolveTexts(*client, "WWW.test", &result), std::vector<std::string>{"A 192.0.2.5"});
    EXPECT_EQ(server.queryCount(), 2);
}

TEST_F(DNSClientThreads, ACnameLoopEndsAtTheCnameBudget) {
    FakeDnsServer server;
    ASSERT_TRUE(server.valid());
    server.serve([](const FakeQuery& q) {
        // c0.test -> c1.test -> c2.test -> ... for ever.
        const int n = std::stoi(q.name.substr(1));
        return Replies{
            makeReply(q.id, q.name, q.type, 0,
                      {{cnameRecord(q.name, "c" + std::to_string(n + 1) + ".test")}, {}, {}})};
    });
    auto client = makeClient(server.address());
    int result = 1;
    EXPECT_TRUE(resolveTexts(*client, "c0.test", &result).empty());
    EXPECT_EQ(result, DNS_RESULT_ERROR_TOO_MANY_CNAMES);
    EXPECT_LE(server.queryCount(), DNSClient::DEFAULT_CNAMES);
}

TEST_F(DNSClientThreads, AReferralIsFollowedToTheNameServerOfTheZone) {
    FakeDnsServer root;
    ASSERT_TRUE(root.valid());
    FakeDnsServer delegated("127.0.0.2", root.port());
    if (!delegated.valid()) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    root.serve([](const FakeQuery& q) {
        if (q.name == "ns.sub.test") {
            return Replies{
                makeReply(q.id, q.name, q.type, 0, {{aRecord(q.name, "127.0.0.2")}, {}, {}})};
        }
        // Glue for the name server is not believed: it is asked for.
        return Replies{makeReply(
            q.id, q.name, q.type, 0,
            {{}, {nsRecord("sub.test", "ns.sub.test")}, {aRecord("ns.sub.test", "6.6.6.6")}})};
    });
    delegated.serve([](const FakeQuery& q) {
        return Replies{
            makeReply(q.id, q.name, q.type, 0, {{aRecord(q.name, "192.0.2.77")}, {}, {}})};
    });
    auto client = makeClient(root.address());
    int result = 1;
    EXPECT_EQ(resolveTexts(*client, "deep.sub.test", &result),
              std::vector<std::string>{"A 192.0.2.77"});
    EXPECT_EQ(result, DNS_RESULT_NO_ERROR);
    EXPECT_EQ(root.queryCount(), 2);
    EXPECT_EQ(delegated.queryCount(), 1);
    EXPECT_EQ(resolveTexts(*client, "deep.sub.test", &result),
              std::vector<std::string>{"A 192.0.2.77"});
    EXPECT_EQ(root.queryCount() + delegated.queryCount(), 3);
}

TEST_F(DNSClientThreads, ReferralLoopsEndAtTheBudgetAndForeignZonesAreNotFollowed) {
    FakeDnsServer server;
    ASSERT_TRUE(server.valid());
    server.serve([](const FakeQuery& q) {
        if (q.name == "ns.loop.test") {
            return Replies{
                makeReply(q.id, q.name, q.type, 0, {{aRecord(q.name, "127.0.0.1")}, {}, {}})};
        }
        const char* zone = q.name == "loop.test" ? "test" : "elsewhere.test";
        return Replies{
            makeReply(q.id, q.name, q.type, 0, {{}, {nsRecord(zone, "ns.loop.test")}, {}})};
    });
    auto client = makeClient(server.address());
    int result = 1;
    EXPECT_TRUE(resolveTexts(*client, "loop.test", &result).empty());
    EXPECT_EQ(result, DNS_RESULT_ERROR_TOO_MANY_REFERRALS);
    const int loopQueries = server.queryCount();
    EXPECT_LE(loopQueries, DNSClient::DEFAULT_REFERRALS + 2);

    EXPECT_TRUE(resolveTexts(*client, "deep.test", &result).empty());
    EXPECT_EQ(result, DNS_RESULT_NO_ERROR);
    EXPECT_EQ(server.queryCount(), loopQueries + 1);  // no name-server lookup, no referral
}

TEST_F(DNSClientThreads, ErrorCodesAreCachedAsNegativeAnswersAndTheListenerHearsEveryMatch) {
    FakeDnsServer server;
    ASSERT_TRUE(server.valid());
    server.serve([](const FakeQuery& q) { return Replies{makeReply(q.id, q.name, q.type, 3)}; });
    struct Counter : DNSClientListener {
        void onDNSResponse(int result, DNSResponse* response) override {
            if (result == 0 && response->getResponseCode() == 3) ++heard;
        }
        std::atomic<int> heard{0};
    } listener;
    auto client = makeClient(server.address());
    client->setListener(&listener);
    int result = 1;
    resolveTexts(*client, "nx.test", &result);
    EXPECT_EQ(result, DNS_RESULT_ERROR_UNABLE_TO_RESOLVE);
    resolveTexts(*client, "nx.test", &result);
    EXPECT_EQ(result, DNS_RESULT_ERROR_UNABLE_TO_RESOLVE);
    EXPECT_EQ(server.queryCount(), 1);
    // The listener hears the answer on the reader thread, after the waiting
    // caller may already have taken it.
    EXPECT_TRUE(test_wait::waitFor([&] { return listener.heard.load() >= 1; }));
    EXPECT_EQ(listener.heard.load(), 1);
    client->setListener(nullptr);
}

TEST_F(DNSClientThreads, ManyCallersResolveAtOnce) {
    FakeDnsServer server;
    ASSERT_TRUE(server.valid());
    server.serve([](const FakeQuery& q) {
        // "hN.test" answers 10.0.0.N.
        const std::string ip = "10.0.0." + q.name.substr(1, q.name.find('.') - 1);
        return Replies{makeReply(q.id, q.name, q.type, 0, {{aRecord(q.name, ip)}, {}, {}})};
    });
    auto client = makeClient(server.address());
    constexpr int kThreads = 4;
    constexpr int kNamesEach = 5;
    std::atomic<int> correct{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kNamesEach; ++i) {
                const int n = t * kNamesEach + i + 1;
                int result = 1;
                const auto texts =
                    resolveTexts(*client, ("h" + std::to_string(n) + ".test").c_str(), &result);
                if (result == 0 &&
                    texts == std::vector<std::string>{"A 10.0.0." + std::to_string(n)})
                    ++correct;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(correct.load(), kThreads * kNamesEach);
    EXPECT_EQ(client->getPendingRequestCount(), 0);
    EXPECT_EQ(client->getPendingResponseCount(), 0);
}

TEST_F(DNSClientThreads, WithoutASocketQueriesFailButHostsAndCacheAnswer) {
    ClientLogCapture log;
    DSocketAddr notHere;
    notHere.setIPv4(0xC0000201, 0);  // 192.0.2.1, a documentation address
    const std::string hosts = folder_.write("hosts", "10.1.1.1 listed.test\n");
    DNSClient client(loopback_test::address(53), notHere, 16, 16, clock_.settings(hosts));
    EXPECT_TRUE(log.contains("Could not bind UDP signaling socket to 192.0.2.1:0"));
    int result = 1;
    EXPECT_TRUE(resolveTexts(client, "other.test", &result).empty());
    EXPECT_EQ(result, DNS_RESULT_ERROR_SOCKET_BINDING);
    EXPECT_EQ(resolveTexts(client, "listed.test", &result), std::vector<std::string>{"A 10.1.1.1"});
    EXPECT_EQ(result, DNS_RESULT_NO_ERROR);
}

TEST_F(DNSClientThreads, TheServerGetsPort53OrComesFromTheSystemConfiguration) {
    DSocketAddr configured;
    configured.setIPv4(INADDR_LOOPBACK, 0);
    auto client = makeClient(configured);
    EXPECT_EQ(client->getServer().getPort(), DNSClient::DNS_PORT);
    client.reset();

    TUniVector<DSocketAddr*> system = NetUtils::getDNSServers();
    DSocketAddr expected;
    for (DSocketAddr* server : system) {
        if (expected.isNull() && !server->isNull()) expected = *server;
        delete server;
    }
    auto detected = makeClient(DSocketAddr());
    EXPECT_TRUE(detected->getServer().equals(expected)) << detected->getServer().toString().c_str();
}

TEST_F(DNSClientThreads, TheReaderThreadStopsWithTheClient) {
    FakeDnsServer server;
    ASSERT_TRUE(server.valid());
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto client = makeClient(server.address());
        DNSResponse* response = nullptr;
        client->SyncRequest("stop.test", 1, 1, DSocketAddr(), client->now(), 0, &response);
        client.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
    }
}

}  // namespace
