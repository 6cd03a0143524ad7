#pragma once

// gnome-keyring-daemon as the Secret Service provider of a private session bus
// a test started (DbusSessionBus), with its keyrings in a private folder: the
// login keyring is created and unlocked with a password given on standard
// input. secret-tool, run from here, reads and writes its items as another
// program of the user's would.

#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ScratchFolder.h"

class GnomeKeyring {
public:
    // Empty when the daemon can run; else why not.
    static std::string missing() {
        if (findProgram("gnome-keyring-daemon").empty()) return "gnome-keyring is missing";
        if (findProgram("secret-tool").empty()) return "secret-tool (libsecret-tools) is missing";
        if (findProgram("dbus-send").empty()) return "dbus-send is missing";
        return "";
    }

    GnomeKeyring() = default;
    ~GnomeKeyring() { stop(); }
    GnomeKeyring(const GnomeKeyring&) = delete;
    GnomeKeyring& operator=(const GnomeKeyring&) = delete;

    // Needs DBUS_SESSION_BUS_ADDRESS set to the private bus.
    bool start(const std::string& unlockPassword = "unlock", int timeoutMs = 10000) {
        if (!folder_.valid()) return false;
        mkdir((folder_ / "runtime").c_str(), 0700);
        const std::string input = folder_.write("unlock.txt", unlockPassword);
        if (!process_.start(
                {"env", "HOME=" + folder_.path(), "XDG_RUNTIME_DIR=" + (folder_ / "runtime"),
                 "XDG_DATA_HOME=" + (folder_ / "data"), "XDG_CONFIG_HOME=" + (folder_ / "config"),
                 "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                folder_ / "keyring.log", input)) {
            return false;
        }
        const bool up = desktop_services::waitUntil(
            [&] { return !process_.running() || ownsSecrets(); }, timeoutMs);
        if (!up || !process_.running()) {
            stop();
            return false;
        }
        return true;
    }

    void stop() { process_.stop(); }
    std::string logText() const { return read("keyring.log"); }

    // secret-tool with the arguments (and the text on standard input); its
    // exit status, and its output in *output.
    int secretTool(std::vector<std::string> args, std::string* output = nullptr,
                   const std::string& input = "") {
        args.insert(args.begin(), "secret-tool");
        const std::string name = "tool-" + std::to_string(++runs_);
        const std::string in = input.empty() ? "" : folder_.write(name + ".in", input);
        const int status = desktop_services::runTool(args, folder_ / (name + ".out"), 10000, in);
        if (output != nullptr) *output = read(name + ".out");
        return status;
    }

private:
    bool ownsSecrets() {
        const std::string out = folder_ / "owner.txt";
        if (desktop_services::runTool(
                {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                 "string:org.freedesktop.secrets"},
                out) != 0) {
            return false;
        }
        return read("owner.txt").find("boolean true") != std::string::npos;
    }

    std::string read(const std::string& name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ScratchFolder folder_;
    ChildProcess process_;
    int runs_ = 0;
};

// A process keeps the session-bus connection it made first, so its suites
// share one private bus and one keyring on it.
namespace shared_keyring {

inline DbusSessionBus* bus() {
    static DbusSessionBus bus;
    static const bool started = PrivateDbusDaemon::available() && bus.start();
    return started ? &bus : nullptr;
}

inline GnomeKeyring& keyring() {
    static GnomeKeyring keyring;
    return keyring;
}

// The shared keyring, started once for the process; false when it could not
// be (no bus, no gnome-keyring, or the daemon failed).
inline bool start() {
    static const bool started =
        bus() != nullptr && GnomeKeyring::missing().empty() && keyring().start();
    return started;
}

// Why a suite on the shared keyring skips; empty when it can run.
inline std::string whySkipped() {
    if (!PrivateDbusDaemon::available()) return "dbus-daemon is missing";
    return GnomeKeyring::missing();
}

}  // namespace shared_keyring
