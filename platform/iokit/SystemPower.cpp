#include "platform/iokit/SystemPower.h"

#include <dbus/dbus.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kSleepSignal = "PrepareForSleep";
constexpr const char* kSleepMatch =
    "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
    "member='PrepareForSleep',path='/org/freedesktop/login1'";
// Where the system bus listens when the environment names no other.
constexpr const char* kDefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";
constexpr int kPowerBusTimeoutMs = 5000;
// How long the thread waits for the bus before it looks at its stop flag.
constexpr int kPowerPollMs = 100;

std::string powerErrorText(const char* what, const DBusError& error) {
    std::string text(what);
    if (dbus_error_is_set(&error)) {
        text += ": ";
        text += error.message != nullptr ? error.message : error.name;
    }
    return text;
}

}  // namespace

class SystemPower::Session {
public:
    Session(SystemPowerListener* listener, const char* who, const char* why)
        : listener_(listener), who_(who != nullptr ? who : ""), why_(why != nullptr ? why : "") {}

    ~Session() {
        stop();
        releaseInhibitor();
        if (bus_ != nullptr) {
            dbus_connection_close(bus_);
            dbus_connection_unref(bus_);
        }
    }

    bool open(std::string& error) {
        dbus_threads_init_default();
        DBusError dbusError;
        dbus_error_init(&dbusError);
        // The address is read on every open: libdbus's own look-up keeps the
        // first one it read for the whole process.
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (address == nullptr || address[0] == '\0') address = kDefaultSystemBus;
        bus_ = dbus_connection_open_private(address, &dbusError);
        if (bus_ != nullptr && !dbus_bus_register(bus_, &dbusError)) {
            dbus_connection_close(bus_);
            dbus_connection_unref(bus_);
            bus_ = nullptr;
        }
        if (bus_ == nullptr) {
            error = powerErrorText("no system bus", dbusError);
            dbus_error_free(&dbusError);
            return false;
        }
        dbus_connection_set_exit_on_disconnect(bus_, FALSE);
        if (!readLogindOwner(error)) return false;
        dbus_bus_add_match(bus_, kSleepMatch, &dbusError);
        if (dbus_error_is_set(&dbusError)) {
            error = powerErrorText("cannot follow PrepareForSleep", dbusError);
            dbus_error_free(&dbusError);
            return false;
        }
        if (!takeInhibitor(error)) return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

    void allow(intptr_t argument) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (argument != sleepNumber_) return;
        closeInhibitorLocked();
    }

    bool holdsInhibitor() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return inhibitor_ >= 0;
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "SystemPower");
        while (!stopping_) {
            if (!dbus_connection_read_write(bus_, kPowerPollMs)) break;  // disconnected
            while (DBusMessage* message = dbus_connection_pop_message(bus_)) {
                handle(message);
                dbus_message_unref(message);
            }
        }
    }

    void handle(DBusMessage* message) {
        if (!dbus_message_is_signal(message, kLogindManager, kSleepSignal)) return;
        if (!fromLogind(message)) return;
        dbus_bool_t sleeping = FALSE;
        DBusError error;
        dbus_error_init(&error);
        const bool read =
            dbus_message_get_args(message, &error, DBUS_TYPE_BOOLEAN, &sleeping, DBUS_TYPE_INVALID);
        dbus_error_free(&error);
        if (!read) return;
        if (sleeping) {
            intptr_t number = 0;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                number = ++sleepNumber_;
            }
            listener_->onSystemPower(kIOMessageSystemWillSleep, number);
            return;
        }
        // Awake again: hold the next sleep back before anyone hears of it.
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++sleepNumber_;  // a late allow of the last sleep releases nothing
        }
        if (!holdsInhibitor()) {
            std::string ignored;
            takeInhibitor(ignored);
        }
        listener_->onSystemPower(kIOMessageSystemHasPoweredOn, 0);
    }

    // The signal's sender must be logind's connection; after a restart of
    // logind its name has a new owner, asked once.
    bool fromLogind(DBusMessage* message) {
        const char* sender = dbus_message_get_sender(message);
        if (sender == nullptr) return false;
        if (owner_ == sender) return true;
        std::string ignored;
        return readLogindOwner(ignored) && owner_ == sender;
    }

    bool readLogindOwner(std::string& error) {
        DBusMessage* call = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                         DBUS_INTERFACE_DBUS, "GetNameOwner");
        if (call == nullptr) {
            error = "out of memory";
            return false;
        }
        const char* name = kLogindService;
        dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        DBusError dbusError;
        dbus_error_init(&dbusError);
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(bus_, call, kPowerBusTimeoutMs, &dbusError);
        dbus_message_unref(call);
        const char* owner = nullptr;
        const bool ok =
            reply != nullptr &&
            dbus_message_get_args(reply, &dbusError, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID) &&
            owner != nullptr;
        if (ok) {
            owner_ = owner;
        } else {
            error = powerErrorText("logind is not on the system bus", dbusError);
        }
        if (reply != nullptr) dbus_message_unref(reply);
        dbus_error_free(&dbusError);
        return ok;
    }

    bool takeInhibitor(std::string& error) {
        DBusMessage* call =
            dbus_message_new_method_call(kLogindService, kLogindPath, kLogindManager, "Inhibit");
        if (call == nullptr) {
            error = "out of memory";
            return false;
        }
        const char* what = "sleep";
        const char* who = who_.c_str();
        const char* why = why_.c_str();
        const char* mode = "delay";
        dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                                 DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode,
                                 DBUS_TYPE_INVALID);
        DBusError dbusError;
        dbus_error_init(&dbusError);
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(bus_, call, kPowerBusTimeoutMs, &dbusError);
        dbus_message_unref(call);
        int fd = -1;
        const bool ok =
            reply != nullptr &&
            dbus_message_get_args(reply, &dbusError, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID) &&
            fd >= 0;
        if (ok) {
            std::lock_guard<std::mutex> guard(mutex_);
            closeInhibitorLocked();
            inhibitor_ = fd;
        } else {
            error = powerErrorText("logind gave no sleep inhibitor", dbusError);
        }
        if (reply != nullptr) dbus_message_unref(reply);
        dbus_error_free(&dbusError);
        return ok;
    }

    void releaseInhibitor() {
        std::lock_guard<std::mutex> guard(mutex_);
        closeInhibitorLocked();
    }

    void closeInhibitorLocked() {
        if (inhibitor_ >= 0) ::close(inhibitor_);
        inhibitor_ = -1;
    }

    SystemPowerListener* listener_;
    const std::string who_;
    const std::string why_;
    DBusConnection* bus_ = nullptr;
    std::string owner_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    int inhibitor_ = -1;
    intptr_t sleepNumber_ = 0;
};

SystemPower::SystemPower() = default;

SystemPower::~SystemPower() {
    close();
}

bool SystemPower::open(SystemPowerListener* listener, const char* who, const char* why) {
    if (session_ != nullptr) {
        lastError_ = "already open";
        return false;
    }
    if (listener == nullptr) {
        lastError_ = "no listener";
        return false;
    }
    auto session = std::make_unique<Session>(listener, who, why);
    lastError_.clear();
    if (!session->open(lastError_)) return false;
    session_ = std::move(session);
    return true;
}

void SystemPower::allowPowerChange(intptr_t argument) {
    if (session_ != nullptr) session_->allow(argument);
}

void SystemPower::close() {
    session_.reset();
}

bool SystemPower::isOpen() const {
    return session_ != nullptr;
}

bool SystemPower::holdsInhibitor() const {
    return session_ != nullptr && session_->holdsInhibitor();
}
