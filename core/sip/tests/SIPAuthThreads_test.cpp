// Client authentication under concurrency: challenges from several dispatch
// threads at once, in bursts that meet the authentication thread while it
// winds down, outcomes reported from other threads while requests are being
// sent again, and signing from sending threads. Every challenge must be
// answered exactly once and every outcome reported exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SIPAuthTestSupport.h"
#include "sip/header/SIPHeaderField.h"

namespace {

using namespace sip_auth_test;
using sip_test::parseMessage;

TEST(SIPAuthThreads, ConcurrentChallengesAndOutcomes) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 12;
    AuthEndpoint endpoint;
    endpoint.config.registrarHost = "example.com";
    endpoint.config.authUser = "alice";
    endpoint.config.authPassword = "pw";
    ScriptedListener listener;
    endpoint.listener = &listener;
    auto client = UniRef<ContextRegClient>::adopt(new ContextRegClient("alice", "example.com"));
    endpoint.regClients.push_back(UniRef<FakeRegClient>(client.get()));
    FakeAuthHost host(&endpoint);
    SilentOwner owner;
    std::vector<std::vector<UniRef<SIPTransaction>>> originals(kThreads);
    {
        SIPAuth auth(&host);
        std::atomic<bool> done{false};
        // Reports the end of every request sent again, as the dispatch
        // threads would, while more challenges arrive.
        std::thread reporter([&] {
            size_t reported = 0;
            while (!done.load() || reported < host.sentCount()) {
                if (reported < host.sentCount()) {
                    UniRef<SIPTransaction> transaction = host.transactionAt(reported);
                    UniRef<SIPMessage> request = host.sentAt(reported);
                    transaction->setLastResponse(responseTo(request.get(), 200, "").get());
                    auth.onTransactionEnded(transaction.get());
                    ++reported;
                } else {
                    std::this_thread::yield();
                }
            }
        });
        std::vector<std::thread> threads;
        std::atomic<int> queued{0};
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    const int cseq = 100 * (t + 1) + i;
                    std::string text =
                        request("MESSAGE", "sip:bob@example.com", "sip:alice@example.com",
                                "sip:bob@example.com", cseq);
                    // Each request its own Call-ID.
                    const std::string id = "QB00000000c1";
                    text.replace(text.find(id), id.size(), "QB" + std::to_string(cseq));
                    UniRef<SIPMessage> message = parseMessage(text);
                    auto transaction = UniRef<SIPTransaction>::adopt(
                        new SIPTransaction(&owner, message.get(), SIPTransaction::ROLE_CLIENT));
                    originals[static_cast<size_t>(t)].push_back(transaction);
                    const std::string challenge = "Digest realm=\"example.com\", nonce=\"n" +
                                                  std::to_string(cseq) + "\", qop=\"auth\"";
                    if (auth.onChallenge(401, transaction.get(), UniStr(challenge.c_str()))) {
                        queued.fetch_add(1);
                    }
                    // Signing runs on sending threads meanwhile (no context:
                    // nothing is added).
                    EXPECT_FALSE(auth.signMessage(message.get()));
                    // Bursts: let the thread run dry now and then.
                    if (i % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(queued.load(), kThreads * kPerThread);
        EXPECT_TRUE(test_wait::waitFor(
            [&] { return auth.isIdle() && host.sentCount() == kThreads * kPerThread; }, 20000));
        done.store(true);
        reporter.join();
        EXPECT_EQ(auth.getPendingCount(), 0);
    }
    // Every request was sent again once, each with its own new CSeq number.
    ASSERT_EQ(host.sentCount(), static_cast<size_t>(kThreads * kPerThread));
    std::vector<int> numbers;
    for (size_t i = 0; i < host.sentCount(); ++i) {
        UniRef<SIPMessage> sent = host.sentAt(i);
        EXPECT_EQ(sent->countFieldsOfType(SIPHeaderField::KIND_AUTHORIZATION), 1);
        numbers.push_back(sent->getCSeqNumber());
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_EQ(listener.resultsCopy().size(), static_cast<size_t>(kThreads * kPerThread));
    for (const auto& result : listener.resultsCopy()) EXPECT_TRUE(result.second);
    for (auto& list : originals) {
        for (auto& transaction : list) transaction->deleteTimers();
    }
}

}  // namespace
