#include "net/socket/DSocketTCPServer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "base/object/UniErrorCode.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/NetUtils.h"

DSocketTCPServer::DSocketTCPServer(int descriptor)
    : DSocketTCP(KIND_TCP_SERVER, SOCK_STREAM, IPPROTO_TCP, descriptor) {}

DSocketTCPServer::~DSocketTCPServer() {
    close();
    if (thread_ != nullptr) {
        thread_->release();
        thread_ = nullptr;
    }
}

bool DSocketTCPServer::startListening(DSocketConnectionListener* listener, int backlog,
                                      bool ownThread) {
    if (listener == nullptr) return false;
    if (listener_.load(std::memory_order_acquire) != nullptr) {
        setLastError(ERROR_LISTENER_SET);
        return false;
    }
    const int fd = getDescriptor();
    if (fd < 0 || ::listen(fd, backlog) != 0) {
        setLastError(ERROR_LISTEN);
        return false;
    }
    listener_.store(listener, std::memory_order_release);
    listener->onListenStarted(this);

    if (ownThread) {
        if (thread_ == nullptr) {
            thread_ = new UniThread(this, THREAD_PRIORITY, THREAD_STACK_KB);
            thread_->setName("DSocketTCP listener");
        }
        thread_->start();
    }
    return true;
}

void DSocketTCPServer::serve() {
    while (!isStopRequested() && getDescriptor() >= 0) acceptOne(ACCEPT_SLICE_MS);
}

bool DSocketTCPServer::acceptOne(int timeoutMs) {
    if (timeoutMs >= 0 && waitReadable(static_cast<unsigned>(timeoutMs)) != NO_ERROR) return false;
    const int fd = getDescriptor();
    if (fd < 0) return false;

    sockaddr_storage peer{};
    socklen_t peerLength = sizeof(peer);
    const int accepted = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (accepted < 0) return false;

    DSocketAddr remote;
    remote.setFromSockAddr(reinterpret_cast<sockaddr*>(&peer), peerLength);
    DSocketAddr local;
    NetUtils::getSockName(fd, local);
    auto* client = new DSocketTCPClient(accepted, remote, local);
    client->setLinger(false, 0);

    DSocketConnectionListener* listener = listener_.load(std::memory_order_acquire);
    if (listener != nullptr) listener->onConnectionAccepted(this, client);
    client->release();
    return true;
}

int DSocketTCPServer::close() {
    if (thread_ != nullptr &&
        !UniThread::isSameThread(thread_->getThreadId(), UniThread::getCurrentThreadId())) {
        thread_->stop(true);
    } else {
        setStopRequested(true);
    }
    const int result = DSocket::close();
    DSocketConnectionListener* listener = listener_.exchange(nullptr, std::memory_order_acq_rel);
    if (listener != nullptr) listener->onListenStopped(this);
    return result;
}
