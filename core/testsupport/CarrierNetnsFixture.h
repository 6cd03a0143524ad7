#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testsupport/FakeCarrier.h"
#include "testsupport/NetNamespace.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/TestFiles.h"

// What the suites against the fake carrier share: a network namespace of the
// suite's own (servers on port 443 of several 127.0.0.x addresses), the
// carrier's PKI, and the fake carrier itself, started once per suite. The
// test thread enters the namespace for each test (SetUp) and leaves it
// after; the processes it starts meanwhile live in the namespace too.
struct CarrierNetns {
    // The second namespace of linkLocalAddress, null until made.
    std::unique_ptr<NetNamespace> lan;
    NetNamespace ns;
    CarrierPki pki;
    FakeCarrier carrier;
    std::string problem;

    // Makes the namespace and the CA, enters it while the servers start;
    // problem says why not.
    bool prepare() {
        // The process's trust store is fixed by the first TLS context: the
        // login service's certificate comes from this CA.
        if (openssl_tool::processTestPki() == nullptr) return fail("no process PKI");
        std::string why = ns.create();
        if (!why.empty()) return fail("no network namespace: " + why);
        why = pki.make();
        if (!why.empty()) return fail(why);
        return true;
    }
    // A link from ns to a second namespace of its own, ns's end at address:
    // the client signs in only with a local IPv4 address besides loopback.
    bool linkLocalAddress(const std::string& link, const std::string& address,
                          const std::string& peerLink, const std::string& peerAddress) {
        lan = std::make_unique<NetNamespace>();
        if (!lan->create().empty() || !ns.joinTo(*lan, link, address, peerLink, peerAddress))
            return fail("no link for a local address");
        return true;
    }
    // The carrier's node on 127.0.0.2:443 with a certificate of the carrier's
    // CA for nodeNames (its subjectAltName); with login also the single-sign-on
    // login service on 127.0.0.1:443, with a certificate the system's trust
    // store (the process's test CA) vouches for. Both run in ns.
    bool startNode(const std::string& nodeNames, bool login) {
        if (!pki.issue("tcs", nodeNames).empty()) return fail("no certificate for the node");
        std::vector<FakeCarrier::Listener> listeners{
            {"127.0.0.2", 443, pki.pem("tcs"), pki.key("tcs")}};
        if (login) {
            const openssl_tool::TestPki* trusted = openssl_tool::processTestPki();
            if (trusted == nullptr || !pki.issue("login", "IP:127.0.0.1", trusted->path("ca.pem"),
                                                 trusted->path("ca.key"))
                                           .empty())
                return fail("no certificate for the login service");
            listeners.push_back({"127.0.0.1", 443, pki.pem("login"), pki.key("login")});
        }
        return startListeners(listeners);
    }
    // Starts the carrier with these listeners in ns.
    bool startListeners(const std::vector<FakeCarrier::Listener>& listeners) {
        const std::string why = carrier.start(listeners, &ns);
        return why.empty() || fail(why);
    }
    // The carrier's PEM text, as the deployment setting holds it.
    std::string caText() const { return test_files::readFile(pki.ca()); }

    bool fail(const std::string& why) {
        problem = why;
        return false;
    }
};

// The per-test half that such suites share: their SetUpTestSuite makes env_
// and starts its servers, then sets ready_; each test enters the namespace
// with the carrier's record of requests emptied, and leaves it after. A
// suite with more of its own extends these, calling them first.
template <typename Suite>
class CarrierNetnsSuite : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (env_ != nullptr) env_->carrier.stop();
        delete env_;
        env_ = nullptr;
        ready_ = false;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << (env_ != nullptr ? env_->problem : std::string());
        ASSERT_EQ(env_->ns.enter(), "");
        env_->carrier.forget();
    }
    void TearDown() override {
        if (env_ != nullptr) env_->ns.leave();
    }

    static inline CarrierNetns* env_ = nullptr;
    static inline bool ready_ = false;
};
