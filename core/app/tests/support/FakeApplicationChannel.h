#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/host/ApplicationChannel.h"
#include "base/file/ArcHandler.h"
#include "log/json/JSON_member.h"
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
    // Forgets the events posted so far.
    void clearEvents() {
        std::lock_guard<std::mutex> guard(mutex_);
        events.clear();
        details_.clear();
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
    void processCommandObject(const JSON_object& command) override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++commands;
        commandTexts.push_back(command.toString().c_str());
    }
    // The line's call as the fake has it: remoteParty and media when set.
    bool getRemotePartyInfo(int line, JSON_object& info) override {
        if (line != callLine) return false;
        for (int i = 0; i < remoteParty.getCount(); ++i)
            info.set(remoteParty.getMemberAt(i)->getName(),
                     *remoteParty.getMemberAt(i)->getValue());
        return true;
    }
    bool addLocalMediaChannelsInfoToJSON(int line, JSON_object& channels) override {
        if (line != callLine) return false;
        for (int i = 0; i < media.getCount(); ++i)
            channels.set(media.getMemberAt(i)->getName(), *media.getMemberAt(i)->getValue());
        return true;
    }
    UniRef<ArcHandler> getResourceArchive() override { return archive; }
    UniRef<OnCallGuiHandler> getOnCallGuiHandler() override { return gui; }

    UniRef<ArcHandler> archive;
    UniRef<OnCallGuiHandler> gui;
    // The line that has a call (-1: none) and what it answers.
    int callLine = -1;
    JSON_object remoteParty;
    JSON_object media;
    std::vector<std::string> events;
    // "name {details}" of each event, and each submitted command's text.
    std::vector<std::string> commandTexts;
    std::vector<std::string> responses;
    int commands = 0;

private:
    std::mutex mutex_;
    std::vector<std::string> details_;
};
