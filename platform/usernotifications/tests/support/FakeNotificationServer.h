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
#include "testsupport/PythonBusFake.h"
#include "testsupport/ScratchFolder.h"

class FakeNotificationServer {
public:
    static std::string missing() { return PythonBusFake::missing(); }

    // Needs DBUS_SESSION_BUS_ADDRESS set to the private bus.
    bool start(int timeoutMs = 10000) {
        return fake_.start(UNI_NOTIFICATION_SERVER_SCRIPT, timeoutMs);
    }

    void stop() { fake_.stop(); }

    std::string log() const { return fake_.log(); }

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
                   fake_.folder() / "forged.txt") == 0;
    }

private:
    bool call(const std::vector<std::string>& method) {
        return fake_.send(
            {"--session", "--dest=org.freedesktop.Notifications", "/org/freedesktop/Notifications"},
            method);
    }

    PythonBusFake fake_;
};
