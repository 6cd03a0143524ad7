#include "testbed/UdpLossRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "testbed/PcapWriter.h"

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
// Each direction's network draws from a stream of its own.
constexpr uint64_t kPathSeedMix[2] = {0xA5A5A5A55A5A5A5Aull, 0x3C3C3C3CC3C3C3C3ull};
constexpr int kTowardsB = 0;
constexpr int kTowardsA = 1;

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

// The numeric address `host` with port 0; false when it is none.
bool addressOf(const std::string& host, sockaddr_storage& address, socklen_t& length) {
    address = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

void setPortOf(sockaddr_storage& address, int port) {
    const auto value = htons(static_cast<uint16_t>(port));
    if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = value;
    else
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = value;
}

int portOf(const sockaddr_storage& address) {
    return ntohs(address.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// A non-blocking UDP socket on the host of `address` with an ephemeral
// port; -1 on failure.
int openOn(sockaddr_storage address, socklen_t length, int* port) {
    const int fd = socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    setPortOf(address, 0);
    const int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    // The kernel's receive time of each datagram, for captures of arrivals.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = portOf(address);
    return fd;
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
      jitterState_(seed ^ kJitterSeedMix),
      paths_{Path(networkSeed(seed, Direction::A_TO_B)),
             Path(networkSeed(seed, Direction::B_TO_A))} {
    open(Endpoint{"127.0.0.1", portA}, Endpoint{"127.0.0.1", portB});
}

UdpLossRelay::UdpLossRelay(const Endpoint& a, const Endpoint& b, uint32_t seed)
    : peerPortA_(a.port),
      peerPortB_(b.port),
      dropPerMille_(0),
      seed_(seed),
      state_(seed),
      delayMs_(0),
      originUs_(steadyUs()),
      jitterState_(seed ^ kJitterSeedMix),
      paths_{Path(networkSeed(seed, Direction::A_TO_B)),
             Path(networkSeed(seed, Direction::B_TO_A))} {
    open(a, b);
}

uint64_t UdpLossRelay::networkSeed(uint32_t seed, Direction direction) {
    return uint64_t{seed} ^ kPathSeedMix[direction == Direction::B_TO_A ? kTowardsA : kTowardsB];
}

void UdpLossRelay::open(const Endpoint& a, const Endpoint& b) {
    socklen_t lengthB = 0;
    if (!addressOf(a.host, addressA_, addressLength_) || !addressOf(b.host, addressB_, lengthB) ||
        addressA_.ss_family != addressB_.ss_family)
        return;
    setPortOf(addressA_, a.port);
    fdA_ = openOn(addressA_, addressLength_, &relayPortA_);
    fdB_ = openOn(addressB_, addressLength_, &relayPortB_);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ready_ = fdA_ >= 0 && fdB_ >= 0 && wakeFd_ >= 0;
    if (ready_) thread_ = std::thread([this] { run(); });
}

UdpLossRelay::~UdpLossRelay() {
    stop();
    if (fdA_ >= 0) close(fdA_);
    if (fdB_ >= 0) close(fdB_);
    if (wakeFd_ >= 0) close(wakeFd_);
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

void UdpLossRelay::setNetwork(const netem::NetworkSettings& settings, Direction direction) {
    {
        std::lock_guard<std::mutex> guard(settingsMutex_);
        if (direction != Direction::B_TO_A) pending_[kTowardsB] = settings;
        if (direction != Direction::A_TO_B) pending_[kTowardsA] = settings;
    }
    settingsChanged_.store(true);
}

void UdpLossRelay::takeSettings() {
    if (!settingsChanged_.exchange(false)) return;
    std::lock_guard<std::mutex> guard(settingsMutex_);
    for (int path = 0; path < 2; ++path) paths_[path].model.configure(pending_[path]);
}

void UdpLossRelay::stop() {
    std::lock_guard<std::mutex> guard(stopMutex_);
    stopping_.store(true);
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof(one));
    }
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

void UdpLossRelay::receive(bool fromB) {
    unsigned char buffer[kMaxDatagram];
    const int fromFd = fromB ? fdB_ : fdA_;
    Path& path = paths_[fromB ? kTowardsA : kTowardsB];
    for (;;) {
        int64_t arrivalUs = 0;
        const ssize_t got = receiveStamped(fromFd, buffer, sizeof(buffer), &arrivalUs);
        if (got < 0) return;  // nothing more waiting
        const auto length = static_cast<size_t>(got);
        // As it reached the relay's socket, not when the relay's thread
        // came to read it.
        if (fromB && capturePoint_.load() == CapturePoint::PEER_B)
            capture(arrivalUs, peerPortB_.load(), relayPortB_, buffer, length);
        takeSettings();
        // Every datagram takes its turn of the network's pattern, dropped by
        // the share or not, so that one's fate does not shift the next ones'.
        const bool dropped = shouldDrop(buffer, length);
        const netem::PacketFate fate = path.model.next();
        if (dropped || fate.lost) {
            dropped_.fetch_add(1);
            continue;
        }
        const int jitterMs = nextJitterMs();
        const netem::NetworkSettings& network = path.model.settings();
        const bool drawsDelays = network.trace || network.delayShape != netem::DelayShape::NONE;
        const bool ordered = network.keepOrder || jitterMs > 0 || !drawsDelays;
        const int64_t holdUs = (int64_t{delayMs_} + jitterMs) * 1000 + fate.delayUs;
        if (holdUs == 0 && (!ordered || path.held.empty())) {
            forwarded_.fetch_add(1);
            forward(!fromB, buffer, length);
            continue;
        }
        if (path.held.size() >= maxHeld_.load()) {
            overflowed_.fetch_add(1);
            continue;
        }
        forwarded_.fetch_add(1);
        // From the kernel's arrival: the time the thread took to come to it
        // is part of the hold, not added to it.
        int64_t due = arrivalUs + holdUs;
        // Never before the one ahead of it: the order stays.
        if (ordered) due = std::max(due, path.lastDueUs);
        path.lastDueUs = std::max(path.lastDueUs, due);
        path.held.push({std::vector<unsigned char>(buffer, buffer + got), due, path.arrivals++});
        heldCount_.fetch_add(1);
    }
}

void UdpLossRelay::flushDue(int64_t nowUs) {
    for (int direction = 0; direction < 2; ++direction) {
        auto& held = paths_[direction].held;
        while (!held.empty() && held.top().dueUs <= nowUs) {
            const Held& next = held.top();
            forward(direction == kTowardsB, next.bytes.data(), next.bytes.size());
            held.pop();
            heldCount_.fetch_sub(1);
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

void UdpLossRelay::forward(bool toB, const unsigned char* data, size_t length) {
    sockaddr_storage to = toB ? addressB_ : addressA_;
    const int toPort = toB ? peerPortB_.load() : peerPortA_;
    setPortOf(to, toPort);
    if (toB || capturePoint_.load() == CapturePoint::DEPARTURES)
        capture(steadyUs(), toB ? relayPortB_ : relayPortA_, toPort, data, length);
    sendto(toB ? fdB_ : fdA_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
           addressLength_);
}

void UdpLossRelay::run() {
    while (!stopping_.load()) {
        int64_t waitUs = int64_t{kIdleWaitMs} * 1000;
        const int64_t now = steadyUs();
        for (const Path& path : paths_) {
            if (path.held.empty()) continue;
            waitUs = std::min(waitUs, std::max<int64_t>(0, path.held.top().dueUs - now));
        }
        pollfd fds[3] = {{fdA_, POLLIN, 0}, {fdB_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const timespec wait{static_cast<time_t>(waitUs / 1000000),
                            static_cast<long>((waitUs % 1000000) * 1000)};
        if (ppoll(fds, 3, &wait, nullptr) > 0) {
            if (fds[2].revents & POLLIN) break;
            if (fds[0].revents & POLLIN) receive(false);
            if (fds[1].revents & POLLIN) receive(true);
        }
        flushDue(steadyUs());
    }
    // What was still held is dropped.
    for (Path& path : paths_) {
        heldCount_.fetch_sub(path.held.size());
        path.held = {};
    }
}
