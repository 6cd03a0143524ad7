// The DNS client's record cache: TTL expiry on an injected clock, the size
// limit, negative answers, and what a response may put into the cache.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DNSClientTestSupport.h"
#include "net/dns/DNSRDataTypes.h"
#include "net/dnsclient/DNSClient.h"
#include "testsupport/ScratchFolder.h"

namespace {

class DNSClientCacheThreads : public ::testing::Test {
protected:
    std::unique_ptr<DNSClient> makeClient(int cacheLimit) {
        const std::string hosts = folder_.write("hosts", "");
        return std::make_unique<DNSClient>(server_.address(), loopback_test::address(0), cacheLimit,
                                           16, clock_.settings(hosts));
    }

    static void add(DNSClient& client, const char* name, uint32_t ip, int ttl) {
        auto* data = new DNSRDataA();
        data->setAddress(ip);
        auto* record = new DNSResourceRecord(UniStr(name), 1, ttl, 0, data);
        client.addToCache(record);
        record->release();
    }

    static int count(DNSClient& client, const char* name, int type = 1) {
        DNSClient::Records found;
        const int n = client.lookupCache(name, type, 1, found);
        DNSClient::releaseRecords(found);
        return n;
    }

    // SyncResolve with the default budgets and 150 ms.
    int syncResolve(DNSClient& client, const char* name, DNSClient::Records& out,
                    int referrals = 20, int cnames = 8) {
        return client.SyncResolve(name, 1, 1, server_.address(), referrals, cnames, client.now(),
                                  150, out);
    }

    ScratchFolder folder_;
    FakeDnsServer server_;  // never answers
    JumpingClock clock_;
};

TEST_F(DNSClientCacheThreads, RecordsLiveForTheirTTLAndExpiredOnesAreRemovedOnLookup) {
    auto client = makeClient(16);
    add(*client, "a.test", 0x01020304, 10);
    add(*client, "twice.test", 0x01010101, 5);
    add(*client, "twice.test", 0x02020202, 5);
    EXPECT_EQ(count(*client, "A.TEST"), 1);
    EXPECT_EQ(count(*client, "twice.test"), 2);
    EXPECT_EQ(count(*client, "a.test", 33), 0);

    clock_.advanceSeconds(6);  // both twice.test records, next to each other, run out
    EXPECT_EQ(count(*client, "twice.test"), 0);
    EXPECT_EQ(client->getCacheCount(), 1);
    clock_.advanceSeconds(5);
    EXPECT_EQ(count(*client, "a.test"), 0);
    EXPECT_EQ(client->getCacheCount(), 0);
}

TEST_F(DNSClientCacheThreads, AFullCacheDropsExpiredRecordsFirstThenTheOldest) {
    auto client = makeClient(4);
    add(*client, "short.test", 1, 5);
    add(*client, "a.test", 2, 300);
    add(*client, "b.test", 3, 300);
    add(*client, "c.test", 4, 300);
    clock_.advanceSeconds(6);
    add(*client, "d.test", 5, 300);  // short.test goes, a.test stays
    EXPECT_EQ(client->getCacheCount(), 4);
    EXPECT_EQ(count(*client, "a.test"), 1);

    add(*client, "a.test", 2, 300);  // refreshed: now the newest
    add(*client, "e.test", 6, 300);  // b.test is the oldest
    EXPECT_EQ(client->getCacheCount(), 4);
    EXPECT_EQ(count(*client, "b.test"), 0);
    for (const char* name : {"a.test", "c.test", "d.test", "e.test"}) {
        EXPECT_EQ(count(*client, name), 1) << name;
    }

    add(*client, "brief.test", 7, 1);
    clock_.advanceSeconds(2);
    client->limitCache(16, true);  // the daily purge takes every expired record
    EXPECT_EQ(client->getCacheCount(), 3);
    client->limitCache(1, false);
    EXPECT_EQ(client->getCacheCount(), 1);
}

// Making room looks at the oldest few records only, so an insert costs the
// same in a cache of 16 or 16,384: an expired record further in stays until a
// lookup meets it or the purge runs, and the oldest live record goes instead.
TEST_F(DNSClientCacheThreads, AFullCacheLooksOnlyAtItsOldestRecordsForExpiredOnes) {
    constexpr int kLimit = DNSClient::kExpiredLookBack + 8;
    auto client = makeClient(kLimit);
    const auto name = [](int i) { return "live" + std::to_string(i) + ".test"; };
    for (int i = 0; i < DNSClient::kExpiredLookBack + 1; ++i) add(*client, name(i).c_str(), 1, 300);
    add(*client, "brief.test", 2, 1);  // just beyond the look-back from the oldest
    for (int i = DNSClient::kExpiredLookBack + 1; i < kLimit - 1; ++i) {
        add(*client, name(i).c_str(), 1, 300);
    }
    ASSERT_EQ(client->getCacheCount(), kLimit);
    clock_.advanceSeconds(2);

    add(*client, "new.test", 3, 300);
    EXPECT_EQ(client->getCacheCount(), kLimit);
    EXPECT_EQ(count(*client, name(0).c_str()), 0);  // the oldest live record went
    EXPECT_EQ(client->getCacheCount(), kLimit);
    EXPECT_EQ(count(*client, "brief.test"), 0);  // met by a lookup: removed
    EXPECT_EQ(client->getCacheCount(), kLimit - 1);
}

TEST_F(DNSClientCacheThreads, NegativeAnswersRepeatTheirResultForSixtySecondsWithoutAQuery) {
    ASSERT_TRUE(server_.valid());
    auto client = makeClient(16);
    client->Query("empty.test", 1, 1, DNS_RESULT_NO_ERROR, nullptr);
    client->Query("gone.test", 1, 1, DNS_RESULT_ERROR_UNABLE_TO_RESOLVE, nullptr);

    DNSClient::Records out;
    EXPECT_EQ(syncResolve(*client, "empty.test", out), DNS_RESULT_NO_ERROR);
    EXPECT_EQ(out.size(), 0);
    EXPECT_EQ(syncResolve(*client, "gone.test", out), DNS_RESULT_ERROR_UNABLE_TO_RESOLVE);
    EXPECT_EQ(out.size(), 0);
    FakeQuery query;
    EXPECT_FALSE(server_.receive(query, 20));

    clock_.advanceSeconds(61);
    EXPECT_EQ(syncResolve(*client, "gone.test", out), DNS_RESULT_ERROR_TIMEOUT_EXPIRED);
    ASSERT_TRUE(server_.receive(query, 1000));
    EXPECT_EQ(query.name, "gone.test");
}

TEST_F(DNSClientCacheThreads, AnAnswerOfTheAskedTypeStoresNoNegativeRecord) {
    auto client = makeClient(16);
    const std::vector<uint8_t> bytes =
        makeReply(7, "x.test", 1, 0, {{aRecord("y.test", "192.0.2.1")}, {}, {}});
    auto* response = new DNSResponse();
    ASSERT_EQ(response->decode(bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    client->Query("x.test", 1, 1, DNS_RESULT_NO_ERROR, response);
    EXPECT_EQ(client->getCacheCount(), 0);
    client->Query("x.test", 1, 1, DNS_RESULT_ERROR_UNABLE_TO_RESOLVE, response);
    EXPECT_EQ(client->getCacheCount(), 1);
    response->release();
}

TEST_F(DNSClientCacheThreads, BudgetFailuresAreNotStoredAsAnswersAboutTheName) {
    auto client = makeClient(16);
    DNSClient::Records out;
    EXPECT_EQ(syncResolve(*client, "c.test", out, 20, 0), DNS_RESULT_ERROR_TOO_MANY_CNAMES);
    EXPECT_EQ(syncResolve(*client, "r.test", out, 0, 8), DNS_RESULT_ERROR_TOO_MANY_REFERRALS);
    EXPECT_EQ(syncResolve(*client, "t.test", out), DNS_RESULT_ERROR_TIMEOUT_EXPIRED);
    EXPECT_EQ(client->getCacheCount(), 0);
    EXPECT_EQ(out.size(), 0);
}

TEST_F(DNSClientCacheThreads, AResponseCachesOnlyWhatBelongsToItsQuestion) {
    auto client = makeClient(64);
    ReplySections sections;
    sections.answers = {aRecord("www.good.test", "192.0.2.1"), cnameRecord("www.good.test", "x"),
                        aRecord("victim.test", "6.6.6.6")};
    sections.authority = {nsRecord("good.test", "ns.good.test"),
                          nsRecord("victim.test", "ns.evil.test"),
                          nsRecord("www.good.test.sub", "ns.evil.test")};
    sections.additional = {aRecord("ns.good.test", "192.0.2.53"),
                           aRecord("ns.evil.test", "6.6.6.53")};
    const std::vector<uint8_t> bytes = makeReply(9, "www.good.test", 1, 0, sections);
    auto* response = new DNSResponse();
    ASSERT_EQ(response->decode(bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    client->cacheResponse(response);
    response->release();

    EXPECT_EQ(count(*client, "www.good.test"), 1);
    EXPECT_EQ(count(*client, "www.good.test", 5), 1);
    EXPECT_EQ(count(*client, "good.test", 2), 1);  // the zone that holds the name
    for (const char* name : {"victim.test", "ns.good.test", "ns.evil.test"}) {
        EXPECT_EQ(count(*client, name), 0) << name;
    }
    EXPECT_EQ(count(*client, "victim.test", 2), 0);
    EXPECT_EQ(count(*client, "www.good.test.sub", 2), 0);
    EXPECT_EQ(client->getCacheCount(), 3);
}

TEST(DNSClientResultNames, EveryCodeHasItsNameAndOthersAreUnknown) {
    const char* names[] = {
        "DNS_RESULT_NO_ERROR",
        "DNS_RESULT_ERROR_TIMEOUT_EXPIRED",
        "DNS_RESULT_ERROR_SOCKET_BINDING",
        "DNS_RESULT_ERROR_SOCKET_WRITING",
        "DNS_RESULT_ERROR_SOCKET_READING",
        "DNS_RESULT_ERROR_QUESTION_SERIALIZE",
        "DNS_RESULT_ERROR_RESPONSE_PARSING",
        "DNS_RESULT_ERROR_UNABLE_TO_RESOLVE",
        "DNS_RESULT_ERROR_TOO_MANY_REFERRALS",
        "DNS_RESULT_ERROR_TOO_MANY_CNAMES",
    };
    for (int code = 0; code < 10; ++code) EXPECT_STREQ(DNSClient::resultName(-code), names[code]);
    EXPECT_STREQ(DNSClient::resultName(1), "DNS_RESULT_ERROR_UNKNOWN");
    EXPECT_STREQ(DNSClient::resultName(-10), "DNS_RESULT_ERROR_UNKNOWN");
}

}  // namespace
