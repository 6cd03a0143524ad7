#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/PrivateNetwork.h"
#include "testsupport/ProsodyServer.h"
#include "testsupport/XmppTestPki.h"

// The XMPP benchmarks' prosody: one per process, in a network namespace of
// its own, with a certificate of a test CA for "localhost". problem says why
// it is not there, for the benchmark to skip with.
struct XmppBenchServer {
    PrivateNetwork network;
    XmppTestPki pki;
    std::unique_ptr<ProsodyServer> prosody;
    std::string problem;
};

// Made at the first call with these accounts; later calls get the same server.
inline XmppBenchServer& xmppBenchServer(std::vector<ProsodyServer::User> users,
                                        std::vector<std::string> admins = {}) {
    static XmppBenchServer* const made = [&] {
        auto* s = new XmppBenchServer;
        if (!ProsodyServer::available()) {
            s->problem = "prosody is not installed";
            return s;
        }
        s->problem = s->network.enter();
        if (!s->problem.empty()) return s;
        if (!s->pki.make()) {
            s->problem = "openssl could not make the PKI";
            return s;
        }
        ProsodyServer::Settings settings;
        settings.certificateFile = s->pki.path("localhost.pem");
        settings.keyFile = s->pki.path("localhost.key");
        settings.users = std::move(users);
        settings.admins = std::move(admins);
        s->prosody = std::make_unique<ProsodyServer>(settings);
        if (!s->prosody->start()) s->problem = "prosody did not start";
        return s;
    }();
    return *made;
}

// Turns the loop until done holds; false when waitMs went by first.
inline bool xmppBenchUntil(const std::function<bool()>& done, const std::function<void()>& turn,
                           int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        turn();
    }
    return true;
}
