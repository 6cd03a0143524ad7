#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "datastore/contact/AddressBook.h"
#include "datastore/host/DataStoreHost.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpResponse.h"

// A core object for the stores' tests: configuration values, user settings,
// deployment and addressing as the test sets them, and a scripted client API
// that keeps the configuration store's request rules (the "api" and
// "userLogin" parameters, "index" added when not empty, the reply's "res",
// "errorCode" and "errorDescription", the returned "index") while the test
// answers each request. Every request is recorded with its parameters.
class FakeDataStoreHost : public DataStoreHost {
public:
    struct Request {
        std::string api;
        std::string index;  // as sent; empty when none
        std::map<std::string, std::string> params;
        std::string param(const std::string& name) const {
            auto it = params.find(name);
            return it == params.end() ? std::string("<none>") : it->second;
        }
        bool has(const std::string& name) const { return params.count(name) != 0; }
    };
    // The reply to a request; its fields as key=value.
    using Answer = std::function<HttpResponse(const Request&)>;

    FakeDataStoreHost() { values.SIP_alias = "alice@example.com"; }

    CfgParams getCfgParams() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return values;
    }
    UserSettingsParams getUserSettings() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return settings;
    }
    UniStr getSipAlias() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return values.SIP_alias;
    }
    bool isPellamorMode() override { return pellamor; }
    DeploymentSettings getDeploymentSettings() override { return deployment; }
    UniRef<AddressBook> getAddressBook() override { return book; }

    bool prepareClientApiRequest(const char* api, HttpAction& request, UniStr& error) override {
        if (prepareFails) {
            error = "Cannot set the TCS certificate.";
            return false;
        }
        request.addParameter("api", api, true);
        request.addParameter("userLogin", "alice", true);
        request.setKeepAlive();
        return true;
    }

    bool sendClientApiRequest(HttpAction& request, UniStr& index, const HttpResponse*& reply,
                              UniStr& error) override {
        if (!index.isEmpty()) request.addParameter(UniStr("index"), index, true);
        Request sent = decode(request);
        sent.index = index.c_str();
        HttpResponse answer;
        Answer script;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            requests_.push_back(sent);
            script = answerFor_;
        }
        cv_.notify_all();
        if (script) {
            answer = script(sent);
        } else {
            answer.setResult(true);
            if (!index.isEmpty()) answer.setValue("index", nextIndex(index).c_str());
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            replies_.push_back(answer);
            reply = &replies_.back();
        }
        if (answer.isError()) {
            const UniStr code = answer.getValue("errorCode");
            if (code.isEmpty()) {
                error = "Cannot contact server";
            } else {
                error = "Server Error " + code + ": " + answer.getValue("errorDescription") + ".";
            }
            return false;
        }
        if (index.isEmpty()) return true;
        const UniStr returned = answer.getValue("index");
        if (returned.isEmpty()) {
            error = "Index not specified in the response";
            return false;
        }
        if (index.equals("-1") || index.equals("_new_") || index == returned) {
            index = returned;
            return true;
        }
        error = "Index \"" + index +
                "\" in the response must be the same as the one passed in the request";
        return false;
    }

    void answer(Answer script) {
        std::lock_guard<std::mutex> guard(mutex_);
        answerFor_ = std::move(script);
    }
    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }
    std::vector<std::string> apis() const {
        std::vector<std::string> names;
        for (const Request& request : requests()) names.push_back(request.api);
        return names;
    }
    void clearRequests() {
        std::lock_guard<std::mutex> guard(mutex_);
        requests_.clear();
    }
    // Waits (generously) until count requests have arrived.
    bool waitForRequests(size_t count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return requests_.size() >= count; });
    }

    // The service's announced client-API versions "v1.0" .. "v1.<highest>".
    void setApiVersion(int highest) {
        std::lock_guard<std::mutex> guard(mutex_);
        values.clientApiVersions.clear();
        for (int v = 0; v <= highest; ++v)
            values.clientApiVersions.addString(UniStr(("v1." + std::to_string(v)).c_str()));
    }

    CfgParams values;
    UserSettingsParams settings;
    bool pellamor = false;
    bool prepareFails = false;
    DeploymentSettings deployment;
    UniRef<AddressBook> book;

    static HttpResponse reply(std::initializer_list<std::pair<const char*, std::string>> fields,
                              bool ok = true) {
        HttpResponse response;
        response.setResult(ok);
        for (const auto& [key, value] : fields) response.setValue(key, value.c_str());
        return response;
    }

private:
    // New indexes count up from 9001.
    std::string nextIndex(const UniStr& sent) {
        if (sent.equals("-1") || sent.equals("_new_")) return std::to_string(9001 + newIndexes_++);
        return sent.c_str();
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    static std::string formDecode(const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                out += ' ';
            } else if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 &&
                       hexValue(text[i + 2]) >= 0) {
                out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }
    static Request decode(const HttpAction& request) {
        Request decoded;
        const std::string text = request.getParameters().c_str();
        size_t from = 0;
        while (from <= text.size()) {
            size_t end = text.find('&', from);
            if (end == std::string::npos) end = text.size();
            const std::string pair = text.substr(from, end - from);
            const size_t eq = pair.find('=');
            if (!pair.empty()) {
                decoded.params[formDecode(pair.substr(0, eq))] =
                    eq == std::string::npos ? "" : formDecode(pair.substr(eq + 1));
            }
            from = end + 1;
        }
        decoded.api = decoded.param("api");
        return decoded;
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Answer answerFor_;
    std::vector<Request> requests_;
    std::deque<HttpResponse> replies_;
    std::atomic<int> newIndexes_{0};
};
