#include "net/socket/DSocketTCPClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/socket/NetUtils.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocket.h"
#include "net/socket/detail/ConnectWait.h"
#include "net/socket/detail/SocketDefaults.h"

DSocketTCPClient::DSocketTCPClient() : DSocketTCP(KIND_TCP_CLIENT, SOCK_STREAM, IPPROTO_TCP, -1) {
    applyDefaultOptions();
}

DSocketTCPClient::DSocketTCPClient(int descriptor, const DSocketAddr& remote,
                                   const DSocketAddr& local)
    : DSocketTCP(KIND_TCP_CLIENT, SOCK_STREAM, IPPROTO_TCP, descriptor) {
    setAddresses(remote, local);
    setBound(true);
    setConnected(true);
    writeOpen_ = true;
    readOpen_ = true;
    applyDefaultOptions();
}

DSocketTCPClient::~DSocketTCPClient() {
    if (isConnected() && !isDisconnecting()) disconnect();
    setTLSContext(nullptr);
}

bool DSocketTCPClient::open() {
    const bool opened = DSocketIP::open();
    if (opened) applyDefaultOptions();
    return opened;
}

bool DSocketTCPClient::applyDefaultOptions() {
    const bool noDelay = setNoDelay(true);
    const bool keepAlive =
        setKeepAlive(true, net_detail::kKeepAliveIntervalMs, net_detail::kKeepAliveIdleMs);
    return noDelay && keepAlive;
}

bool DSocketTCPClient::connect(const char* host, int port, int timeoutMs) {
    setRemoteHost(host != nullptr ? host : "", port);
    if (isConnected()) {
        setLastError(ERROR_ALREADY_CONNECTED);
        return false;
    }
    if (getLastError() == ERROR_CREATE) return false;
    const int fd = getDescriptor();
    if (fd < 0) {
        setLastError(ERROR_CONNECT);
        return false;
    }

    connectedAddress_ = getRemoteAddress();
    const bool wasBlocking = isBlocking();
    bool connected;
    if (connectedAddress_.isNull()) {
        connected = false;
    } else if (timeoutMs > 0) {
        setBlocking(false);
        const int result = ::connect(fd, connectedAddress_.sockAddr(),
                                     static_cast<socklen_t>(connectedAddress_.getLength()));
        connected =
            result == 0 || (errno == EINPROGRESS && uni_detail::waitConnected(fd, timeoutMs));
        if (wasBlocking) setBlocking(true);
    } else {
        int result;
        do {
            result = ::connect(fd, connectedAddress_.sockAddr(),
                               static_cast<socklen_t>(connectedAddress_.getLength()));
        } while (result != 0 && errno == EINTR);
        connected = result == 0;
    }
    if (!connected) {
        setLastError(ERROR_CONNECT);
        return false;
    }

    setConnected(true);
    writeOpen_ = true;
    readOpen_ = true;
    if (DSocketSecurityContext* context = getTLSContext()) {
        const bool authenticated = context->authenticate(this);
        context->release();
        if (!authenticated) {
            // Never leave an unauthenticated connection open for reuse.
            disconnect();
            setLastError(ERROR_TLS_HANDSHAKE);
            return false;
        }
    }
    return true;
}

bool DSocketTCPClient::disconnect() {
    if (!isConnected()) return true;
    if (isDisconnecting()) return false;
    setDisconnecting(true);
    shutdownWrite();
    close();
    setConnected(false);
    setDisconnecting(false);
    return true;
}

bool DSocketTCPClient::shutdownWrite() {
    writeOpen_ = false;
    const int fd = getDescriptor();
    return fd >= 0 && shutdown(fd, SHUT_WR) == 0;
}

bool DSocketTCPClient::shutdownRead() {
    readOpen_ = false;
    const int fd = getDescriptor();
    return fd >= 0 && shutdown(fd, SHUT_RD) == 0;
}

void DSocketTCPClient::setTLSContext(DSocketSecurityContext* context) {
    if (context != nullptr) context->addRef();
    DSocketSecurityContext* previous;
    {
        std::lock_guard<UniMutex> guard(contextMutex_);
        previous = context_;
        context_ = context;
    }
    if (previous != nullptr) previous->release();
}

DSocketSecurityContext* DSocketTCPClient::getTLSContext() {
    std::lock_guard<UniMutex> guard(contextMutex_);
    if (context_ != nullptr) context_->addRef();
    return context_;
}

bool DSocketTCPClient::hasTLSContext() {
    std::lock_guard<UniMutex> guard(contextMutex_);
    return context_ != nullptr;
}

bool DSocketTCPClient::setKeepAlive(bool on, int /*intervalMs*/, int idleMs) {
    const bool keepAlive = setIntOption(SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
    const bool idle = setIntOption(IPPROTO_TCP, TCP_KEEPIDLE, idleMs / 1000);
    return keepAlive && idle;
}

bool DSocketTCPClient::setNoDelay(bool on) {
    return setIntOption(IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

bool DSocketTCPClient::canWrite() {
    return isConnected() && !isDisconnecting() && isWriteOpen();
}

bool DSocketTCPClient::canRead() {
    return isConnected() && !isDisconnecting() && isReadOpen();
}

ReaderDSocket* DSocketTCPClient::createReader() {
    return new ReaderDSocket(this);
}

WriterDSocket* DSocketTCPClient::createWriter() {
    return new WriterDSocket(this);
}
