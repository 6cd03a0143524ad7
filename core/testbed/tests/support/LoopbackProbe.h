#pragma once

// A sender and a receiver on loopback that measure what a UdpLossRelay does
// to a stream: the sender stamps each datagram with its number and the time
// it left, paced at a fixed interval; the receiver notes when each arrived.
// The figures (delay mean and deviation, reordering, loss and its bursts)
// are taken from the numbers and times alone.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "testbed/UdpLossRelay.h"

namespace loopback_probe {

constexpr size_t kStampSize = 12;  // number (4 bytes), sent time (8 bytes)
constexpr size_t kDatagramSize = 160;

inline int64_t nowUs() {
    return UdpLossRelay::monotonicMicroseconds();
}

// A UDP socket on 127.0.0.1 with an ephemeral port; -1 on failure.
inline int openSocket(int* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

inline void sendStamped(int fd, int port, uint32_t number, int64_t sentUs) {
    unsigned char datagram[kDatagramSize] = {};
    std::memcpy(datagram, &number, sizeof(number));
    std::memcpy(datagram + sizeof(number), &sentUs, sizeof(sentUs));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

struct Arrival {
    uint32_t number = 0;
    int64_t sentUs = 0;
    int64_t arrivedUs = 0;
};

struct Figures {
    int sent = 0;
    int received = 0;
    double delayMeanMs = 0;
    double delayDeviationMs = 0;
    int reordered = 0;  // arrived after a datagram of a higher number
    double lossRate = 0;
    int bursts = 0;  // runs of consecutive numbers that never arrived
    double meanBurst = 0;
    int longestBurst = 0;
};

// Arrivals in the order they came; `sent` datagrams numbered 0 .. sent - 1.
inline Figures figuresOf(const std::vector<Arrival>& arrivals, int sent) {
    Figures figures;
    figures.sent = sent;
    figures.received = static_cast<int>(arrivals.size());
    double sum = 0;
    double squares = 0;
    int64_t highest = -1;
    std::vector<bool> arrived(static_cast<size_t>(sent), false);
    for (const Arrival& arrival : arrivals) {
        const double ms = static_cast<double>(arrival.arrivedUs - arrival.sentUs) / 1000.0;
        sum += ms;
        squares += ms * ms;
        if (static_cast<int64_t>(arrival.number) < highest) ++figures.reordered;
        highest = std::max<int64_t>(highest, arrival.number);
        if (arrival.number < arrived.size()) arrived[arrival.number] = true;
    }
    if (!arrivals.empty()) {
        const double n = static_cast<double>(arrivals.size());
        figures.delayMeanMs = sum / n;
        figures.delayDeviationMs =
            std::sqrt(std::max(0.0, squares / n - figures.delayMeanMs * figures.delayMeanMs));
    }
    int run = 0;
    int lost = 0;
    for (int i = 0; i <= sent; ++i) {
        if (i < sent && !arrived[static_cast<size_t>(i)]) {
            ++run;
            ++lost;
            continue;
        }
        if (run > 0) {
            ++figures.bursts;
            figures.longestBurst = std::max(figures.longestBurst, run);
        }
        run = 0;
    }
    figures.lossRate = sent > 0 ? static_cast<double>(lost) / sent : 0;
    figures.meanBurst = figures.bursts > 0 ? static_cast<double>(lost) / figures.bursts : 0;
    return figures;
}

// A sender (peer A) and a receiver (peer B) with the relay between them.
class Stream {
public:
    Stream() {
        senderFd_ = openSocket(&senderPort_);
        receiverFd_ = openSocket(&receiverPort_);
    }
    ~Stream() {
        if (senderFd_ >= 0) close(senderFd_);
        if (receiverFd_ >= 0) close(receiverFd_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool isOpen() const { return senderFd_ >= 0 && receiverFd_ >= 0; }
    int senderPort() const { return senderPort_; }
    int receiverPort() const { return receiverPort_; }

    // Sends `count` datagrams to `relayPort`, one every intervalUs, while
    // receiving; stops receiving when all have come, or quietMs after the
    // last was sent with nothing more arriving.
    std::vector<Arrival> run(int relayPort, int count, int64_t intervalUs, int quietMs) {
        std::vector<Arrival> arrivals;
        arrivals.reserve(static_cast<size_t>(count));
        std::thread receiver([&] { receive(arrivals, count, quietMs); });
        const int64_t start = nowUs();
        for (int i = 0; i < count; ++i) {
            const int64_t due = start + i * intervalUs;
            const int64_t left = due - nowUs();
            if (left > 0) std::this_thread::sleep_for(std::chrono::microseconds(left));
            sendStamped(senderFd_, relayPort, static_cast<uint32_t>(i), nowUs());
        }
        sendingDone_ = true;
        receiver.join();
        return arrivals;
    }

private:
    void receive(std::vector<Arrival>& arrivals, int count, int quietMs) {
        int64_t lastActivity = nowUs();
        while (static_cast<int>(arrivals.size()) < count) {
            pollfd ready{receiverFd_, POLLIN, 0};
            if (poll(&ready, 1, 5) > 0) {
                unsigned char datagram[kDatagramSize];
                const ssize_t got = recv(receiverFd_, datagram, sizeof(datagram), 0);
                if (got >= static_cast<ssize_t>(kStampSize)) {
                    Arrival arrival;
                    arrival.arrivedUs = nowUs();
                    std::memcpy(&arrival.number, datagram, sizeof(arrival.number));
                    std::memcpy(&arrival.sentUs, datagram + sizeof(arrival.number),
                                sizeof(arrival.sentUs));
                    arrivals.push_back(arrival);
                    lastActivity = arrival.arrivedUs;
                }
                continue;
            }
            if (!sendingDone_.load()) {
                lastActivity = nowUs();
            } else if (nowUs() - lastActivity > int64_t{quietMs} * 1000) {
                break;
            }
        }
    }

    int senderFd_ = -1;
    int receiverFd_ = -1;
    int senderPort_ = 0;
    int receiverPort_ = 0;
    std::atomic<bool> sendingDone_{false};
};

}  // namespace loopback_probe
