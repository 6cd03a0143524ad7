#pragma once

#include "gui/oncall/OnCallGuiHandler.h"
#include "log/json/JSON_object.h"

// An in-call GUI handler that takes every call and shows nothing; the tests'
// handlers override only the calls they record.
class QuietOnCallGui : public OnCallGuiHandler {
public:
    void setTopmost(bool) override {}
    void showHUD(bool) override {}
    bool setPipPositions(const UniStrAbstract&, const UniStrAbstract&, const UniStrAbstract&,
                         const UniStrAbstract&) override {
        return true;
    }
    void setCallOnHold(int, bool) override {}
    void setRecording(int, bool) override {}
    void setMicrophoneOn(bool) override {}
    void setSpeakerOn(bool) override {}
    void setCameraPrivacy(bool) override {}
    void updateEncryptionIcon(int) override {}
    void setConferenceMetadata(int, bool, const JSON_object&) override {}
    void setLocalPTZControl(bool) override {}
    void setRestartAfterWake(bool) override {}
};
