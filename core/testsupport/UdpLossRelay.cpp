#include "testsupport/UdpLossRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstring>

#include "testsupport/PcapWriter.h"

namespace {

constexpr int kMaxDatagram = 65536;
constexpr int kIdleWaitMs = 20;
constexpr size_t kRtpHeaderSize = 12;
constexpr int kRtpVersion = 2;
// The second byte of RTCP (and of RTCP multiplexed with RTP, RFC 5761).
constexpr unsigned kRtcpTypeFirst = 192;
constexpr unsigned kRtcpTypeLast = 223;

// The jitter pattern's counter starts from the seed made different, so
// that its draws do not repeat the drop counter's.
constexpr uint32_t kJitterSeedMix = 0x9E3779B9u;

int64_t steadyUs() {
    return UdpLossRelay::monotonicMicroseconds();
}

int64_t microsecondsOf(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000 + time.tv_nsec / 1000;
}

// One datagram, with the monotonic time at which the kernel took it in
// (its own stamp is on the wall clock: the time since then is taken off
// now); -1 when nothing is waiting.
ssize_t receiveStamped(int fd, unsigned char* buffer, size_t size, int64_t* arrivalUs) {
    iovec part{buffer, size};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t got = recvmsg(fd, &message, 0);
    if (got < 0) return got;
    const int64_t now = steadyUs();
    *arrivalUs = now;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        const int64_t waited = microsecondsOf(wall) - microsecondsOf(stamp);
        if (waited > 0) *arrivalUs = now - waited;
    }
    return got;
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
    // The kernel's receive time of each datagram, for captures of arrivals.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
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
      originUs_(steadyUs()),
      jitterState_(seed ^ kJitterSeedMix) {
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

int64_t UdpLossRelay::monotonicMicroseconds() {
    // The clock the core's own millisecond clock reads, so that the stamps
    // of a capture line up with the times the sessions keep.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void UdpLossRelay::setJitter(int minMs, int maxMs) {
    std::lock_guard<std::mutex> guard(jitterMutex_);
    jitterMinMs_ = std::max(0, minMs);
    jitterMaxMs_ = std::max(jitterMinMs_, maxMs);
}

int UdpLossRelay::nextJitterMs() {
    int low = 0;
    int high = 0;
    {
        std::lock_guard<std::mutex> guard(jitterMutex_);
        low = jitterMinMs_;
        high = jitterMaxMs_;
    }
    if (high <= 0) return 0;
    jitterState_ = jitterState_ * 1103515245u + 12345u;
    const auto span = static_cast<uint32_t>(high - low + 1);
    return low + static_cast<int>((jitterState_ >> 16) % span);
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
    const bool fromB = fromFd == fdB_;
    std::deque<Held>& queue = held_[fromB ? 1 : 0];
    for (;;) {
        int64_t arrivalUs = 0;
        const ssize_t got = receiveStamped(fromFd, buffer, sizeof(buffer), &arrivalUs);
        if (got < 0) return;  // nothing more waiting
        const auto length = static_cast<size_t>(got);
        // As it reached the relay's socket, not when the relay's thread
        // came to read it.
        if (fromB && capturePoint_.load() == CapturePoint::PEER_B)
            capture(arrivalUs, peerPortB_, relayPortB_, buffer, length);
        if (shouldDrop(buffer, length)) {
            dropped_.fetch_add(1);
            continue;
        }
        forwarded_.fetch_add(1);
        const int64_t holdUs = (int64_t{delayMs_} + nextJitterMs()) * 1000;
        if (holdUs == 0 && queue.empty()) {
            forward(toFd, buffer, length, toPort);
            continue;
        }
        // Never before the one ahead of it: the order stays.
        int64_t due = steadyUs() + holdUs;
        if (!queue.empty()) due = std::max(due, queue.back().dueUs);
        queue.push_back({std::vector<unsigned char>(buffer, buffer + got), toFd, toPort, due});
    }
}

void UdpLossRelay::flushDue(int64_t nowUs) {
    for (std::deque<Held>& queue : held_) {
        while (!queue.empty() && queue.front().dueUs <= nowUs) {
            const Held& next = queue.front();
            forward(next.toFd, next.bytes.data(), next.bytes.size(), next.toPort);
            queue.pop_front();
        }
    }
}

void UdpLossRelay::capture(int64_t atUs, int fromPort, int toPort, const unsigned char* data,
                           size_t length) {
    PcapWriter* writer = capture_.load();
    if (writer == nullptr) return;
    writer->addUdpAt(static_cast<uint64_t>(std::max<int64_t>(0, atUs - originUs_.load())),
                     static_cast<uint16_t>(fromPort), static_cast<uint16_t>(toPort), data,
                     static_cast<int>(length));
}

void UdpLossRelay::forward(int toFd, const unsigned char* data, size_t length, int toPort) {
    const bool toB = toFd == fdB_;
    if (toB || capturePoint_.load() == CapturePoint::DEPARTURES)
        capture(steadyUs(), toB ? relayPortB_ : relayPortA_, toPort, data, length);
    sendTo(toFd, data, length, toPort);
}

void UdpLossRelay::run() {
    while (!stopping_.load()) {
        int waitMs = kIdleWaitMs;
        const int64_t now = steadyUs();
        for (const std::deque<Held>& queue : held_) {
            if (queue.empty()) continue;
            const int64_t left = queue.front().dueUs - now;
            // Rounded up: woken early, the datagram would wait another round.
            const int64_t leftMs = left <= 0 ? 0 : (left + 999) / 1000;
            waitMs = static_cast<int>(std::min<int64_t>(leftMs, waitMs));
        }
        pollfd fds[2] = {{fdA_, POLLIN, 0}, {fdB_, POLLIN, 0}};
        if (poll(fds, 2, waitMs) > 0) {
            if (fds[0].revents & POLLIN) receive(fdA_, fdB_, peerPortB_);
            if (fds[1].revents & POLLIN) receive(fdB_, fdA_, peerPortA_);
        }
        flushDue(steadyUs());
    }
}
