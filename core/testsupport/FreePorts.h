#pragma once

// Loopback ports that were free a moment ago, for tests that start servers
// and peer programs on ports of their own choosing. Another process can still
// take one before it is bound: starters that can tell a bind failure retry
// with a new port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback_test {

// A loopback port of the socket type that was free a moment ago; -1 when
// none could be had.
inline int freeLoopbackPort(int type = SOCK_STREAM) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        port = ntohs(local.sin_port);
    }
    close(fd);
    return port;
}

// A SIP signalling port p on 127.0.0.1 where UDP p, TCP p and TCP p + 1
// (where TLS listens, for our stack and for baresip) were all free a moment
// ago; 0 when none was found.
inline int freeSignalingPort() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = freeLoopbackPort(SOCK_DGRAM);
        if (port <= 0 || port > 65000) continue;
        bool free = true;
        for (int candidate : {port, port + 1}) {
            const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(candidate));
            if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) free = false;
            close(tcp);
        }
        if (free) return port;
    }
    return 0;
}

}  // namespace loopback_test
