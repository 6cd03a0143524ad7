#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// The carrier-server client opens its own connections and takes no
// datagrams, while the scripted service speaks SIP over UDP: this relay is
// the registrar's TCP face. Each SIP message of the client's connection
// (framed by its Content-Length) goes to the service as one datagram from
// the relay's UDP socket, which the service then takes for the client's
// address; each datagram the service sends back goes down the connection,
// its requests' UDP Via read as TCP so that the client answers over the
// connection it opened. One client at a time; its own thread.
class SipTcpRelay {
public:
    ~SipTcpRelay() { stop(); }

    // Listens on 127.0.0.1 (any free port) for the service on servicePort;
    // false when it cannot.
    bool start(int servicePort) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        datagrams_ = socket(AF_INET, SOCK_DGRAM, 0);
        if (listener_ < 0 || datagrams_ < 0) return false;
        sockaddr_in local = loopback(0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            listen(listener_, 4) != 0 ||
            bind(datagrams_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
            return false;
        socklen_t length = sizeof(local);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        service_ = loopback(servicePort);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    int port() const { return port_; }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        for (int* fd : {&connection_, &listener_, &datagrams_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }
    // The length of the first whole message of stream, 0 while incomplete.
    static size_t messageLength(const std::string& stream) {
        const size_t end = stream.find("\r\n\r\n");
        if (end == std::string::npos) return 0;
        size_t body = 0;
        std::string head = stream.substr(0, end + 2);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const char* name : {"\r\ncontent-length:", "\r\nl:"}) {
            const size_t at = head.find(name);
            if (at != std::string::npos) {
                body = std::strtoul(head.c_str() + at + std::strlen(name), nullptr, 10);
                break;
            }
        }
        return stream.size() >= end + 4 + body ? end + 4 + body : 0;
    }
    void run() {
        std::string stream;
        while (!stopping_) {
            pollfd ready[3] = {
                {listener_, POLLIN, 0}, {datagrams_, POLLIN, 0}, {connection_, POLLIN, 0}};
            if (poll(ready, connection_ >= 0 ? 3 : 2, 20) <= 0) continue;
            if ((ready[0].revents & POLLIN) != 0) {
                const int accepted = accept(listener_, nullptr, nullptr);
                if (accepted >= 0) {
                    if (connection_ >= 0) close(connection_);
                    connection_ = accepted;
                    stream.clear();
                }
                continue;
            }
            if ((ready[1].revents & POLLIN) != 0) {
                char buffer[65536];
                const ssize_t got = recv(datagrams_, buffer, sizeof(buffer), 0);
                if (got > 0 && connection_ >= 0) {
                    std::string text(buffer, static_cast<size_t>(got));
                    if (text.rfind("SIP/2.0 ", 0) != 0) {
                        const size_t via = text.find("Via: SIP/2.0/UDP ");
                        if (via != std::string::npos) text.replace(via + 13, 3, "TCP");
                    }
                    (void)send(connection_, text.data(), text.size(), MSG_NOSIGNAL);
                }
            }
            if (connection_ >= 0 && (ready[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[65536];
                const ssize_t got = recv(connection_, buffer, sizeof(buffer), 0);
                if (got <= 0) {
                    close(connection_);
                    connection_ = -1;
                    continue;
                }
                stream.append(buffer, static_cast<size_t>(got));
                // Keep-alive line ends between messages carry nothing.
                while (stream.rfind("\r\n", 0) == 0) stream.erase(0, 2);
                for (size_t length; (length = messageLength(stream)) > 0;) {
                    (void)sendto(datagrams_, stream.data(), length, 0,
                                 reinterpret_cast<const sockaddr*>(&service_), sizeof(service_));
                    stream.erase(0, length);
                    while (stream.rfind("\r\n", 0) == 0) stream.erase(0, 2);
                }
            }
        }
    }

    int listener_ = -1;
    int datagrams_ = -1;
    int connection_ = -1;
    int port_ = 0;
    sockaddr_in service_{};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
