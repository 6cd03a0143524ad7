/*
 * Stores each response as one line of text and lets a test wait, by polling, until enough
 * responses or a named event have arrived. Responses are posted and read under a lock, so the
 * poster may be another thread.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/tests/support/FakeApplicationChannel.h"
#include "testsupport/WaitFor.h"

// A FakeApplicationChannel that also keeps every response whole, as
// "command appID seqN broadcast result appData".
class RecordingEventChannel : public FakeApplicationChannel {
public:
    bool postResponse(int appId, int seqN, bool broadcast, const UniStrAbstract& command,
                      const JSON_object& result, const UniStrAbstract& appData) override {
        // The base takes and frees its own private mutex before this class locks its own, so the
        // two are never held together.
        FakeApplicationChannel::postResponse(appId, seqN, broadcast, command, result, appData);
        std::lock_guard<std::mutex> guard(mutex_);
        whole_.push_back(std::string(command.c_str()) + " " + std::to_string(appId) + " " +
                         std::to_string(seqN) + " " + (broadcast ? "true" : "false") + " " +
                         result.toString().c_str() + " " + appData.c_str());
        return true;
    }
    std::vector<std::string> wholeResponses() {
        std::lock_guard<std::mutex> guard(mutex_);
        return whole_;
    }
    // Counts from construction, since clearEvents() leaves the responses alone.
    bool waitForResponses(size_t count, int timeoutMs = 10000) {
        return test_wait::waitFor([&] { return wholeResponses().size() >= count; }, timeoutMs);
    }
    bool waitForEvent(const std::string& name, int timeoutMs = 10000) {
        return test_wait::waitFor(
            [&] {
                for (const std::string& text : eventTexts()) {
                    // The added space makes the whole name match: "call" does not match "callEnded
                    // {}".
                    if (text.rfind(name + " ", 0) == 0) return true;
                }
                return false;
            },
            timeoutMs);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> whole_;
};
