#pragma once

#include <mutex>

#include "platform/systemevents/SystemEvents.h"

namespace systemevents {

// Scripted events for the unit tests: the test raises them on its own thread.
class SystemEventsFake : public SystemEvents {
public:
    bool start(EventListener* listener) override;
    void stop() override;
    bool inhibitScreensaver(bool inhibit) override;
    bool reportUserActivity() override;
    std::vector<ScreenRect> screens() override;

    void setScreens(const std::vector<ScreenRect>& screens);
    void raiseCamera(bool connected, const std::string& description, bool hasAudio);
    void raiseAddressChange();
    bool isInhibited();
    int inhibitCalls();
    int userActivityReports();
    bool isStarted();

private:
    std::recursive_mutex mutex_;
    EventListener* listener_ = nullptr;
    std::vector<ScreenRect> screens_;
    bool inhibited_ = false;
    int inhibitCalls_ = 0;
    int userActivityReports_ = 0;
};

}  // namespace systemevents
