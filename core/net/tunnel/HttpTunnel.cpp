#include "net/tunnel/HttpTunnel.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "net/auth/HttpProxyAuth.h"
#include "net/detail/RFC2616Framer.h"
#include "net/socket/DSocketIP.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/NetUtils.h"

std::atomic<bool> proxyReconnectSeen{false};

namespace {

constexpr int kMaxProxyAddresses = 16;
constexpr int kKeepAliveIdleSeconds = 30;

// lastError for each failure reason of proxy authentication, in the order of
// HttpAuthFailureReason: refused credentials and missing ones have codes of
// their own, every other reason is TUNNEL_ERROR_AUTH.
constexpr int kReasonToError[] = {
    HttpTunnel::TUNNEL_OK,                    // NONE
    HttpTunnel::TUNNEL_ERROR_AUTH,            // UNSUPPORTED_SCHEME
    HttpTunnel::TUNNEL_ERROR_CREDENTIALS,     // INVALID_CREDENTIALS
    HttpTunnel::TUNNEL_ERROR_AUTH,            // UNSUPPORTED_ALGORITHM
    HttpTunnel::TUNNEL_ERROR_AUTH,            // MISSING_AUTH_HEADER
    HttpTunnel::TUNNEL_ERROR_AUTH,            // INVALID_AUTH_HEADER
    HttpTunnel::TUNNEL_ERROR_AUTH,            // UNSUPPORTED_QOP
    HttpTunnel::TUNNEL_ERROR_NO_CREDENTIALS,  // MISSING_CREDENTIALS
    HttpTunnel::TUNNEL_ERROR_AUTH,            // NOT_PROXY_AUTH
    HttpTunnel::TUNNEL_ERROR_AUTH,            // NON_AUTH_FAILURE
    HttpTunnel::TUNNEL_ERROR_AUTH,            // INVALID_MESSAGE
    HttpTunnel::TUNNEL_ERROR_AUTH,            // UNKNOWN
};
static_assert(sizeof(kReasonToError) / sizeof(kReasonToError[0]) ==
              HTTP_AUTH_FAILURE_REASON_UNKNOWN + 1);

UniStr dotted(uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    in_addr address{};
    address.s_addr = networkOrder;
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return UniStr(text);
}

// The IPv4 addresses of a host name or dotted address, in the resolver's
// order (network order).
std::vector<uint32_t> resolveIPv4(const UniStr& host) {
    std::vector<uint32_t> addresses;
    if (host.isEmpty()) return addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return addresses;
    for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
        const uint32_t address = reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
        bool known = false;
        for (uint32_t seen : addresses) known = known || seen == address;
        if (!known) addresses.push_back(address);
        if (static_cast<int>(addresses.size()) >= kMaxProxyAddresses) break;
    }
    freeaddrinfo(result);
    return addresses;
}

// Waits until fd is ready for events, at most until deadline; true when ready.
bool waitFor(int fd, short events, int64_t deadline) {
    for (;;) {
        const int64_t left = deadline - MillisecondClock::monotonicNowMs64();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// A non-blocking connect of fd to address:port; true when connected within
// the time-out (writable and with a peer).
bool connectWithin(int fd, uint32_t address, int port, int timeoutMs) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0) return true;
    if (errno != EINPROGRESS && errno != EINTR) return false;
    if (!waitFor(fd, POLLOUT, MillisecondClock::monotonicNowMs64() + timeoutMs)) return false;
    DSocketAddr peer;
    return NetUtils::getPeerName(fd, peer);
}

// Case-insensitive search of a header at the start of a line; the value up
// to the line end, trimmed and lower-cased; empty when absent.
UniStr headerValueLowerCase(const UniStr& message, const char* name) {
    const UniStr pattern = UniStr("\n") + name;
    const int at = message.indexOfIgnoreCase(pattern.c_str());
    if (at < 0) return UniStr();
    const int start = at + pattern.length();
    int end = message.indexOf('\n', start);
    if (end < 0) end = message.length();
    return UniStr(message, start, end - start).trim(" \t\r").toLowerCase();
}

// Content-Length of a header block: its decimal value, 0 when unreadable.
int contentLength(const char* header, int headerLength, bool* present) {
    const UniStr text(header, headerLength);
    const int at = text.indexOfIgnoreCase("Content-Length:");
    *present = at >= 0;
    if (at < 0) return 0;
    int i = at + static_cast<int>(std::strlen("Content-Length:"));
    while (i < text.length() && (text.charAt(i) == ' ' || text.charAt(i) == '\t')) ++i;
    long long value = 0;
    while (i < text.length() && text.charAt(i) >= '0' && text.charAt(i) <= '9' &&
           value <= HttpTunnel::REPLY_BUFFER_SIZE) {
        value = value * 10 + (text.charAt(i) - '0');
        ++i;
    }
    return static_cast<int>(
        value > HttpTunnel::REPLY_BUFFER_SIZE ? HttpTunnel::REPLY_BUFFER_SIZE + 1 : value);
}

ssize_t receive(int fd, void* buffer, size_t length, int flags) {
    ssize_t received;
    do {
        received = recv(fd, buffer, length, flags);
    } while (received < 0 && errno == EINTR);
    return received;
}

// A destination that would break the request line or add header lines.
bool isSafeDestination(const char* host) {
    if (host == nullptr || host[0] == '\0') return false;
    for (const char* p = host; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7F) return false;
    }
    return true;
}

UniStr buildConnectRequest(const char* host, int port, const UniStr& headerLine) {
    UniStr target(host);
    target += ":";
    target += port;
    UniStr request = UniStr("CONNECT ") + target + " HTTP/1.1\r\nHOST: " + target + "\r\n";
    request += headerLine;
    request += "\r\n";
    return request;
}

bool sendAll(int fd, const UniStr& text) {
    int sent = 0;
    while (sent < text.length()) {
        const ssize_t n =
            send(fd, text.c_str() + sent, static_cast<size_t>(text.length() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<int>(n);
    }
    return true;
}

}  // namespace

HttpTunnel::HttpTunnel() : logger_(UniLogger::getLogger("dedizezuvozav.HttpTunnel")) {}

HttpTunnel::HttpTunnel(const HttpTunnel* other) : HttpTunnel() {
    copyProxyFrom(other);
}

HttpTunnel::HttpTunnel(const HttpTunnel& other) : HttpTunnel() {
    copyProxyFrom(&other);
}

HttpTunnel& HttpTunnel::operator=(const HttpTunnel& other) {
    if (&other != this) copyProxyFrom(&other);
    return *this;
}

HttpTunnel::~HttpTunnel() = default;

void HttpTunnel::setProxy(bool enabled, const char* host, int port, const char* user,
                          const char* password) {
    enabled_ = enabled;
    proxyHost_ = host;
    proxyPort_ = port;
    proxyUser_ = user;
    proxyPassword_ = password;
    currentHost_ = proxyHost_;
    currentUser_ = proxyUser_;
    currentPassword_ = proxyPassword_;
    lastError_ = 0;
    resolvedAddress_ = 0;
}

void HttpTunnel::copyProxyFrom(const HttpTunnel* other) {
    if (other == nullptr) {
        enabled_ = false;
        proxyHost_.clear();
        proxyUser_.clear();
        proxyPassword_.clear();
        currentUser_.clear();
        currentPassword_.clear();
        currentHost_.clear();
        proxyPort_ = 0;
        lastError_ = 0;
        resolvedAddress_ = 0;
        return;
    }
    enabled_ = other->enabled_;
    proxyHost_ = other->proxyHost_;
    proxyPort_ = other->proxyPort_;
    proxyUser_ = other->proxyUser_;
    proxyPassword_ = other->proxyPassword_;
    currentHost_ = other->proxyHost_;
    currentUser_ = other->proxyUser_;
    currentPassword_ = other->proxyPassword_;
    resolvedAddress_ = other->resolvedAddress_;
    lastError_ = 0;
}

UniStr HttpTunnel::toString() const {
    UniStr text("httpTunnel = ");
    text += proxyHost_;
    text += ":";
    text += proxyPort_;
    text += " : ";
    text += enabled_ ? "true" : "false";
    text += ", resolved: ";
    text += dotted(resolvedAddress_);
    return text;
}

bool HttpTunnel::validateResolvedAddress(int timeoutMs) {
    if (resolvedAddress_ == 0) return false;
    auto* probe = new DSocketTCPClient();
    bool valid = false;
    if (probe->getDescriptor() >= 0 && probe->setBlocking(false)) {
        valid = connectWithin(probe->getDescriptor(), resolvedAddress_, proxyPort_, timeoutMs);
    }
    if (valid) {
        logger_->info("Proxy Address is valid: IP Address = %s", dotted(resolvedAddress_).c_str());
    } else {
        logger_->error("Not a vaild Proxy IP Address = %s", dotted(resolvedAddress_).c_str());
    }
    probe->setBlocking(true);
    probe->close();
    probe->release();
    return valid;
}

bool HttpTunnel::findValidProxyAddress(int timeoutMs, uint32_t* found) {
    const std::vector<uint32_t> addresses = resolveIPv4(proxyHost_);
    if (addresses.empty()) {
        logger_->error("httpTunnelConnect gethostbyname failed, %s", toString().c_str());
        return false;
    }
    auto* probe = new DSocketTCPClient();
    bool valid = false;
    for (size_t i = 0; i < addresses.size(); ++i) {
        const int fd = probe->getDescriptor();
        if (fd >= 0 && probe->setBlocking(false) &&
            connectWithin(fd, addresses[i], proxyPort_, timeoutMs)) {
            logger_->info("Valid Proxy Server Found");
            probe->setBlocking(true);
            if (found != nullptr) *found = addresses[i];
            valid = true;
            break;
        }
        if (i + 1 == addresses.size()) {
            logger_->error("No vaild Proxy found");
            break;
        }
        logger_->info("Try with Next available Proxy IP Address: %s",
                      dotted(addresses[i + 1]).c_str());
        reconnectSocket(probe);
    }
    probe->close();
    probe->release();
    return valid;
}

bool HttpTunnel::reconnectSocket(DSocketIP* socket) {
    int receiveBuffer = socket->getReceiveBufferSize();
    int sendBuffer = socket->getSendBufferSize();
    int noDelay = 0;
    socklen_t length = sizeof(noDelay);
    const int oldFd = socket->getDescriptor();
    if (oldFd >= 0) getsockopt(oldFd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
    const bool wasBlocking = socket->isBlocking();

    socket->close();
    if (!socket->open()) return false;
    const int fd = socket->getDescriptor();
    // The kernel reports twice the size that was set; halve to keep it.
    bool ok = receiveBuffer <= 0 || socket->setReceiveBufferSize(receiveBuffer / 2);
    ok = (sendBuffer <= 0 || socket->setSendBufferSize(sendBuffer / 2)) && ok;
    ok = setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay)) == 0 && ok;
    ok = socket->setBlocking(wasBlocking) && ok;
    if (socket->getKind() != DSocket::KIND_UDP) {
        const int on = 1;
        const int idle = kKeepAliveIdleSeconds;
        ok = setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) == 0 && ok;
        ok = setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) == 0 && ok;
    }
    return ok;
}

int HttpTunnel::readResponse(int fd, char* buffer, int size, int timeoutMs, UniLogger* logger) {
    if (buffer == nullptr || size < 2) return -1;
    std::memset(buffer, 0, static_cast<size_t>(size));
    const int64_t deadline = MillisecondClock::monotonicNowMs64() + (timeoutMs > 0 ? timeoutMs : 0);
    const int capacity = size - 1;  // room for the terminating NUL
    int have = 0;
    int headerEnd = -1;
    bool lengthSeen = false;
    int declared = 0;

    // Only the reply's own bytes are taken from the stream: the header is
    // peeked before it is consumed, the body read up to its length, so a
    // reply that follows (after a 1xx) or the tunnelled stream stays unread.
    for (;;) {
        if (headerEnd >= 0 && (!lengthSeen || have - headerEnd >= declared)) {
            buffer[have] = '\0';
            return have;
        }
        if (have >= capacity) {
            logger->debug("HttpTunnel - readResponse reeived more than buf allocated. Truncating");
            buffer[capacity] = '\0';
            return capacity;
        }
        ssize_t got = -1;
        if (waitFor(fd, POLLIN, deadline)) {
            if (headerEnd < 0) {
                got = receive(fd, buffer + have, static_cast<size_t>(capacity - have), MSG_PEEK);
            } else {
                const int want = declared - (have - headerEnd);
                got = receive(fd, buffer + have,
                              static_cast<size_t>(want < capacity - have ? want : capacity - have),
                              0);
            }
        }
        if (got <= 0) {
            if (headerEnd < 0 || !lengthSeen) {
                logger->debug(
                    "HttpTunnel - readResponse - No Content length header to validate. Returning "
                    "what has been read so far");
                buffer[have] = '\0';
                return have;
            }
            logger->error(
                "HttpTunnel - readResponse Content Length Mismatch. Expected %d received %d",
                declared, have - headerEnd);
            return -1;
        }
        if (headerEnd >= 0) {
            have += static_cast<int>(got);
            continue;
        }
        // Look for the header end in the peeked bytes (it may straddle what
        // was consumed before), then consume through it or all of them.
        const int searchFrom = have >= 3 ? have - 3 : 0;
        const UniStr window(buffer + searchFrom, have + static_cast<int>(got) - searchFrom);
        const int at = window.indexOf(uni_detail::kHeaderEnd);
        const int take = at >= 0 ? searchFrom + at + 4 - have : static_cast<int>(got);
        const ssize_t consumed = receive(fd, buffer + have, static_cast<size_t>(take), 0);
        if (consumed != take) {
            if (consumed > 0) have += static_cast<int>(consumed);
            buffer[have] = '\0';
            return have;
        }
        have += take;
        if (at >= 0) {
            headerEnd = have;
            declared = contentLength(buffer, headerEnd, &lengthSeen);
        }
    }
}

bool HttpTunnel::connectToProxy(DSocketIP* socket, uint32_t address, int timeoutMs) {
    const int fd = socket->getDescriptor();
    const bool made =
        fd >= 0 && socket->setBlocking(false) && connectWithin(fd, address, proxyPort_, timeoutMs);
    if (made) {
        resolvedAddress_ = address;
        logger_->info("Connected Proxy Address =  %s", dotted(address).c_str());
    }
    logger_->info("httpTunnelConnect tcp connect select %zd", static_cast<ssize_t>(made ? 0 : 1));
    if (!made) logger_->error("httpTunnelConnect tcp connect failed");
    return made;
}

int HttpTunnel::failConnect(int code) {
    lastError_ = code;
    return CONNECT_FAILED;
}

int HttpTunnel::httpTunnelConnect(DSocketIP* socket, const char* host, int port, int timeoutMs) {
    lastError_ = 0;
    const char* hostText = host != nullptr ? host : "";
    if (!enabled_) {
        logger_->error("httpTunnelConnect disabled! Rq to %s:%d via %s:%d with timeout=%d",
                       hostText, port, proxyHost_.c_str(), proxyPort_, timeoutMs);
        return failConnect(TUNNEL_ERROR_PROXY);
    }
    logger_->info("httpTunnelConnect to %s:%d via %s:%d with timeout=%d", hostText, port,
                  proxyHost_.c_str(), proxyPort_, timeoutMs);
    if (socket == nullptr || proxyPort_ < 1 || proxyPort_ > 65535) {
        logger_->error("httpTunnelConnect no socket or proxy port");
        return failConnect(TUNNEL_ERROR_PROXY);
    }
    if (!isSafeDestination(host) || port < 0 || port > 65535) {
        logger_->error(
            "httpTunnelConnect refused destination (empty, blanks or control characters)");
        return failConnect(TUNNEL_ERROR_CONNECT);
    }
    const std::vector<uint32_t> addresses = resolveIPv4(proxyHost_);
    if (addresses.empty()) {
        logger_->error("httpTunnelConnect gethostbyname failed");
        return failConnect(TUNNEL_ERROR_PROXY);
    }

    uint32_t address;
    if (validateResolvedAddress(timeoutMs)) {
        address = resolvedAddress_;
    } else {
        for (size_t i = 0; i < addresses.size(); ++i) {
            logger_->debug("Proxy IP Address at index %d : %s", static_cast<int>(i),
                           dotted(addresses[i]).c_str());
        }
        address = addresses[0];
        uint32_t found = 0;
        if (addresses.size() >= 2 && findValidProxyAddress(timeoutMs, &found)) address = found;
    }

    const bool wasBlocking = socket->isBlocking();
    std::vector<char> reply(REPLY_BUFFER_SIZE);
    int status = HTTP_AUTH_STATUS_UNKNOWN;
    int reason = HTTP_AUTH_FAILURE_REASON_UNKNOWN;
    UniStr headerLine;
    const HttpAuthCredentials credentials{currentUser_, currentPassword_, currentHost_};
    auto finish = [&](int code) {
        socket->setBlocking(wasBlocking);
        return failConnect(code);
    };

    if (!connectToProxy(socket, address, timeoutMs)) return finish(TUNNEL_ERROR_CONNECT);

    bool awaitingFinalReply = false;  // a 1xx came: read on without sending
    UniStr request;
    for (int pass = 0; status != HTTP_AUTH_STATUS_SUCCESS; ++pass) {
        if (pass >= MAX_CONNECT_PASSES) {
            logger_->error(
                "httpTunnelConnect HTTP Connect failed. No final answer after %d replies", pass);
            return finish(TUNNEL_ERROR_AUTH);
        }
        const int fd = socket->getDescriptor();
        if (!awaitingFinalReply) {
            request = buildConnectRequest(hostText, port, headerLine);
            socket->setBlocking(true);
            const bool sent = fd >= 0 && sendAll(fd, request);
            if (logger_->isEnabledFor(UniLogger::LEVEL_INFO)) {
                logger_->info("httpTunnelConnect sent HTTP connect %s",
                              maskAuthorizationHeaders(request).c_str());
            }
            socket->setBlocking(false);
            if (!sent) {
                logger_->error("httpTunnelConnect HTTP Send failed with no response");
                return finish(TUNNEL_ERROR_CONNECT);
            }
        }
        const int length =
            readResponse(fd, reply.data(), REPLY_BUFFER_SIZE, 2 * timeoutMs, logger_);
        if (length < 0) {
            logger_->error("httpTunnelConnect HTTP Connect failed with no response");
            return finish(TUNNEL_ERROR_CONNECT);
        }
        const UniStr replyText(reply.data(), length);
        status = handleChallenge(credentials, request, replyText, &reason, headerLine, logger_);
        awaitingFinalReply = false;
        switch (status) {
            case HTTP_AUTH_STATUS_SUCCESS:
                break;
            case HTTP_AUTH_STATUS_FAILED: {
                logger_->error("httpTunnelConnect HTTP Connect failed. Reason:%s",
                               httpAuthFailureReasonName(reason));
                const bool known = reason > HTTP_AUTH_FAILURE_REASON_NONE &&
                                   reason <= HTTP_AUTH_FAILURE_REASON_UNKNOWN;
                return finish(known ? kReasonToError[reason] : TUNNEL_ERROR_AUTH);
            }
            case HTTP_AUTH_STATUS_RESEND_WITH_CREDENTIALS:
                if (headerValueLowerCase(replyText, "Connection:").equals("close")) {
                    if (!reconnectSocket(socket)) {
                        logger_->error("httpTunnelConnect - failed to reconnect to proxy");
                        return finish(TUNNEL_ERROR_AUTH);
                    }
                    if (socket->getKind() == DSocket::KIND_TCP_CLIENT) proxyReconnectSeen = true;
                    if (!connectToProxy(socket, address, timeoutMs)) {
                        return finish(TUNNEL_ERROR_CONNECT);
                    }
                }
                break;
            case HTTP_AUTH_STATUS_IN_PROGRESS:
                awaitingFinalReply = true;
                break;
            default:
                logger_->error(
                    "httpTunnelConnect HTTP Connect failed. Unexpected status from auth module %s",
                    httpAuthStatusName(status));
                return finish(TUNNEL_ERROR_AUTH);
        }
    }

    if (wasBlocking) socket->setBlocking(true);
    logger_->info("httpTunnelConnect recvd HTTP connect response");
    return 0;
}
