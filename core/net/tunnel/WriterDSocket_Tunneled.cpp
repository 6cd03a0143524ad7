#include "net/tunnel/WriterDSocket_Tunneled.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "net/socket/DSocket.h"
#include "net/socket/DSocketSecurityContext.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/tunnel/DSocketUDP_Tunneled.h"
#include "net/tunnel/TunnelCommon.h"
#include "net/tunnel/detail/TunnelFrame.h"

using uni_detail::kTunnelFrameHeaderSize;
using uni_detail::kTunnelFrameKindData;
using uni_detail::kTunnelFrameKindSetup;
using uni_detail::kTunnelFrameMaxSize;
using uni_detail::writeTunnelFrameHeader;

namespace {

UniLogger* tunneledWriterLogger() {
    static UniLogger* instance = UniLogger::getLogger("dedizezuvozav.WriterDSocket_Tunneled");
    return instance;
}

const char* tunnelTypeOf(DSocket* socket) {
    auto* tunnel = dynamic_cast<TunnelCommon*>(socket);
    return tunnel != nullptr ? tunnel->getTunnelType().c_str() : "UNKNOWN";
}

}  // namespace

WriterDSocket_Tunneled::WriterDSocket_Tunneled(DSocket* socket) : WriterDSocketUDP(socket) {}

WriterDSocket_Tunneled::~WriterDSocket_Tunneled() = default;

int WriterDSocket_Tunneled::sendFrom(const uint8_t* frame, int length, int offset,
                                     int* lastResult) {
    auto* tunnel = dynamic_cast<TunnelCommon*>(socket_);
    DSocketSecurityContext* context = tunnel != nullptr ? tunnel->getTls() : nullptr;
    const int64_t deadline = MillisecondClock::monotonicNowMs64() + sendWaitMs_;
    *lastResult = 0;
    while (offset < length) {
        int result;
        if (context != nullptr) {
            // The library repeats a write that must wait (a stream-carried
            // datagram once); what is left must be repeated with the same
            // bytes, so it becomes the pending frame.
            result = context->write(socket_, frame + offset, length - offset);
            *lastResult = result;
            if (result <= 0) break;
        } else {
            const int fd = socket_->getDescriptor();
            if (fd < 0) {
                *lastResult = -1;
                break;
            }
            const ssize_t sent = send(fd, frame + offset, static_cast<size_t>(length - offset),
                                      MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const int64_t left = deadline - MillisecondClock::monotonicNowMs64();
                pollfd entry{fd, POLLOUT, 0};
                if (left > 0 && (poll(&entry, 1, static_cast<int>(left)) > 0 || errno == EINTR)) {
                    continue;
                }
                *lastResult = DSocketSecurityContext::IO_WRITE_WOULD_BLOCK;
                break;
            }
            result = static_cast<int>(sent);
            *lastResult = result;
            if (result <= 0) break;
        }
        offset += result;
    }
    if (context != nullptr) context->release();
    return offset;
}

void WriterDSocket_Tunneled::keepPending(const uint8_t* frame, int length, int offset) {
    // A frame in the inline buffer stays where it is (a TLS retry may need
    // the same address): the next write flushes it before building its own.
    if (frame != inline_ && frame != pending_.data()) pending_.assign(frame, frame + length);
    pendingInline_ = frame == inline_;
    pendingLength_ = length;
    pendingOffset_ = offset;
}

bool WriterDSocket_Tunneled::flushPending() {
    if (pendingLength_ <= 0) return true;
    const uint8_t* frame = pendingInline_ ? inline_ : pending_.data();
    int lastResult = 0;
    const int offset = sendFrom(frame, pendingLength_, pendingOffset_, &lastResult);
    if (offset < pendingLength_) {
        pendingOffset_ = offset;
        tunneledWriterLogger()->warn("Write Failed %zd for %s (pending frame of %d bytes, %d sent)",
                                     static_cast<ssize_t>(lastResult), tunnelTypeOf(socket_),
                                     pendingLength_, offset);
        return false;
    }
    pendingLength_ = 0;
    pendingOffset_ = 0;
    pending_.clear();
    pending_.shrink_to_fit();
    return true;
}

int WriterDSocket_Tunneled::writeFrame(const void* data, int length, bool setupKind) {
    if (length < 0 || (data == nullptr && length > 0)) return setLastError(-1);
    const int frameLength = length + kTunnelFrameHeaderSize;
    if (frameLength > kTunnelFrameMaxSize) return setLastError(-1);
    // An earlier frame that is partly out goes first, whole; the new data is
    // never sent in its place or dropped silently.
    if (!flushPending()) return setLastError(-1);

    std::vector<uint8_t> heapFrame;
    uint8_t* frame = inline_;
    lastInline_ = frameLength <= INLINE_FRAME_SIZE;
    if (!lastInline_) {
        heapFrame.resize(static_cast<size_t>(frameLength));
        frame = heapFrame.data();
    }
    writeTunnelFrameHeader(frame, setupKind ? kTunnelFrameKindSetup : kTunnelFrameKindData, length);
    if (length > 0) std::memcpy(frame + kTunnelFrameHeaderSize, data, static_cast<size_t>(length));

    int lastResult = 0;
    const int sent = sendFrom(frame, frameLength, 0, &lastResult);
    if (sent == frameLength) {
        setLastError(0);
        return length;
    }
    tunneledWriterLogger()->warn("Write Failed %zd for %s (frame of %d bytes, %d sent)",
                                 static_cast<ssize_t>(lastResult), tunnelTypeOf(socket_),
                                 frameLength, sent);
    // A frame partly on the stream, or a TLS write that must be repeated,
    // is finished by the next write; one that failed outright is gone.
    const bool tlsRetry = lastResult == DSocketSecurityContext::IO_WRITE_WOULD_BLOCK;
    if (sent > 0 || tlsRetry) {
        if (!lastInline_) {
            pending_.swap(heapFrame);
            frame = pending_.data();
        }
        keepPending(frame, frameLength, sent);
    }
    if (socket_->getKind() == DSocket::KIND_TCP_CLIENT && lastResult <= 0 && sent == 0) {
        return setLastError(lastResult < 0 ? lastResult : -1);
    }
    return setLastError(-1);
}

int WriterDSocket_Tunneled::writeBytes(const void* data, int length) {
    if (socket_->getKind() != DSocket::KIND_UDP && !socket_->canWrite()) {
        return setLastError(DSocket::ERROR_READER_WRITER);
    }
    return writeFrame(data, length, false);
}

bool WriterDSocket_Tunneled::ensureConnected(const char* host, int port) {
    if (auto* udp = dynamic_cast<DSocketUDP_Tunneled*>(socket_)) {
        // The stream counts as connected before its setup frame is out; a
        // sender must wait (on the connect mutex) until the tunnel is up, or
        // its frame could precede or interleave with the setup frame.
        return udp->isTunnelEstablished() || udp->connect(host, port, CONNECT_TIMEOUT_MS);
    }
    if (socket_->isConnected()) return true;
    if (auto* tcp = dynamic_cast<DSocketTCPClient*>(socket_)) {
        return tcp->connect(host, port, CONNECT_TIMEOUT_MS);
    }
    return false;
}

int WriterDSocket_Tunneled::writeTo(const void* data, int length, const DSocketAddr& address) {
    if (socket_->getKind() == DSocket::KIND_UDP && !socket_->canWrite()) {
        return setLastError(DSocket::ERROR_READER_WRITER);
    }
    if (!socket_->isConnected() || dynamic_cast<DSocketUDP_Tunneled*>(socket_) != nullptr) {
        const UniStr host = address.getHostString();
        if (!ensureConnected(host.c_str(), address.getPort())) {
            return setLastError(ERROR_TUNNEL_CONNECT);
        }
    }
    return writeFrame(data, length, false);
}

int WriterDSocket_Tunneled::sendTo(const void* data, int length, const char* host, int port) {
    if (socket_->getKind() == DSocket::KIND_UDP) {
        DSocketAddr address;
        address.setFromString(host);
        if (address.isNull()) return setLastError(ERROR_NO_ADDRESS);
        if (!socket_->canWrite()) return setLastError(DSocket::ERROR_READER_WRITER);
    }
    if (!ensureConnected(host, port)) return setLastError(ERROR_TUNNEL_CONNECT);
    return writeFrame(data, length, false);
}
