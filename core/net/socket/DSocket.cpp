#include "net/socket/DSocket.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "net/socket/NetUtils.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocket.h"

namespace {

// Publishes a lazily created stream once: the loser of a race releases its own.
template <typename T>
T* publishOnce(std::atomic<T*>& slot, T* created) {
    T* expected = nullptr;
    if (slot.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
        return created;
    }
    created->release();
    return expected;
}

}  // namespace

DSocket::DSocket(int descriptor, int kind) : descriptor_(descriptor), kind_(kind) {
    initLibrary();
}

DSocket::~DSocket() {
    if (ReaderDSocket* reader = reader_.exchange(nullptr)) reader->release();
    if (WriterDSocket* writer = writer_.exchange(nullptr)) writer->release();
    DSocket::close();
    cleanupLibrary();
}

bool DSocket::setBlocking(bool blocking) {
    const int fd = getDescriptor();
    int nonBlocking = blocking ? 0 : 1;
    if (fd < 0 || ioctl(fd, FIONBIO, &nonBlocking) != 0) return false;
    blocking_.store(blocking, std::memory_order_relaxed);
    return true;
}

bool DSocket::setIntOption(int level, int name, int value) const {
    const int fd = getDescriptor();
    return fd >= 0 && setsockopt(fd, level, name, &value, sizeof(value)) == 0;
}

bool DSocket::setTimeouts(unsigned receiveMs, unsigned sendMs) const {
    const int fd = getDescriptor();
    if (fd < 0) return false;
    timeval receive{static_cast<time_t>(receiveMs / 1000),
                    static_cast<suseconds_t>((receiveMs % 1000) * 1000)};
    timeval send{static_cast<time_t>(sendMs / 1000),
                 static_cast<suseconds_t>((sendMs % 1000) * 1000)};
    const bool receiveSet = setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof(receive)) == 0;
    const bool sendSet = setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send)) == 0;
    return receiveSet && sendSet;
}

bool DSocket::setReceiveBufferSize(int bytes) {
    return setIntOption(SOL_SOCKET, SO_RCVBUF, bytes);
}

bool DSocket::setSendBufferSize(int bytes) {
    return setIntOption(SOL_SOCKET, SO_SNDBUF, bytes);
}

bool DSocket::setReuseAddress(bool on) {
    return setIntOption(SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

ReaderDSocket* DSocket::getReader() {
    ReaderDSocket* reader = reader_.load(std::memory_order_acquire);
    if (reader == nullptr) {
        ReaderDSocket* created = canRead() ? createReader() : nullptr;
        if (created == nullptr) {
            setLastError(ERROR_READER_WRITER);
            return nullptr;
        }
        reader = publishOnce(reader_, created);
    }
    reader->addRef();
    return reader;
}

WriterDSocket* DSocket::getWriter() {
    WriterDSocket* writer = writer_.load(std::memory_order_acquire);
    if (writer == nullptr) {
        WriterDSocket* created = canWrite() ? createWriter() : nullptr;
        if (created == nullptr) {
            setLastError(ERROR_READER_WRITER);
            return nullptr;
        }
        writer = publishOnce(writer_, created);
    }
    writer->addRef();
    return writer;
}

int DSocket::close() {
    const int fd = descriptor_.exchange(-1, std::memory_order_acq_rel);
    if (fd < 0) return 0;
    shutdown(fd, SHUT_RDWR);
    return ::close(fd);
}

bool DSocket::initLibrary() {
    if (NetUtils::initSocketLibrary()) return true;
    setLastError(ERROR_LIBRARY);
    return false;
}

bool DSocket::cleanupLibrary() {
    if (NetUtils::cleanupSocketLibrary()) return true;
    setLastError(ERROR_LIBRARY);
    return false;
}

UniStr DSocket::toString() const {
    UniStr text("fd=");
    text += getDescriptor();
    return text;
}

int DSocket::getReceiveBufferSize() const {
    int value = 0;
    socklen_t length = sizeof(value);
    const int fd = getDescriptor();
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &length) != 0) return -1;
    return value;
}

int DSocket::getSendBufferSize() const {
    int value = 0;
    socklen_t length = sizeof(value);
    const int fd = getDescriptor();
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &value, &length) != 0) return -1;
    return value;
}

bool DSocket::setLinger(bool on, int seconds) {
    const int fd = getDescriptor();
    linger value{on ? 1 : 0, seconds};
    return fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) == 0;
}

bool DSocket::setLowDelayTOS() {
    return setIntOption(IPPROTO_IP, IP_TOS, IPTOS_LOWDELAY);
}

bool DSocket::setTTL(int ttl) {
    return setIntOption(IPPROTO_IP, IP_TTL, ttl);
}

bool DSocket::getLocalAddress(DSocketAddr& address) const {
    return NetUtils::getSockName(getDescriptor(), address);
}

int DSocket::waitReadable(unsigned ms) const {
    const int fd = getDescriptor();
    if (fd < 0) return SOCKET_READ;
    pollfd entry{fd, POLLIN, 0};
    const int timeout = ms > static_cast<unsigned>(INT32_MAX) ? INT32_MAX : static_cast<int>(ms);
    int ready;
    do {
        ready = poll(&entry, 1, timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return SOCKET_READ;
    return ready == 0 ? SOCKET_TIMEOUT : NO_ERROR;
}
