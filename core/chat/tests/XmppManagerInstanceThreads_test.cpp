// The process-wide manager made once whatever the number of first callers,
// with one thread; and the interface called from several threads while a
// manager logs in, fails, retries and flushes (run under ThreadSanitizer by
// scripts/tsan.sh).

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "chat/manager/XmppManagerImpl.h"
#include "support/FakeReportTarget.h"
#include "testsupport/WaitFor.h"

namespace {

int threadsNamed(const std::string& name) {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) ++count;
    }
    closedir(tasks);
    return count;
}

TEST(XmppManagerInstanceThreads, OneInstanceFromEightThreads) {
    std::atomic<bool> go{false};
    std::vector<XmppManager*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            seen[i] = XmppManager::getInstance();
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    for (XmppManager* manager : seen) {
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager, seen[0]);
    }
    EXPECT_EQ(static_cast<XmppManager*>(XmppManagerImpl::getInstance()), seen[0]);
    // Linux keeps 15 bytes of a thread's name.
    ASSERT_TRUE(test_wait::waitFor([] { return threadsNamed("XMPP Manager Th") == 1; }));
}

// Logins to a port where nothing listens fail and are retried at once (a
// random source that always picks the lower bound would still wait seconds:
// this one picks 0), while other threads call the interface.
TEST(XmppManagerInstanceThreads, InterfaceCallsWhileConnectingAndRetrying) {
    XmppManagerImpl::Options options;
    options.random = [](int, int) { return 0; };
    XmppManagerImpl manager(options);
    FakeReportTarget core;
    XmppManagerCfg cfg;
    cfg.jid = "1001@localhost";
    cfg.password = "secret";
    cfg.srvAddr = "127.0.0.1";  // 5222 on the host's loopback: refused
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&, i] {
            while (!stop.load()) {
                int error = 0;
                int status = 0;
                uint64_t idle = 0;
                bool chat = false;
                manager.isActive();
                manager.contactUpdated("1002@localhost", status, idle, chat);
                manager.syncConversations(error);
                manager.sendInstantMsg("1002@localhost", "x");
                manager.notifyIdle(
                    i % 2 ? XmppManager::Presence_Idle : XmppManager::Presence_Active, 5);
                manager.awaitContact("1002@localhost");
                if (i == 0) manager.setContactDownloadCompleted();
                if (i == 1) manager.login(&core, cfg);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    manager.login(&core, cfg);
    EXPECT_TRUE(test_wait::waitFor([&] { return manager.getRetryTimeout() > 4000; }, 20000));
    manager.eventLoop().post([&] {
        manager.queuePresenceUpdate("1002@localhost", 3, true, 0);
        manager.flushBatches();
    });
    stop = true;
    for (std::thread& caller : callers) caller.join();
    manager.logout();
    manager.stop();
    EXPECT_FALSE(manager.isActive());
}

}  // namespace
