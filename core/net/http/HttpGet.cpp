#include "net/http/HttpGet.h"

#include <climits>
#include <vector>

#include "base/text/UniStrBuf.h"
#include "net/http/HttpGetListener.h"
#include "net/http/detail/HttpClientText.h"
#include "net/http/detail/HttpReplyHeader.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocket.h"
#include "net/tls/AuthSSPI.h"
#include "net/tunnel/detail/HttpTunnelSeam.h"

namespace {

// Writes all of text; false when a write takes nothing.
bool writeAll(WriterDSocket* writer, const UniStrAbstract& text) {
    int written = 0;
    while (written < text.length()) {
        const int n = writer->writeBytes(text.c_str() + written, text.length() - written);
        if (n < 1) return false;
        written += n;
    }
    return true;
}

}  // namespace

HttpGet::HttpGet(const Url& url, HttpGetListener* listener) : url_(url), listener_(listener) {
    if (listener_ != nullptr) listener_->addRef();
}

HttpGet::~HttpGet() {
    if (listener_ != nullptr) listener_->release();
}

void HttpGet::setTlsVerifyMode(int mode) {
    tls_.setVerifyMode(mode);
}

void HttpGet::setCertificateChecker(AuthCertificateChecker* checker) {
    tls_.setChecker(checker);
}

bool HttpGet::addTrustedCertificate(AuthCertificate* root) {
    return tls_.addTrustedRoot(root);
}

void HttpGet::setTrustAnchor(AuthCertificate* anchor) {
    tls_.setTrustAnchor(anchor);
}

int HttpGet::download(int receiveTimeoutMs, const HttpTunnel* proxy) {
    // A URL that would split the request line is never sent.
    if (!uni_detail::isSendableUrl(url_)) return RESULT_WRITE_FAILED;
    const bool tunnelled = uni_detail::isProxyEnabled(proxy);
    DSocketTCPClient* socket = uni_detail::newHttpSocket(tunnelled, proxy);
    if (tunnelled) uni_detail::applyProxy(socket, proxy, false);
    if (AuthSSPI* context = tls_.createContext(url_)) {
        socket->setTLSContext(context);
        context->release();
    }
    int result;
    if (!socket->connect(uni_detail::connectHostOf(url_).c_str(), url_.getPort(),
                         CONNECT_TIMEOUT_MS)) {
        result = RESULT_CONNECT_FAILED;
    } else {
        result = exchange(socket, receiveTimeoutMs);
    }
    socket->disconnect();
    socket->setTLSContext(nullptr);
    socket->release();
    return result;
}

int HttpGet::exchange(DSocketTCPClient* socket, int receiveTimeoutMs) {
    WriterDSocket* writer = socket->getWriter();
    if (writer == nullptr) return RESULT_WRITE_FAILED;
    ReaderDSocket* reader = socket->getReader();
    if (reader == nullptr) {
        writer->release();
        return RESULT_READ_FAILED;
    }
    int result;
    if (writer->getLastError() != NO_ERROR) {
        result = RESULT_WRITE_FAILED;
    } else if (reader->getLastError() != NO_ERROR) {
        result = RESULT_READ_FAILED;
    } else {
        reader->setTimeout(receiveTimeoutMs > 0 ? static_cast<unsigned>(receiveTimeoutMs) : 0);
        UniStrBuf request;
        request.appendFormat(
            "GET %s HTTP/1.0\r\nUser-Agent: Quenbit-HttpGet/1.3 (%s)\r\nHost: %s:%d\r\n\r\n",
            uni_detail::requestTarget(url_).c_str(), uni_detail::userAgentSystem().c_str(),
            url_.getHost(), url_.getPort());
        result = writeAll(writer, request) ? readReply(reader) : RESULT_WRITE_FAILED;
    }
    reader->release();
    writer->release();
    return result;
}

int HttpGet::readReply(ReaderDSocket* reader) {
    std::vector<char> buffer(HEADER_BUFFER_BYTES);
    int held = 0;
    int headerEnd = -1;
    while (headerEnd < 0) {
        if (held == HEADER_BUFFER_BYTES) return RESULT_HEADER_TOO_LONG;
        const int n = reader->readBytes(buffer.data() + held, HEADER_BUFFER_BYTES - held);
        // A connection that ends before the header is complete brought no
        // reply: a failure, never an empty success.
        if (n < 1) return RESULT_READ_FAILED;
        const int searchFrom = held > 3 ? held - 3 : 0;
        held += n;
        headerEnd = uni_detail::findHeaderEnd(buffer.data(), held, searchFrom);
    }

    const uni_detail::HttpReplyHeader header =
        uni_detail::parseReplyHeader(buffer.data(), headerEnd);
    // Chunked coding or an unreadable length: the body's end cannot be known.
    if (!header.isReadable()) return RESULT_READ_FAILED;
    if (header.hasContentLength) {
        if (header.contentLength > INT_MAX) return RESULT_READ_FAILED;
        if (listener_ != nullptr &&
            !listener_->onContentLength(this, static_cast<int>(header.contentLength))) {
            return RESULT_STOPPED;
        }
    }
    // Every byte of the header, a NUL included (the text constructor would end
    // it at the first NUL).
    UniStr headerText;
    headerText.assign(buffer.data(), headerEnd);
    if (listener_ != nullptr && !listener_->onHeader(this, headerText)) return RESULT_STOPPED;

    int64_t count = 0;
    const char* piece = buffer.data() + headerEnd;
    int n = held - headerEnd;
    for (;;) {
        if (n > 0) {
            count += n;
            if (count > INT_MAX) return RESULT_READ_FAILED;
            if (listener_ != nullptr && !listener_->onData(this, piece, n)) return RESULT_STOPPED;
        }
        n = reader->readBytes(buffer.data(), HEADER_BUFFER_BYTES);
        piece = buffer.data();
        if (n < 1) break;
    }
    const int error = reader->getLastError();
    if (error != NO_ERROR && error != END_OF_FILE) return RESULT_READ_FAILED;
    if (header.hasContentLength && count != header.contentLength) return RESULT_LENGTH_MISMATCH;
    return static_cast<int>(count);
}
