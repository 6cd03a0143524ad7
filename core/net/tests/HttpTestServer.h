#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/ScratchFolder.h"

// http_test_server.py (beside this file) as the peer of the HTTP client
// tests: a loopback HTTP or HTTPS server, optionally an HTTP CONNECT proxy,
// that saves the last request it received. Stopped (SIGTERM) when destroyed.
class HttpTestServer {
public:
    HttpTestServer() = default;
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Starts the server (TLS with certificate and key when given) and waits
    // until it listens; false when it did not come up.
    bool start(const std::string& cert = "", const std::string& key = "",
               const std::vector<std::string>& extra = {}) {
        if (!folder_.valid()) return false;
        std::vector<std::string> args{"python3",     UNI_TEST_SOURCE_DIR "/http_test_server.py",
                                      "--port-file", folder_ / "port",
                                      "--save-dir",  folder_.path()};
        if (!cert.empty()) {
            args.insert(args.end(), {"--cert", cert, "--key", key});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        if (!process_.start(args, folder_ / "server.log")) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = openssl_tool::readFile(folder_ / "port");
            if (!text.empty()) {
                port_ = std::stoi(text);
                return openssl_tool::waitListening(port_, 5000);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void stop() { process_.stop(); }

    int port() const { return port_; }
    std::string url(const std::string& path, const char* scheme = "http",
                    const char* host = "127.0.0.1") const {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port_) + path;
    }
    // A file the server saved: "last.head" (request line and header lines)
    // and "last.body" of the last request, "last.connect" (the request line
    // of the last CONNECT).
    std::string saved(const std::string& name) const {
        return openssl_tool::readFile(folder_ / name);
    }
    std::string lastHead() const { return saved("last.head"); }
    std::string lastBody() const { return saved("last.body"); }
    void forgetLast() const {
        for (const char* name : {"last.head", "last.body", "last.connect"}) {
            std::remove((folder_ / name).c_str());
        }
    }

private:
    ScratchFolder folder_;
    ChildProcess process_;
    int port_ = -1;
};

// A loopback port on which nothing listens: connecting to it is refused.
inline int refusedLoopbackPort() {
    return openssl_tool::freeLoopbackPort();
}

// Holds the creator's reference of a reference-counted object for one test.
template <typename T>
class Owned {
public:
    explicit Owned(T* object) : object_(object) {}
    ~Owned() {
        if (object_ != nullptr) object_->release();
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* operator->() const { return object_; }
    T* get() const { return object_; }

private:
    T* object_;
};
