#pragma once

// The desktop's notification server as the centre meets it, on the private
// session bus a test started (DbusSessionBus): fake_notification_server.py
// under Debian's python3 with python3-dbus. The test makes it emit the user's
// answers, and emits forged ones as another client, with dbus-send.

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/FakeLogind.h"
#include "testsupport/ScratchFolder.h"

class FakeNotificationServer {
public:
    static std::string missing() { return FakeLogind::missing(); }

    FakeNotificationServer() = default;
    ~FakeNotificationServer() { stop(); }
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    // Needs DBUS_SESSION_BUS_ADDRESS set to the private bus.
    bool start(int timeoutMs = 10000) {
        if (!folder_.valid()) return false;
        if (!process_.start({FakeLogind::python(), UNI_NOTIFICATION_SERVER_SCRIPT},
                            folder_ / "server.log")) {
            return false;
        }
        const bool ready = desktop_services::waitUntil(
            [&] { return !process_.running() || log().find("ready\n") != std::string::npos; },
            timeoutMs);
        if (!ready || !process_.running()) {
            stop();
            return false;
        }
        return true;
    }

    void stop() { process_.stop(); }

    std::string log() const {
        std::ifstream in(folder_ / "server.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The arguments of each Notify call so far.
    std::vector<QJsonObject> notified() const {
        std::vector<QJsonObject> calls;
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("notify ", 0) != 0) continue;
            calls.push_back(
                QJsonDocument::fromJson(QByteArray::fromStdString(line.substr(7))).object());
        }
        return calls;
    }

    // The server emits ActionInvoked (key "default", "action" or "reply").
    bool invoke(unsigned identifier, const std::string& key) {
        return call({"test.FakeNotifications.Invoke", "uint32:" + std::to_string(identifier),
                     "string:" + key});
    }
    // The server emits NotificationClosed.
    bool close(unsigned identifier, unsigned reason = 2) {
        return call({"test.FakeNotifications.Close", "uint32:" + std::to_string(identifier),
                     "uint32:" + std::to_string(reason)});
    }
    // Another client of the bus emits ActionInvoked in the server's name.
    bool forgeInvoke(unsigned identifier, const std::string& key) {
        return desktop_services::runTool(
                   {"dbus-send", "--session", "--type=signal", "/org/freedesktop/Notifications",
                    "org.freedesktop.Notifications.ActionInvoked",
                    "uint32:" + std::to_string(identifier), "string:" + key},
                   folder_ / "forged.txt") == 0;
    }

private:
    bool call(const std::vector<std::string>& method) {
        std::vector<std::string> args = {"dbus-send",
                                         "--session",
                                         "--print-reply",
                                         "--reply-timeout=5000",
                                         "--dest=org.freedesktop.Notifications",
                                         "/org/freedesktop/Notifications"};
        args.insert(args.end(), method.begin(), method.end());
        return desktop_services::runTool(args, folder_ / "reply.txt") == 0;
    }

    ScratchFolder folder_;
    ChildProcess process_;
};
