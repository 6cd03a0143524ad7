#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "api/channel/TaveshCoreJSONListener.h"
#include "base/text/UniStr.h"
#include "testsupport/WaitFor.h"

// A listener that keeps every text it receives, in order, on the pump's
// thread; a test waits for a count of them.
class RecordingListener : public TaveshCoreJSONListener {
public:
    struct Delivery {
        bool isEvent;
        std::string name;
        std::string text;
    };

    bool hasAppID(int appID) override { return appID == getAppID(); }
    void eventReceived(const UniStrAbstract& name, const UniStrAbstract& text) override {
        add(true, name, text);
    }
    void responseReceived(const UniStrAbstract& name, const UniStrAbstract& text) override {
        add(false, name, text);
    }

    std::vector<Delivery> deliveries() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return deliveries_;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (const Delivery& d : deliveries()) all.push_back(d.text);
        return all;
    }
    size_t count() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return deliveries_.size();
    }
    bool waitForCount(size_t wanted, int timeoutMs = 5000) const {
        return test_wait::waitFor([&] { return count() >= wanted; }, timeoutMs);
    }

private:
    void add(bool isEvent, const UniStrAbstract& name, const UniStrAbstract& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        deliveries_.push_back({isEvent, std::string(name.c_str(), name.length()),
                               std::string(text.c_str(), text.length())});
    }

    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};
