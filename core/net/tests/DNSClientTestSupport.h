#pragma once

// Helpers of the DNS client tests: a clock that can jump ahead, a scripted DNS
// server on a loopback socket, reply builders and a log capture.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DNSTestSupport.h"
#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "net/dns/DNSMessage.h"
#include "net/dnsclient/DNSClient.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"

// The monotonic millisecond tick plus an offset that a test moves forward, so
// that TTLs run out without waiting while time budgets still pass.
class JumpingClock : public MillisecondClock {
public:
    uint32_t nowMs() const override {
        return static_cast<uint32_t>(MillisecondClock::monotonicNowMs64() + offsetMs_.load());
    }
    void advanceSeconds(int seconds) { offsetMs_ += static_cast<int64_t>(seconds) * 1000; }

    DNSClientSettings settings(const std::string& hostsFile) {
        DNSClientSettings settings;
        settings.hostsFilePath = hostsFile.c_str();
        settings.clock = this;
        return settings;
    }

private:
    std::atomic<int64_t> offsetMs_{0};
};

// "A 1.2.3.4", "CNAME x.test", "SRV 10 20 5060 x.test", "NAPTR ..." (dig's
// rdata after the type) for each record.
inline std::vector<std::string> recordTexts(const DNSClient::Records& records) {
    std::vector<std::string> texts;
    for (const DNSResourceRecord* record : records) {
        const std::string line = digLine(*record);
        // Drop "owner. ttl class ".
        size_t cut = 0;
        for (int blanks = 0; blanks < 3 && cut != std::string::npos; ++blanks) {
            cut = line.find(' ', cut + (blanks > 0 ? 1 : 0));
        }
        texts.push_back(cut == std::string::npos ? line : line.substr(cut + 1));
    }
    return texts;
}

// ---- replies ------------------------------------------------------------------

struct ReplyRecord {
    std::string owner;
    int type;
    uint32_t ttl;
    std::vector<uint8_t> data;
    int cls = 1;
};

inline ReplyRecord aRecord(const std::string& owner, const std::string& ip, uint32_t ttl = 300) {
    in_addr address{};
    inet_pton(AF_INET, ip.c_str(), &address);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address.s_addr);
    return {owner, 1, ttl, std::vector<uint8_t>(bytes, bytes + 4)};
}

inline ReplyRecord nameRecord(int type, const std::string& owner, const std::string& target,
                              uint32_t ttl = 300) {
    DnsBytes data;
    data.name(target);
    return {owner, type, ttl, data.bytes()};
}

inline ReplyRecord cnameRecord(const std::string& owner, const std::string& target) {
    return nameRecord(5, owner, target);
}

inline ReplyRecord nsRecord(const std::string& zone, const std::string& server) {
    return nameRecord(2, zone, server);
}

struct ReplySections {
    std::vector<ReplyRecord> answers;
    std::vector<ReplyRecord> authority;
    std::vector<ReplyRecord> additional;
};

// A response to the question (id, name, type, IN) with QR, RD and RA set.
inline std::vector<uint8_t> makeReply(int id, const std::string& name, int type, int rcode,
                                      const ReplySections& sections = {}) {
    DnsBytes bytes;
    bytes.header(id, 0x81, 0x80 | rcode, 1, static_cast<int>(sections.answers.size()),
                 static_cast<int>(sections.authority.size()),
                 static_cast<int>(sections.additional.size()));
    bytes.question(name, type, 1);
    for (const auto* list : {&sections.answers, &sections.authority, &sections.additional}) {
        for (const ReplyRecord& record : *list) {
            bytes.name(record.owner).u16(record.type).u16(record.cls).u32(record.ttl);
            bytes.u16(static_cast<int>(record.data.size()));
            for (uint8_t b : record.data) bytes.u8(b);
        }
    }
    return bytes.bytes();
}

// ---- a scripted server ----------------------------------------------------------

struct FakeQuery {
    int id = -1;
    std::string name;
    int type = 0;
    int cls = 0;
    sockaddr_in from{};
    std::chrono::steady_clock::time_point at;
};

// A UDP socket on a loopback address that reads queries and sends what the
// test asks for: by hand (receive, send) or from a handler on its own thread.
class FakeDnsServer {
public:
    using Handler = std::function<std::vector<std::vector<uint8_t>>(const FakeQuery&)>;

    explicit FakeDnsServer(const char* ip = "127.0.0.1", int port = 0) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip, &address.sin_addr);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (fd_ >= 0) close(fd_);
            fd_ = -1;
            return;
        }
        address_ = address;
    }
    ~FakeDnsServer() {
        stopServing();
        if (fd_ >= 0) close(fd_);
    }
    FakeDnsServer(const FakeDnsServer&) = delete;
    FakeDnsServer& operator=(const FakeDnsServer&) = delete;

    bool valid() const { return fd_ >= 0; }
    int port() const { return ntohs(address_.sin_port); }
    DSocketAddr address() const {
        DSocketAddr address;
        address.setFromSockAddrIn(address_);
        return address;
    }

    // The next datagram that parses as a query; false after the wait.
    bool receive(FakeQuery& query, int waitMs) {
        pollfd readable{fd_, POLLIN, 0};
        if (poll(&readable, 1, waitMs) != 1) return false;
        uint8_t buffer[1500];
        socklen_t length = sizeof(query.from);
        const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0,
                                   reinterpret_cast<sockaddr*>(&query.from), &length);
        if (n < 12) return false;
        UniStr name;
        const int used = DNSMessage::decodeName(buffer, static_cast<int>(n), 12, name);
        if (used < 0 || 12 + used + 4 > n) return false;
        query.id = (buffer[0] << 8) | buffer[1];
        query.name = name.c_str();
        query.type = (buffer[12 + used] << 8) | buffer[13 + used];
        query.cls = (buffer[14 + used] << 8) | buffer[15 + used];
        query.at = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> guard(mutex_);
        queries_.push_back(query);
        return true;
    }

    void send(const std::vector<uint8_t>& bytes, const sockaddr_in& to) const {
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to));
    }

    // Answers every query with the handler's datagrams until stopServing.
    void serve(Handler handler) {
        stop_ = false;
        thread_ = std::thread([this, handler] {
            while (!stop_) {
                FakeQuery query;
                if (!receive(query, 10)) continue;
                for (const std::vector<uint8_t>& reply : handler(query)) send(reply, query.from);
            }
        });
    }
    void stopServing() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::vector<FakeQuery> queries() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return queries_;
    }
    int queryCount() const { return static_cast<int>(queries().size()); }

private:
    int fd_ = -1;
    sockaddr_in address_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<FakeQuery> queries_;
};

// Captures what the DNS client logs, at debug level, for one test.
class ClientLogCapture : public LogCapture {
public:
    ClientLogCapture() : LogCapture({"dedizezuvozav.DNSClient"}) {}
};
