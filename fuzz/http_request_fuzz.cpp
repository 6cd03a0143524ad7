// Fuzz target of the embedded HTTP server's request head. The first byte picks
// the path, the rest is the request:
//   bit 0 clear: the head parser and the web-socket upgrade check are called
//     on the bytes directly;
//   bit 0 set: the bytes go to a running HttpServer over a socket pair (one
//     connection per input), whose worker reads the head, answers and closes.
// What must hold: a head whose request line is malformed is answered "400"
// and never reaches the listener; a well-formed one is handed to the listener
// exactly once; a header without its empty line gets no answer (or "431" past
// the limit); parsed ports stay in range and only GET gets a path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "base/text/UniStr.h"
#include "net/http/DSocketWebSocket.h"
#include "net/http/HttpResponse.h"
#include "net/http/HttpServer.h"
#include "net/http/HttpServerListener.h"
#include "net/http/detail/HttpRequestHead.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/uri/Url.h"

namespace {

constexpr size_t kMaxInput = 20 * 1024;
constexpr int kMaxHeaderBytes = 8192;
constexpr int kReplyWaitMs = 10000;
constexpr char kBadRequest[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

class CountingListener : public HttpServerListener {
public:
    HttpResponse handleRequest(const Url& url, const DSocketAddr& /*remote*/,
                               int /*workerId*/) override {
        requests.fetch_add(1);
        FUZZ_CHECK(url.getPort() >= 0 && url.getPort() <= 65535);
        HttpResponse response(url);
        response.setValue("res", "OK");
        response.setValue("path", url.getPath());
        return response;
    }
    // Upgrades are looked at (and refused), never served: no thread waits on
    // an open web socket.
    bool onWebSocket(DSocketWebSocket* /*socket*/) override {
        upgrades.fetch_add(1);
        return false;
    }
    std::atomic<int> requests{0};
    std::atomic<int> upgrades{0};
};

void checkHead(std::string_view text) {
    const uni_detail::HttpRequestHead head = uni_detail::parseRequestHead(text);
    FUZZ_CHECK(head.port >= 0 && head.port <= 65535);
    if (!head.wellFormed) {
        FUZZ_CHECK(head.path.empty() && head.query.empty() && head.host.empty());
        return;
    }
    // The first non-empty line is the request line, free of control bytes.
    size_t start = text.find_first_not_of("\r\n");
    FUZZ_CHECK(start != std::string_view::npos);
    const size_t end = text.find_first_of("\r\n", start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    FUZZ_CHECK(uni_detail::isWellFormedRequestLine(line));
    for (char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    FUZZ_CHECK(!head.method.empty() && line.substr(0, head.method.size()) == head.method);
    if (line.substr(0, 3) != "GET") FUZZ_CHECK(head.path.empty() && head.query.empty());
}

void checkUpgrade(const std::string& text, uint8_t selector) {
    DSocketWebSocket* webSocket = new DSocketWebSocket(
        (selector & 2) ? DSocket::KIND_WEB_SOCKET_CLIENT : DSocket::KIND_WEB_SOCKET_SERVER,
        nullptr);
    webSocket->addAllowedHost("localhost");
    webSocket->addAllowedHost("127.0.0.1:8080");
    webSocket->addAllowedOrigin("https://app.example");
    UniStr request;
    request.assign(text.data(), static_cast<int>(text.size()));
    const int status = webSocket->checkRequest(request);
    FUZZ_CHECK(status == 0 || status == DSocketWebSocket::REFUSE_BAD_REQUEST ||
               status == DSocketWebSocket::REFUSE_FORBIDDEN ||
               status == DSocketWebSocket::REFUSE_VERSION);
    if (status == 0) {
        FUZZ_CHECK(std::string_view(webSocket->getLocation().getScheme()) == "ws");
        FUZZ_CHECK(webSocket->getKey().length() == 24);
        // Without an inner socket nothing can be answered.
        FUZZ_CHECK(!webSocket->handshake(request));
    }
    FUZZ_CHECK(!webSocket->isOpen());
    webSocket->release();
}

HttpServer& server(CountingListener& listener) {
    static HttpServer* instance = [&] {
        auto* made = new HttpServer(DSocketAddr(), 4, 500, false);
        made->setListener(&listener);
        made->setMaxHeaderBytes(kMaxHeaderBytes);
        return made;
    }();
    return *instance;
}

void serve(const std::string& text) {
    static CountingListener listener;
    HttpServer& httpServer = server(listener);
    fuzz_support::SocketPair pair;
    if (!pair.ok()) return;
    const int before = listener.requests.load();
    auto* accepted = new DSocketTCPClient(pair.release(), DSocketAddr(), DSocketAddr());
    httpServer.onConnectionAccepted(nullptr, accepted);
    accepted->release();
    fuzz_support::sendAll(pair.mine, text.data(), text.size());
    shutdown(pair.mine, SHUT_WR);
    const std::string reply = fuzz_support::receiveUntilClosed(pair.mine, kReplyWaitMs);
    // The worker is done with this connection (listener calls included)
    // before anything is counted or the next input comes.
    for (int waited = 0; httpServer.getBusyWorkerCount() > 0 && waited < kReplyWaitMs; ++waited) {
        usleep(1000);
    }
    FUZZ_CHECK(httpServer.getBusyWorkerCount() == 0);
    const int handled = listener.requests.load() - before;
    FUZZ_CHECK(handled <= 1);

    const size_t headerEnd = text.find("\r\n\r\n");
    const bool complete = headerEnd != std::string::npos && headerEnd + 4 <= kMaxHeaderBytes;
    if (!complete) {
        // No request: nothing reached the listener, and only the size limit
        // gets an answer.
        FUZZ_CHECK(handled == 0);
        FUZZ_CHECK(reply.empty() || reply.rfind("HTTP/1.0 431 ", 0) == 0);
        return;
    }
    const uni_detail::HttpRequestHead head =
        uni_detail::parseRequestHead(std::string_view(text).substr(0, headerEnd + 4));
    if (!head.wellFormed) {
        FUZZ_CHECK(handled == 0);
        // Bytes after the head may reset the connection before the answer.
        FUZZ_CHECK(reply.empty() || reply == kBadRequest);
        return;
    }
    if (!head.upgradeToWebSocket) {
        FUZZ_CHECK(handled == 1);
        FUZZ_CHECK(reply.empty() || reply.rfind("HTTP/1.0 200 OK\r\n", 0) == 0);
    } else {
        FUZZ_CHECK(handled == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    const uint8_t selector = data[0];
    const std::string text = fuzz_support::asText(data + 1, size - 1);
    if ((selector & 1) != 0) {
        serve(text);
        return 0;
    }
    checkHead(text);
    checkUpgrade(text, selector);
    return 0;
}
