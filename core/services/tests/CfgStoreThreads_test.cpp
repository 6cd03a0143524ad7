// The store under concurrent use: copies of the values on eight threads
// while values are applied, loaded and saved and single keys are written;
// and the file's writers serialised, so none loses another's key.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/config/UniConfigSections.h"
#include "services/config/CfgFile.h"
#include "support/StoreFixture.h"

namespace {

// A write blocked between its read and its write holds every other writer
// back: without the file mutex the second key would be written in between
// and then lost to the first writer's stale copy.
TEST(CfgStoreThreads, FileWritersNeverLoseEachOthersKeys) {
    StoreFixture fixture("manual.ini");
    CfgFile file(UniStr(fixture.path().c_str()), UniStr("QUENBIT"), nullptr);
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false, release = false;
    std::thread first([&] {
        file.update([&](UniConfigSections& ini) {
            std::unique_lock<std::mutex> lock(mutex);
            reading = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            ini.setStringCCC("QUENBIT", "firstKey", "1");
            return true;
        });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return reading; }));
    }
    std::atomic<bool> secondDone{false};
    std::thread second([&] {
        file.writeKey("secondKey", UniStr("2"));
        secondDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool finishedEarly = secondDone.load();
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    first.join();
    second.join();
    EXPECT_FALSE(finishedEarly) << "a second writer ran inside the first one's update";
    EXPECT_EQ(fixture.key("firstKey"), "1");
    EXPECT_EQ(fixture.key("secondKey"), "2");
}

TEST(CfgStoreThreads, CopiesWhileEveryWriterRuns) {
    StoreFixture fixture("legacy.ini");
    TaveshCfg& store = fixture.open();
    ASSERT_TRUE(store.load());
    constexpr int kRounds = 25;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> copies{0};

    // Applied values flip two fields together; a copy shows both or neither.
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const CfgParams copy = store.getCfgParams();
                if (copy.kioskMode != copy.autoanswer) ++torn;
                ++copies;
            }
        });
    }
    std::vector<std::thread> writers;
    writers.emplace_back([&] {
        CfgParams values = store.getCfgParams();
        for (int i = 0; i < kRounds; ++i) {
            values.kioskMode = values.autoanswer = (i % 2) == 0;
            store.setCfgParams(values, true, true, false);
        }
    });
    writers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) store.load();
    });
    writers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) store.save();
    });
    writers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            store.setLoginUser(UniStr(("user" + std::to_string(i)).c_str()));
            store.setLastUserTCS(UniStr(("tcs" + std::to_string(i)).c_str()));
            store.setLoginData(UniStr(("data" + std::to_string(i)).c_str()));
            store.getLoginUser();
        }
    });
    for (std::thread& writer : writers) writer.join();
    stop = true;
    for (std::thread& reader : readers) reader.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(copies.load(), 0);
    const std::string last = std::to_string(kRounds - 1);
    EXPECT_EQ(fixture.key("loginUser"), "user" + last);
    EXPECT_EQ(fixture.key("lastUserTCS"), "tcs" + last);
    EXPECT_EQ(store.getLoginData().view(), "data" + last);
    EXPECT_EQ(fixture.key("kioskMode"), fixture.key("autoanswer"));
    EXPECT_EQ(fixture.key("foreignKey"), "keep me");
    EXPECT_STREQ(store.getCfgParams().http_pwd.c_str(), "proxy-pass");
}

}  // namespace
