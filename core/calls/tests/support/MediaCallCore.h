#pragma once

#include "calls/tests/support/CallHandlerFakes.h"
#include "media/manager/MediaManager.h"

// The fake core of one side with a media manager behind it: the medium
// handlers get the manager's wiring, and the line's audio joins its devices.
class MediaCallCore : public call_handler_fakes::FakeCallCore {
public:
    using FakeCallCore::FakeCallCore;
    MediumAudioLines* getMediumAudioLines() override { return manager; }
    void setLineAudioConnected(int line, bool connected) override {
        FakeCallCore::setLineAudioConnected(line, connected);
        if (manager != nullptr) manager->setLineAudioConnected(line, connected);
    }
    MediaManager* manager = nullptr;
};
