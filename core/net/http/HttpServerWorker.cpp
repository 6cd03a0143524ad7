#include "net/http/HttpServerWorker.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "net/detail/RFC2616Framer.h"
#include "net/http/DSocketWebSocket.h"
#include "net/http/HttpResponse.h"
#include "net/http/HttpServer.h"
#include "net/http/detail/HttpRequestHead.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocket.h"
#include "net/uri/Url.h"

namespace {

constexpr int kPeekBytes = 4096;
// Waits are cut into slices so that a stop request is seen promptly.
constexpr int kWaitSliceMs = 50;

}  // namespace

HttpServerWorker::HttpServerWorker(HttpServer* server, int id) : server_(server), id_(id) {
    thread_ = new UniThread(this, THREAD_PRIORITY, THREAD_STACK_KB);
    thread_->setName("HttpServerWorker");
    thread_->start();
}

HttpServerWorker::~HttpServerWorker() {
    setStopRequested(true);
    thread_->stop(true);
    uniReleaseAndClear(thread_);
    if (DSocketTCPClient* socket = socket_.exchange(nullptr)) socket->release();
}

void HttpServerWorker::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested) wakeUp_.signal();
}

bool HttpServerWorker::assign(DSocketTCPClient* socket) {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
    result_.store(0, std::memory_order_release);
    socket->addRef();
    if (DSocketTCPClient* old = socket_.exchange(socket)) old->release();
    wakeUp_.signal();
    return true;
}

void HttpServerWorker::run() {
    for (;;) {
        wakeUp_.waitForever();
        if (isStopRequested()) break;
        if (socket_.load(std::memory_order_acquire) == nullptr) continue;
        finishConnection(serve());
    }
    // The handshake's digest leaves OpenSSL state on this thread; it goes now,
    // not at some point after the detached thread has been waited for.
    OPENSSL_thread_stop();
}

int HttpServerWorker::serve() {
    DSocketTCPClient* socket = socket_.load(std::memory_order_acquire);
    writer_ = socket->getWriter();
    reader_ = socket->getReader();
    if (writer_ == nullptr || reader_ == nullptr) return HttpServer::RESULT_NO_STREAMS;
    reader_->setTimeout(static_cast<unsigned>(std::max(0, server_->readTimeoutMs())));

    UniStr request;
    const int read = readRequestHeader(request);
    if (read != HttpServer::RESULT_OK) return read;
    const uni_detail::HttpRequestHead head = uni_detail::parseRequestHead(request.view());
    // A request line without method, target or version, or with control
    // characters, is no request: it never reaches the listener.
    if (!head.wellFormed) {
        writeStatus("HTTP/1.0 400 Bad Request\r\n");
        return HttpServer::RESULT_REFUSED;
    }
    if (head.upgradeToWebSocket) return serveWebSocket(request);
    return answerRequest(head);
}

int HttpServerWorker::readRequestHeader(UniStr& request) {
    // The header is taken with peeks, so that nothing after its empty line is
    // consumed: an upgraded connection's first frame stays for the web socket.
    DSocketTCPClient* socket = socket_.load(std::memory_order_acquire);
    const int limit = server_->maxHeaderBytes();
    const int readTimeout = server_->readTimeoutMs() > 0 ? server_->readTimeoutMs() : INT32_MAX;
    const int64_t deadline =
        MillisecondClock::monotonicNowMs64() +
        std::max<int64_t>(HttpServer::HEADER_DEADLINE_MIN_MS, server_->readTimeoutMs());
    std::string header;
    char chunk[kPeekBytes];
    int64_t lastData = MillisecondClock::monotonicNowMs64();
    for (;;) {
        if (isStopRequested()) return HttpServer::RESULT_READ_FAILED;
        const int64_t now = MillisecondClock::monotonicNowMs64();
        if (now >= deadline || now - lastData >= readTimeout) return HttpServer::RESULT_READ_FAILED;
        const int fd = socket->getDescriptor();
        if (fd < 0) return HttpServer::RESULT_READ_FAILED;
        pollfd entry{fd, POLLIN, 0};
        const int slice = static_cast<int>(std::min<int64_t>(
            {kWaitSliceMs, deadline - now, static_cast<int64_t>(readTimeout) - (now - lastData)}));
        const int ready = poll(&entry, 1, slice);
        if (ready < 0 && errno != EINTR) return HttpServer::RESULT_READ_FAILED;
        if (ready <= 0) continue;

        // One byte more than the limit tells a header that is too long.
        const size_t room = static_cast<size_t>(limit) + 1 - header.size();
        const ssize_t peeked = recv(fd, chunk, std::min<size_t>(sizeof(chunk), room), MSG_PEEK);
        if (peeked < 0 && errno == EINTR) continue;
        if (peeked <= 0) return HttpServer::RESULT_READ_FAILED;

        // Where the empty line ends, looking back over a split terminator.
        const size_t searchFrom = header.size() >= uni_detail::kHeaderEndLength - 1
                                      ? header.size() - (uni_detail::kHeaderEndLength - 1)
                                      : 0;
        std::string window = header.substr(searchFrom);
        window.append(chunk, static_cast<size_t>(peeked));
        const size_t found = window.find(uni_detail::kHeaderEnd);
        const size_t take = found == std::string::npos
                                ? static_cast<size_t>(peeked)
                                : searchFrom + found + uni_detail::kHeaderEndLength - header.size();
        const ssize_t consumed = recv(fd, chunk, take, 0);
        if (consumed != static_cast<ssize_t>(take)) return HttpServer::RESULT_READ_FAILED;
        header.append(chunk, take);
        lastData = MillisecondClock::monotonicNowMs64();
        if (found != std::string::npos && header.size() <= static_cast<size_t>(limit)) break;
        if (header.size() > static_cast<size_t>(limit)) {
            writeStatus("HTTP/1.0 431 Request Header Fields Too Large\r\n");
            return HttpServer::RESULT_REFUSED;
        }
    }
    // Every byte of the head, a NUL included: the text constructor would end
    // it at the first NUL, and the server would act on a head cut short (an
    // upgrade line after the NUL unseen) while the client sent another.
    request.assign(header.data(), static_cast<int>(header.size()));
    return HttpServer::RESULT_OK;
}

int HttpServerWorker::answerRequest(const uni_detail::HttpRequestHead& head) {
    const Url url("http", head.host.c_str(), head.port, head.path.c_str(), head.query.c_str());
    DSocketTCPClient* socket = socket_.load(std::memory_order_acquire);
    const HttpResponse response = server_->handleRequest(url, socket->getRemoteAddress(), id_);

    const UniStr body = response.toString(false);
    std::string reply = response.getStatusLine().isEmpty() ? "HTTP/1.0 200 OK\r\n"
                                                           : response.getStatusLine().c_str();
    reply += response.hasHeaderText() ? response.getHeaderText().c_str()
                                      : "Content-Type: text/plain;charset=ISO-8859-1\r\n";
    reply += "Content-Length: " + std::to_string(body.length()) + "\r\n\r\n";
    reply.append(body.c_str(), static_cast<size_t>(body.length()));
    if (!writeAll(reply.data(), static_cast<int>(reply.size()))) {
        return HttpServer::RESULT_WRITE_FAILED;
    }
    return HttpServer::RESULT_OK;
}

int HttpServerWorker::serveWebSocket(const UniStr& request) {
    DSocketTCPClient* socket = socket_.load(std::memory_order_acquire);
    webSocket_ = new DSocketWebSocket(DSocket::KIND_WEB_SOCKET_SERVER, socket);
    server_->configureWebSocket(webSocket_);
    // Refused before the listener ever sees it: a foreign page or host, a
    // malformed key or version.
    const int refusal = webSocket_->checkRequest(request);
    if (refusal != 0) {
        webSocket_->refuse(refusal);
        return HttpServer::RESULT_REFUSED;
    }
    if (!server_->onWebSocket(webSocket_)) return HttpServer::RESULT_OK;
    if (!webSocket_->handshake(request)) {
        // Closed by the listener before it could open: nothing more to serve.
        if (webSocket_->getHandshakeState() == DSocketWebSocket::HANDSHAKE_CLOSED) {
            return HttpServer::RESULT_OK;
        }
        return HttpServer::RESULT_WRITE_FAILED;
    }
    while (webSocket_->isOpen() && !isStopRequested()) UniThread::sleepMs(WEB_SOCKET_POLL_MS);
    if (webSocket_->isOpen()) webSocket_->close();
    return HttpServer::RESULT_OK;
}

void HttpServerWorker::writeStatus(const char* statusLine) {
    std::string reply = statusLine;
    reply += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    writeAll(reply.data(), static_cast<int>(reply.size()));
}

bool HttpServerWorker::writeAll(const char* data, int length) {
    if (writer_ == nullptr) return false;
    int done = 0;
    while (done < length) {
        const int written = writer_->writeBytes(data + done, length - done);
        if (written < 1) return false;
        done += written;
    }
    return true;
}

void HttpServerWorker::finishConnection(int result) {
    uniReleaseAndClear(reader_);
    uniReleaseAndClear(writer_);
    uniReleaseAndClear(webSocket_);
    if (DSocketTCPClient* socket = socket_.exchange(nullptr)) {
        socket->disconnect();
        socket->release();
    }
    result_.store(result, std::memory_order_release);
    busy_.store(false, std::memory_order_release);
    server_->onWorkerFinished(this, result);
}
