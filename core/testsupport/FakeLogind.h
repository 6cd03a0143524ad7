#pragma once

// systemd-logind's manager as the sleep and wake code meets it, on the
// private system bus a test started (DbusSystemBus): fake_logind.py under
// Debian's python3 with python3-dbus. The test makes it emit PrepareForSleep
// and asks how many sleep inhibitors are open, both with dbus-send.

#include <cstdlib>
#include <string>

#include "testsupport/PythonBusFake.h"

class FakeLogind {
public:
    // Empty when the fake can run; else why not.
    static std::string missing() { return PythonBusFake::missing(); }

    // Needs DBUS_SYSTEM_BUS_ADDRESS set to the private bus.
    bool start(int timeoutMs = 10000) {
        return fake_.start(std::string(UNI_TESTSUPPORT_DIR) + "/fake_logind.py", timeoutMs);
    }

    void stop() { fake_.stop(); }

    // Its lines so far.
    std::string log() const { return fake_.log(); }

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
    // The power thread and the test may ask at once.
    bool send(const std::vector<std::string>& call, std::string* reply) {
        return fake_.send({"--system", "--dest=org.freedesktop.login1", "/org/freedesktop/login1"},
                          call, reply);
    }

    PythonBusFake fake_;
};
