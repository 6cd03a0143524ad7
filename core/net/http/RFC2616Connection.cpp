#include "net/http/RFC2616Connection.h"

#include <openssl/crypto.h>

#include <vector>

#include "base/container/FifoPacketsQ.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniErrorCode.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "net/detail/RFC2616Framer.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocket.h"

namespace {

bool isIPAddress(const DSocketAddr& address) {
    return address.getFamily() == AF_INET || address.getFamily() == AF_INET6;
}

// Writes every byte: a partial send is continued, so that a message never
// leaves the connection cut short. The bytes written, or the failing result.
int writeWhole(WriterDSocket* writer, const char* data, int length) {
    int done = 0;
    while (done < length) {
        const int written = writer->writeBytes(data + done, length - done);
        if (written < 1) return written < 0 ? written : -1;
        done += written;
    }
    return done;
}

}  // namespace

RFC2616Connection::RFC2616Connection(RFC2616Listener* listener, DSocketTCPClient* socket,
                                     const DSocketAddr& remoteAddress)
    : listener_(listener),
      socket_(socket),
      outgoing_(std::make_unique<FifoPacketsQ>(QUEUE_MAX_MESSAGES, QUEUE_CAPACITY_BYTES, true)),
      framer_(std::make_unique<uni_detail::RFC2616Framer>(DEFAULT_MAX_HEADER_BYTES,
                                                          DEFAULT_MAX_BODY_BYTES)),
      logger_(UniLogger::getLogger("dedizezuvozav.RFC2616Connection")) {
    socket_->addRef();
    if (socket_->isConnected()) {
        takeStreams();
        remoteAddress_ = socket_->getRemoteAddress();
    } else {
        remoteAddress_ = remoteAddress;
    }
    touchActivity();
    thread_ = new UniThread(this, THREAD_PRIORITY, THREAD_STACK_KB);
    thread_->setName("RFC2616Connection reader-writer");
}

RFC2616Connection::~RFC2616Connection() {
    disconnect();
    if (ReaderDSocket* reader = reader_.exchange(nullptr)) reader->release();
    if (WriterDSocket* writer = writer_.exchange(nullptr)) writer->release();
    uniReleaseAndClear(thread_);
    uniReleaseAndClear(socket_);
}

bool RFC2616Connection::start() {
    return thread_->start();
}

void RFC2616Connection::setLimits(int maxHeaderBytes, int maxBodyBytes) {
    framer_->setLimits(maxHeaderBytes, maxBodyBytes);
}

bool RFC2616Connection::takeStreams() {
    WriterDSocket* writer = socket_->getWriter();
    ReaderDSocket* reader = socket_->getReader();
    if (writer != nullptr) writer->setSendTimeout(SEND_TIMEOUT_MS);
    // The reader's time-out also sets the socket's send time-out: applied last,
    // as the read loop relies on it.
    if (reader != nullptr) reader->setTimeout(READ_TIMEOUT_MS);
    if (WriterDSocket* old = writer_.exchange(writer)) old->release();
    if (ReaderDSocket* old = reader_.exchange(reader)) old->release();
    return reader != nullptr && writer != nullptr;
}

bool RFC2616Connection::disconnect() {
    if (thread_ != nullptr) {
        if (UniThread::isSameThread(thread_->getThreadId(), UniThread::getCurrentThreadId())) {
            setStopRequested(true);
        } else {
            thread_->stop(true);
        }
    }
    logger_->info("Disconnecting %s socket [%s]", isTLS() ? "TLS" : "TCP",
                  socket_->toString().c_str());
    markDisconnected();
    return socket_->disconnect();
}

bool RFC2616Connection::send(const void* data, int length) {
    if (isDisconnected() || data == nullptr || length <= 0) return false;
    return outgoing_->push(data, length);
}

bool RFC2616Connection::isTLS() const {
    return socket_->hasTLSContext();
}

int RFC2616Connection::updateUseCount(bool release) {
    return release ? useCount_.fetch_sub(1) - 1 : useCount_.fetch_add(1) + 1;
}

DSocketAddr RFC2616Connection::getRemoteAddress() const {
    std::lock_guard<std::mutex> guard(addressMutex_);
    return remoteAddress_;
}

int RFC2616Connection::getQueuedCount() const {
    return outgoing_->getCount();
}

void RFC2616Connection::touchActivity() {
    lastActivity_.store(MillisecondClock::monotonicNowMs(), std::memory_order_relaxed);
}

bool RFC2616Connection::connectSocket() {
    const UniStr description = socket_->toString();
    logger_->info("Asychronously connecting TCP socket [%s]", description.c_str());
    const DSocketAddr target = getRemoteAddress();
    UniStr host = target.getHostString();
    // An IPv6 host text comes in brackets; the connect wants it bare.
    if (host.startsWith("[") && host.endsWith("]")) host = host.substring(1, host.length() - 2);
    if (!socket_->connect(host.c_str(), target.getPort(), CONNECT_TIMEOUT_MS)) {
        logger_->error("Failed connecting TCP socket [%s], err [%u]", description.c_str(),
                       static_cast<unsigned>(socket_->getLastError()));
        return false;
    }
    logger_->info("TCP socket connected [%s]", socket_->toString().c_str());
    takeStreams();
    std::lock_guard<std::mutex> guard(addressMutex_);
    remoteAddress_ = socket_->getRemoteAddress();
    return true;
}

std::string_view RFC2616Connection::getRefusedHead() const {
    return framer_->getRefusedHead();
}

bool RFC2616Connection::deliverMessages(const char* data, int length, const DSocketAddr& from,
                                        const DSocketAddr& to) {
    const auto status = framer_->feed(data, length, [&](const char* message, int size) {
        if (isStopRequested()) return false;
        if (listener_ != nullptr) listener_->onMessage(this, message, size, from, to);
        return true;
    });
    if (status == uni_detail::RFC2616Framer::Status::Ok) return true;
    framingErrors_.fetch_add(1, std::memory_order_relaxed);
    logger_->error("Framing error (%s) on TCP socket [%s], %d bytes buffered",
                   uni_detail::RFC2616Framer::statusName(status), socket_->toString().c_str(),
                   framer_->getBufferedBytes());
    return false;
}

void RFC2616Connection::writeQueued(char* scratch, int scratchSize) {
    for (;;) {
        const int next = outgoing_->peekNextLength();
        if (next == 0) return;
        if (next > scratchSize) {
            logger_->error("Queued packet exceeds buffer capacity");
            outgoing_->dropNext();
            return;
        }
        const int length = outgoing_->pop(scratch, scratchSize);
        if (length <= 0) return;
        const UniStr description = socket_->toString();
        logger_->info("Writing packet to TCP socket [%s], queue size [%d]", description.c_str(),
                      outgoing_->getCount());
        WriterDSocket* writer = writer_.load(std::memory_order_acquire);
        const int written = writer != nullptr ? writeWhole(writer, scratch, length) : -1;
        if (written == length) {
            logger_->info("Packet written to TCP socket [%s]", description.c_str());
        } else {
            logger_->warn("Error [%d] writing data to TCP socket [%s]", written,
                          description.c_str());
            disconnect();
        }
    }
}

void RFC2616Connection::run() {
    runConnection();
    // A TLS session leaves OpenSSL state on this thread; it goes with the run,
    // not at some point after the detached thread has been waited for.
    OPENSSL_thread_stop();
}

void RFC2616Connection::runConnection() {
    logger_->debug("Running thread...");
    if (!socket_->isConnected()) {
        if (!connectSocket()) {
            disconnect();
            return;
        }
    }
    ReaderDSocket* reader = reader_.load(std::memory_order_acquire);
    if (reader == nullptr) {
        markDisconnected();
        return;
    }

    std::vector<char> readBuffer(READ_CHUNK_BYTES);
    std::vector<char> writeBuffer(READ_CHUNK_BYTES);
    const DSocketAddr remote = getRemoteAddress();
    int result = 0;
    for (;;) {
        // Checked on every turn, so that a peer that sends without pause cannot
        // keep a stopping connection alive.
        if (isStopRequested()) {
            markDisconnected();
            return;
        }
        touchActivity();
        DSocketAddr from;
        DSocketAddr to;
        result = reader->readFrom(readBuffer.data(), READ_CHUNK_BYTES, &from, &to);
        if (result > 0) {
            const DSocketAddr& sender = isIPAddress(from) ? from : remote;
            if (!isIPAddress(to)) to.clear();
            if (!deliverMessages(readBuffer.data(), result, sender, to)) {
                if (!isStopRequested()) disconnect();
                markDisconnected();
                return;
            }
        } else if (result == 0) {
            if (isStopRequested()) break;
            UniThread::sleepMs(IDLE_PAUSE_MS);
        }
        writeQueued(writeBuffer.data(), static_cast<int>(writeBuffer.size()));
        if (result < 0 && reader->getLastError() != SOCKET_TIMEOUT) break;
    }
    logger_->error("Socket connection is being terminated. Bytes read [%d], res [%d]", result,
                   reader->getLastError());
    markDisconnected();
}
