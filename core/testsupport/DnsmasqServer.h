#pragma once

// dnsmasq as a real DNS server for the tests: started in the foreground on an
// unprivileged loopback port, answering from its own configuration only.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "net/dnsclient/DNSRequest.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"

// The argv array of an exec call over the strings (which must outlive it).
inline std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// A UDP socket on the loopback interface that asks one question at a time.
class UdpAsker {
public:
    static constexpr int kMaxDatagram = 65536;

    UdpAsker() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~UdpAsker() {
        if (fd_ >= 0) close(fd_);
    }
    UdpAsker(const UdpAsker&) = delete;
    UdpAsker& operator=(const UdpAsker&) = delete;

    // The reply's bytes, or nothing after the wait.
    std::vector<uint8_t> ask(int port, const uint8_t* query, int length, int waitMs) {
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (sendto(fd_, query, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&server),
                   sizeof(server)) != length) {
            return {};
        }
        pollfd readable{fd_, POLLIN, 0};
        if (poll(&readable, 1, waitMs) != 1) return {};
        std::vector<uint8_t> reply(kMaxDatagram);
        const ssize_t n = recv(fd_, reply.data(), reply.size(), 0);
        reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return reply;
    }

private:
    int fd_;
};

// The wire bytes of a recursive query for (name, type, IN) with the id.
inline std::vector<uint8_t> encodeQuery(const char* name, int type, int id) {
    DNSRequest* request = new DNSRequest(UniStr(name), type, 1);
    request->setHeader(id, 0, true);
    std::vector<uint8_t> query(512);
    const int length = request->encode(query.data(), static_cast<int>(query.size()));
    request->release();
    query.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return query;
}

// dnsmasq in the foreground on an unprivileged port, answering from its own
// configuration only; stopped with the object.
class Dnsmasq {
public:
    Dnsmasq(const std::string& program, const ScratchFolder& folder, const std::string& config)
        : program_(program), folder_(folder) {
        configFile_ = folder_.write("dnsmasq.conf", config);
    }
    Dnsmasq(const Dnsmasq&) = delete;
    Dnsmasq& operator=(const Dnsmasq&) = delete;

    // Starts it and waits until it answers; a taken port gives another try.
    bool start() {
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
            const int port = loopback_test::freeLoopbackPort(SOCK_DGRAM);
            if (port <= 0 || !launch(port)) continue;
            if (waitUntilAnswering(port)) {
                port_ = port;
            } else {
                stop();
            }
        }
        return port_ != 0;
    }

    // Starts it on the given port (53 for tools that cannot be told another
    // one) and waits until it answers; false when the port is taken.
    bool startOnPort(int port) {
        if (port_ != 0 || port <= 0 || !launch(port)) return false;
        if (!waitUntilAnswering(port)) {
            stop();
            return false;
        }
        port_ = port;
        return true;
    }

    void stop() { process_.stop(); }

    int port() const { return port_; }
    std::string logFile() const { return folder_ / "dnsmasq.log"; }

private:
    bool launch(int port) {
        const passwd* user = getpwuid(geteuid());
        std::vector<std::string> args = {
            program_,
            "--keep-in-foreground",
            "--port=" + std::to_string(port),
            "--listen-address=127.0.0.1",
            "--bind-interfaces",
            "--no-resolv",
            "--no-hosts",
            "--conf-file=" + configFile_,
            "--pid-file=",
            "--log-facility=-",
            // Stay the user we are: no change to a system account.
            std::string("--user=") + (user != nullptr ? user->pw_name : "root"),
        };
        return process_.start(args, logFile());
    }

    bool waitUntilAnswering(int port) {
        UdpAsker asker;
        const std::vector<uint8_t> query = encodeQuery("host.test", 1, 0x1FFF);
        for (int i = 0; i < 100; ++i) {
            // Ended: port taken or bad configuration.
            if (!process_.running()) return false;
            if (!asker.ask(port, query.data(), static_cast<int>(query.size()), 50).empty())
                return true;
        }
        return false;
    }

    std::string program_;
    const ScratchFolder& folder_;
    std::string configFile_;
    ChildProcess process_;
    int port_ = 0;
};
