// The conversation operations from several callers' threads while the
// manager thread adds, opens, removes and pages the same records: no record
// twice in the list, every record freed (AddressSanitizer, ThreadSanitizer
// in the tsan build).

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat/manager/XmppManagerImpl.h"
#include "support/FakeReportTarget.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kRounds = 200;

TEST(XmppConversationsThreads, CallersAndTheManagerThreadOnOneList) {
    FakeReportTarget core;
    XmppManagerImpl manager;
    XmppManagerCfg cfg;
    cfg.jid = "1001@example.com";
    cfg.istant = true;
    manager.login(&core, cfg);
    std::atomic<bool> ready{false};
    manager.eventLoop().post([&] {
        manager.setState(XmppState_Active, "test");
        manager.setSyncState(XmppManagerImpl::SyncState_Completed, "test");
        ready = true;
    });
    ASSERT_TRUE(test_wait::waitFor([&] { return ready.load(); }));

    const std::vector<std::string> jids = {"1002@example.com", "1003@example.com",
                                           "team@conference.example.com"};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const UniStr jid(jids[(i + t) % jids.size()].c_str());
                int error = 0;
                manager.joinConversation(jid, error);
                manager.getConversation(jid, 1 + i % 3, error);
                manager.setConversationEnabled(jid, i % 2 == 0);
                manager.getConversationParticipants(jid, error);
                if (i % 5 == 0) manager.leaveConversation(jid, error, true);
                manager.awaitContact(jid);
            }
        });
    }
    std::thread feeder([&] {
        for (int i = 0; i < kRounds; ++i) {
            const UniStr jid(jids[i % jids.size()].c_str());
            manager.eventLoop().post([&manager, jid, i] {
                manager.registerConversation(jid);
                manager.queueMessage(jid, "text", "1", "m", false, true);
                manager.archivePageDone(jid, i % 4 == 0 ? UniStr() : UniStr("7"));
                if (i % 3 == 0) manager.removeConversation(jid);
            });
        }
    });
    for (std::thread& caller : callers) caller.join();
    feeder.join();

    std::atomic<bool> drained{false};
    std::map<std::string, int> counts;
    manager.eventLoop().post([&] {
        std::lock_guard<UniMutex> guard(manager.conversationMutex());
        for (int i = 0; i < manager.conversations().size(); ++i) {
            ++counts[manager.conversations().get(i)->jid.c_str()];
        }
        drained = true;
    });
    ASSERT_TRUE(test_wait::waitFor([&] { return drained.load(); }, 30000));
    for (const auto& [jid, count] : counts) EXPECT_EQ(count, 1) << jid;
    manager.stop();
}

}  // namespace
