#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <dbus/dbus.h>
#include <libudev.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "platform/systemevents/SystemEvents.h"

namespace systemevents {

namespace {

constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr int kBusTimeoutMs = 2000;

// One thread polls udev's camera events, rtnetlink's IPv4 address events and
// a wake-up pipe; the screensaver and the screens are asked on the caller's
// thread.
class SystemEventsLinux : public SystemEvents {
public:
    ~SystemEventsLinux() override {
        stop();
        inhibitScreensaver(false);
        if (bus_ != nullptr) {
            dbus_connection_close(bus_);
            dbus_connection_unref(bus_);
        }
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    bool start(EventListener* listener) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (thread_.joinable()) return true;
        listener_ = listener;
        udev_ = udev_new();
        if (udev_ != nullptr) {
            monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
            if (monitor_ != nullptr && (udev_monitor_filter_add_match_subsystem_devtype(
                                            monitor_, "video4linux", nullptr) < 0 ||
                                        udev_monitor_enable_receiving(monitor_) < 0)) {
                udev_monitor_unref(monitor_);
                monitor_ = nullptr;
            }
        }
        netlink_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (netlink_ >= 0) {
            sockaddr_nl address{};
            address.nl_family = AF_NETLINK;
            address.nl_groups = RTMGRP_IPV4_IFADDR;
            if (bind(netlink_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
                close(netlink_);
                netlink_ = -1;
            }
        }
        if (pipe(wake_) < 0) wake_[0] = wake_[1] = -1;
        if (monitor_ == nullptr && netlink_ < 0) {
            release();
            return false;
        }
        thread_ = std::thread([this] { loop(); });
        return true;
    }

    void stop() override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (thread_.joinable()) {
            const char byte = 1;
            if (write(wake_[1], &byte, 1) < 0) {
                // The poll also wakes on its own within its period.
            }
            thread_.join();
        }
        release();
    }

    bool inhibitScreensaver(bool inhibit) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (inhibit == inhibited_) return true;
        bool done = false;
        if (inhibit) {
            done = callInhibit();
            viaBus_ = done;
        } else if (viaBus_) {
            done = callScreenSaver("UnInhibit", &cookie_);
        }
        if (!done && (!inhibit || !viaBus_)) {
            // No screensaver service answered: the X server's own saver.
            if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
            if (display_ != nullptr) {
                XScreenSaverSuspend(display_, inhibit ? True : False);
                XFlush(display_);
                done = true;
            }
        }
        if (done) inhibited_ = inhibit;
        return done;
    }

    // The screensaver service when it answers, else the X server's saver
    // timer; when the X server holds the inhibit, only the X server is asked.
    bool reportUserActivity() override {
        std::lock_guard<std::mutex> guard(mutex_);
        if ((!inhibited_ || viaBus_) && callScreenSaver("SimulateUserActivity", nullptr))
            return true;
        if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return false;
        XResetScreenSaver(display_);
        XSync(display_, False);  // done once this returns, as the bus call is
        return true;
    }

    std::vector<ScreenRect> screens() override {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<ScreenRect> result;
        if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return result;
        int count = 0;
        XRRMonitorInfo* monitors =
            XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
        for (int i = 0; i < count; ++i) {
            result.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
        }
        if (monitors != nullptr) XRRFreeMonitors(monitors);
        if (result.empty()) {
            Screen* screen = DefaultScreenOfDisplay(display_);
            result.push_back({0, 0, WidthOfScreen(screen), HeightOfScreen(screen)});
        }
        return result;
    }

private:
    void release() {
        if (monitor_ != nullptr) udev_monitor_unref(monitor_);
        if (udev_ != nullptr) udev_unref(udev_);
        if (netlink_ >= 0) close(netlink_);
        for (int& fd : wake_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        monitor_ = nullptr;
        udev_ = nullptr;
        netlink_ = -1;
    }

    void loop() {
        while (true) {
            pollfd fds[3] = {{wake_[0], POLLIN, 0},
                             {monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1, POLLIN, 0},
                             {netlink_, POLLIN, 0}};
            if (poll(fds, 3, 1000) < 0) continue;
            if ((fds[0].revents & POLLIN) != 0) return;
            if ((fds[1].revents & POLLIN) != 0) readCamera();
            if ((fds[2].revents & POLLIN) != 0) readAddresses();
        }
    }

    void readCamera() {
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (device == nullptr) return;
        const char* action = udev_device_get_action(device);
        const char* product = udev_device_get_property_value(device, "ID_V4L_PRODUCT");
        const char* node = udev_device_get_devnode(device);
        const std::string description = product != nullptr ? product
                                        : node != nullptr  ? node
                                                           : "camera";
        if (action != nullptr &&
            (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
            // A video4linux device is a camera: audio devices never reach this subsystem.
            listener_->onCameraChanged(std::strcmp(action, "add") == 0, description, false);
        }
        udev_device_unref(device);
    }

    void readAddresses() {
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t length = recv(netlink_, buffer, sizeof buffer, 0);
        if (length <= 0) return;
        bool changed = false;
        int remaining = static_cast<int>(length);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            changed =
                changed || header->nlmsg_type == RTM_NEWADDR || header->nlmsg_type == RTM_DELADDR;
        }
        if (changed) listener_->onAddressChanged();
    }

    DBusConnection* bus() {
        if (bus_ != nullptr && dbus_connection_get_is_connected(bus_)) return bus_;
        DBusError error;
        dbus_error_init(&error);
        bus_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
        dbus_error_free(&error);
        if (bus_ != nullptr) dbus_connection_set_exit_on_disconnect(bus_, FALSE);
        return bus_;
    }

    bool callInhibit() {
        DBusConnection* connection = bus();
        if (connection == nullptr) return false;
        DBusMessage* call = dbus_message_new_method_call(kScreenSaverService, kScreenSaverPath,
                                                         kScreenSaverService, "Inhibit");
        const char* application = "Tavesh";
        const char* reason = "In a call";
        dbus_message_append_args(call, DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &reason,
                                 DBUS_TYPE_INVALID);
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(connection, call, kBusTimeoutMs, &error);
        dbus_message_unref(call);
        bool ok = false;
        if (reply != nullptr) {
            dbus_uint32_t cookie = 0;
            ok = dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &cookie,
                                       DBUS_TYPE_INVALID) != 0;
            if (ok) cookie_ = cookie;
            dbus_message_unref(reply);
        }
        dbus_error_free(&error);
        return ok;
    }

    // A screensaver method that answers nothing, with the cookie when given.
    bool callScreenSaver(const char* method, const dbus_uint32_t* cookie) {
        DBusConnection* connection = bus();
        if (connection == nullptr) return false;
        DBusMessage* call = dbus_message_new_method_call(kScreenSaverService, kScreenSaverPath,
                                                         kScreenSaverService, method);
        if (cookie != nullptr)
            dbus_message_append_args(call, DBUS_TYPE_UINT32, cookie, DBUS_TYPE_INVALID);
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(connection, call, kBusTimeoutMs, &error);
        dbus_message_unref(call);
        const bool ok = reply != nullptr;
        if (reply != nullptr) dbus_message_unref(reply);
        dbus_error_free(&error);
        return ok;
    }

    std::mutex mutex_;
    EventListener* listener_ = nullptr;
    std::thread thread_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int netlink_ = -1;
    int wake_[2] = {-1, -1};
    DBusConnection* bus_ = nullptr;
    Display* display_ = nullptr;
    bool inhibited_ = false;
    bool viaBus_ = false;
    dbus_uint32_t cookie_ = 0;
};

}  // namespace

std::unique_ptr<SystemEvents> createSystemEvents() {
    return std::make_unique<SystemEventsLinux>();
}

}  // namespace systemevents
