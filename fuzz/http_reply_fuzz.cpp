// Fuzz target of the HTTP clients' reply handling. The first byte picks the
// path, the rest is what the server sends before it closes the connection:
//   0: the reply-header parser and the header-end search, on the bytes;
//   1: a download (HttpGet) from a loopback server that sends the bytes;
//   2, 3: a request (HttpAction) against that server, with the reply body
//      parsed into fields (2) or kept raw (3).
// What must hold: a header block is found only where "\r\n\r\n" ends; a
// download reports exactly the body bytes it handed to its listener, and with
// a Content-Length exactly that many; a request that succeeds with a raw body
// keeps exactly the bytes after the header (up to the announced length).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "base/text/UniStr.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpGet.h"
#include "net/http/HttpGetListener.h"
#include "net/http/HttpResponse.h"
#include "net/http/detail/HttpReplyHeader.h"
#include "net/uri/Url.h"
#include "net/uri/UrlList.h"

namespace {

constexpr size_t kMaxInput = 128 * 1024;
constexpr int kReceiveTimeoutMs = 3000;

class CountingListener : public HttpGetListener {
public:
    bool onHeader(HttpGet* /*get*/, const UniStr& header) override {
        FUZZ_CHECK(header.length() >= 4);
        FUZZ_CHECK(header.view().substr(static_cast<size_t>(header.length()) - 4) == "\r\n\r\n");
        ++headers;
        return true;
    }
    bool onContentLength(HttpGet* /*get*/, int length) override {
        FUZZ_CHECK(length >= 0);
        announced = length;
        return true;
    }
    bool onData(HttpGet* /*get*/, const char* data, int length) override {
        FUZZ_CHECK(data != nullptr && length > 0);
        body.append(data, static_cast<size_t>(length));
        return true;
    }
    int headers = 0;
    int announced = -1;
    std::string body;
};

fuzz_support::LoopbackReplier& replier() {
    static fuzz_support::LoopbackReplier* instance = new fuzz_support::LoopbackReplier();
    return *instance;
}

void parseDirectly(const std::string& reply) {
    const int length = static_cast<int>(reply.size());
    const int end = uni_detail::findHeaderEnd(reply.data(), length, 0);
    const size_t expected = reply.find("\r\n\r\n");
    FUZZ_CHECK(end == (expected == std::string::npos ? -1 : static_cast<int>(expected + 4)));
    const uni_detail::HttpReplyHeader header =
        uni_detail::parseReplyHeader(reply.data(), end > 0 ? end : length);
    FUZZ_CHECK(header.statusCode >= 0 && header.statusCode <= 999);
    FUZZ_CHECK(header.contentLength >= 0 && header.contentLength <= uni_detail::MAX_CONTENT_LENGTH);
    if (header.statusCode != 0) FUZZ_CHECK(std::string_view(reply).substr(0, 5) == "HTTP/");
    // Searching from any later point never finds an earlier end.
    const int from = reply.empty() ? 0 : static_cast<unsigned char>(reply[0]) % (length + 1);
    const int later = uni_detail::findHeaderEnd(reply.data(), length, from);
    FUZZ_CHECK(later == -1 || later >= from + 4);
}

void download(const std::string& reply) {
    replier().setReply(reply);
    const Url url(("http://127.0.0.1:" + std::to_string(replier().port()) + "/file").c_str());
    auto* listener = new CountingListener();
    int result;
    {
        HttpGet get(url, listener);
        result = get.download(kReceiveTimeoutMs, nullptr);
    }
    const size_t headerEnd = reply.find("\r\n\r\n");
    if (result >= 0) {
        FUZZ_CHECK(headerEnd != std::string::npos);
        FUZZ_CHECK(listener->headers == 1);
        FUZZ_CHECK(static_cast<size_t>(result) == listener->body.size());
        FUZZ_CHECK(listener->body == reply.substr(headerEnd + 4));
        if (listener->announced >= 0) FUZZ_CHECK(result == listener->announced);
    } else {
        FUZZ_CHECK(result >= HttpGet::RESULT_STOPPED);
    }
    listener->release();
}

void request(const std::string& reply, bool parse) {
    replier().setReply(reply);
    UrlList urls;
    urls.addText(("http://127.0.0.1:" + std::to_string(replier().port()) + "/svc").c_str());
    HttpAction action(urls);
    action.setParseReply(parse);
    action.setMaxReplyBodySize(64 * 1024);
    action.addParameter("a", "b", true);
    HttpResponse* response = action.execute(kReceiveTimeoutMs, nullptr, 0);
    FUZZ_CHECK(response != nullptr);
    const size_t headerEnd = reply.find("\r\n\r\n");
    if (response->hasHeaderText()) {
        FUZZ_CHECK(headerEnd != std::string::npos);
        FUZZ_CHECK(response->getHeaderText().view() ==
                   std::string_view(reply).substr(0, headerEnd + 4));
    }
    const bool succeeded = parse ? !response->isError() : response->getStatusCode() > 0;
    if (!parse && succeeded && !response->getBody().isEmpty()) {
        FUZZ_CHECK(headerEnd != std::string::npos);
        const std::string_view sent = std::string_view(reply).substr(headerEnd + 4);
        const std::string_view kept = response->getBody().view();
        FUZZ_CHECK(kept.size() <= sent.size() && sent.substr(0, kept.size()) == kept);
    }
    for (int i = 0; i < response->getFieldCount(); ++i) {
        const UniStr& key = response->getKeyAt(i);
        FUZZ_CHECK(!key.isEmpty());
        response->getValue(key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    const std::string reply = fuzz_support::asText(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            parseDirectly(reply);
            break;
        case 1:
            download(reply);
            break;
        default:
            request(reply, data[0] % 4 == 2);
            break;
    }
    return 0;
}
