#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <dbus/dbus.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DevicesTestSupport.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "platform/systemevents/SystemEvents.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/WaitFor.h"

namespace {

using test_wait::waitFor;

class EventCounter : public systemevents::EventListener {
public:
    void onCameraChanged(bool, const std::string&, bool) override { ++cameras; }
    void onAddressChanged() override { ++addresses; }
    std::atomic<int> cameras{0}, addresses{0};
};

;

// org.freedesktop.ScreenSaver on the private bus: answers Inhibit with a
// cookie and records UnInhibit and SimulateUserActivity.
class FakeScreenSaver {
public:
    bool start() {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
        if (connection_ == nullptr) return false;
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        const int owned = dbus_bus_request_name(connection_, "org.freedesktop.ScreenSaver",
                                                DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
        dbus_error_free(&error);
        if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~FakeScreenSaver() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    std::atomic<int> inhibits{0}, uninhibits{0}, activities{0};
    std::atomic<uint32_t> lastCookie{0};

private:
    void serve() {
        while (!stopping_) {
            dbus_connection_read_write(connection_, 50);
            while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                if (dbus_message_is_method_call(message, "org.freedesktop.ScreenSaver",
                                                "Inhibit")) {
                    ++inhibits;
                    DBusMessage* reply = dbus_message_new_method_return(message);
                    dbus_uint32_t cookie = 4711;
                    dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
                    dbus_connection_send(connection_, reply, nullptr);
                    dbus_message_unref(reply);
                } else if (dbus_message_is_method_call(message, "org.freedesktop.ScreenSaver",
                                                       "UnInhibit")) {
                    dbus_uint32_t cookie = 0;
                    dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &cookie,
                                          DBUS_TYPE_INVALID);
                    lastCookie = cookie;
                    ++uninhibits;
                    answerEmpty(message);
                } else if (dbus_message_is_method_call(message, "org.freedesktop.ScreenSaver",
                                                       "SimulateUserActivity")) {
                    ++activities;
                    answerEmpty(message);
                }
                dbus_connection_flush(connection_);
                dbus_message_unref(message);
            }
        }
    }
    void answerEmpty(DBusMessage* message) {
        DBusMessage* reply = dbus_message_new_method_return(message);
        dbus_connection_send(connection_, reply, nullptr);
        dbus_message_unref(reply);
    }
    DBusConnection* connection_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

// A session bus and an X display for the suite; the audio side is scripted.
class DeviceHandlerSystem : public FakeAudioTest {
public:
    static void SetUpTestSuite() {
        if (DbusSessionBus::available()) {
            bus = new DbusSessionBus();
            if (!bus->start()) failure = "the session bus did not start";
        }
        if (XvfbServer::available()) {
            xvfb = new XvfbServer();
            if (!xvfb->start("1280x720x24")) failure = "Xvfb did not start";
        }
    }
    static void TearDownTestSuite() {
        delete bus;
        delete xvfb;
        bus = nullptr;
        xvfb = nullptr;
    }

protected:
    void SetUp() override {
        FakeAudioTest::SetUp();
        ASSERT_TRUE(failure.empty()) << failure;
    }
    static DbusSessionBus* bus;
    static XvfbServer* xvfb;
    static std::string failure;
};

DbusSessionBus* DeviceHandlerSystem::bus = nullptr;
XvfbServer* DeviceHandlerSystem::xvfb = nullptr;
std::string DeviceHandlerSystem::failure;

// The hub's sources run in a network namespace of the test's own, so that
// the addresses come and go on a loopback interface nobody else uses.
TEST_F(DeviceHandlerSystem, AnAddressAddedAndRemovedInAPrivateNamespaceRaisesMask32) {
    if (findProgram("ip").empty()) GTEST_SKIP() << "ip (iproute2) is not installed";
    std::string skipped;
    int added = -1, removed = -1;
    std::thread worker([&] {
        // unshare affects the calling thread only; the children it starts inherit its namespace.
        if (unshare(CLONE_NEWNET) != 0) {
            skipped = std::string("no network namespace: ") + std::strerror(errno);
            return;
        }
        MaskRecorder masks;
        const auto network = [&] {
            return masks.count(DeviceChangeListener::CHANGED_TYPE_NETWORK);
        };
        {
            DeviceHandlerOSX handler(systemevents::createSystemEvents());
            handler.addListener(&masks);
            desktop_services::runTool({"ip", "link", "set", "lo", "up"}, "/dev/null");
            const int before = network();
            desktop_services::runTool({"ip", "addr", "add", "127.0.0.77/8", "dev", "lo"},
                                      "/dev/null");
            waitFor([&] { return network() > before; });
            added = network() - before;
            const int middle = network();
            desktop_services::runTool({"ip", "addr", "del", "127.0.0.77/8", "dev", "lo"},
                                      "/dev/null");
            waitFor([&] { return network() > middle; });
            removed = network() - middle;
            handler.removeListener(&masks);
        }
    });
    worker.join();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_GE(added, 1);
    EXPECT_GE(removed, 1);
}

TEST_F(DeviceHandlerSystem, InhibitAndUnInhibitReachTheScreenSaverServiceOnTheSessionBus) {
    if (bus == nullptr) GTEST_SKIP() << "dbus-daemon is not installed";
    FakeScreenSaver service;
    ASSERT_TRUE(service.start());
    std::unique_ptr<systemevents::SystemEvents> events = systemevents::createSystemEvents();
    EXPECT_TRUE(events->inhibitScreensaver(true));
    EXPECT_TRUE(events->inhibitScreensaver(true));  // already held: asked once
    EXPECT_TRUE(events->inhibitScreensaver(false));
    EXPECT_EQ(service.inhibits, 1);
    EXPECT_EQ(service.uninhibits, 1);
    EXPECT_EQ(service.lastCookie, 4711u);

    // Through the hub: disabling the screensaver holds it off until allowed again.
    DeviceHandlerOSX handler(systemevents::createSystemEvents());
    EXPECT_TRUE(handler.enableScreensaver(false));
    ASSERT_TRUE(waitFor([&] { return service.inhibits == 2; }));
    EXPECT_TRUE(handler.enableScreensaver(true));
    ASSERT_TRUE(waitFor([&] { return service.uninhibits == 2; }));
    EXPECT_EQ(service.activities, 0);
}

// Passes back to back: the keep-alive reaches the service every 200 passes
// while the screensaver is held off, and stops when it is allowed again.
TEST_F(DeviceHandlerSystem, TheKeepAliveReportsUserActivityToTheScreenSaverService) {
    if (bus == nullptr) GTEST_SKIP() << "dbus-daemon is not installed";
    FakeScreenSaver service;
    ASSERT_TRUE(service.start());
    DeviceHandlerOSX handler(systemevents::createSystemEvents(), 0);
    EXPECT_TRUE(handler.enableScreensaver(false));
    ASSERT_TRUE(waitFor([&] { return service.activities >= 2; }));
    EXPECT_TRUE(handler.enableScreensaver(true));
    // The calls wait for their answers, so the service has counted every report before the
    // UnInhibit.
    ASSERT_TRUE(waitFor([&] { return service.uninhibits == 1; }));
    const int activities = service.activities;
    EXPECT_EQ(service.inhibits, 1);
    EXPECT_EQ(handler.getKeepAlives(), activities);
    EXPECT_GE(handler.getPasses(), 200 * activities);
    const int passes = handler.getPasses();
    ASSERT_TRUE(waitFor([&] { return handler.getPasses() > passes + 500; }));
    EXPECT_EQ(service.activities, activities);
}

TEST_F(DeviceHandlerSystem, WithoutAScreenSaverServiceTheXServerIsAsked) {
    if (xvfb == nullptr) GTEST_SKIP() << "Xvfb is not installed";
    std::unique_ptr<systemevents::SystemEvents> events = systemevents::createSystemEvents();
    EXPECT_TRUE(events->inhibitScreensaver(true));
    EXPECT_TRUE(events->inhibitScreensaver(false));

    // User activity resets the X server's saver: one that runs is switched off.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    const auto saverState = [&] {
        XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
        return info->state;
    };
    XForceScreenSaver(display, ScreenSaverActive);
    XSync(display, False);
    EXPECT_EQ(saverState(), ScreenSaverOn);
    EXPECT_TRUE(events->reportUserActivity());
    EXPECT_EQ(saverState(), ScreenSaverOff);
    XFree(info);
    XCloseDisplay(display);
}

TEST_F(DeviceHandlerSystem, ScreenBoundsUnderXvfb) {
    if (xvfb == nullptr) GTEST_SKIP() << "Xvfb is not installed";
    DeviceHandlerOSX handler(systemevents::createSystemEvents());
    int x = -1, y = -1, width = 0, height = 0;
    handler.getScreenBounds(&x, &y, &width, &height);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
}

}  // namespace
