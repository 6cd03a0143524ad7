#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/host/ApplicationChannel.h"
#include "base/file/ArcHandler.h"
#include "log/json/JSON_object.h"

// A channel that keeps what the facade posts and hands out the archive and
// the in-call GUI handler it was given.
class FakeApplicationChannel : public ApplicationChannel {
public:
    bool postEvent(const UniStrAbstract& name, const JSON_object& details) override {
        std::lock_guard<std::mutex> guard(mutex_);
        events.push_back(name.c_str());
        details_.push_back(details.toString().c_str());
        return true;
    }
    void postNetworkNotification() override {
        std::lock_guard<std::mutex> guard(mutex_);
        events.push_back("networkNotification");
        details_.push_back("{\"networks\":[]}");
    }
    // Each event as "name details".
    std::vector<std::string> eventTexts() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> all;
        for (size_t i = 0; i < events.size(); ++i) all.push_back(events[i] + " " + details_[i]);
        return all;
    }
    bool postResponse(int /*appId*/, int /*seqN*/, bool /*broadcast*/,
                      const UniStrAbstract& command, const JSON_object& /*result*/,
                      const UniStrAbstract& /*appData*/) override {
        std::lock_guard<std::mutex> guard(mutex_);
        responses.push_back(command.c_str());
        return true;
    }
    void processCommandObject(const JSON_object& /*command*/) override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++commands;
    }
    UniRef<ArcHandler> getResourceArchive() override { return archive; }
    UniRef<OnCallGuiHandler> getOnCallGuiHandler() override { return gui; }

    UniRef<ArcHandler> archive;
    UniRef<OnCallGuiHandler> gui;
    std::vector<std::string> events;
    std::vector<std::string> responses;
    int commands = 0;

private:
    std::mutex mutex_;
    std::vector<std::string> details_;
};
