#include "net/socket/ReaderDSocket.h"

#include <sys/socket.h>

#include <cerrno>
#include <typeinfo>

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

bool ReaderDSocket::readsDatagramsAtOnce() const {
    return typeid(*this) == typeid(ReaderDSocket) && timeoutMs_ == 0 &&
           socket_->getKind() == DSocket::KIND_UDP;
}

int ReaderDSocket::readDatagrams(Datagram* slots, int count) {
    constexpr int kMaxAtOnce = 64;
    if (!socket_->canRead()) return setLastError(SOCKET_CANT_READ);
    const int fd = socket_->getDescriptor();
    if (fd < 0 || slots == nullptr || count <= 0) return setLastError(SOCKET_READ);
    if (count > kMaxAtOnce) count = kMaxAtOnce;
    mmsghdr messages[kMaxAtOnce];
    iovec vectors[kMaxAtOnce];
    sockaddr_storage senders[kMaxAtOnce];
    for (int i = 0; i < count; ++i) {
        vectors[i].iov_base = slots[i].buffer;
        vectors[i].iov_len = static_cast<size_t>(slots[i].size < 0 ? 0 : slots[i].size);
        messages[i].msg_hdr = msghdr{};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof(senders[i]);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_len = 0;
    }
    int received;
    do {
        received = recvmmsg(fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    } while (received < 0 && errno == EINTR);
    // Nothing below may change errno: callers read it after a failure.
    if (received <= 0) return setLastError(SOCKET_READ);
    for (int i = 0; i < received; ++i) {
        slots[i].length = static_cast<int>(messages[i].msg_len);
        const socklen_t length = messages[i].msg_hdr.msg_namelen;
        if (length > 0 && length <= sizeof(senders[i])) {
            slots[i].from.setFromSockAddr(reinterpret_cast<sockaddr*>(&senders[i]), length);
        } else {
            slots[i].from.clear();
        }
    }
    setLastError(NO_ERROR);
    return received;
}
