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
#include "testsupport/XmppTestPki.h"

namespace xmpp_live {

using SuitePki = XmppTestPki;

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
