#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "datastore/tests/support/FakeDataStoreHost.h"
#include "net/http/HttpAction.h"
#include "services/clientapi/ClientApiRequests.h"
#include "services/host/ConnectionSettings.h"
#include "services/host/HttpRequestRunner.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ProvisioningState.h"

namespace carrier_store {

// The fake carrier's server in its network namespace, and the path of its
// client API.
constexpr const char* kServer = "127.0.0.2:443";
constexpr const char* kClientApi = "/TaveshCarrierServer/useragentapi";

// A core whose client-API requests are the configuration store's own, sent
// over TLS to the carrier server that provisioning accepted (127.0.0.2, its
// certificate issued for "tcs.test" by the carrier's CA).
class CarrierStoreHost : public FakeDataStoreHost {
public:
    explicit CarrierStoreHost(const std::string& caPem)
        : certificate_(UniStr(caPem.c_str()), nullptr),
          requests_(state_, certificate_, connection_, HttpRequestRunner::network()) {
        state_.update([](ProvisioningValues& v) {
            v.clientApiUrl = (std::string("https://127.0.0.2") + kClientApi + "?token=t1").c_str();
            v.registeredServer = "127.0.0.2";
            v.registeredServerName = "tcs.test";
            v.userLogin = "alice@example.com";
        });
    }
    bool certificateValid() const { return certificate_.isValid(); }

    bool prepareClientApiRequest(const char* api, HttpAction& request, UniStr& error) override {
        return requests_.prepareClientApiRequest(UniStr(api), request, error);
    }
    bool sendClientApiRequest(HttpAction& request, UniStr& index, const HttpResponse*& reply,
                              UniStr& error) override {
        HttpResponse answer;
        const bool ok = requests_.sendClientApiRequest(request, index, answer, error);
        std::lock_guard<std::mutex> guard(repliesMutex_);
        replies_.push_back(answer);
        reply = &replies_.back();
        return ok;
    }

private:
    ProvisioningState state_;
    CarrierCertificate certificate_;
    ConnectionSettings connection_;
    ClientApiRequests requests_;
    std::mutex repliesMutex_;
    std::deque<HttpResponse> replies_;
};

}  // namespace carrier_store
