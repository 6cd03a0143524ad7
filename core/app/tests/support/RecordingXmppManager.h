/*
 * Accepts every login and log-out and records them under a mutex, while the other operations do
 * nothing and answer false or empty. A test hands it to the code under test, then polls the two
 * counts and reads the recorded entries.
 */
#pragma once

// An XMPP manager that only keeps the logins and log-outs asked of it, for
// the tests of the core's chat-service side.

#include <mutex>
#include <vector>

#include "chat/manager/XmppManager.h"

// Keeps the logins and log-outs asked of it.
class RecordingXmppManager : public XmppManager {
public:
    bool login(XmppReportTarget* core, const XmppManagerCfg& cfg) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // Target and configuration are stored under one lock, so targets[i] and logins[i] belong
        // to the same login.
        targets.push_back(core);
        logins.push_back(cfg);
        return true;
    }
    bool logout() override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++logouts;
        return true;
    }
    UniStr sendInstantMsg(const UniStr&, const UniStr&) override { return UniStr(); }
    bool contactUpdated(const UniStr&, int&, uint64_t&, bool&) override { return false; }
    void notifyIdle(Presence, unsigned) override {}
    bool syncConversations(int&) override { return false; }
    bool getConversation(const UniStr&, int, int&) override { return false; }
    bool joinConversation(const UniStr&, int&) override { return false; }
    bool leaveConversation(const UniStr&, int&, bool) override { return false; }
    bool getConversationParticipants(const UniStr&, int&) override { return false; }
    void setConversationEnabled(const UniStr&, bool) override {}
    void awaitContact(const UniStr&) override {}
    bool isActive() override { return false; }
    void setContactDownloadCompleted() override {}

    // Takes the lock, so it may be polled while another thread logs in.
    size_t loginCount() {
        std::lock_guard<std::mutex> guard(mutex_);
        return logins.size();
    }
    int logoutCount() {
        std::lock_guard<std::mutex> guard(mutex_);
        return logouts;
    }

    // Plain pointers: recording a target does not keep it alive.
    std::vector<XmppReportTarget*> targets;
    std::vector<XmppManagerCfg> logins;
    int logouts = 0;

private:
    std::mutex mutex_;
};
