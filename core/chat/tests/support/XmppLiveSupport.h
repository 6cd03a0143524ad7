#pragma once

// What the live suites share: a private network with prosody on its fixed
// ports, the suite's own PKI (a CA, a certificate for "localhost" and one
// for another domain), the layer's loop on a thread of its own, and waits
// for the manager's reports.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "chat/xmpp/EventLoop.h"
#include "support/FakeReportTarget.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/PrivateNetwork.h"
#include "testsupport/ProsodyServer.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace xmpp_live {

// CA, "localhost" (DNS localhost, IP 127.0.0.1 and ::1) and "other.example".
class SuitePki {
public:
    bool make() {
        if (!folder_.valid()) return false;
        folder_.write(
            "localhost.ext",
            "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\n");
        folder_.write("other.ext", "subjectAltName=DNS:other.example\nbasicConstraints=CA:FALSE\n");
        int status = 0;
        int failures = 0;
        openssl_tool::run(
            "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=XmppTestCA -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign -keyout " +
                path("ca.key") + " -out " + path("ca.pem"),
            &status);
        failures += status != 0;
        for (const char* name : {"localhost", "other"}) {
            const std::string base = name;
            openssl_tool::run(
                "req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                "-subj /CN=" +
                    base + " -keyout " + path(base + ".key") + " -out " + path(base + ".csr"),
                &status);
            failures += status != 0;
            openssl_tool::run("x509 -req -days 2 -in " + path(base + ".csr") + " -CA " +
                                  path("ca.pem") + " -CAkey " + path("ca.key") +
                                  " -CAcreateserial -extfile " + path(base + ".ext") + " -out " +
                                  path(base + ".pem"),
                              &status);
            failures += status != 0;
        }
        // prosody drops its privileges to read them.
        chmod(folder_.path().c_str(), 0755);
        for (const char* file : {"localhost.pem", "localhost.key", "other.pem", "other.key"}) {
            chmod(path(file).c_str(), 0644);
        }
        return failures == 0;
    }
    std::string path(const std::string& name) const { return folder_ / name; }

private:
    ScratchFolder folder_;
};

// prosody in a private network, for one suite.
struct LiveServer {
    PrivateNetwork network;
    SuitePki pki;
    std::unique_ptr<ProsodyServer> server;
    std::string problem;

    // Empty when running.
    std::string start(ProsodyServer::Settings settings, const char* certificate) {
        if (!ProsodyServer::available())
            return "prosody is not installed (scripts/install-deps.sh)";
        std::string reason = network.enter();
        if (!reason.empty()) return reason;
        if (!pki.make()) return "openssl could not make the test PKI";
        if (certificate != nullptr) {
            settings.certificateFile = pki.path(std::string(certificate) + ".pem");
            settings.keyFile = pki.path(std::string(certificate) + ".key");
        }
        server = std::make_unique<ProsodyServer>(settings);
        if (!server->start()) return "prosody did not start: " + server->log();
        return "";
    }
};

// An event loop on a thread of its own for the layer's tests.
class LoopThread {
public:
    LoopThread() : thread_([this] { loop_.run([this] { return stop_.load(); }); }) {}
    ~LoopThread() {
        run([this] { cleanup_(); });
        stop_ = true;
        loop_.wake();
        thread_.join();
    }
    xmpp::EventLoop& loop() { return loop_; }
    // Runs the call on the loop's thread and waits for it.
    void run(const std::function<void()>& call) {
        std::atomic<bool> done{false};
        loop_.post([&] {
            call();
            done = true;
        });
        test_wait::waitFor([&] { return done.load(); }, 30000);
    }
    // Run on the loop's thread before it ends (destroying what lives there).
    void onCleanup(std::function<void()> cleanup) { cleanup_ = std::move(cleanup); }

private:
    xmpp::EventLoop loop_;
    std::atomic<bool> stop_{false};
    std::function<void()> cleanup_ = [] {};
    std::thread thread_;
};

// Availability reports (kind 73) as their items.
inline std::vector<std::vector<std::string>> availabilityOf(FakeReportTarget& core) {
    std::vector<std::vector<std::string>> found;
    for (const auto& report : core.reportsOf(XmppReportTarget::XMPP_AVAILABILITY)) {
        found.push_back(FakeReportTarget::itemsOf(*report.payload));
    }
    return found;
}

}  // namespace xmpp_live
