#pragma once

// A UDP socket on loopback standing in for a SIP peer that never answers on
// its own: it takes the requests an outgoing call sends and, when told,
// sends one final response back, so that the call ends on its own instead of
// waiting out its transaction.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

class SipSink {
public:
    SipSink() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        timeval timeout{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~SipSink() { close(fd_); }
    int port() const { return port_; }
    // The next request, or "" after five seconds; its sender is kept.
    std::string receive() {
        char buffer[8192];
        sender_length_ = sizeof sender_;
        const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&sender_), &sender_length_);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    // A final response to request, sent back to its sender: the call ends
    // on its own instead of waiting out its transaction.
    void answer(const std::string& request, const std::string& status) {
        std::string response = "SIP/2.0 " + status + "\r\n";
        size_t start = request.find("\r\n") + 2;
        while (start < request.size()) {
            const size_t end = request.find("\r\n", start);
            if (end == std::string::npos || end == start) break;
            const std::string header = request.substr(start, end - start);
            // Long and compact names alike.
            for (const char* name : {"Via:", "v:", "From:", "f:", "Call-ID:", "i:", "CSeq:"}) {
                if (header.rfind(name, 0) == 0) response += header + "\r\n";
            }
            if (header.rfind("To:", 0) == 0 || header.rfind("t:", 0) == 0)
                response += header + ";tag=sink\r\n";
            start = end + 2;
        }
        response += "Content-Length: 0\r\n\r\n";
        sendto(fd_, response.data(), response.size(), 0, reinterpret_cast<sockaddr*>(&sender_),
               sender_length_);
    }

private:
    int fd_ = -1;
    int port_ = 0;
    sockaddr_in sender_{};
    socklen_t sender_length_ = sizeof sender_;
};
