/*
 * Puts a UDP socket between an RTP session and its far end to lose and delay what the session
 * sends. start rewrites the session's remote RTP address to the relay's own, and stop writes the
 * far end's back. In between one thread loops: it re-checks that address now and then, drains the
 * socket, drops or queues the session's packets, and sends those that are due. The socket, the
 * addresses and the queue belong to that thread while it runs; only running_ and dropped_ are
 * shared, as atomics.
 */
#include "ProbeRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "ProbeReport.h"
#include "rtp/session/RtpSessionDSocket.h"

namespace callprobe {

namespace {

// The longest wait for a packet in one round, and so about how late a held packet can leave and
// how long stop waits for the thread.
constexpr int kPollMs = 2;
// How often the relay looks whether the session still sends to it.
constexpr int kFollowMs = 50;

}  // namespace

ProbeRelay::ProbeRelay(const Impairment& impairment)
    : lossPercent_(impairment.lossPercent),
      jitterMs_(impairment.jitterMs),
      random_(impairment.seed) {
    held_.reserve(kMaxHeld);
}

// A std::thread destroyed while still joinable ends the process, so the thread has to be joined
// first.
ProbeRelay::~ProbeRelay() {
    stop();
}

bool ProbeRelay::start(RtpSession* session) {
    auto* sockets = dynamic_cast<RtpSessionDSocket*>(session);
    if (sockets == nullptr || running_.load()) return false;
    if (!sockets->getAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                             RtpSession::CTX_SIGNALING, peer_)) {
        return false;
    }
    // Non-blocking, because run reads until nothing is left and must then get back to the packets
    // that are due.
    fd_ = socket(peer_.getFamily(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return false;
    // On the far end's host (the loopback address of the probe's calls), a
    // port of its own.
    DSocketAddr bound = peer_;
    // Port 0 lets the system pick a free port; getsockname below reads back which one, since the
    // session has to be given the real number.
    bound.setPort(0);
    socklen_t length = static_cast<socklen_t>(bound.getLength());
    if (bind(fd_, bound.sockAddr(), length) != 0 ||
        getsockname(fd_, bound.sockAddr(), &length) != 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    session_ = UniRef<RtpSession>(session);
    bound_ = bound;
    // Up to here a failure leaves the session's address as it was. The socket is already bound, so
    // packets sent before the thread runs wait in its buffer.
    sockets->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                        RtpSession::CTX_SIGNALING, bound_);
    // Set before the thread starts, or run could see false and return at once.
    running_.store(true);
    thread_ = std::thread([this] { run(); });
    return true;
}

void ProbeRelay::stop() {
    // The exchange lets one call do the work: a second stop, or the destructor's after an explicit
    // one, returns here.
    if (!running_.exchange(false)) return;
    // The thread has let peer_ go before the session is pointed back at it.
    if (thread_.joinable()) thread_.join();
    if (auto* sockets = dynamic_cast<RtpSessionDSocket*>(session_.get())) {
        sockets->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                            RtpSession::CTX_SIGNALING, peer_);
    }
    session_ = UniRef<RtpSession>();
    close(fd_);
    fd_ = -1;
    // Packets still held are discarded, neither sent nor counted as dropped.
    held_.clear();
}

void ProbeRelay::sendDue(std::chrono::steady_clock::time_point now) {
    // Earliest first: a packet held less overtakes one held longer.
    std::stable_sort(held_.begin(), held_.end(),
                     [](const Held& a, const Held& b) { return a.due < b.due; });
    // With packets due at 5, 9 and 12 ms and now at 10, the first two are sent and erased and the
    // third stays.
    size_t done = 0;
    for (; done < held_.size() && held_[done].due <= now; ++done) {
        sendto(fd_, held_[done].bytes.data(), held_[done].bytes.size(), 0, peer_.sockAddr(),
               static_cast<socklen_t>(peer_.getLength()));
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<long>(done));
}

void ProbeRelay::follow() {
    auto* sockets = dynamic_cast<RtpSessionDSocket*>(session_.get());
    DSocketAddr now;
    if (sockets == nullptr ||
        !sockets->getAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                             RtpSession::CTX_SIGNALING, now) ||
        now.equals(bound_))
        return;
    // The address differs from the relay's, so someone has set a new far end. It is kept as the
    // destination before the session is pointed back here; held packets go to it as well.
    peer_ = now;
    sockets->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                        RtpSession::CTX_SIGNALING, bound_);
}

void ProbeRelay::run() {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    uint8_t buffer[kMaxDatagram];
    auto nextFollow = std::chrono::steady_clock::now();
    while (running_.load()) {
        if (std::chrono::steady_clock::now() >= nextFollow) {
            follow();
            nextFollow = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFollowMs);
        }
        pollfd ready{fd_, POLLIN, 0};
        poll(&ready, 1, kPollMs);
        for (;;) {
            DSocketAddr from;
            socklen_t length = DSocketAddr::STORAGE_LENGTH;
            const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, from.sockAddr(), &length);
            // Nothing left to read, an error or an empty datagram ends this round's reading; the
            // next round goes on from there.
            if (n <= 0) break;
            if (from.equals(peer_)) {
                // The far end's packets go on to the session as they came.
                if (localKnown_) {
                    sendto(fd_, buffer, static_cast<size_t>(n), 0, local_.sockAddr(),
                           static_cast<socklen_t>(local_.getLength()));
                }
                continue;
            }
            // Any sender but the far end is taken for the session. Until its first packet there is
            // no address to forward to, and the far end's packets are discarded.
            local_ = from;
            localKnown_ = true;
            const bool lossy = !lossEnds_ || std::chrono::steady_clock::now() < lossEnd_;
            // uniform gives 0 up to 1, so a loss of 0 drops nothing and 5 drops about one packet
            // in twenty. A full queue drops even after the loss has ended.
            if ((lossy && uniform(random_) * 100.0 < lossPercent_) ||
                static_cast<int>(held_.size()) >= kMaxHeld) {
                dropped_.fetch_add(1);
                continue;
            }
            // With a jitter of 20 the product runs from 0 to just under 21 and truncates to 0..20,
            // each equally likely; the min below guards the upper end.
            const int delayMs =
                jitterMs_ > 0 ? static_cast<int>(uniform(random_) * (jitterMs_ + 1)) : 0;
            held_.push_back(Held{std::chrono::steady_clock::now() +
                                     std::chrono::milliseconds(std::min(delayMs, jitterMs_)),
                                 std::vector<uint8_t>(buffer, buffer + n)});
        }
        sendDue(std::chrono::steady_clock::now());
    }
}

}  // namespace callprobe
