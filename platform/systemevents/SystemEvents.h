#pragma once

// The system's hot-plug and session services the device-change hub stands
// on: cameras connected and disconnected (udev's "video4linux" subsystem),
// IPv4 address changes (rtnetlink), holding the screensaver off and reporting
// user activity (the session bus's org.freedesktop.ScreenSaver, else
// XScreenSaverSuspend and XResetScreenSaver) and the screens' rectangles
// (XRandR). SystemEventsFake scripts all of them for the unit tests.

#include <memory>
#include <string>
#include <vector>

namespace systemevents {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Called on the source's own threads.
class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void onCameraChanged(bool connected, const std::string& description, bool hasAudio) = 0;
    virtual void onAddressChanged() = 0;
};

class SystemEvents {
public:
    virtual ~SystemEvents() = default;
    // Starts reporting to the listener; false when no event source could be
    // opened (each source that opens reports).
    virtual bool start(EventListener* listener) = 0;
    // Returns once no listener call runs any more.
    virtual void stop() = 0;
    // Holds the screensaver off (true) or lets it run again (false).
    virtual bool inhibitScreensaver(bool inhibit) = 0;
    // Tells the session of user activity, so that its idle timer starts
    // again (the keep-alive while the screensaver is held off); false when
    // nobody could be told.
    virtual bool reportUserActivity() = 0;
    // The screens in the desktop's coordinates; empty without a display.
    virtual std::vector<ScreenRect> screens() = 0;
};

// The real sources; the D-Bus session bus and the X display are those of the
// environment (DBUS_SESSION_BUS_ADDRESS, DISPLAY).
std::unique_ptr<SystemEvents> createSystemEvents();

}  // namespace systemevents
