#include "log/config/ConfigFileObserver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/text/UniStr.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

using test_files::writeFile;

namespace {

constexpr int kPollMs = 10;
// Far beyond what a loaded machine needs; the waits end as soon as the
// awaited thing happens.
constexpr int kDeadlineMs = 20000;
// How long stop() may take with a poll interval of a minute: far beyond one
// 50 ms slice of the pause, far below the interval.
constexpr int kStopBoundMs = 5000;
// Long enough for several polls, for checks that something does not happen.
constexpr auto kQuietPeriod = std::chrono::milliseconds(150);

class CountingHandler : public FileChangedEventHandler {
public:
    void onFileChanged(void* userData) override {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            threadName_ = name;
            userData_ = userData;
        }
        if (onChange_) onChange_();
        calls_.fetch_add(1);
    }

    int calls() const { return calls_.load(); }
    std::string threadName() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return threadName_;
    }
    void* userData() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return userData_;
    }
    // Runs inside onFileChanged, on the observer's thread.
    void setOnChange(std::function<void()> action) { onChange_ = std::move(action); }

private:
    std::atomic<int> calls_{0};
    mutable std::mutex mutex_;
    std::string threadName_;
    void* userData_ = nullptr;
    std::function<void()> onChange_;
};

// Gives the file a modification time of its own (a new whole second each
// time) so that every touch is a change whatever the clock's resolution.
class Toucher {
public:
    explicit Toucher(std::string path) : path_(std::move(path)) {}
    void touch() {
        seconds_ += 10;
        const struct timespec times[2] = {{seconds_, 0}, {seconds_, 0}};
        utimensat(AT_FDCWD, path_.c_str(), times, 0);
    }
    // Sets the time within the second of the last touch.
    void touchWithinSameSecond(long nanoseconds) {
        const struct timespec times[2] = {{seconds_, nanoseconds}, {seconds_, nanoseconds}};
        utimensat(AT_FDCWD, path_.c_str(), times, 0);
    }

private:
    std::string path_;
    time_t seconds_ = 1000000000;
};

// Touches the file until the handler has been called more than `calls` times.
// The observer takes its first look when its thread starts, so one touch made
// before that look would go unseen; touching again until it is seen keeps
// the test free of timing assumptions.
bool touchUntilSeen(Toucher& toucher, const CountingHandler& handler, int calls) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (std::chrono::steady_clock::now() < end) {
        toucher.touch();
        for (int i = 0; i < 10; ++i) {
            if (handler.calls() > calls) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return false;
}

}  // namespace

TEST(ConfigFileObserverThreads, ReportsChangesOnItsOwnThread) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string file = folder.file("unilog.cfg");
    ASSERT_TRUE(writeFile(file, "a=1\n"));
    CountingHandler handler;
    int tag = 0;
    ConfigFileObserver observer(UniStr(file.c_str()), kPollMs, &handler, &tag);
    EXPECT_STREQ(observer.getFileName(), file.c_str());
    ASSERT_TRUE(observer.start());
    EXPECT_TRUE(observer.isRunning());

    Toucher toucher(file);
    ASSERT_TRUE(touchUntilSeen(toucher, handler, 0));
    EXPECT_EQ(handler.threadName(), "CfgFileObserver");
    EXPECT_EQ(handler.userData(), &tag);

    // One change, one report.
    const int seen = handler.calls();
    std::this_thread::sleep_for(kQuietPeriod);
    EXPECT_EQ(handler.calls(), seen);

    // A rewrite within the second of the last one seen is a change too.
    ASSERT_TRUE(writeFile(file, "a=2\n"));  // same size
    toucher.touchWithinSameSecond(500000000);
    EXPECT_TRUE(test_wait::waitFor([&] { return handler.calls() > seen; }, kDeadlineMs));

    observer.stop();
    EXPECT_FALSE(observer.isRunning());
}

TEST(ConfigFileObserverThreads, MissingFileIsReportedOnceCreatedNotWhenDeleted) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string file = folder.file("later.cfg");
    CountingHandler handler;
    ConfigFileObserver observer(UniStr(file.c_str()), kPollMs, &handler, nullptr);
    ASSERT_TRUE(observer.start());
    std::this_thread::sleep_for(kQuietPeriod);
    EXPECT_EQ(handler.calls(), 0);

    ASSERT_TRUE(writeFile(file, "a=1\n"));
    Toucher toucher(file);
    ASSERT_TRUE(touchUntilSeen(toucher, handler, 0));

    const int seen = handler.calls();
    ASSERT_EQ(unlink(file.c_str()), 0);
    std::this_thread::sleep_for(kQuietPeriod);
    EXPECT_EQ(handler.calls(), seen);

    ASSERT_TRUE(writeFile(file, "a=2\n"));
    EXPECT_TRUE(touchUntilSeen(toucher, handler, seen));
}

TEST(ConfigFileObserverThreads, StopsAndResumes) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string file = folder.file("s.cfg");
    ASSERT_TRUE(writeFile(file, "a=1\n"));
    CountingHandler handler;
    ConfigFileObserver observer(UniStr(file.c_str()), kPollMs, &handler, nullptr);
    Toucher toucher(file);
    ASSERT_TRUE(observer.start());
    EXPECT_TRUE(observer.start());  // already polling: nothing changes
    ASSERT_TRUE(touchUntilSeen(toucher, handler, 0));

    observer.stop();
    EXPECT_FALSE(observer.isRunning());
    const int seen = handler.calls();
    toucher.touch();
    std::this_thread::sleep_for(kQuietPeriod);
    EXPECT_EQ(handler.calls(), seen);

    ASSERT_TRUE(observer.start());
    EXPECT_TRUE(touchUntilSeen(toucher, handler, seen));
}

TEST(ConfigFileObserverThreads, LongPollIntervalStillStopsPromptly) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    CountingHandler handler;
    ConfigFileObserver observer(UniStr(folder.file("x.cfg").c_str()), 60000, &handler, nullptr);
    ASSERT_TRUE(observer.start());
    // stop() runs on a thread of its own so that the test bounds the wait
    // itself: the loop sleeps in slices of 50 ms, and a stop that waited out
    // the minute's interval fails here rather than at the runner's time limit.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        observer.stop();
        stopped = true;
    });
    const bool stoppedInTime = test_wait::waitFor([&] { return stopped.load(); }, kStopBoundMs);
    stopper.join();
    EXPECT_TRUE(stoppedInTime) << "stop() waited for the poll interval";
    EXPECT_FALSE(observer.isRunning());
}

TEST(ConfigFileObserverThreads, HandlerMayStopItsOwnObserver) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string file = folder.file("h.cfg");
    ASSERT_TRUE(writeFile(file, "a=1\n"));
    CountingHandler handler;
    ConfigFileObserver observer(UniStr(file.c_str()), kPollMs, &handler, nullptr);
    handler.setOnChange([&observer] { observer.stop(); });
    ASSERT_TRUE(observer.start());
    Toucher toucher(file);
    ASSERT_TRUE(touchUntilSeen(toucher, handler, 0));
    EXPECT_TRUE(test_wait::waitFor([&] { return !observer.isRunning(); }, kDeadlineMs));
    EXPECT_EQ(handler.calls(), 1);

    // Started again from outside, it polls until the handler stops it again.
    ASSERT_TRUE(observer.start());
    EXPECT_TRUE(touchUntilSeen(toucher, handler, 1));
    EXPECT_TRUE(test_wait::waitFor([&] { return !observer.isRunning(); }, kDeadlineMs));
}

TEST(ConfigFileObserverThreads, HandlerMayTakeBackItsStop) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string file = folder.file("r.cfg");
    ASSERT_TRUE(writeFile(file, "a=1\n"));
    CountingHandler handler;
    ConfigFileObserver observer(UniStr(file.c_str()), kPollMs, &handler, nullptr);
    handler.setOnChange([&observer] {
        observer.stop();
        observer.start();
    });
    ASSERT_TRUE(observer.start());
    Toucher toucher(file);
    ASSERT_TRUE(touchUntilSeen(toucher, handler, 0));
    EXPECT_TRUE(touchUntilSeen(toucher, handler, handler.calls()));
    EXPECT_TRUE(observer.isRunning());
}

TEST(ConfigFileObserverThreads, NeverStartedObserverIsDestroyedAtOnce) {
    CountingHandler handler;
    auto* observer =
        new ConfigFileObserver(UniStr("/nonexistent/x.cfg"), kPollMs, &handler, nullptr);
    EXPECT_FALSE(observer->isRunning());
    observer->stop();
    delete observer;
    EXPECT_EQ(handler.calls(), 0);
}
