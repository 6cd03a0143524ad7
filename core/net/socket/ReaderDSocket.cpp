#include "net/socket/ReaderDSocket.h"

#include <sys/socket.h>

#include <cerrno>

#include "net/socket/DSocket.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/NetUtils.h"

namespace {

void applySocketTimeouts(DSocket* socket, unsigned ms) {
    const int fd = socket->getDescriptor();
    if (fd < 0) return;
    timeval value{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

}  // namespace

ReaderDSocket::ReaderDSocket(DSocket* socket) : socket_(socket) {
    applySocketTimeouts(socket, 0);
}

int ReaderDSocket::readBytes(void* buffer, int size) {
    return readFrom(buffer, size, nullptr, nullptr);
}

bool ReaderDSocket::setTimeout(unsigned ms) {
    timeoutMs_ = ms;
    applySocketTimeouts(socket_, ms);
    return true;
}

int ReaderDSocket::waitReadable() const {
    return socket_->waitReadable(timeoutMs_);
}

int ReaderDSocket::readFrom(void* buffer, int size, DSocketAddr* from, DSocketAddr* to) {
    if (!socket_->canRead()) return setLastError(SOCKET_CANT_READ);

    if (socket_->getKind() == DSocket::KIND_TCP_CLIENT) {
        DSocketSecurityContext* context = static_cast<DSocketTCPClient*>(socket_)->getTLSContext();
        if (context != nullptr) {
            const int read = context->read(socket_, buffer, size);
            context->release();
            if (read < 0) return setLastError(read);
            setLastError(NO_ERROR);
            return read;
        }
    }

    if (timeoutMs_ != 0) {
        const int wait = socket_->waitReadable(timeoutMs_);
        if (wait != NO_ERROR) return setLastError(wait);
    }
    const int fd = socket_->getDescriptor();
    if (fd < 0 || buffer == nullptr || size < 0) return setLastError(SOCKET_READ);

    sockaddr_storage sender{};
    socklen_t senderLength = sizeof(sender);
    ssize_t received;
    do {
        received = recvfrom(fd, buffer, static_cast<size_t>(size), 0,
                            reinterpret_cast<sockaddr*>(&sender), &senderLength);
    } while (received < 0 && errno == EINTR);
    // Nothing below may change errno: callers read it after a failure.
    if (received < 0) return setLastError(SOCKET_READ);
    if (received == 0) return setLastError(END_OF_FILE);

    if (from != nullptr) {
        if (senderLength > 0 && senderLength <= sizeof(sender)) {
            from->setFromSockAddr(reinterpret_cast<sockaddr*>(&sender), senderLength);
        } else {
            from->clear();
        }
    }
    if (to != nullptr && (socket_->getKind() & DSocket::KIND_IP_FLAG) != 0) {
        const int savedErrno = errno;
        socket_->getLocalAddress(*to);
        errno = savedErrno;
    }
    setLastError(NO_ERROR);
    return static_cast<int>(received);
}
