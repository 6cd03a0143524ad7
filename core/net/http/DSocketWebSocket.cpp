#include "net/http/DSocketWebSocket.h"

#include <openssl/evp.h>

#include <cstring>

#include "base/text/UniBase64.h"
#include "net/detail/NetText.h"
#include "net/http/ReaderWebSocket.h"
#include "net/http/WriterWebSocket.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocket.h"

namespace {

constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr int kKeyTextLength = 24;  // base64 of 16 bytes
constexpr int kDefaultPort = 80;
constexpr int kDefaultTlsPort = 443;
constexpr char kAnyPort[] = "*";

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string trimmed(std::string_view text) {
    return std::string(net_text::trimBlanks(text));
}

// A port text of 1 to 5 digits up to 65535, else -1.
int parseUrlPort(std::string_view text) {
    if (text.empty() || text.size() > 5) return -1;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : -1;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port" (lower-cased). The port is
// defaultPort when absent, -1 when malformed; the host is empty when malformed.
void splitHostPort(const std::string& text, int defaultPort, std::string* host, int* port) {
    host->clear();
    *port = -1;
    std::string::size_type colon;
    if (!text.empty() && text[0] == '[') {
        const std::string::size_type close = text.find(']');
        if (close == std::string::npos) return;
        *host = lowerCase(text.substr(0, close + 1));
        colon = close + 1 < text.size() ? close + 1 : std::string::npos;
        if (colon != std::string::npos && text[colon] != ':') {
            host->clear();
            return;
        }
    } else {
        colon = text.find(':');
        *host = lowerCase(text.substr(0, colon));
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            host->clear();
            return;
        }
    }
    *port = colon == std::string::npos ? defaultPort : parseUrlPort(text.substr(colon + 1));
    for (char c : *host) {
        if (net_text::isBlank(c) || c == '/' || c == '@') {
            host->clear();
            return;
        }
    }
}

// "scheme://host:port" with the default port made explicit, or empty when the
// text is no origin of an http or https page.
std::string normaliseOrigin(const std::string& text) {
    const std::string lower = lowerCase(trimmed(text));
    int defaultPort;
    std::string rest;
    std::string scheme;
    if (lower.rfind("http://", 0) == 0) {
        scheme = "http";
        defaultPort = kDefaultPort;
        rest = lower.substr(7);
    } else if (lower.rfind("https://", 0) == 0) {
        scheme = "https";
        defaultPort = kDefaultTlsPort;
        rest = lower.substr(8);
    } else {
        return std::string();
    }
    // An origin carries no path; a lone trailing "/" is tolerated.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host;
    int port;
    splitHostPort(rest, defaultPort, &host, &port);
    if (host.empty() || port < 0) return std::string();
    return scheme + "://" + host + ":" + std::to_string(port);
}

// Whether text is the base64 form of exactly 16 bytes.
bool isValidKey(const std::string& text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (static_cast<int>(text.size()) != kKeyTextLength) return false;
    if (text[22] != '=' || text[23] != '=') return false;
    for (int i = 0; i < 22; ++i) {
        const char* at = std::strchr(kAlphabet, text[i]);
        if (text[i] == '\0' || at == nullptr) return false;
        // The last character carries 2 bits of the 16th byte: the rest are 0.
        if (i == 21 && ((at - kAlphabet) & 0x0F) != 0) return false;
    }
    return true;
}

const char* reasonOf(int status) {
    switch (status) {
        case DSocketWebSocket::REFUSE_FORBIDDEN:
            return "Forbidden";
        case DSocketWebSocket::REFUSE_VERSION:
            return "Upgrade Required";
        default:
            return "Bad Request";
    }
}

}  // namespace

DSocketWebSocket::DSocketWebSocket(int kind, DSocket* socket)
    : DSocket(-1, kind), inner_(socket), innerWriter_(nullptr), innerReader_(nullptr) {
    if (inner_ != nullptr) {
        inner_->addRef();
        innerWriter_ = inner_->getWriter();
        innerReader_ = inner_->getReader();
    }
}

DSocketWebSocket::~DSocketWebSocket() {
    uniReleaseAndClear(innerReader_);
    uniReleaseAndClear(innerWriter_);
    uniReleaseAndClear(inner_);
}

UniStr DSocketWebSocket::toString() const {
    UniStr text(isServerSide() ? "websocket-server " : "websocket-client ");
    text += location_.c_str();
    if (inner_ != nullptr) {
        text += " over ";
        text += inner_->toString();
    }
    return text;
}

UniStr DSocketWebSocket::computeAcceptKey(const UniStrAbstract& key) {
    std::string input(key.c_str(), static_cast<size_t>(key.length()));
    input += kAcceptGuid;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &digestLength, EVP_sha1(), nullptr) != 1) {
        return UniStr();
    }
    EncoderBase64 encoder(CodecBase64::ALPHABET_STANDARD);
    return encoder.encode(digest, static_cast<int>(digestLength));
}

void DSocketWebSocket::addAllowedHost(const char* host) {
    if (host == nullptr) return;
    std::string name;
    int port;
    const std::string text = trimmed(host);
    // A host given without a port is admitted on any port.
    const bool anyPort =
        text.find(':') == std::string::npos || (text[0] == '[' && text.back() == ']');
    splitHostPort(text, kDefaultPort, &name, &port);
    if (name.empty() || port < 0) return;
    allowedHosts_.push_back(name + ":" + (anyPort ? kAnyPort : std::to_string(port)));
}

void DSocketWebSocket::addAllowedOrigin(const char* origin) {
    if (origin == nullptr) return;
    const std::string normal = normaliseOrigin(origin);
    if (!normal.empty()) allowedOrigins_.push_back(normal);
}

void DSocketWebSocket::setLimits(int maxFrameBytes, int maxMessageBytes) {
    if (maxFrameBytes > 0) maxFrameBytes_ = maxFrameBytes;
    if (maxMessageBytes > 0) maxMessageBytes_ = maxMessageBytes;
}

void DSocketWebSocket::addDefaultHosts() {
    if (defaultHostsAdded_ || inner_ == nullptr) return;
    defaultHostsAdded_ = true;
    DSocketAddr local;
    if (!inner_->getLocalAddress(local) || local.isNull()) return;
    const std::string port = std::to_string(local.getPort());
    allowedHosts_.push_back(lowerCase(local.getHostString().c_str()) + ":" + port);
    if (local.isLoopback()) allowedHosts_.push_back("localhost:" + port);
}

bool DSocketWebSocket::isAllowedHost(const std::string& host, int port) const {
    const std::string exact = host + ":" + std::to_string(port);
    const std::string any = host + ":" + kAnyPort;
    for (const std::string& allowed : allowedHosts_) {
        if (allowed == exact || allowed == any) return true;
    }
    return false;
}

bool DSocketWebSocket::isAllowedOrigin(const std::string& origin) const {
    const std::string normal = normaliseOrigin(origin);
    if (normal.empty()) return false;
    for (const std::string& allowed : allowedOrigins_) {
        if (allowed == normal) return true;
    }
    // The server's own origin: a page served by an admitted host.
    const std::string prefix = "http://";
    if (normal.rfind(prefix, 0) != 0) return false;
    const std::string hostPort = normal.substr(prefix.size());
    for (const std::string& allowed : allowedHosts_) {
        if (allowed == hostPort) return true;
    }
    return false;
}

int DSocketWebSocket::checkRequest(const UniStr& request) {
    if (request.length() > MAX_REQUEST_BYTES) return REFUSE_BAD_REQUEST;
    addDefaultHosts();

    const std::string_view text = request.view();
    std::string target;
    std::string host;
    std::string origin;
    std::string key;
    std::string version;
    int hostCount = 0;
    int originCount = 0;
    int keyCount = 0;
    bool firstLine = true;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (firstLine) {
            // "GET <target> HTTP/1.1": only the request line names the target.
            firstLine = false;
            if (line.substr(0, 4) != "GET ") return REFUSE_BAD_REQUEST;
            const std::string rest = trimmed(line.substr(4));
            target = rest.substr(0, rest.find(' '));
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lowerCase(trimmed(line.substr(0, colon)));
        const std::string value = trimmed(line.substr(colon + 1));
        if (name == "host") {
            host = value;
            ++hostCount;
        } else if (name == "origin") {
            origin = value;
            ++originCount;
        } else if (name == "sec-websocket-key") {
            key = value;
            ++keyCount;
        } else if (name == "sec-websocket-version") {
            version = value;
        }
    }
    if (target.empty() || target[0] != '/') return REFUSE_BAD_REQUEST;
    if (hostCount != 1 || originCount > 1 || keyCount != 1) return REFUSE_BAD_REQUEST;
    if (!isValidKey(key)) return REFUSE_BAD_REQUEST;
    if (version != "13") return REFUSE_VERSION;

    std::string hostName;
    int port;
    splitHostPort(host, kDefaultPort, &hostName, &port);
    if (hostName.empty() || port < 0) return REFUSE_BAD_REQUEST;
    if (!isAllowedHost(hostName, port)) return REFUSE_FORBIDDEN;
    if (originCount == 1 && !isAllowedOrigin(origin)) return REFUSE_FORBIDDEN;

    // The location: the decoded path before "?", the raw query after it.
    const size_t question = target.find('?');
    UniStr path;
    std::string query;
    if (question == std::string::npos) {
        path = target.c_str();
    } else {
        path = Url::formDecode(target.substr(0, question).c_str());
        // Kept with its "?", so that the URL's text parses back into its parts.
        query = target.substr(question);
    }
    location_ = Url("ws", hostName.c_str(), port, path.c_str(), query.c_str());
    hasOrigin_ = originCount == 1;
    origin_ = hasOrigin_ ? Url(normaliseOrigin(origin).c_str()) : Url();
    key_ = key.c_str();
    return 0;
}

bool DSocketWebSocket::refuse(int status) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
    if (status == REFUSE_VERSION) answer += "Sec-WebSocket-Version: 13\r\n";
    answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    return writeInner(answer.data(), static_cast<int>(answer.size()));
}

bool DSocketWebSocket::handshake(const UniStr& request) {
    const int status = checkRequest(request);
    if (status != 0) {
        refuse(status);
        return false;
    }
    std::string answer = "HTTP/1.1 101 Web Socket Protocol Handshake\r\n";
    answer += "Upgrade: WebSocket\r\n";
    answer += "Connection: Upgrade\r\n";
    // Only an admitted origin is ever named in the answer.
    if (hasOrigin_) answer += std::string("Sec-WebSocket-Origin: ") + origin_.c_str() + "\r\n";
    answer += std::string("Sec-WebSocket-Location: ") + location_.c_str() + "\r\n";
    answer += std::string("Sec-WebSocket-Accept: ") + computeAcceptKey(key_).c_str() + "\r\n";
    answer += "\r\n";
    // The answer leaves and the channel opens under the close lock, so that a
    // close from another thread falls either before it (nothing is answered
    // and the channel stays closed) or after it (its close frame follows the
    // answer). Opening only after the write would let a close in between find
    // the channel not yet open, send nothing, and be undone by the opening.
    std::lock_guard<std::mutex> guard(closeMutex_);
    if (handshakeState_.load(std::memory_order_acquire) == HANDSHAKE_CLOSED) return false;
    if (!writeInner(answer.data(), static_cast<int>(answer.size()))) return false;
    handshakeState_.store(HANDSHAKE_ANSWERED, std::memory_order_release);
    setConnected(true);
    return true;
}

void DSocketWebSocket::markOpen() {
    std::lock_guard<std::mutex> guard(closeMutex_);
    // A channel closed before it opened stays closed.
    if (handshakeState_.load(std::memory_order_acquire) == HANDSHAKE_CLOSED) return;
    handshakeState_.store(HANDSHAKE_ANSWERED, std::memory_order_release);
    setConnected(true);
}

bool DSocketWebSocket::writeInner(const void* data, int length) {
    if (innerWriter_ == nullptr) return false;
    const char* bytes = static_cast<const char*>(data);
    int done = 0;
    while (done < length) {
        const int written = innerWriter_->writeBytes(bytes + done, length - done);
        if (written < 1) return false;
        done += written;
    }
    return true;
}

int DSocketWebSocket::close() {
    return closeOnce(CLOSE_NORMAL);
}

int DSocketWebSocket::closeWithStatus(int status) {
    return closeOnce(status);
}

int DSocketWebSocket::closeOnce(int status) {
    std::lock_guard<std::mutex> guard(closeMutex_);
    if (isConnected()) {
        if (WriterDSocket* writer = getWriter()) {
            static_cast<WriterWebSocket*>(writer)->sendClose(status);
            writer->release();
        }
    }
    handshakeState_.store(HANDSHAKE_CLOSED, std::memory_order_release);
    setConnected(false);
    return 0;
}

ReaderDSocket* DSocketWebSocket::createReader() {
    return new ReaderWebSocket(this);
}

WriterDSocket* DSocketWebSocket::createWriter() {
    return new WriterWebSocket(this);
}
