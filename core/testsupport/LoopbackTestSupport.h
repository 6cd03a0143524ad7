#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/socket/DSocketAddr.h"
#include "net/socket/DSocketConnectionListener.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/DSocketTCPServer.h"
#include "net/socket/DSocketUDP.h"
#include "testbed/FreePorts.h"
#include "testbed/ShellCommand.h"
#include "testsupport/WaitFor.h"

// Loopback helpers for the network tests: raw client sockets (the peer side
// that the code under test must not trust), an accepting server that keeps the
// accepted connections, and a waiting helper.
namespace loopback_test {

inline DSocketAddr address(int port) {
    DSocketAddr value;
    value.setLoopback(false, port);
    return value;
}

// A raw blocking TCP client connected to 127.0.0.1:port, with a receive
// time-out; -1 on failure.
inline int connectRaw(int port, int receiveTimeoutMs = 5000) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    timeval timeout{receiveTimeoutMs / 1000, (receiveTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

inline bool sendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t sent = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

// Everything until the peer closes (or the receive time-out passes).
inline std::string receiveAll(int fd) {
    std::string all;
    char chunk[4096];
    for (;;) {
        const ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
        if (got <= 0) break;
        all.append(chunk, static_cast<size_t>(got));
    }
    return all;
}

// Exactly n bytes, or fewer when the peer closes or the time-out passes.
inline std::string receiveExactly(int fd, size_t n) {
    std::string all;
    char chunk[4096];
    while (all.size() < n) {
        const ssize_t got = recv(fd, chunk, std::min(sizeof(chunk), n - all.size()), 0);
        if (got <= 0) break;
        all.append(chunk, static_cast<size_t>(got));
    }
    return all;
}

// Whether the peer closed within the time-out (recv gives 0 or a reset).
inline bool peerClosed(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) return false;
    char byte;
    const ssize_t got = recv(fd, &byte, 1, MSG_PEEK);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

using test_wait::waitFor;

// A loopback listening socket on a free port (or the given address).
inline int listenLoopback(int* port, const char* address = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    socklen_t length = sizeof(local);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(local.sin_port);
    return fd;
}

// True once something accepts TCP connections on the loopback port.
inline bool waitListening(int port, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer.sin_port = htons(static_cast<uint16_t>(port));
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) == 0;
        close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A UDP socket bound to 127.0.0.1 on a port the system picks.
inline DSocketUDP* boundUDP() {
    auto* socket = new DSocketUDP();
    EXPECT_TRUE(socket->bind(address(0)));
    return socket;
}

inline int localPort(DSocket* socket) {
    DSocketAddr local;
    socket->getLocalAddress(local);
    return local.getPort();
}

// A listening socket on 127.0.0.1 (system-chosen port) whose accepted
// connections are kept, each with one reference, until destruction.
class AcceptingServer : public DSocketConnectionListener {
public:
    AcceptingServer() {
        server_->setReuseAddress(true);
        server_->bind(address(0));
        DSocketAddr local;
        server_->getLocalAddress(local);
        port_ = local.getPort();
        server_->startListening(this, 8, false);
    }
    ~AcceptingServer() override {
        server_->close();
        server_->release();
        for (DSocketTCPClient* client : accepted_) client->release();
    }
    int port() const { return port_; }
    // Accepts one connection; the accepted socket (still owned here) or null.
    DSocketTCPClient* acceptOne(int timeoutMs = 5000) {
        const size_t before = accepted_.size();
        if (!server_->acceptOne(timeoutMs) || accepted_.size() == before) return nullptr;
        return accepted_.back();
    }
    void onConnectionAccepted(DSocketTCPServer* /*server*/, DSocketTCPClient* client) override {
        client->addRef();
        accepted_.push_back(client);
    }

private:
    DSocketTCPServer* server_ = new DSocketTCPServer(-1);
    int port_ = 0;
    std::vector<DSocketTCPClient*> accepted_;
};

// Output of a command (stdout only) and its exit status.
using testbed::runCommand;

}  // namespace loopback_test
