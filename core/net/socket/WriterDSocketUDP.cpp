#include "net/socket/WriterDSocketUDP.h"

#include <sched.h>

#include <cerrno>

#include "base/thread/UniThread.h"
#include "net/socket/DSocket.h"

int WriterDSocketUDP::sendTo(const void* data, int length, const char* host, int port) {
    DSocketAddr address;
    address.setFromString(host);
    address.setPort(port);
    if (address.isNull()) return ERROR_NO_ADDRESS;
    return writeTo(data, length, address);
}

int WriterDSocketUDP::writeTo(const void* data, int length, const DSocketAddr& address) {
    if (!socket_->canWrite()) return setLastError(DSocket::ERROR_READER_WRITER);
    return sendWithRetries(data, length, address);
}

void WriterDSocketUDP::setRetryPolicy(int retryCount, int pauseMs) {
    retryCount_ = retryCount > 0 ? retryCount : 0;
    retryPauseMs_ = pauseMs > 0 ? pauseMs : 0;
}

int WriterDSocketUDP::sendWithRetries(const void* data, int length, const DSocketAddr& address) {
    for (int attempt = 0;; ++attempt) {
        const int sent = sendRaw(data, length, address);
        if (sent >= 0 || errno != EAGAIN) return sent;
        if (attempt >= retryCount_) {
            sched_yield();
            return -1;
        }
        UniThread::sleepMs(retryPauseMs_);
    }
}
