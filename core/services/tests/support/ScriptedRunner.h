#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/http/HttpAction.h"
#include "net/http/HttpResponse.h"
#include "services/host/ConnectionSettings.h"
#include "services/host/HttpRequestRunner.h"

// A request runner that answers from the test's script instead of a network,
// and writes down every request it was given: its URL with the request's
// parameters, and the name the server's certificate would have to carry.
// Rules are tried in the order given; the first whose needle the request's
// URL contains answers. A request no rule answers fails as an unreachable
// server does. Any thread may run requests.
class ScriptedRunner : public HttpRequestRunner {
public:
    struct Sent {
        std::string url;
        std::string peerName;
        bool certificate = false;
        int timeoutMs = 0;
    };
    using Answer = std::function<HttpResponse(const Sent&)>;

    // key=value fields with "res" = "OK".
    static HttpResponse ok(const std::map<std::string, std::string>& fields = {}) {
        HttpResponse reply;
        reply.setResult(true);
        for (const auto& [key, value] : fields) reply.setValue(key.c_str(), value.c_str());
        return reply;
    }
    // An error reply with the fields ("res" = "ERR").
    static HttpResponse error(const std::map<std::string, std::string>& fields) {
        HttpResponse reply;
        reply.setResult(false);
        for (const auto& [key, value] : fields) reply.setValue(key.c_str(), value.c_str());
        return reply;
    }
    static HttpResponse unreachable() {
        return error({{"errorDescription", "Cannot connect to server ErrNo=111"}});
    }

    void answer(const std::string& needle, Answer answer) {
        std::lock_guard<std::mutex> guard(mutex_);
        rules_.push_back({needle, std::move(answer)});
    }
    void answer(const std::string& needle, const HttpResponse& reply) {
        answer(needle, [reply](const Sent&) { return reply; });
    }
    // The proxy error the runner reports with unanswered requests.
    void setProxyError(int code) {
        std::lock_guard<std::mutex> guard(mutex_);
        proxyError_ = code;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        rules_.clear();
        sent_.clear();
    }

    std::vector<Sent> sent() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return sent_;
    }
    std::vector<std::string> urls() const {
        std::vector<std::string> all;
        for (const Sent& s : sent()) all.push_back(s.url);
        return all;
    }
    // How many requests went to URLs holding the needle.
    int count(const std::string& needle) const {
        int n = 0;
        for (const Sent& s : sent()) n += s.url.find(needle) != std::string::npos;
        return n;
    }

    HttpResponse run(HttpAction& request, int timeoutMs, ConnectionSettings* connection,
                     Outcome* outcome) override {
        Sent sent;
        const Url url = request.getUrls().getAt(0);
        sent.url = url.c_str();
        if (request.getParameters().length() > 0) {
            sent.url += (std::string(url.getQuery()).empty() ? "?" : "&");
            sent.url += request.getParameters().c_str();
        }
        sent.timeoutMs = timeoutMs;
        sent.peerName = request.getPeerName().c_str();
        sent.certificate = request.getTrustAnchor() != nullptr;
        Answer answer;
        int proxyError = 0;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            sent_.push_back(sent);
            for (const auto& [needle, rule] : rules_) {
                if (sent.url.find(needle) != std::string::npos) {
                    answer = rule;
                    break;
                }
            }
            proxyError = proxyError_;
        }
        if (connection != nullptr) connection->beginRequest();
        HttpResponse reply = answer ? answer(sent) : unreachable();
        reply.setUrl(url);
        if (connection != nullptr) connection->endRequest(false);
        if (outcome != nullptr) {
            outcome->throughProxy = false;
            outcome->proxyError = answer ? 0 : proxyError;
        }
        return reply;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Answer>> rules_;
    std::vector<Sent> sent_;
    int proxyError_ = 0;
};
