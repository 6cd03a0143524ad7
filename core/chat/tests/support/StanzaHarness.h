#pragma once

// A manager without a server for the stanza handlers' tests: stanzas read
// from the fixtures of tests/data/stanza (or from text) go in through the
// manager's one entry for received stanzas, on its own thread; the reports
// come out at the fake core. The manager thread's batches are flushed by
// hand (its timers run on a clock that only the test moves).

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chat/manager/XmppManagerImpl.h"
#include "chat/xmpp/StanzaText.h"
#include "support/FakeReportTarget.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

class StanzaHarness {
public:
    using Items = std::vector<std::string>;
    using Replacements = std::vector<std::pair<std::string, std::string>>;

    // The account with its resource: without a client the configured JID is
    // the manager's own full JID.
    explicit StanzaHarness(const char* jid = "1001@example.com/desk", bool instant = true,
                           int maxStoredPresences = XmppManagerImpl::kMaxStoredPresences) {
        XmppManagerImpl::Options options;
        options.clock = &clock_;
        options.maxStoredPresences = maxStoredPresences;
        manager_ = std::make_unique<XmppManagerImpl>(options);
        XmppManagerCfg cfg;
        cfg.jid = jid;
        cfg.istant = instant;
        manager_->login(&core_, cfg);
        onLoop([] {});
        core_.clear();
    }
    ~StanzaHarness() { manager_->stop(); }

    XmppManagerImpl& manager() { return *manager_; }
    FakeReportTarget& core() { return core_; }

    void onLoop(const std::function<void()>& call) {
        std::atomic<bool> done{false};
        manager_->eventLoop().post([&] {
            call();
            done = true;
        });
        ASSERT_TRUE(test_wait::waitFor([&] { return done.load(); }));
    }

    // Connection and synchronisation state as given; nothing reported.
    void ready(bool active, XmppManagerImpl::SyncState sync) {
        onLoop([&] {
            manager_->setState(active ? XmppState_Active : XmppState_LoggingIn, "test");
            manager_->setSyncState(sync, "test");
        });
        core_.clear();
    }

    static std::string fixture(const std::string& name, const Replacements& replacements = {}) {
        std::string text = test_files::readFile(std::string(UNI_TEST_DATA_DIR "/stanza/") + name);
        for (const auto& [from, to] : replacements) {
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
                text.replace(at, from.size(), to);
        }
        return text;
    }

    // The fixture's stanza into the handler of its kind.
    void feed(const std::string& name, const Replacements& replacements = {}) {
        feedText(fixture(name, replacements), name);
    }
    void feedText(const std::string& text, const std::string& what = "text") {
        std::shared_ptr<xmpp::Stanza> stanza = xmpp::parseStanzaText(text);
        ASSERT_TRUE(stanza) << what << " does not read as a stanza";
        onLoop([&] { manager_->handleStanzaReceived(stanza); });
    }

    // The reports of a kind so far (the batches flushed first), as items.
    std::vector<Items> reports(int kind) {
        onLoop([&] {
            if (manager_->isBatchTimerRunning()) manager_->flushBatches();
        });
        std::vector<Items> found;
        for (const auto& report : core_.reportsOf(kind)) {
            found.push_back(FakeReportTarget::itemsOf(*report.payload));
        }
        return found;
    }
    // Every report of the kind, its items one after the other.
    Items allItems(int kind) {
        Items all;
        for (const Items& items : reports(kind)) all.insert(all.end(), items.begin(), items.end());
        return all;
    }

    // A record of the list with the call made on it under the conversation
    // mutex; false without one.
    bool withNode(const char* jid, const std::function<void(ConversationNode&)>& call = {}) {
        std::lock_guard<UniMutex> guard(manager_->conversationMutex());
        ConversationNode* node = manager_->findConversation(jid);
        if (node == nullptr) return false;
        if (call) call(*node);
        return true;
    }
    // A record added as the list's operations add one (opened), then set up.
    void addNode(const char* jid, const std::function<void(ConversationNode&)>& setUp = {}) {
        onLoop([&] { manager_->registerConversation(jid); });
        if (setUp) withNode(jid, setUp);
        core_.clear();
    }

private:
    ManualClock clock_;
    FakeReportTarget core_;
    std::unique_ptr<XmppManagerImpl> manager_;
};
