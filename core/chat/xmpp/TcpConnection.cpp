#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "chat/xmpp/EventLoop.h"
#include "chat/xmpp/HTTPTrafficFilter.h"
#include "chat/xmpp/detail/Transport.h"
#include "chat/xmpp/detail/XmlElementText.h"
#include "net/socket/DSocketAddr.h"

namespace xmpp::transport {

namespace tcp {

constexpr size_t kReadChunk = 16 * 1024;

UniLogger* logger() {
    static UniLogger* const instance = UniLogger::getLogger("XmppTransport");
    return instance;
}

// Waits for the descriptor to become ready for events within timeoutMs
// (-1: without limit); false on time-out or error.
bool waitReady(int descriptor, short events, int timeoutMs) {
    pollfd entry{descriptor, events, 0};
    int result;
    do {
        result = poll(&entry, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

// The status code of an HTTP answer's first line, or -1.
int statusCode(const std::string& reply, bool* http10) {
    if (reply.compare(0, 5, "HTTP/") != 0) return -1;
    *http10 = reply.compare(0, 8, "HTTP/1.0") == 0;
    const size_t space = reply.find(' ');
    if (space == std::string::npos || space + 4 > reply.size()) return -1;
    int code = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (reply[i] < '0' || reply[i] > '9') return -1;
        code = code * 10 + (reply[i] - '0');
    }
    return code;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether the answer says that the proxy closes the connection after it.
bool closesAfter(const std::string& header, bool http10) {
    const std::string lower = lowerCase(header);
    const bool close = lower.find("\nconnection: close") != std::string::npos ||
                       lower.find("\nproxy-connection: close") != std::string::npos;
    const bool keepAlive = lower.find("\nconnection: keep-alive") != std::string::npos ||
                           lower.find("\nproxy-connection: keep-alive") != std::string::npos;
    return close || (http10 && !keepAlive);
}

// The Content-Length of an answer header, 0 without one, -1 when malformed.
long contentLength(const std::string& header) {
    const std::string lower = lowerCase(header);
    const size_t at = lower.find("\ncontent-length:");
    if (at == std::string::npos) return 0;
    size_t i = at + 16;
    while (i < lower.size() && lower[i] == ' ') ++i;
    long value = 0;
    const size_t first = i;
    while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9') {
        value = value * 10 + (lower[i] - '0');
        if (value > static_cast<long>(kMaxProxyReplyBytes)) return -1;
        ++i;
    }
    return i == first ? -1 : value;
}

}  // namespace tcp

TcpConnection::TcpConnection(gloox::ConnectionDataHandler* handler,
                             std::shared_ptr<Settings> settings, const std::string& host, int port)
    : gloox::ConnectionBase(handler), settings_(std::move(settings)) {
    setServer(host, port);
}

TcpConnection::~TcpConnection() {
    closeSocket();
}

gloox::ConnectionBase* TcpConnection::newInstance() const {
    return new TcpConnection(m_handler, settings_, m_server, m_port);
}

void TcpConnection::closeSocket() {
    if (descriptor_ < 0) return;
    if (settings_->loop != nullptr) settings_->loop->unwatch(descriptor_);
    close(descriptor_);
    descriptor_ = -1;
}

gloox::ConnectionError TcpConnection::fail(gloox::ConnectionError error) {
    closeSocket();
    m_state = gloox::StateDisconnected;
    if (m_handler != nullptr) m_handler->handleDisconnect(this, error);
    return error;
}

bool TcpConnection::openSocket(const std::string& host, int port) {
    closeSocket();
    DSocketAddr address;
    if (address.setFromString(host.c_str()) != 0 || address.isNull()) {
        tcp::logger()->warn("XMPP transport: %s has no address", host.c_str());
        return false;
    }
    address.setPort(port);
    const int descriptor =
        socket(address.getFamily(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (descriptor < 0) return false;
    const int one = 1;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    int result;
    do {
        result =
            ::connect(descriptor, address.sockAddr(), static_cast<socklen_t>(address.getLength()));
    } while (result < 0 && errno == EINTR);
    if (result < 0 && errno == EINPROGRESS &&
        tcp::waitReady(descriptor, POLLOUT, settings_->timeoutMs)) {
        int error = 0;
        socklen_t length = sizeof(error);
        getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
        result = error == 0 ? 0 : -1;
    }
    if (result != 0) {
        tcp::logger()->warn("XMPP transport: no connection to %s", address.toString().c_str());
        close(descriptor);
        return false;
    }
    descriptor_ = descriptor;
    return true;
}

bool TcpConnection::sendAll(const char* data, size_t length) {
    while (length > 0) {
        if (descriptor_ < 0) return false;
        const ssize_t sent = ::send(descriptor_, data, length, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            length -= static_cast<size_t>(sent);
            totalOut_ += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            tcp::waitReady(descriptor_, POLLOUT, settings_->timeoutMs)) {
            continue;
        }
        return false;
    }
    return true;
}

// One proxy answer: the header through its empty line and the body its
// Content-Length gives, within the time-out and kMaxProxyReplyBytes. Bytes
// after it stay in early_ (the start of the tunnelled stream).
bool TcpConnection::readReply(std::string& reply) {
    const int64_t deadline = MillisecondClock::monotonicNowMs64() + settings_->timeoutMs;
    std::string buffer;
    size_t headerEnd = std::string::npos;
    long bodyLength = 0;
    for (;;) {
        if (headerEnd == std::string::npos) {
            headerEnd = buffer.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                bodyLength = tcp::contentLength(buffer.substr(0, headerEnd + 2));
                if (bodyLength < 0) return false;
            }
        }
        if (headerEnd != std::string::npos &&
            buffer.size() >= headerEnd + 4 + static_cast<size_t>(bodyLength)) {
            reply = buffer.substr(0, headerEnd + 4);
            early_ = buffer.substr(headerEnd + 4 + static_cast<size_t>(bodyLength));
            return true;
        }
        if (buffer.size() > kMaxProxyReplyBytes) return false;
        const int64_t left = deadline - MillisecondClock::monotonicNowMs64();
        if (left <= 0 || !tcp::waitReady(descriptor_, POLLIN, static_cast<int>(left))) return false;
        char chunk[4096];
        const ssize_t got = ::recv(descriptor_, chunk, sizeof(chunk), 0);
        if (got == 0) return false;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(got));
        totalIn_ += got;
    }
}

// CONNECT host:port through the proxy; each answer that is not a success
// goes to the filter, whose new request is sent next (over a new connection
// when the proxy closes this one).
bool TcpConnection::proxyConnect() {
    const std::string target = m_server.find(':') != std::string::npos
                                   ? "[" + m_server + "]:" + std::to_string(m_port)
                                   : m_server + ":" + std::to_string(m_port);
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    for (int pass = 0; pass < kMaxProxyPasses; ++pass) {
        std::string reply;
        if (!sendAll(request.data(), request.size()) || !readReply(reply)) {
            tcp::logger()->warn("XMPP transport: no answer from the proxy %s:%d",
                                settings_->proxyHost.c_str(), settings_->proxyPort);
            return false;
        }
        bool http10 = false;
        const int code = tcp::statusCode(reply, &http10);
        if (code >= 200 && code < 300) return true;
        if (code >= 100 && code < 200) continue;
        bool close = tcp::closesAfter(reply, http10);
        std::string next;
        if (settings_->filter != nullptr)
            settings_->filter->filterHTTPResponseHeader(reply, next, close);
        if (next.empty()) {
            tcp::logger()->warn("XMPP transport: the proxy refused CONNECT with %d", code);
            settings_->proxyRefused = true;
            return false;
        }
        if (close && !openSocket(settings_->proxyHost, settings_->proxyPort)) return false;
        request = next;
    }
    settings_->proxyRefused = true;
    return false;
}

gloox::ConnectionError TcpConnection::connect() {
    if (m_state != gloox::StateDisconnected) return gloox::ConnNoError;
    m_state = gloox::StateConnecting;
    early_.clear();
    const bool proxied = !settings_->proxyHost.empty();
    const bool open = proxied ? openSocket(settings_->proxyHost, settings_->proxyPort)
                              : openSocket(m_server, m_port);
    if (!open) return fail(gloox::ConnConnectionRefused);
    if (proxied && !proxyConnect()) return fail(gloox::ConnProxyAuthFailed);
    m_state = gloox::StateConnected;
    if (settings_->loop != nullptr && settings_->onReadable) {
        settings_->loop->watch(descriptor_, settings_->onReadable);
    }
    if (m_handler != nullptr) m_handler->handleConnect(this);
    if (!early_.empty() && m_handler != nullptr) {
        const std::string early = std::move(early_);
        early_.clear();
        settings_->pendingBytes += early.size();
        m_handler->handleReceivedData(this, early);
    }
    return gloox::ConnNoError;
}

gloox::ConnectionError TcpConnection::recv(int timeout) {
    if (m_state != gloox::StateConnected || descriptor_ < 0) return gloox::ConnNotConnected;
    if (timeout != 0 && !tcp::waitReady(descriptor_, POLLIN, timeout < 0 ? -1 : timeout / 1000)) {
        return gloox::ConnNoError;
    }
    char chunk[tcp::kReadChunk];
    // Everything that is there now; the loop's poll brings the rest.
    for (;;) {
        const ssize_t got = ::recv(descriptor_, chunk, sizeof(chunk), 0);
        if (got == 0) return fail(gloox::ConnStreamClosed);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return gloox::ConnNoError;
            return fail(gloox::ConnIoError);
        }
        totalIn_ += got;
        settings_->pendingBytes += static_cast<size_t>(got);
        if (settings_->pendingBytes > codec::kMaxElementBytes) {
            tcp::logger()->warn("XMPP transport: %zu bytes without the end of an element, dropping",
                                settings_->pendingBytes);
            settings_->oversize = true;
            return fail(gloox::ConnParseError);
        }
        if (m_handler != nullptr)
            m_handler->handleReceivedData(this, std::string(chunk, static_cast<size_t>(got)));
        // The handler may have closed this connection; a short read took
        // all there was.
        if (m_state != gloox::StateConnected || descriptor_ < 0 ||
            static_cast<size_t>(got) < sizeof(chunk)) {
            return gloox::ConnNoError;
        }
    }
}

gloox::ConnectionError TcpConnection::receive() {
    gloox::ConnectionError error = gloox::ConnNoError;
    while (error == gloox::ConnNoError && m_state == gloox::StateConnected) error = recv(-1);
    return error;
}

bool TcpConnection::send(const std::string& data) {
    if (m_state != gloox::StateConnected) return false;
    if (!sendAll(data.data(), data.size())) {
        fail(gloox::ConnIoError);
        return false;
    }
    return true;
}

void TcpConnection::disconnect() {
    closeSocket();
    m_state = gloox::StateDisconnected;
}

void TcpConnection::cleanup() {
    closeSocket();
    m_state = gloox::StateDisconnected;
}

void TcpConnection::getStatistics(long int& totalIn, long int& totalOut) {
    totalIn = totalIn_;
    totalOut = totalOut_;
}

}  // namespace xmpp::transport
