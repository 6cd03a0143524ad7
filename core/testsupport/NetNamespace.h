#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "testsupport/LoopbackTestSupport.h"

// A network namespace of a test's own (needs root; CI runs as root): the
// servers of a test run inside it ("ip netns exec"), and the calling thread
// enters it, so that the test's sockets and the threads it starts afterwards
// see its links and nothing of the host's. Its loopback link is up, so that
// every 127.x.y.z address answers and any port may be bound, 443 included.
//
// A second namespace can be joined to it by a veth pair: addresses of each
// side then reach the other, while each side's loopback stays its own.
//
// Destruction returns the thread to the namespace it came from and deletes
// the namespace (its processes must be stopped first).
class NetNamespace {
public:
    NetNamespace() : name_(nextName()) {}
    ~NetNamespace() {
        leave();
        if (created_) ip("netns del " + name_);
    }
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // Empty when made (with its loopback up); otherwise why not.
    std::string create() {
        if (geteuid() != 0) return "needs root to make a network namespace";
        if (!ip("netns add " + name_)) return "ip netns add failed";
        created_ = true;
        if (!inside("link set lo up")) return "the namespace's loopback does not come up";
        return "";
    }
    // Moves the calling thread into the namespace; empty when done.
    std::string enter() {
        if (!created_) return "no namespace";
        saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = saved_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) close(target);
        return entered ? "" : "setns failed";
    }
    void leave() {
        if (saved_ < 0) return;
        setns(saved_, CLONE_NEWNET);
        close(saved_);
        saved_ = -1;
    }

    // "ip <args>" with the namespace's own view.
    bool inside(const std::string& args) { return ip("-n " + name_ + " " + args); }
    // A veth pair between this namespace (local, with localAddress/24) and
    // other (peer, with peerAddress/24), both ends up.
    bool joinTo(NetNamespace& other, const std::string& local, const std::string& localAddress,
                const std::string& peer, const std::string& peerAddress) {
        return inside("link add " + local + " type veth peer name " + peer) &&
               inside("link set " + peer + " netns " + other.name_) &&
               inside("addr add " + localAddress + "/24 dev " + local) &&
               other.inside("addr add " + peerAddress + "/24 dev " + peer) &&
               inside("link set " + local + " up") && other.inside("link set " + peer + " up");
    }
    // The command line that runs a program inside the namespace.
    std::vector<std::string> command(std::vector<std::string> args) const {
        args.insert(args.begin(), {"ip", "netns", "exec", name_});
        return args;
    }
    const std::string& name() const { return name_; }

private:
    static std::string nextName() {
        static std::atomic<int> counter{0};
        return "uninet" + std::to_string(getpid()) + "x" + std::to_string(counter++);
    }
    static bool ip(const std::string& args) {
        int status = -1;
        loopback_test::runCommand("ip " + args + " 2>/dev/null", &status);
        return status == 0;
    }

    std::string name_;
    int saved_ = -1;
    bool created_ = false;
};
