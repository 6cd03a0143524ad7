#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "services/host/SSOFlowChannel.h"

// The JSON channel's side of the single-sign-on flow: every report written
// down as a short text, with waits for the flow's threads.
//   "credentials <email> <notification> <reason>"
//   "interact <email> <url> <txnId>"
//   "resume type=<t> fetched=<0|1> cookie=<cookie>"
class RecordingChannel : public SSOFlowChannel {
public:
    void requestTCSCredentials(const UniStr& email, const UniStr& notification,
                               const UniStr& reason) override {
        note("credentials " + std::string(email.c_str()) + " " + notification.c_str() + " " +
             reason.c_str());
    }
    void needToInteractWithLogInServer(const UniStr& email, const UniStr& url,
                                       uint32_t txnId) override {
        note("interact " + std::string(email.c_str()) + " " + url.c_str() + " " +
             std::to_string(txnId));
    }
    void resumeStartupFlow(const LogInRequest& request) override {
        note("resume type=" + std::to_string(request.attemptedLogInType) + " fetched=" +
             (request.cookieFetched ? "1" : "0") + " cookie=" + request.cookie.c_str());
    }

    std::vector<std::string> reports() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }
    // Waits until at least count reports came; the reports then.
    std::vector<std::string> waitFor(size_t count, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return reports_.size() >= count; });
        return reports_;
    }

private:
    void note(const std::string& report) {
        std::lock_guard<std::mutex> guard(mutex_);
        reports_.push_back(report);
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> reports_;
};
