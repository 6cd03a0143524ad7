#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/thread/TicketedRequests.h"

namespace {

int tag[4];

TEST(TicketedRequestsThreads, TakenInOrderAndEachWaitEndsWhenItsRequestIs) {
    TicketedRequests requests;
    const uint64_t first = requests.post(&tag[0]);
    const uint64_t second = requests.post(&tag[1]);
    EXPECT_EQ(first + 1, second);
    std::vector<void*> served;
    std::thread worker([&] {
        void* context = nullptr;
        while (requests.take(&context)) {
            served.push_back(context);
            requests.served();
        }
    });
    EXPECT_TRUE(requests.waitServed(second));
    EXPECT_TRUE(requests.waitTaken(first));
    requests.stop();
    worker.join();
    EXPECT_EQ(served, (std::vector<void*>{&tag[0], &tag[1]}));
}

TEST(TicketedRequestsThreads, StopEndsWaitsAndRefusesNewRequests) {
    TicketedRequests requests;
    const uint64_t ticket = requests.post(&tag[2]);
    std::atomic<bool> answered{true};
    std::thread waiter([&] { answered = requests.waitServed(ticket); });
    requests.stop();
    waiter.join();
    EXPECT_FALSE(answered.load());
    EXPECT_EQ(requests.post(&tag[3]), 0u);
    void* context = nullptr;
    EXPECT_FALSE(requests.take(&context));
}

TEST(TicketedRequestsThreads, AWithdrawnRequestIsNeverTaken) {
    TicketedRequests requests;
    requests.post(&tag[0]);
    requests.post(&tag[1]);
    requests.withdraw(&tag[1]);
    requests.withdraw(&tag[3]);  // never posted: nothing changes
    // The next ticket reuses the withdrawn one's number.
    EXPECT_EQ(requests.post(&tag[2]), 2u);
    void* context = nullptr;
    ASSERT_TRUE(requests.take(&context));
    EXPECT_EQ(context, &tag[0]);
    ASSERT_TRUE(requests.take(&context));
    EXPECT_EQ(context, &tag[2]);
}

}  // namespace
