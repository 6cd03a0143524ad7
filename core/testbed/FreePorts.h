#pragma once

// Loopback ports for tests. A test takes its ports from the kernel: it binds
// port 0 and reads back the port it got. These functions are for what cannot
// bind first: a peer program that must be told its port before it starts, a
// destination a test names before anyone listens, a component that takes a
// range of ports (an RTP endpoint's first and last). No test binds a port it
// did not get from the kernel or from here, nor a fixed range
// (scripts/check-test-ports.py checks), so two runs on one host never meet.
//
// A port is free when handed out, not necessarily when bound, so each one
//  - lies below the kernel's ephemeral range, where connect() and bind() to
//    port 0 (of every process of the machine) take theirs;
//  - is never handed out twice by this process, nor by another test process
//    while this one lives (a claim file per port, naming this process, in a
//    folder shared by the test processes of this user; the peers a test
//    starts end with it);
//  - is bindable for UDP and TCP when handed out.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>

namespace loopback_test {

namespace free_ports_detail {

// Up to the ephemeral range (32768 by default, read from the kernel).
constexpr int kFirstPort = 20000;
constexpr int kEndPort = 32768;
constexpr int kClaimSeconds = 60;
constexpr int kLongestClaimSeconds = 3600;

inline bool bindsOnLoopback(int type, int port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
    close(fd);
    return bound;
}

// The lowest ephemeral port of this machine; our range is used only below it.
inline int ephemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low ? low : 32768;
}

inline std::string claimFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/uni-test-ports-" +
           std::to_string(getuid());
}

// The process that wrote a claim file, 0 when it names none.
inline pid_t claimant(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    char text[16] = {};
    const ssize_t length = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (length <= 0) return 0;
    const long pid = std::strtol(text, nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// Whether a claim holds: while its process lives (a range that an endpoint
// binds port by port as its sessions open may be bound minutes after it was
// claimed), up to an hour; a claim that names no process (one being written)
// for a minute.
inline bool claimHolds(const std::string& path, time_t age) {
    if (age >= kLongestClaimSeconds) return false;
    const pid_t pid = claimant(path);
    if (pid <= 0) return age < kClaimSeconds;
    return kill(pid, 0) == 0 || errno == EPERM;
}

// Claims the port for this process: false when another test process holds
// a claim of it.
inline bool claimAcrossProcesses(int port) {
    const std::string folder = claimFolder();
    mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + std::to_string(port);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            const std::string pid = std::to_string(getpid()) + "\n";
            const bool written =
                write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
            (void)written;  // unwritten, the claim holds its minute
            close(fd);
            return true;
        }
        // No shared folder to claim in (read-only, say): the other checks
        // still hold.
        if (errno != EEXIST) return true;
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) continue;  // just released: try again
        const time_t age = std::time(nullptr) - status.st_mtime;
        if (claimHolds(path, age)) return false;
        unlink(path.c_str());  // its process is gone, and with it what bound the port
    }
    return false;
}

// Gives up this process's claim of a port it will not bind.
inline void releaseClaim(int port) {
    unlink((claimFolder() + "/" + std::to_string(port)).c_str());
}

// count consecutive ports from a random start, each bindable for UDP and
// TCP and claimed; the first of them, or 0 when none were found.
// evenStart: the run begins on an even port (kFirstPort is even).
// What this process handed out, under its lock.
struct HandedOut {
    std::mutex lock;
    std::set<int> ports;
    std::mt19937 random{std::random_device{}()};
};

inline HandedOut& handedOutPorts() {
    static HandedOut state;
    return state;
}

inline int claimRun(int count, bool evenStart = false) {
    HandedOut& state = handedOutPorts();
    std::lock_guard<std::mutex> guard(state.lock);
    std::set<int>& handedOut = state.ports;
    std::mt19937& random = state.random;
    const int end = std::min(kEndPort, ephemeralLow());
    if (end - kFirstPort < 100 * count) return 0;
    std::uniform_int_distribution<int> start(kFirstPort, end - count);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int first = evenStart ? start(random) & ~1 : start(random);
        bool usable = true;
        for (int port = first; usable && port < first + count; ++port) {
            usable = handedOut.count(port) == 0 && bindsOnLoopback(SOCK_DGRAM, port) &&
                     bindsOnLoopback(SOCK_STREAM, port);
        }
        int claimed = first;
        for (; usable && claimed < first + count; ++claimed) usable = claimAcrossProcesses(claimed);
        if (!usable) {
            // The ports claimed before the one another process holds go back
            // at once: kept for their minute, every run that fails part-way
            // would take ports nobody binds, until no run of count is left
            // for any test process of the machine.
            for (int port = first; port < claimed - 1; ++port) releaseClaim(port);
            continue;
        }
        for (int port = first; port < first + count; ++port) handedOut.insert(port);
        return first;
    }
    return 0;
}

}  // namespace free_ports_detail

// A loopback port free for UDP and TCP (the type is the caller's intent);
// -1 when none could be had.
inline int freeLoopbackPort(int type = SOCK_STREAM) {
    (void)type;
    const int port = free_ports_detail::claimRun(1);
    return port > 0 ? port : -1;
}

// count consecutive free loopback ports (a peer's RTP and RTCP ports for
// audio and video, say); the first, or 0 when none were found. The first is
// even: an endpoint's port manager hands out RTP ports on even numbers only
// and moves an odd low end of its range up, so a range of 2n ports from an
// odd port held n - 1 pairs, and the last medium of a call got no session.
inline int freeLoopbackPorts(int count) {
    return free_ports_detail::claimRun(count, true);
}

// A component's range of count such ports, first and last (an RTP
// endpoint's, an endpoint's RTP ports); first 0 when none was found.
struct LoopbackPortRange {
    int first = 0;
    int last = -1;
    bool found() const { return first > 0; }
};

inline LoopbackPortRange freeLoopbackRange(int count) {
    const int first = freeLoopbackPorts(count);
    if (first <= 0) return {};
    return {first, first + count - 1};
}

// Gives back a range nothing of this process binds any more (a fixture's
// endpoints, stopped in its TearDown): its claims go at once and its ports
// may be handed out again. A long suite that kept every range it took for
// its whole life held thousands of ports, and beside other test processes
// left no run of fifty for the next range. The range reads as not found
// afterwards.
inline void releaseLoopbackRange(LoopbackPortRange& range) {
    if (!range.found()) return;
    free_ports_detail::HandedOut& state = free_ports_detail::handedOutPorts();
    std::lock_guard<std::mutex> guard(state.lock);
    for (int port = range.first; port <= range.last; ++port) {
        state.ports.erase(port);
        free_ports_detail::releaseClaim(port);
    }
    range = {};
}

// A loopback address of this process's own, 127.77.x.y, for a peer that must
// bind a well-known port (a SIP sender whose Via names no port is answered
// at 5060): derived from a claimed port, so no other test process gets the
// same address within a minute. Empty when no port could be claimed.
inline std::string freeLoopbackAddress() {
    const int port = free_ports_detail::claimRun(1);
    if (port <= 0) return {};
    return "127.77." + std::to_string(port >> 8) + "." + std::to_string(port & 0xff);
}

// A SIP signalling port p on 127.0.0.1 where UDP and TCP p and p + 1 (where
// TLS listens, for our stack and for baresip) are free; 0 when none was found.
inline int freeSignalingPort() {
    return free_ports_detail::claimRun(2);
}

}  // namespace loopback_test
