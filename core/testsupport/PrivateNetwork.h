#pragma once

// A network namespace of the test's own, entered by the calling thread (and
// inherited by the threads and processes it starts afterwards), with its
// loopback link up. Servers whose ports are fixed (XMPP's 5222, BOSH on 80
// and 443) run there without meeting the host's or another suite's. Leaving
// restores the thread's namespace; the namespace goes with its last user.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>

#include "testsupport/LoopbackTestSupport.h"

class PrivateNetwork {
public:
    PrivateNetwork() = default;
    ~PrivateNetwork() { leave(); }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // Empty when entered; otherwise why not (a reason to skip).
    std::string enter() {
        if (geteuid() != 0) return "needs root to make a network namespace";
        saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (saved_ < 0) return "cannot keep the present network namespace";
        if (unshare(CLONE_NEWNET) != 0) {
            close(saved_);
            saved_ = -1;
            return "unshare(CLONE_NEWNET) failed";
        }
        int status = -1;
        loopback_test::runCommand("ip link set lo up 2>&1", &status);
        if (status != 0) {
            leave();
            return "cannot bring the namespace's loopback link up";
        }
        return "";
    }

    void leave() {
        if (saved_ < 0) return;
        setns(saved_, CLONE_NEWNET);
        close(saved_);
        saved_ = -1;
    }

private:
    int saved_ = -1;
};
