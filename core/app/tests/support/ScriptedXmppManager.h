#pragma once

// A chat manager for the tests of the core's chat and its commands: it keeps
// every operation asked of it as one line and answers as the test says.

#include <mutex>
#include <string>
#include <vector>

#include "chat/manager/XmppManager.h"

// Keeps every operation asked of it as one line; answers as told.
class ScriptedXmppManager : public XmppManager {
public:
    bool login(XmppReportTarget*, const XmppManagerCfg&) override { return true; }
    bool logout() override { return true; }
    UniStr sendInstantMsg(const UniStr& jid, const UniStr& text) override {
        record("send " + std::string(jid.c_str()) + " " + text.c_str());
        return UniStr(messageId.c_str());
    }
    bool contactUpdated(const UniStr&, int&, uint64_t&, bool&) override { return true; }
    void notifyIdle(Presence, unsigned) override {}
    bool syncConversations(int& error) override { return answer("sync", UniStr(), error); }
    bool getConversation(const UniStr& jid, int limit, int& error) override {
        return answer("get " + std::to_string(limit), jid, error);
    }
    bool joinConversation(const UniStr& jid, int& error) override {
        return answer("join", jid, error);
    }
    bool leaveConversation(const UniStr& jid, int& error, bool immediate) override {
        return answer(immediate ? "leave now" : "leave", jid, error);
    }
    bool getConversationParticipants(const UniStr& jid, int& error) override {
        return answer("participants", jid, error);
    }
    void setConversationEnabled(const UniStr&, bool) override {}
    void awaitContact(const UniStr& jid) override { record("await " + std::string(jid.c_str())); }
    bool isActive() override { return active; }
    void setContactDownloadCompleted() override {}

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }

    bool active = true;
    std::string messageId = "m1";
    // The manager's own refusal (0: accepted).
    int refusal = 0;

private:
    bool answer(const std::string& what, const UniStr& jid, int& error) {
        record(what + (jid.isEmpty() ? "" : " ") + jid.c_str());
        if (refusal == 0) return true;
        error = refusal;
        return false;
    }
    void record(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(line);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};
