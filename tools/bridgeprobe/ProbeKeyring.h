#pragma once

#include <string>

#include "testbed/ChildRun.h"

// The run's own session bus with gnome-keyring-daemon on it as the Secret
// Service: the bus a private dbus-daemon (DBUS_SESSION_BUS_ADDRESS points at
// it from start until the object goes), the keyring in a private folder,
// created and unlocked with a password the daemon reads on standard input.
// secret-tool, run from here, stores an item as another program of the
// user's would. Set up before anything of the process talks to the bus: a
// process keeps the first session-bus connection it made.
namespace bridgeprobe {

class ProbeKeyring {
public:
    // Empty when the programs are there; else what is missing.
    static std::string missing();

    explicit ProbeKeyring(std::string folder) : folder_(std::move(folder)) {}
    ~ProbeKeyring();
    ProbeKeyring(const ProbeKeyring&) = delete;
    ProbeKeyring& operator=(const ProbeKeyring&) = delete;

    // The bus and the keyring; false with *why when either did not come up.
    bool start(std::string* why);
    // secret-tool store with the password on its standard input, retried
    // while the daemon is still taking its name; whether it stored.
    bool store(const std::string& label, const std::string& service, const std::string& account,
               const std::string& password);
    const std::string& address() const { return address_; }

private:
    int runShell(const std::string& script, const std::vector<std::string>& args,
                 const std::string& output, int waitMs);

    std::string folder_;
    std::string address_;
    std::string savedAddress_;
    bool hadAddress_ = false;
    testbed::ChildRun bus_, keyring_;
    int runs_ = 0;
};

}  // namespace bridgeprobe
