// The core's list of shareable windows over a scripted window server: the
// refreshes' change notices (nothing "created" at the first refresh, a new
// title "updated", a closed window "deleted" at the next refresh, a new one
// "created"), the list made on request and dropped on release, and the
// refreshes running against requests and releases on other threads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/CoreApplicationList.h"
#include "base/time/UniTimerManager.h"
#include "platform/coregraphics/Application.h"
#include "platform/coregraphics/WindowListSource.h"

namespace {

struct ScriptedWindow {
    uint64_t id;
    std::string title;
};

// The windows the test sets, owned by this process (so that the owner's
// name reads), front to back.
class ScriptedWindows : public coregraphics::WindowListSource {
public:
    explicit ScriptedWindows(std::shared_ptr<std::vector<ScriptedWindow>> windows,
                             std::shared_ptr<std::mutex> mutex)
        : windows_(std::move(windows)), mutex_(std::move(mutex)) {}

    bool forEachWindow(
        const std::function<void(int)>& counted,
        const std::function<void(const coregraphics::WindowReplies&)>& visit) override {
        std::vector<ScriptedWindow> windows;
        {
            std::lock_guard<std::mutex> guard(*mutex_);
            windows = *windows_;
        }
        counted(static_cast<int>(windows.size()));
        const long pid = getpid();
        for (size_t i = 0; i < windows.size(); ++i) {
            coregraphics::WindowReplies replies;
            replies.position = static_cast<int>(i);
            replies.windowId = windows[i].id;
            replies.hasAttributes = true;
            replies.viewable = true;
            replies.pid = {
                true,      atoms_.cardinal, 32, 1, reinterpret_cast<const unsigned char*>(&pid),
                sizeof pid};
            const std::string& title = windows[i].title;
            replies.wmName = {true,
                              atoms_.string,
                              8,
                              title.size(),
                              reinterpret_cast<const unsigned char*>(title.data()),
                              title.size()};
            visit(replies);
        }
        return true;
    }
    const coregraphics::WindowAtoms& atoms() const override { return atoms_; }

private:
    std::shared_ptr<std::vector<ScriptedWindow>> windows_;
    std::shared_ptr<std::mutex> mutex_;
    coregraphics::WindowAtoms atoms_;
};

class CoreApplicationListTest : public ::testing::Test {
protected:
    CoreApplicationList::SourceFactory factory() {
        return [this] { return std::make_unique<ScriptedWindows>(windows_, mutex_); };
    }
    void setWindows(std::vector<ScriptedWindow> windows) {
        std::lock_guard<std::mutex> guard(*mutex_);
        *windows_ = std::move(windows);
    }
    std::vector<std::string> takeNotices() {
        std::lock_guard<std::mutex> guard(noticeMutex_);
        std::vector<std::string> taken;
        taken.swap(notices_);
        return taken;
    }
    CoreApplicationList::ChangeListener listener() {
        return [this](const UniStr& key, int change) {
            static const char* const kWords[] = {"created", "deleted", "updated"};
            std::lock_guard<std::mutex> guard(noticeMutex_);
            notices_.push_back(std::string(key.c_str()) + " " + kWords[change]);
        };
    }

    std::shared_ptr<std::vector<ScriptedWindow>> windows_ =
        std::make_shared<std::vector<ScriptedWindow>>();
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    // The tests' own timer thread, gone with the test: no thread of theirs
    // is left in the process for the suites that fork after them.
    UniTimerManager timers_;
    std::mutex noticeMutex_;
    std::vector<std::string> notices_;
};

using Notices = std::vector<std::string>;

TEST_F(CoreApplicationListTest, RefreshesReportTheirChanges) {
    setWindows({{0x400001, "xlogo"}, {0x400002, "clock one"}});
    CoreApplicationList holder(listener(), factory(), &timers_);
    EXPECT_FALSE(holder.get(false));
    const UniRef<ApplicationList> list = holder.get(true);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->getCount(), 3);  // the desktop and the two windows

    // The first refresh only learns the list.
    holder.refreshNow();
    EXPECT_EQ(takeNotices(), Notices{});
    holder.refreshNow();
    EXPECT_EQ(takeNotices(), Notices{});

    setWindows({{0x400001, "xlogo"}, {0x400002, "clock two"}});
    holder.refreshNow();
    EXPECT_EQ(takeNotices(), Notices{"0x400002 updated"});

    setWindows({{0x400002, "clock two"}, {0x400003, "new"}});
    holder.refreshNow();
    const Notices notices = takeNotices();
    EXPECT_EQ(notices, (Notices{"0x400003 created", "0x400001 deleted"}));

    EXPECT_TRUE(holder.release());
    EXPECT_FALSE(holder.release());
    EXPECT_FALSE(holder.get(false));
    // A refresh without a list does nothing.
    holder.refreshNow();
    EXPECT_EQ(takeNotices(), Notices{});
}

TEST_F(CoreApplicationListTest, EntriesKeepTheirKeysAcrossATitleChange) {
    setWindows({{0x400001, "a"}});
    CoreApplicationList holder(listener(), factory(), &timers_);
    const UniRef<ApplicationList> list = holder.get(true);
    auto keyOf = [&](uint64_t id) {
        int key = -1;
        UniTable::Snapshot* records = list->getRecords();
        for (void* entry : *records) {
            const auto* application = static_cast<const Application*>(entry);
            if (application->windowHandle() == id) key = application->key();
        }
        for (void* entry : *records) static_cast<UniRecord*>(entry)->release();
        delete records;
        return key;
    };
    const int before = keyOf(0x400001);
    setWindows({{0x400001, "b"}, {0x400005, "c"}});
    holder.refreshNow();
    EXPECT_EQ(keyOf(0x400001), before);
    EXPECT_NE(keyOf(0x400005), before);
    EXPECT_GE(keyOf(0x400005), 0);
}

// The timer's ticks refresh the list and report; a release stops them.
TEST_F(CoreApplicationListTest, ThreadsTimerTicksReportWhileTheListIsRequested) {
    setWindows({{0x400001, "a"}});
    CoreApplicationList holder(listener(), factory(), &timers_, 20);
    ASSERT_TRUE(holder.get(true));
    // The first tick learns the list; a new title is then reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    setWindows({{0x400001, "b"}});
    bool updated = false;
    for (int i = 0; i < 250 && !updated; ++i) {
        // getPresEntries restarts the timer each time it asks.
        if (i % 10 == 0) holder.get(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const std::string& notice : takeNotices()) updated |= notice == "0x400001 updated";
    }
    EXPECT_TRUE(updated);
    EXPECT_TRUE(holder.release());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    takeNotices();
    setWindows({{0x400001, "c"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(takeNotices(), Notices{});
}

// Requests, releases and refreshes at once (ThreadSanitizer's case).
TEST_F(CoreApplicationListTest, ThreadsRefreshWhileTheListIsTakenAndReleased) {
    setWindows({{0x400001, "a"}, {0x400002, "b"}});
    CoreApplicationList holder(listener(), factory(), &timers_);
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        int round = 0;
        while (!stop.load()) {
            setWindows({{0x400001, round % 2 == 0 ? "a" : "aa"}, {0x400002, "b"}});
            holder.refreshNow();
            ++round;
        }
    });
    for (int i = 0; i < 200; ++i) {
        const UniRef<ApplicationList> list = holder.get(true);
        ASSERT_TRUE(list);
        EXPECT_GE(list->getCount(), 1);
        if (i % 3 == 0) holder.release();
    }
    stop.store(true);
    ticker.join();
    takeNotices();
}

}  // namespace
