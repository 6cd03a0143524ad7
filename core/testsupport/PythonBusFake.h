#pragma once

// A fake D-Bus service of the tests: a python3-dbus script on the private bus
// a test started, ready once it printed "ready"; what it prints is kept in a
// log, and the test calls its methods with dbus-send.

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ScratchFolder.h"

class PythonBusFake {
public:
    // Debian's python, where python3-dbus is installed, before another one.
    static std::string python() {
        return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    }
    // Empty when a fake can run; else why not.
    static std::string missing() {
        if (findProgram("dbus-send").empty()) return "dbus-send is missing";
        const int status = desktop_services::runTool(
            {python(), "-c", "import dbus, dbus.mainloop.glib; from gi.repository import GLib"},
            "/dev/null");
        return status == 0 ? "" : "python3-dbus is missing (scripts/install-deps.sh)";
    }

    PythonBusFake() = default;
    ~PythonBusFake() { stop(); }
    PythonBusFake(const PythonBusFake&) = delete;
    PythonBusFake& operator=(const PythonBusFake&) = delete;

    // The script under python; false when it ended or did not say it is
    // ready within the time.
    bool start(const std::string& script, int timeoutMs) {
        if (!folder_.valid()) return false;
        if (!process_.start({python(), script}, folder_ / "fake.log")) return false;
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
    std::string log() const { return read(folder_ / "fake.log"); }

    // dbus-send with the bus option ("--system", "--session"), the
    // destination and object, then the method and its arguments; the reply
    // text into reply when given. Each call its own file: two threads may
    // call at once.
    bool send(const std::vector<std::string>& target, const std::vector<std::string>& method,
              std::string* reply = nullptr) {
        std::vector<std::string> args = {"dbus-send", "--print-reply", "--reply-timeout=5000"};
        args.insert(args.end(), target.begin(), target.end());
        args.insert(args.end(), method.begin(), method.end());
        const std::string out = folder_ / ("reply-" + std::to_string(++calls_) + ".txt");
        if (desktop_services::runTool(args, out) != 0) return false;
        if (reply != nullptr) *reply = read(out);
        return true;
    }

    const ScratchFolder& folder() const { return folder_; }

private:
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ScratchFolder folder_;
    ChildProcess process_;
    std::atomic<int> calls_{0};
};
