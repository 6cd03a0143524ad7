#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "net/socket/DSocketAddr.h"
#include "net/uri/UrlList.h"
#include "services/host/DeploymentSettings.h"
#include "services/host/LogInRequest.h"
#include "services/provisioning/ProvisioningExchange.h"
#include "services/provisioning/ProvisioningServers.h"
#include "services/provisioning/ProvisioningState.h"

class CarrierCertificate;
class ClusterProbe;
class ConfigStoreHost;
class ConnectionSettings;
class HttpRequestRunner;
class LocalNetwork;
class ProvisioningStore;
class SSOFlowAccess;
class UniLogger;

// A login as the user typed it, split into the login and the overrides it
// may carry: "<login>_SRVIP_<IPv4 address>" names the only node address,
// "<login>_SRV_<name>" the only server name.
struct LoginOverrides {
    UniStr login;
    UniStr nodeAddress;
    UniStr serverName;

    static LoginOverrides of(const UniStr& text);
};

// The carrier-provisioned sign-in: which credential a sign-in presents (the
// login types: none, the single-sign-on cookie, preset, a forced password),
// the carrier servers prepared for it (the server list, the cluster probe or
// plain resolution), the exchange with them, what an accepted reply sets
// (the server's versions, the reply applied to the store, the update values
// and the URLs of the registered server's services), the token refresh and
// the held cookie's look-up.
//
// The configuration store owns it and keeps the operations of the same
// names; it reaches the store through ProvisioningStore and the
// single-sign-on flow through SSOFlowAccess.
//
// Threads: the operations run on their caller's thread (the core's start-up
// worker, its event thread, the SIP endpoint's thread); one sign-in runs at
// a time (the run mutex, held for a whole operation). The values live in
// ProvisioningState under the provisioning mutex; the cluster probe under
// the cluster-probe mutex, held for a whole probing run. The lock order is
// run mutex, cluster-probe mutex, provisioning mutex; none of them is held
// while the store or the flow is called back, except the run mutex.
class ProvisioningSignIn {
public:
    static constexpr const char* USERAGENTAPI_PATH = "/TaveshCarrierServer/useragentapi";
    static constexpr const char* STATISTICS_PATH = "/TaveshCarrierServer/statisticscollector";
    static constexpr int MAX_TOKEN_LENGTH = 1023;

    struct Seams {
        LocalNetwork* network = nullptr;
        HttpRequestRunner* runner = nullptr;
        ProvisioningServers::RandomIndex random;
    };

    ProvisioningSignIn(const DeploymentSettings& deployment, ProvisioningStore& store,
                       ConfigStoreHost& core, const CarrierCertificate& certificate,
                       ConnectionSettings& connection, const Seams& seams, UniLogger* logger);
    ~ProvisioningSignIn();
    ProvisioningSignIn(const ProvisioningSignIn&) = delete;
    ProvisioningSignIn& operator=(const ProvisioningSignIn&) = delete;

    // The flow asked for login types and told of refused cookies (not owned;
    // null: none yet).
    void setSSOFlow(SSOFlowAccess* flow);

    // --- credentials -----------------------------------------------------
    // The login with its overrides (both cleared first).
    void setUserLogin(const UniStr& text);
    void setUserPassword(const UniStr& password);
    void setUserDefinedServerList(const UniStr& list);

    // --- the operations of the sign-in ------------------------------------
    uint64_t internal_performTCSProvisioningPhase(LogInRequest* request, bool useRedirectServer,
                                                  bool needTunnel);
    uint64_t internal_stabilizeForProvisioning(LogInRequest& request, bool useRedirectServer,
                                               bool needTunnel);
    uint64_t internal_determineSupportedLogInTypes(int attemptedLogInType, int& supportedLogInType,
                                                   bool useRedirectServer, bool needTunnel);
    uint64_t prepareProvisioningServers(ProvisioningServerSet& servers, UniStrList& addresses,
                                        bool needTunnel, bool useRedirectServer);
    uint64_t internal_performTCSProvisioningPhase_impl(const ProvisioningServerSet& servers,
                                                       const UniStr& cookie, bool sendPassword,
                                                       bool needTunnel);
    bool refreshProvisioningToken();
    // 0 and the held cookie, CORE_RESULT_ERR_SSO_COOKIE_EXPIRED or
    // CORE_RESULT_ERR_SSO_COOKIE_UNAVAILABLE.
    uint64_t getLogInCookie(UniStr& cookie);

    // --- the cluster probe ---------------------------------------------------
    // Only with carrierProvisioning; replaces a probe that exists.
    // dnsServer: the probe's DNS server (none: the system's).
    void createClusterProbe(const DSocketAddr& dnsServer = DSocketAddr());
    void deleteClusterProbe();
    bool hasClusterProbe() const;
    // The service's host name for the first URL whose host the probe knows:
    // its node label + "." + domain; empty when none.
    UniStr getPDSFQDN(const UrlList& urls, const UniStr& domain);
    // Runs use on the probe under the cluster-probe mutex (none: not called);
    // false without a probe.
    template <typename Use>
    bool withClusterProbe(Use use) {
        std::lock_guard<std::mutex> cluster(clusterMutex_);
        if (!clusterProbe_) return false;
        use(*clusterProbe_);
        return true;
    }

    ProvisioningState& state() { return state_; }
    ProvisioningValues values() const { return state_.get(); }

private:
    bool userDefined() const;
    uint64_t runExchangeWithCookieCheck(const ProvisioningServerSet& servers, bool needTunnel);
    uint64_t acceptReply(const ProvisioningExchange::Outcome& outcome, const UniStr& listText,
                         bool needTunnel);
    void rebuildServiceUrls(ProvisioningValues& values, const UniStr& token) const;

    const DeploymentSettings deployment_;
    ProvisioningStore& store_;
    ConfigStoreHost& core_;
    const CarrierCertificate& certificate_;
    ConnectionSettings& connection_;
    LocalNetwork& network_;
    HttpRequestRunner& runner_;
    UniLogger* logger_;
    ProvisioningServers servers_;
    ProvisioningExchange exchange_;
    ProvisioningState state_;

    std::recursive_mutex runMutex_;
    std::atomic<SSOFlowAccess*> flow_{nullptr};
    mutable std::mutex clusterMutex_;
    std::unique_ptr<ClusterProbe> clusterProbe_;
};
