#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

namespace sip_test {

// A UDP peer on a loopback address (127.0.0.1 unless told; port 0: any) that
// sends texts to 127.0.0.1 and reads what comes back.
class UdpPeer {
public:
    UdpPeer() : UdpPeer("127.0.0.1", 0) {}
    UdpPeer(const std::string& address, int port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(port));
        bound_ = inet_pton(AF_INET, address.c_str(), &local.sin_addr) == 1 &&
                 bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
        socklen_t length = sizeof(local);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~UdpPeer() { close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    // Whether the socket is bound where it was asked to be.
    bool bound() const { return bound_; }
    int port() const { return port_; }
    int fd() const { return fd_; }
    void send(int port, const std::string& text) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // The next datagram, "" after the time-out; fromPort (when given) gets
    // the port it came from.
    std::string receive(int timeoutMs = 3000, int* fromPort = nullptr) {
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        char buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t got =
            recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (fromPort != nullptr) *fromPort = got > 0 ? ntohs(from.sin_port) : 0;
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }

private:
    int fd_ = -1;
    int port_ = 0;
    bool bound_ = false;
};

}  // namespace sip_test
