#pragma once

// systemd-logind's manager as the sleep and wake code meets it, on the
// private system bus a test started (DbusSystemBus): fake_logind.py under
// Debian's python3 with python3-dbus. The test makes it emit PrepareForSleep
// and asks how many sleep inhibitors are open, both with dbus-send.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ScratchFolder.h"

class FakeLogind {
public:
    // Debian's python, where python3-dbus is installed, before another one.
    static std::string python() {
        return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    }
    // Empty when the fake can run; else why not.
    static std::string missing() {
        if (findProgram("dbus-send").empty()) return "dbus-send is missing";
        const int status = desktop_services::runTool(
            {python(), "-c", "import dbus, dbus.mainloop.glib; from gi.repository import GLib"},
            "/dev/null");
        return status == 0 ? "" : "python3-dbus is missing (scripts/install-deps.sh)";
    }

    FakeLogind() = default;
    ~FakeLogind() { stop(); }
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    // Needs DBUS_SYSTEM_BUS_ADDRESS set to the private bus.
    bool start(int timeoutMs = 10000) {
        if (!folder_.valid()) return false;
        if (!process_.start({python(), std::string(UNI_TESTSUPPORT_DIR) + "/fake_logind.py"},
                            folder_ / "logind.log")) {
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

    // Its lines so far.
    std::string log() const {
        std::ifstream in(folder_ / "logind.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool emitPrepareForSleep(bool start) {
        return send({"test.FakeLogind.Emit", start ? "boolean:true" : "boolean:false"}, nullptr);
    }

    // Open inhibitors; -1 when the fake did not answer.
    int heldCount() {
        std::string reply;
        if (!send({"test.FakeLogind.HeldCount"}, &reply)) return -1;
        const size_t at = reply.find("int32 ");
        return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + 6);
    }

private:
    bool send(const std::vector<std::string>& call, std::string* reply) {
        std::vector<std::string> args = {"dbus-send",
                                         "--system",
                                         "--print-reply",
                                         "--reply-timeout=5000",
                                         "--dest=org.freedesktop.login1",
                                         "/org/freedesktop/login1"};
        args.insert(args.end(), call.begin(), call.end());
        // Each caller its own file: the power thread and the test ask at once.
        const std::string out = folder_ / ("reply-" + std::to_string(++calls_) + ".txt");
        if (desktop_services::runTool(args, out) != 0) return false;
        if (reply != nullptr) {
            std::ifstream in(out);
            std::stringstream text;
            text << in.rdbuf();
            *reply = text.str();
        }
        return true;
    }

    ScratchFolder folder_;
    ChildProcess process_;
    std::atomic<int> calls_{0};
};
