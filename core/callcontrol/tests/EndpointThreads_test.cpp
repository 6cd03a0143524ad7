/*
 * Drives one endpoint from several application threads at once, first letting the calls finish and
 * then tearing it down under load. Five posters make or receive ten calls each and mix in
 * registration, subscription and publication requests, all on the same endpoint and client. The
 * first phase ends when the call count is back to zero. The second starts three more threads,
 * uninitialises the endpoint under them and only then tells them to stop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "EndpointFakes.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

using endpoint_fakes::FakeEndpoint;
using endpoint_fakes::FakeRegClient;
using endpoint_fakes::RecordingListener;

// Twenty endpoint threads, fifty calls made, dropped and disposed while
// application threads post registrations, subscriptions and publications;
// then uninit runs while posters are still busy. Run under ThreadSanitizer.
TEST(EndpointThreads, TwentyThreadsFiftyCallsPostAndTearDown) {
    constexpr int kPosters = 5;
    constexpr int kCallsPerPoster = 10;
    ManualClock clock;
    auto endpoint = std::make_unique<FakeEndpoint>(clock);
    RecordingListener listener;
    endpoint->setListener(&listener);
    TlcEpConfig config;
    // Five posters times ten calls is exactly 50, so the limit cannot refuse a call even if none
    // has been disposed yet. That is why the total can be checked for equality.
    config.maxCalls = 50;
    ASSERT_EQ(endpoint->init(nullptr, config, nullptr), 0);
    ASSERT_EQ(endpoint->getThreadCount(), 20);
    auto* client = new FakeRegClient(endpoint.get());
    endpoint->addRegClient(client);

    std::atomic<int> made{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kCallsPerPoster; ++i) {
                TlcCall* call =
                    (i % 2 == 0) ? endpoint->makeCall("sip:peer@127.0.0.1", nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr)
                                 : endpoint->createCall(nullptr, nullptr);
                if (call != nullptr) made.fetch_add(1);
                endpoint->changeRegStatus(client, TlcRegClient::REGISTERED, nullptr, UniStr("ok"));
                endpoint->subscribe(UniStr("sip:s@127.0.0.1"), UniStr("presence"), 60, p % 2 == 0);
                endpoint->sendPresenceNotification(UniStr("a"), UniStr("b"), UniStr("c"));
                endpoint->postMethodContext(new MethodContext(TlcEndpoint_checkSubscriptions));
                (void)endpoint->getCalls();
                if (call != nullptr) {
                    call->drop(TlcDropReason::UNDEFINED_REASON);
                    call->release();
                }
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    EXPECT_EQ(made.load(), kPosters * kCallsPerPoster);
    ASSERT_TRUE(test_wait::waitFor([&] { return endpoint->getCallCount() == 0; }, 20000));

    // Tear down while application threads keep posting.
    std::atomic<bool> stop{false};
    std::vector<std::thread> late;
    for (int p = 0; p < 3; ++p) {
        late.emplace_back([&] {
            while (!stop.load()) {
                TlcCall* call = endpoint->makeCall("sip:late@127.0.0.1", nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
                if (call != nullptr) {
                    call->drop(TlcDropReason::UNDEFINED_REASON);
                    call->release();
                }
                endpoint->changeLocalPresenceStatus(client, 1, UniStr("here"));
                std::this_thread::yield();
            }
        });
    }
    test_wait::sleepMs(20);
    // Runs while stop is still false, so new calls and presence changes can arrive before, during
    // and after the shutdown. makeCall may then return null, hence the check in the loop.
    endpoint->uninit();
    stop.store(true);
    // The late threads reach endpoint and client through captured locals, so they must be joined
    // before either is released.
    for (std::thread& thread : late) thread.join();
    EXPECT_EQ(endpoint->getThreadCount(), 0);
    client->release();
    endpoint.reset();  // waits for any late call still ending
}

}  // namespace
