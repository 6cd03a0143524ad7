#include "testsupport/UdpLossRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "testsupport/PcapWriter.h"

namespace {

constexpr int kMaxDatagram = 65536;
constexpr int kIdleWaitMs = 20;
constexpr size_t kRtpHeaderSize = 12;
constexpr int kRtpVersion = 2;
// The second byte of RTCP (and of RTCP multiplexed with RTP, RFC 5761).
constexpr unsigned kRtcpTypeFirst = 192;
constexpr unsigned kRtcpTypeLast = 223;

int64_t steadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A non-blocking UDP socket on 127.0.0.1 with an ephemeral port; -1 on failure.
int openLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    const int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

void sendTo(int fd, const unsigned char* data, size_t length, int port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
}

}  // namespace

UdpLossRelay::UdpLossRelay(int portA, int portB, int dropPerMille, uint32_t seed, int delayMs)
    : peerPortA_(portA),
      peerPortB_(portB),
      dropPerMille_(dropPerMille),
      seed_(seed),
      state_(seed),
      delayMs_(delayMs > 0 ? delayMs : 0),
      startUs_(steadyUs()) {
    fdA_ = openLoopback(&relayPortA_);
    fdB_ = openLoopback(&relayPortB_);
    ready_ = fdA_ >= 0 && fdB_ >= 0;
    if (ready_) thread_ = std::thread([this] { run(); });
}

UdpLossRelay::~UdpLossRelay() {
    stop();
    if (fdA_ >= 0) close(fdA_);
    if (fdB_ >= 0) close(fdB_);
}

void UdpLossRelay::stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
}

bool UdpLossRelay::shouldDrop(const unsigned char* data, size_t length) {
    if (blackHole_.load()) return true;
    if (sameFateForCopies_.load() && length >= kRtpHeaderSize && (data[0] >> 6) == kRtpVersion &&
        !(data[1] >= kRtcpTypeFirst && data[1] <= kRtcpTypeLast)) {
        const uint32_t sn = (uint32_t{data[2]} << 8) | data[3];
        const uint32_t ssrc = (uint32_t{data[8]} << 24) | (uint32_t{data[9]} << 16) |
                              (uint32_t{data[10]} << 8) | data[11];
        // One step of the counter below from a start made of the seed and
        // the packet's identity (a multiplicative hash spreads the numbers).
        const uint32_t start = seed_ ^ ssrc ^ (sn * 2654435761u);
        const uint32_t fate = start * 1103515245u + 12345u;
        return static_cast<int>((fate >> 16) % 1000u) < dropPerMille_.load();
    }
    // A linear congruential counter: the n-th datagram's fate depends on the
    // seed and n only.
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<int>((state_ >> 16) % 1000u) < dropPerMille_.load();
}

void UdpLossRelay::receive(int fromFd, int toFd, int toPort) {
    unsigned char buffer[kMaxDatagram];
    for (;;) {
        const ssize_t got = recv(fromFd, buffer, sizeof(buffer), 0);
        if (got < 0) return;  // nothing more waiting
        if (shouldDrop(buffer, static_cast<size_t>(got))) {
            dropped_.fetch_add(1);
            continue;
        }
        forwarded_.fetch_add(1);
        if (delayMs_ == 0) {
            forward(toFd, buffer, static_cast<size_t>(got), toPort);
        } else {
            held_.push_back({std::vector<unsigned char>(buffer, buffer + got), toFd, toPort,
                             steadyMs() + delayMs_});
        }
    }
}

void UdpLossRelay::flushDue(int64_t nowMs) {
    while (!held_.empty() && held_.front().dueMs <= nowMs) {
        const Held& next = held_.front();
        forward(next.toFd, next.bytes.data(), next.bytes.size(), next.toPort);
        held_.pop_front();
    }
}

void UdpLossRelay::forward(int toFd, const unsigned char* data, size_t length, int toPort) {
    if (PcapWriter* capture = capture_.load()) {
        const int fromPort = toFd == fdA_ ? relayPortA_ : relayPortB_;
        capture->setNextTime(static_cast<uint64_t>(steadyUs() - startUs_));
        capture->addUdp(static_cast<uint16_t>(fromPort), static_cast<uint16_t>(toPort), data,
                        static_cast<int>(length));
    }
    sendTo(toFd, data, length, toPort);
}

void UdpLossRelay::run() {
    while (!stopping_.load()) {
        int waitMs = kIdleWaitMs;
        if (!held_.empty()) {
            const int64_t left = held_.front().dueMs - steadyMs();
            waitMs = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, kIdleWaitMs));
        }
        pollfd fds[2] = {{fdA_, POLLIN, 0}, {fdB_, POLLIN, 0}};
        if (poll(fds, 2, waitMs) > 0) {
            if (fds[0].revents & POLLIN) receive(fdA_, fdB_, peerPortB_);
            if (fds[1].revents & POLLIN) receive(fdB_, fdA_, peerPortA_);
        }
        flushDue(steadyMs());
    }
}
