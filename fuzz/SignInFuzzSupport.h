// What the sign-in's fuzz targets share: a carrier reply read from the
// input's bytes by the HTTP client's one reading of a reply (HttpAction over
// a loopback peer), and a request runner that answers with it.
#pragma once

#include <mutex>
#include <string>

#include "FuzzSupport.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpResponse.h"
#include "net/uri/UrlList.h"
#include "services/host/ConnectionSettings.h"
#include "services/host/HttpRequestRunner.h"

namespace fuzz_support {

// The body as the client reads a carrier's reply into fields.
inline HttpResponse replyOfBody(const std::string& body) {
    static LoopbackReplier* replier = new LoopbackReplier();
    replier->setReply("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body);
    UrlList urls;
    urls.addText(("http://127.0.0.1:" + std::to_string(replier->port()) + "/reply").c_str());
    HttpAction action(urls);
    const HttpResponse* reply = action.execute(3000, nullptr, 0);
    FUZZ_CHECK(reply != nullptr);
    return *reply;
}

// Answers requests whose URL holds the needle with the reply, every other
// one as an unreachable server; counts what it answered.
class FixedRunner : public HttpRequestRunner {
public:
    void set(const std::string& needle, const HttpResponse& reply) {
        std::lock_guard<std::mutex> guard(mutex_);
        needle_ = needle;
        reply_ = reply;
    }
    HttpResponse run(HttpAction& request, int, ConnectionSettings*, Outcome* outcome) override {
        const std::string url = request.getUrls().getAt(0).c_str();
        if (outcome != nullptr) *outcome = Outcome();
        std::lock_guard<std::mutex> guard(mutex_);
        if (url.find(needle_) != std::string::npos) return reply_;
        HttpResponse none;
        none.setResult(false);
        none.setValue(HttpResponse::KEY_ERROR_DESCRIPTION, "Cannot connect to server ErrNo=111");
        return none;
    }

private:
    std::mutex mutex_;
    std::string needle_;
    HttpResponse reply_;
};

}  // namespace fuzz_support
