#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/time/MillisecondClock.h"
#include "net/socket/DSocketTCPClient.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"

// Loopback peers for the tunnel and proxy tests: listeners, an echo server,
// a scripted proxy, frame helpers, a child process and a log capture.
namespace tunnel_test {

using loopback_test::listenLoopback;

// A loopback port that nothing listens on (bound a moment ago, now closed).
inline int closedPort() {
    int port = 0;
    const int fd = listenLoopback(&port);
    close(fd);
    return port;
}

// accept() within timeoutMs; -1 when nothing came.
inline int acceptWithin(int listenFd, int timeoutMs) {
    pollfd entry{listenFd, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) return -1;
    return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

using loopback_test::sendAll;

// Reads exactly n bytes within timeoutMs; fewer when the peer closes or time
// runs out.
inline std::string readExactly(int fd, size_t n, int timeoutMs) {
    std::string out;
    const int64_t deadline = MillisecondClock::monotonicNowMs64() + timeoutMs;
    while (out.size() < n) {
        const int64_t left = deadline - MillisecondClock::monotonicNowMs64();
        pollfd entry{fd, POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) break;
        char buffer[4096];
        const ssize_t got = recv(fd, buffer, std::min(sizeof(buffer), n - out.size()), 0);
        if (got <= 0) break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

// Reads up to and including "\r\n\r\n" (byte by byte: nothing after it is
// taken); empty on time-out or close.
inline std::string readHeader(int fd, int timeoutMs) {
    std::string out;
    while (out.size() < 65536) {
        const std::string c = readExactly(fd, 1, timeoutMs);
        if (c.empty()) return std::string();
        out += c;
        if (out.size() >= 4 && out.compare(out.size() - 4, 4, "\r\n\r\n") == 0) return out;
    }
    return std::string();
}

// One tunnel frame: 00, kind, 16-bit big-endian length, payload.
inline std::string frame(const std::string& payload, uint8_t kind = 1) {
    std::string out;
    out.push_back('\0');
    out.push_back(static_cast<char>(kind));
    out.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
    return out + payload;
}

// Reads one frame; kind -1 on failure.
inline std::string readFrame(int fd, int* kind, int timeoutMs) {
    const std::string header = readExactly(fd, 4, timeoutMs);
    if (header.size() != 4) {
        *kind = -1;
        return std::string();
    }
    *kind = static_cast<uint8_t>(header[1]);
    const size_t length = (static_cast<uint8_t>(header[2]) << 8) | static_cast<uint8_t>(header[3]);
    const std::string payload = readExactly(fd, length, timeoutMs);
    if (payload.size() != length) *kind = -1;
    return payload;
}

// A thread that serves each accepted connection with a handler until stop.
class Server {
public:
    using Handler = std::function<void(int fd, int index)>;

    explicit Server(Handler handler, const char* address = "127.0.0.1")
        : handler_(std::move(handler)) {
        listenFd_ = listenLoopback(&port_, address);
        thread_ = std::thread([this] { run(); });
    }
    ~Server() { stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    // Shuts every connection down so that the handlers end at once.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : fds_) shutdown(fd, SHUT_RDWR);
        for (std::thread& t : workers_) t.join();
        for (int fd : fds_) close(fd);
        workers_.clear();
        fds_.clear();
        if (listenFd_ >= 0) close(listenFd_);
        listenFd_ = -1;
    }

private:
    // Each connection gets its own thread; handlers end by themselves (their
    // reads are bounded), and stop() waits for them.
    void run() {
        while (!stopping_) {
            const int fd = acceptWithin(listenFd_, 20);
            if (fd < 0) continue;
            const int index = connections_++;
            fds_.push_back(fd);
            workers_.emplace_back([this, fd, index] {
                handler_(fd, index);
                shutdown(fd, SHUT_RDWR);
            });
        }
    }

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::vector<int> fds_;  // closed after the workers ended
};

// Echoes every byte until the client closes (one client at a time).
inline void echo(int fd, int /*index*/) {
    char buffer[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 3000) <= 0) return;
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0 || !sendAll(fd, std::string(buffer, static_cast<size_t>(got)))) return;
    }
}

// A tunnel server: reads the setup frame, sends the answers, then echoes
// every data frame as a data frame.
class FakeTunnelServer {
public:
    explicit FakeTunnelServer(std::vector<std::string> answers)
        : answers_(std::move(answers)), server_([this](int fd, int) { serve(fd); }) {}

    int port() const { return server_.port(); }
    int connections() const { return server_.connections(); }
    std::string setup() {
        std::lock_guard<std::mutex> guard(mutex_);
        return setup_;
    }
    int setupKind() {
        std::lock_guard<std::mutex> guard(mutex_);
        return setupKind_;
    }

private:
    void serve(int fd) {
        int kind = -1;
        const std::string setup = tunnel_test::readFrame(fd, &kind, 3000);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            setup_ = setup;
            setupKind_ = kind;
        }
        for (const std::string& answer : answers_) {
            tunnel_test::sendAll(fd, frame(answer, 0));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (;;) {
            const std::string data = tunnel_test::readFrame(fd, &kind, 3000);
            if (kind != 1 || !tunnel_test::sendAll(fd, frame(data, 1))) return;
        }
    }

    std::vector<std::string> answers_;
    std::mutex mutex_;
    std::string setup_;
    int setupKind_ = -1;
    Server server_;
};

using loopback_test::waitListening;

inline bool programExists(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

// A TCP client over one end of a connected stream pair: the socket under a
// tunnelled reader or writer in the framing tests.
class PairedTcpClient : public DSocketTCPClient {
public:
    explicit PairedTcpClient(int fd) : DSocketTCPClient(fd, DSocketAddr(), DSocketAddr()) {}
};

}  // namespace tunnel_test
