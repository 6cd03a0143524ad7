#include "net/tunnel/ReaderDSocket_Tunneled.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/object/UniErrorCode.h"
#include "net/socket/DSocket.h"
#include "net/socket/DSocketSecurityContext.h"
#include "net/tunnel/DSocketUDP_Tunneled.h"
#include "net/tunnel/TunnelCommon.h"
#include "net/tunnel/detail/TunnelFrame.h"

using uni_detail::kTunnelFrameHeaderSize;
using uni_detail::kTunnelFrameMaxPayload;
using uni_detail::kTunnelFrameMaxSize;
using uni_detail::tunnelFramePayloadLength;

namespace {

// Room for a whole frame and one more TLS record (16 KB of plaintext at
// most), so that every TLS read takes whole records out of the library.
constexpr size_t kTlsBufferCapacity = kTunnelFrameMaxSize + 16384 + 1024;

// Whether the peer has shut its sending side down: the bytes waiting are then
// all that will ever arrive, and an incomplete frame among them never completes.
bool peerEnded(int fd) {
    pollfd entry{fd, POLLRDHUP, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
}

}  // namespace

ReaderDSocket_Tunneled::ReaderDSocket_Tunneled(DSocket* socket) : ReaderDSocket(socket) {}

int ReaderDSocket_Tunneled::readBytes(void* buffer, int size) {
    if (!socket_->canRead()) return setLastError(SOCKET_CANT_READ);
    return readFrame(buffer, size, false);
}

int ReaderDSocket_Tunneled::readFrom(void* buffer, int size, DSocketAddr* /*from*/,
                                     DSocketAddr* /*to*/) {
    // The datagram path answers "nothing to read" (-1, errno EAGAIN) when no
    // whole frame is there, as a non-blocking UDP socket does, so that its
    // caller needs no last-error code: the tunnel's establishment reads its
    // answer through this same reader on another thread and may overwrite
    // that code at any time. An empty frame carries no datagram either.
    const int result = readFrame(buffer, size, false);
    if (result != 0) return result;
    errno = EAGAIN;
    return -1;
}

int ReaderDSocket_Tunneled::readFrame(void* buffer, int size, bool wait) {
    if (buffer == nullptr || size < 0) return setLastError(SOCKET_READ);
    if (!wait && socket_->getKind() == DSocket::KIND_UDP) {
        auto* udp = dynamic_cast<DSocketUDP_Tunneled*>(socket_);
        if (udp != nullptr && !udp->isTunnelEstablished()) {
            setLastError(SOCKET_TIMEOUT);
            return 0;
        }
    }
    auto* tunnel = dynamic_cast<TunnelCommon*>(socket_);
    DSocketSecurityContext* context = tunnel != nullptr ? tunnel->getTls() : nullptr;
    int result;
    if (context != nullptr) {
        context->release();  // the socket keeps its own reference
        result = readTlsFrame(buffer, size);
    } else {
        result = readPlainFrame(buffer, size);
    }
    return result;
}

int ReaderDSocket_Tunneled::readPlainFrame(void* buffer, int size) {
    const int wait = socket_->waitReadable(WAIT_MS);
    if (wait == SOCKET_READ) return setLastError(SOCKET_READ);
    if (wait != NO_ERROR) {
        setLastError(SOCKET_TIMEOUT);
        return 0;
    }
    const int fd = socket_->getDescriptor();
    uint8_t header[kTunnelFrameHeaderSize];
    ssize_t peeked;
    do {
        peeked = recv(fd, header, sizeof(header), MSG_PEEK | MSG_DONTWAIT);
    } while (peeked < 0 && errno == EINTR);
    if (peeked == 0) return setLastError(END_OF_FILE);  // readable and empty: closed
    if (peeked < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            setLastError(SOCKET_TIMEOUT);
            return 0;
        }
        return setLastError(SOCKET_READ);
    }
    if (peeked < kTunnelFrameHeaderSize) {
        // A stream that ended inside a frame header is over, not slow.
        if (peerEnded(fd)) return setLastError(END_OF_FILE);
        setLastError(SOCKET_TIMEOUT);
        return 0;
    }
    const int length = tunnelFramePayloadLength(header);
    // No frame is longer than that: a larger length means the framing is lost,
    // and no buffer would ever take the frame.
    if (length > kTunnelFrameMaxPayload) return setLastError(SOCKET_READ);
    if (size < length) {
        // The frame stays in the stream for a read with a larger buffer.
        setLastError(ERROR_BUFFER_TOO_SMALL);
        return 0;
    }
    int available = 0;
    if (ioctl(fd, FIONREAD, &available) != 0) return setLastError(SOCKET_READ);
    if (available < length + kTunnelFrameHeaderSize) {
        if (peerEnded(fd)) return setLastError(END_OF_FILE);  // it can never complete
        setLastError(SOCKET_TIMEOUT);  // incomplete: taken whole by a later read
        return 0;
    }
    ssize_t got;
    do {
        got = recv(fd, header, sizeof(header), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got != kTunnelFrameHeaderSize) return setLastError(SOCKET_READ);
    int have = 0;
    while (have < length) {
        got = recv(fd, static_cast<uint8_t*>(buffer) + have, static_cast<size_t>(length - have),
                   MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        // The bytes were counted as available: anything short is a failure,
        // and the stream's framing is lost.
        if (got <= 0) return setLastError(SOCKET_READ);
        have += static_cast<int>(got);
    }
    setLastError(NO_ERROR);
    return length;
}

int ReaderDSocket_Tunneled::takeBufferedFrame(void* buffer, int size) {
    if (tlsBuffer_.size() < static_cast<size_t>(kTunnelFrameHeaderSize)) {
        setLastError(SOCKET_TIMEOUT);
        return 0;
    }
    const int length = tunnelFramePayloadLength(tlsBuffer_.data());
    if (length > kTunnelFrameMaxPayload) return setLastError(SOCKET_READ);
    if (tlsBuffer_.size() < static_cast<size_t>(length + kTunnelFrameHeaderSize)) {
        setLastError(SOCKET_TIMEOUT);
        return 0;
    }
    if (size < length) {
        setLastError(ERROR_BUFFER_TOO_SMALL);
        return 0;
    }
    if (length > 0) std::memcpy(buffer, tlsBuffer_.data() + kTunnelFrameHeaderSize, length);
    tlsBuffer_.erase(tlsBuffer_.begin(), tlsBuffer_.begin() + kTunnelFrameHeaderSize + length);
    setLastError(NO_ERROR);
    return length;
}

int ReaderDSocket_Tunneled::readTlsFrame(void* buffer, int size) {
    // A frame already gathered needs no wait.
    const int ready = takeBufferedFrame(buffer, size);
    if (ready > 0 || getLastError() != SOCKET_TIMEOUT) return ready;

    const int wait = socket_->waitReadable(WAIT_MS);
    if (wait == SOCKET_READ) return setLastError(SOCKET_READ);
    if (wait != NO_ERROR) {
        setLastError(SOCKET_TIMEOUT);
        return 0;
    }
    auto* tunnel = dynamic_cast<TunnelCommon*>(socket_);
    DSocketSecurityContext* context = tunnel != nullptr ? tunnel->getTls() : nullptr;
    if (context == nullptr) return setLastError(SOCKET_READ);
    const size_t have = tlsBuffer_.size();
    tlsBuffer_.resize(kTlsBufferCapacity);
    const int got = context->read(socket_, tlsBuffer_.data() + have,
                                  static_cast<int>(kTlsBufferCapacity - have));
    context->release();
    tlsBuffer_.resize(have + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got == DSocketSecurityContext::IO_READ_WOULD_BLOCK) {
        setLastError(SOCKET_TIMEOUT);
        return 0;
    }
    if (got <= 0) return setLastError(got < 0 ? got : END_OF_FILE);
    return takeBufferedFrame(buffer, size);
}
