#pragma once
// A corehost (the core with its JSON channel) as the far end of a live
// test: a script of its JSON lines, in a scratch home of its own (data,
// config, state, cache, runtime and resource folders, file devices, no
// system bus), its SIP port given through COREHOST_SIP_PORT.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"

namespace state_test {

class CorehostPeer {
public:
    explicit CorehostPeer(std::string corehostPath) : corehost_(std::move(corehostPath)) {}

    // Runs the script file; withoutDisplay: no X display of the test's for
    // it (a peer that only receives).
    bool start(const std::string& scriptFile, int sipPort, bool withoutDisplay = false) {
        const std::string& s = scratch_.path();
        for (const char* kind :
             {"data", "config", "state", "cache", "runtime", "resources", "devices"}) {
            QDir().mkpath(QString::fromStdString(s + "/" + kind));
        }
        const std::string command =
            std::string(withoutDisplay ? "unset DISPLAY; " : "") + "XDG_DATA_HOME=" + s +
            "/data XDG_CONFIG_HOME=" + s + "/config XDG_STATE_HOME=" + s +
            "/state XDG_CACHE_HOME=" + s + "/cache XDG_RUNTIME_DIR=" + s +
            "/runtime UNI_RESOURCE_DIR=" + s + "/resources DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + s +
            "/no-bus COREHOST_SIP_PORT=" + std::to_string(sipPort) + " exec " + corehost_ +
            " --script " + scriptFile + " --file-devices " + s + "/devices --quit-wait 5";
        return child_.start({"sh", "-c", command}, s + "/out.txt");
    }
    // The same with the script's text, written into its scratch home.
    bool startScript(const char* scriptText, int sipPort) {
        const std::string file = scratch_.path() + "/script.txt";
        QFile script(QString::fromStdString(file));
        if (!script.open(QIODevice::WriteOnly) || script.write(scriptText) < 0) return false;
        script.close();
        return start(file, sipPort);
    }
    int wait(int timeoutMs) { return child_.wait(timeoutMs); }
    // The end of what it printed.
    std::string transcript() const {
        QFile file(QString::fromStdString(scratch_.path() + "/out.txt"));
        if (!file.open(QIODevice::ReadOnly)) return std::string();
        return file.readAll().right(6000).toStdString();
    }

private:
    std::string corehost_;
    ScratchFolder scratch_;
    ChildProcess child_;
};

}  // namespace state_test
