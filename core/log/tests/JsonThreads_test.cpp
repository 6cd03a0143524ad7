#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

// Trees are not locked, but separate trees may live on separate threads, be
// handed over and be destroyed on another thread; the shared empty values are
// read by all of them at once.
TEST(JsonThreads, SeparateTreesOnSeparateThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    const std::string document =
        R"({"id":7,"name":"n\u00e9","list":[1,2,{"deep":[true,null,"x"]}],"o":{"k":"v"}})";
    std::vector<std::vector<std::unique_ptr<JSON_object>>> handedOver(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                auto object = std::make_unique<JSON_object>();
                if (!object->fromText(document.data(), static_cast<int>(document.size())) ||
                    object->getInt(UniStr("id")) != 7 ||
                    object->getObject(UniStr("missing"))->getCount() != 0 ||
                    object->getArray(UniStr("id"))->getCount() != 0 ||
                    object->toString().length() != static_cast<int>(document.size())) {
                    ++failures[t];
                }
                if (round % 2 == 0) handedOver[t].push_back(std::move(object));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    // Each thread destroys the trees that another one built.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { handedOver[(t + 1) % kThreads].clear(); });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
