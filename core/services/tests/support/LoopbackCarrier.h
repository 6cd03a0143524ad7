#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "services/clientapi/ClientApiRequests.h"
#include "services/host/ConnectionSettings.h"
#include "services/host/HttpRequestRunner.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ProvisioningState.h"
#include "testbed/FreePorts.h"
#include "testsupport/FakeCarrier.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/TestFiles.h"

// The fake carrier as the registered carrier server on a loopback port over
// TLS, with the carrier certificate of its private CA and the client-API
// requests prepared against it as after a provisioning: the statistics
// collector (with its token) and the log manager. For the upload services.
class LoopbackCarrier {
public:
    static constexpr const char* TOKEN = "tok-1";
    static constexpr const char* LOGIN = "alice@example.com";

    // Empty when the carrier runs; otherwise why not.
    std::string start() {
        if (std::string e = pki_.make(); !e.empty()) return e;
        if (std::string e = pki_.issue("tcs", "IP:127.0.0.1"); !e.empty()) return e;
        port_ = loopback_test::freeLoopbackPort();
        if (port_ <= 0) return "no free port";
        if (std::string e =
                carrier_.start({{"127.0.0.1", port_, pki_.pem("tcs"), pki_.key("tcs")}});
            !e.empty()) {
            return e;
        }
        certificate_ = std::make_unique<CarrierCertificate>(
            UniStr(test_files::readFile(pki_.ca()).c_str()), nullptr);
        if (!certificate_->isValid()) return "the CA does not read";
        const std::string base = "https://127.0.0.1:" + std::to_string(port_);
        state_.update([&](ProvisioningValues& v) {
            v.userLogin = UniStr(LOGIN);
            v.registeredServer = UniStr("127.0.0.1");
            v.statisticsUrl =
                UniStr((base + "/TaveshCarrierServer/statisticscollector?token=" + TOKEN).c_str());
            v.logManagerUrl = UniStr((base + "/TaveshCarrierServer/logManager").c_str());
            v.logManagerPeerName = UniStr("127.0.0.1");
        });
        requests_ = std::make_unique<ClientApiRequests>(state_, *certificate_, connection_,
                                                        HttpRequestRunner::network());
        return "";
    }
    ~LoopbackCarrier() { carrier_.stop(); }

    FakeCarrier& carrier() { return carrier_; }
    ClientApiRequests& requests() { return *requests_; }
    ConnectionSettings& connection() { return connection_; }
    ProvisioningState& state() { return state_; }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

    // The parts of a POST the carrier kept, as Python's email package reads
    // them (upload_parts.py), each part's bytes compared with compareFile.
    static std::string partsOf(const FakeCarrier::Request& request,
                               const std::string& compareFile) {
        // The boundary may hold any character the shell reads.
        const std::string typeFile = request.bodyFile + ".type";
        test_files::replaceFile(typeFile, request.header("Content-Type"));
        return loopback_test::runCommand("python3 '" UNI_TEST_SOURCE_DIR "/upload_parts.py' '" +
                                         request.bodyFile + "' '" + typeFile + "' '" + compareFile +
                                         "' 2>&1");
    }

private:
    CarrierPki pki_;
    FakeCarrier carrier_;
    int port_ = 0;
    std::unique_ptr<CarrierCertificate> certificate_;
    ProvisioningState state_;
    ConnectionSettings connection_;
    std::unique_ptr<ClientApiRequests> requests_;
};
