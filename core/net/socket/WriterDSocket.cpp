#include "net/socket/WriterDSocket.h"

#include <sched.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/socket/DSocket.h"
#include "net/socket/DSocketTCPClient.h"

WriterDSocket::WriterDSocket(DSocket* socket) : Writer(KIND_SOCKET), socket_(socket) {}

int WriterDSocket::writeBytes(const void* data, int length) {
    return writeTo(data, length, DSocketAddr());
}

int WriterDSocket::writeTo(const void* data, int length, const DSocketAddr& address) {
    if (!socket_->canWrite()) return setLastError(DSocket::ERROR_READER_WRITER);
    if (socket_->getKind() == DSocket::KIND_TCP_CLIENT) {
        DSocketSecurityContext* context = static_cast<DSocketTCPClient*>(socket_)->getTLSContext();
        if (context != nullptr) {
            const int written = context->write(socket_, data, length);
            context->release();
            if (written < 0) setLastError(written);
            return written;
        }
    }
    const int sent = sendRaw(data, length, address);
    if (sent < 0 && errno == EAGAIN) sched_yield();
    return sent;
}

int WriterDSocket::sendRaw(const void* data, int length, const DSocketAddr& address) {
    const int fd = socket_->getDescriptor();
    if (fd < 0 || length < 0 || (data == nullptr && length > 0)) {
        errno = EBADF;
        return -1;
    }
    ssize_t sent;
    // A socket that reports ICMP errors (UdpSendErrors.h) fails its next
    // send with the error an earlier datagram met, somewhere else: the
    // datagram to this address is sent again, once.
    bool earlierError = false;
    for (;;) {
        if (address.isNull()) {
            sent = send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
        } else {
            sent = sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL, address.sockAddr(),
                          static_cast<socklen_t>(address.getLength()));
        }
        if (sent >= 0 || errno == EINTR) {
            if (sent >= 0) break;
            continue;
        }
        const bool icmp = errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH;
        if (address.isNull() || !icmp || earlierError) break;
        earlierError = true;
    }
    return sent < 0 ? -1 : static_cast<int>(sent);
}

bool WriterDSocket::setSendTimeout(int ms) {
    sendTimeoutMs_ = ms;
    const int fd = socket_->getDescriptor();
    if (fd < 0 || ms < 0) return false;
    timeval value{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value)) == 0;
}
