#include "services/provisioning/ProvisioningSignIn.h"

#include "base/logging/UniLogger.h"
#include "base/text/UniBase64.h"
#include "net/http/HttpAction.h"
#include "net/socket/NetUtils.h"
#include "services/host/ConfigStoreHost.h"
#include "services/host/CoreIdentity.h"
#include "services/host/CoreResult.h"
#include "services/host/HttpRequestRunner.h"
#include "services/host/LocalNetwork.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ClusterProbe.h"
#include "services/provisioning/ProvisioningStore.h"
#include "services/provisioning/SSOFlowAccess.h"
#include "services/provisioning/SecretMasking.h"
#include "services/provisioning/ServerVersions.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

namespace {

constexpr const char* kNodeAddressMark = "_SRVIP_";
constexpr const char* kServerNameMark = "_SRV_";
constexpr const char* kUpgradeSchemeMark = "://";

// The errorReasonCode texts of a refused single-sign-on cookie.
struct CookieReason {
    const char* server;
    const char* ours;
};
constexpr CookieReason kCookieReasons[] = {
    {"USER_COOKIE_MISMATCH", "SSO_EMAIL_AND_COOKIE_DID_NOT_MATCH"},
    {"INVALID_CREDENTIALS", "SSO_COOKIE_EXPIRED"},
};

}  // namespace

LoginOverrides LoginOverrides::of(const UniStr& text) {
    LoginOverrides split;
    split.login = text;
    const int address = text.indexOf(kNodeAddressMark);
    if (address >= 0) {
        const UniStr rest = text.substring(address + static_cast<int>(strlen(kNodeAddressMark)));
        if (address >= 1 && NetUtils::isIPv4Address(rest)) {
            split.login = text.substring(0, address);
            split.nodeAddress = rest;
        }
        return split;
    }
    const int name = text.indexOf(kServerNameMark);
    if (name >= 1) {
        const UniStr rest = text.substring(name + static_cast<int>(strlen(kServerNameMark)));
        if (!rest.isEmpty()) {
            split.login = text.substring(0, name);
            split.serverName = rest;
        }
    }
    return split;
}

ProvisioningSignIn::ProvisioningSignIn(const DeploymentSettings& deployment,
                                       ProvisioningStore& store, ConfigStoreHost& core,
                                       const CarrierCertificate& certificate,
                                       ConnectionSettings& connection, const Seams& seams,
                                       UniLogger* logger)
    : deployment_(deployment),
      store_(store),
      core_(core),
      certificate_(certificate),
      connection_(connection),
      network_(seams.network != nullptr ? *seams.network : LocalNetwork::system()),
      runner_(seams.runner != nullptr ? *seams.runner : HttpRequestRunner::network()),
      logger_(logger),
      servers_(network_, logger, seams.random ? seams.random : ProvisioningServers::systemRandom()),
      exchange_(certificate, connection, runner_, logger) {}

ProvisioningSignIn::~ProvisioningSignIn() {
    deleteClusterProbe();
}

void ProvisioningSignIn::setSSOFlow(SSOFlowAccess* flow) {
    flow_.store(flow);
}

void ProvisioningSignIn::setUserLogin(const UniStr& text) {
    const LoginOverrides split = LoginOverrides::of(text);
    state_.update([&](ProvisioningValues& v) {
        v.userLogin = split.login;
        v.nodeAddressOverride = split.nodeAddress;
        v.serverNameOverride = split.serverName;
    });
}

void ProvisioningSignIn::setUserPassword(const UniStr& password) {
    state_.update([&](ProvisioningValues& v) { v.password = password; });
}

void ProvisioningSignIn::setUserDefinedServerList(const UniStr& list) {
    state_.update([&](ProvisioningValues& v) { v.userDefinedList = list; });
}

bool ProvisioningSignIn::userDefined() const {
    return ProvisioningServers::isUserDefined(deployment_.serverList);
}

// --- login types -------------------------------------------------------------

uint64_t ProvisioningSignIn::internal_performTCSProvisioningPhase(LogInRequest* request,
                                                                  bool useRedirectServer,
                                                                  bool needTunnel) {
    std::lock_guard<std::recursive_mutex> run(runMutex_);
    ProvisioningValues v = state_.get();
    logger_->info("Performing TCS provisioning.. StoredLogInType:[%d] GoodToGoForProv:[%d]",
                  v.storedLogInType, v.goodToGo ? 1 : 0);
    if (!deployment_.carrierProvisioning) return CoreResult::ERR_PROV_UNSUPPORTED;
    if (v.userLogin.isEmpty()) {
        logger_->info("%s:No Auth information available", "internal_performTCSProvisioningPhase");
        state_.update([](ProvisioningValues& s) { s.errorReasonCode = "MISSING_CREDENTIALS"; });
        return CoreResult::ERR_PROV_AUTH_REQUIRED;
    }
    if (request != nullptr && request->attemptedLogInType == LogInType::FORCED_PASSWORD) {
        logger_->info("%s: Forced Password LogIn.", "internal_performTCSProvisioningPhase");
        state_.update([](ProvisioningValues& s) {
            s.goodToGo = true;
            s.storedLogInType = LogInType::FORCED_PASSWORD;
        });
        v = state_.get();
    }
    if (!v.goodToGo) {
        LogInRequest none;
        return internal_stabilizeForProvisioning(request != nullptr ? *request : none,
                                                 useRedirectServer, needTunnel);
    }
    ProvisioningServerSet servers;
    UniStrList addresses;
    const uint64_t prepared =
        prepareProvisioningServers(servers, addresses, needTunnel, useRedirectServer);
    if (prepared != 0) return prepared;
    return runExchangeWithCookieCheck(servers, needTunnel);
}

uint64_t ProvisioningSignIn::runExchangeWithCookieCheck(const ProvisioningServerSet& servers,
                                                        bool needTunnel) {
    const ProvisioningValues v = state_.get();
    const bool withCookie = v.storedLogInType == LogInType::SSO;
    const uint64_t result = internal_performTCSProvisioningPhase_impl(
        servers, withCookie ? v.storedCookie : UniStr(), !withCookie, needTunnel);
    if (result != CoreResult::ERR_PROV_AUTH_REQUIRED) return result;

    // The credential was refused: the login type is settled anew next time.
    if (v.storedLogInType == LogInType::SSO) {
        state_.update([](ProvisioningValues& s) {
            s.storedLogInType = LogInType::NONE;
            s.goodToGo = false;
            for (const CookieReason& reason : kCookieReasons) {
                if (s.errorReasonCode.equals(reason.server)) {
                    s.errorReasonCode = reason.ours;
                    break;
                }
            }
        });
        if (SSOFlowAccess* flow = flow_.load()) flow->junkTheStoredCookieForUser(v.userLogin);
    } else if (v.storedLogInType == LogInType::FORCED_PASSWORD) {
        state_.update([](ProvisioningValues& s) {
            s.storedLogInType = LogInType::NONE;
            s.goodToGo = false;
        });
    }
    return result;
}

uint64_t ProvisioningSignIn::internal_stabilizeForProvisioning(LogInRequest& request,
                                                               bool useRedirectServer,
                                                               bool needTunnel) {
    std::lock_guard<std::recursive_mutex> run(runMutex_);
    logger_->info(
        "%s : AttemptedLogInType=[%d] DetermineSupportedLoginTypes=[%d] "
        "CookieFetched=[%d]",
        "internal_stabilizeForProvisioning", request.attemptedLogInType,
        request.determineSupportedLogInTypes ? 1 : 0, request.cookieFetched ? 1 : 0);
    if (request.determineSupportedLogInTypes) {
        request.supportedLogInType = SupportedLogInTypes::PASSWORD_ONLY;
        return internal_determineSupportedLogInTypes(
            request.attemptedLogInType, request.supportedLogInType, useRedirectServer, needTunnel);
    }
    bool useRemembered = false;
    if (request.attemptedLogInType == LogInType::PRESET) {
        state_.update([](ProvisioningValues& s) {
            s.storedLogInType = LogInType::PRESET;
            s.goodToGo = true;
        });
    } else if (request.attemptedLogInType != LogInType::NONE) {
        const ProvisioningValues v = state_.get();
        SSOFlowAccess* flow = flow_.load();
        const SSOCookieDetails held = flow != nullptr ? flow->getHeldCookie() : SSOCookieDetails();
        if (!held.valid || !held.email.equals(v.userLogin.c_str())) {
            logger_->info("%s : Different user(%s)!!", "internal_stabilizeForProvisioning",
                          v.userLogin.c_str());
            return CoreResult::ERR_NEED_TO_DETERMINE_LOGIN_TYPE;
        }
        if (request.attemptedLogInType == LogInType::SSO && !request.cookieFetched) {
            logger_->info("%s : Wrong Flow!! Cookie is not yet fetched!!",
                          "internal_stabilizeForProvisioning");
            return CoreResult::ERR_WAITING_FOR_PROV_STABILIZATION;
        }
        state_.update([&](ProvisioningValues& s) {
            s.storedLogInType = request.attemptedLogInType;
            s.goodToGo = true;
            s.storedCookie = request.cookie;
        });
        useRemembered = true;
    } else if (state_.get().storedLogInType != LogInType::PRESET) {
        return CoreResult::ERR_WAITING_FOR_PROV_STABILIZATION;
    }

    if (!state_.get().goodToGo) return 0;
    ProvisioningServerSet servers;
    if (useRemembered) {
        servers = state_.get().remembered;
    } else {
        UniStrList addresses;
        const uint64_t prepared =
            prepareProvisioningServers(servers, addresses, needTunnel, useRedirectServer);
        if (prepared != 0) return prepared;
    }
    return runExchangeWithCookieCheck(servers, needTunnel);
}

uint64_t ProvisioningSignIn::internal_determineSupportedLogInTypes(int attemptedLogInType,
                                                                   int& supportedLogInType,
                                                                   bool useRedirectServer,
                                                                   bool needTunnel) {
    std::lock_guard<std::recursive_mutex> run(runMutex_);
    logger_->info("%s:attemptedLogInType=%d", "internal_determineSupportedLogInTypes",
                  attemptedLogInType);
    if (attemptedLogInType == LogInType::PRESET) {
        return CoreResult::FAILED_TO_GET_SUPPORTED_LOGIN_TYPES;
    }
    ProvisioningServerSet servers;
    UniStrList addresses;
    const uint64_t prepared =
        prepareProvisioningServers(servers, addresses, needTunnel, useRedirectServer);
    if (prepared != 0) return prepared;

    const UniStr login = state_.get().userLogin;
    const UniStr address = addresses.get(0);
    // The name the first address was found for: its certificate carries it.
    const UniStr serverName = ProvisioningExchange::peerNameOf(servers.peerNames, address);
    logger_->info("%s: Fetching-LogInType from Server([%s]:%s) for email=%s",
                  "internal_determineSupportedLogInTypes", serverName.c_str(), address.c_str(),
                  login.c_str());
    int loginType = -1;
    int index = SSOFlowAccess::FETCH_FAILED;
    UniStr error;
    if (SSOFlowAccess* flow = flow_.load()) {
        index = flow->fetchLoginType(serverName, address, login, loginType, error);
    }
    if (loginType == -1) {
        logger_->warn("%s: Could not get supported LogInTypes for the email=%s from %s.",
                      "internal_determineSupportedLogInTypes", login.c_str(), address.c_str());
        switch (index) {
            case -4:
                return CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY;
            case -3:
                return CoreResult::ERR_PROV_UNREACHABLE_DNS_RETRY;
            case -2:
                return CoreResult::ERR_PROV_NETWORK_NOT_AVAILABLE_RETRY;
            case -1:
                return CoreResult::ERR_PROV_UNSUPPORTED_SERVER_RETRY;
            default:
                return CoreResult::FAILED_TO_GET_SUPPORTED_LOGIN_TYPES;
        }
    }
    supportedLogInType = loginType;
    state_.update([&](ProvisioningValues& s) { s.remembered = servers; });
    return CoreResult::GOT_AUTH_TYPE;
}

// --- servers -----------------------------------------------------------------

uint64_t ProvisioningSignIn::prepareProvisioningServers(ProvisioningServerSet& servers,
                                                        UniStrList& addresses, bool needTunnel,
                                                        bool useRedirectServer) {
    servers = ProvisioningServerSet();
    addresses.clear();
    ProvisioningValues v = state_.get();
    const ServerListSources sources{deployment_.serverList, v.userDefinedList,
                                    v.serverNameOverride};
    bool ordered = false;
    const uint64_t read = servers_.readProvisioningServerList(sources, servers.listText,
                                                              servers.serverNames, ordered);
    if (read != 0) return read;
    if (!v.serverNameOverride.isEmpty()) {
        state_.update([](ProvisioningValues& s) { s.nodeAddressOverride = UniStr(); });
        v.nodeAddressOverride = UniStr();
    }

    bool probed = false;
    {
        std::lock_guard<std::mutex> cluster(clusterMutex_);
        if (clusterProbe_) {
            UniStr domain;
            probed = clusterProbe_->selectPreferredNodes(servers.serverNames, addresses,
                                                         v.nodeAddressOverride, &domain);
            if (probed) {
                logger_->info("DOMAIN = [%s]", domain.c_str());
                logger_->info("Provisioning IP list setup by ClusterProbe");
                for (int i = 0; i < addresses.size() && !domain.isEmpty(); ++i) {
                    servers.peerNames[addresses.get(i).c_str()] = domain.c_str();
                }
            }
        }
    }
    if (!probed) {
        logger_->info("Provisioning IP list setup by fallback procedure.");
        if (!v.nodeAddressOverride.isEmpty()) {
            // The node address given with the login is the only server.
            addresses.add(v.nodeAddressOverride);
        } else {
            const uint64_t resolved = servers_.resolveProvisioningServers(
                servers.serverNames, userDefined(), addresses, servers.peerNames);
            if (resolved != 0) return resolved;
        }
    }

    servers_.buildProvisioningUrls(useRedirectServer ? store_.getRedirectServer() : UniStr(),
                                   servers.listText, ordered, addresses, v.registeredServer,
                                   servers.urls);
    if (!v.registeredServer.isEmpty() && !v.registeredServerName.isEmpty()) {
        servers.peerNames.emplace(v.registeredServer.c_str(), v.registeredServerName.c_str());
    }
    store_.setNeedTunnel(needTunnel);
    UniStr localAddress;
    if (!store_.getBestLocalAddressFor(servers.serverNames.get(0), localAddress)) {
        localAddress = UniStr();
    }
    const CfgParams values = store_.getCfgParams();
    const UserSettingsParams settings = store_.getUserSettings();
    ProvisioningParameters parameters;
    parameters.needTunnel = needTunnel;
    parameters.platform = CoreIdentity::PLATFORM_KIND_NAME;
    parameters.version = core_.getVersion();
    parameters.localAddress = localAddress;
    parameters.whitelabel = core_.getProductName();
    parameters.publishPresence = settings.enablePresence;
    parameters.publishInstantMsg = settings.enableInstantMsg;
    parameters.collectClientStats = values.clientStatsSupported;
    parameters.language = settings.language.isEmpty() ? UniStr("en") : settings.language;
    servers_.addProvisioningParameters(servers.urls, parameters);
    return 0;
}

// --- the exchange and its reply --------------------------------------------------

uint64_t ProvisioningSignIn::internal_performTCSProvisioningPhase_impl(
    const ProvisioningServerSet& servers, const UniStr& cookie, bool sendPassword,
    bool needTunnel) {
    std::lock_guard<std::recursive_mutex> run(runMutex_);
    const ProvisioningValues v = state_.get();
    ProvisioningExchange::Request request;
    request.urls = servers.urls;
    request.peerNames = servers.peerNames;
    request.userLogin = v.userLogin;
    request.password = v.password;
    request.sendPassword = sendPassword;
    request.cookie = cookie;
    request.userDefinedList = userDefined();
    const ProvisioningExchange::Outcome outcome = exchange_.run(request, state_);
    if (outcome.result != 0) return outcome.result;
    return acceptReply(outcome, servers.listText, needTunnel);
}

void ProvisioningSignIn::rebuildServiceUrls(ProvisioningValues& v, const UniStr& token) const {
    Url api(UniStr("https://") + v.registeredServer + USERAGENTAPI_PATH);
    api.addQueryParameter("token", token.c_str(), true);
    v.clientApiUrl = api.toString();
    Url statistics(UniStr("https://") + v.registeredServer + STATISTICS_PATH);
    statistics.addQueryParameter("token", token.c_str(), true);
    v.statisticsUrl = statistics.toString();
}

uint64_t ProvisioningSignIn::acceptReply(const ProvisioningExchange::Outcome& outcome,
                                         const UniStr& listText, bool needTunnel) {
    const HttpResponse& reply = outcome.reply;
    const ServerVersionCheck versions =
        ServerVersionCheck::of(reply, deployment_.pellamorService, userDefined(), logger_);
    state_.update([&](ProvisioningValues& s) {
        s.serverVersion = versions.serverVersion;
        if (versions.result != 0) {
            s.registeredServer = UniStr();
            s.registeredServerName = UniStr();
            return;
        }
        s.pellamorMode = versions.pellamorMode;
        s.rfc4796Presentation = versions.rfc4796Presentation;
        s.registeredServer = outcome.host;
        s.registeredServerName = outcome.hostName;
        if (userDefined()) s.userDefinedList = listText;
    });
    if (versions.result != 0) return versions.result;

    if (userDefined()) store_.setLastUserTCS(listText);
    const ProvisioningValues v = state_.get();
    const CfgParams applied = store_.applyAcceptedReply(reply, v.userLogin, v.password);
    if (needTunnel && applied.tunnelGatewayAddress.isEmpty()) {
        logger_->error("%s() TunnelGw details missing..",
                       "internal_performTCSProvisioningPhase_impl");
        return CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY;
    }

    const UniStr latest = reply.getValue("versionLatest");
    const UniStr required = reply.getValue("versionRequired");
    logger_->info("TCS: Server reports latest available client version = %s", latest.c_str());
    logger_->info("TCS: Server reports latest required client version = %s", required.c_str());
    const UniStr token = store_.getProvisionedToken();
    state_.update([&](ProvisioningValues& s) {
        s.latestVersion = latest.isEmpty() ? required : latest;
        s.requiredVersion = required;
        s.updateFileUrl = applied.URL_Upgrade.indexOf(kUpgradeSchemeMark) >= 0
                              ? applied.URL_Upgrade
                              : UniStr("https://") + s.registeredServer + applied.URL_Upgrade;
        rebuildServiceUrls(s, token);
    });

    store_.load();
    core_.handOverCfgParams(store_.getCfgParams());
    return 0;
}

bool ProvisioningSignIn::refreshProvisioningToken() {
    if (!deployment_.carrierProvisioning || deployment_.pellamorService) return false;
    const ProvisioningValues v = state_.get();
    if (v.registeredServer.isEmpty()) {
        logger_->warn("Failed to retrieve a valid TCS token. Details: %s.", "no registered server");
        return false;
    }
    UrlList urls;
    urls.addText(ProvisioningServers::urlFor(v.registeredServer).c_str());
    HttpAction request(urls);
    request.addParameter("platform", CoreIdentity::PLATFORM_KIND_NAME, true);
    request.addParameter("userLogin", v.userLogin.c_str(), true);
    if (!v.password.isEmpty()) {
        const UniStr encoded = EncoderBase64().encode(v.password.c_str(), v.password.length());
        request.addParameter("userPassword", encoded.c_str(), true);
    }
    request.addParameter("whitelabel", core_.getProductName().c_str(), true);
    request.addParameter("enableCollectClientStats",
                         store_.getCfgParams().clientStatsSupported ? "1" : "0", true);
    logger_->info("%s: ProvReq[%s]", "refreshProvisioningToken",
                  SecretMasking::request(request, false).c_str());
    const UniStr peer =
        v.registeredServerName.isEmpty() ? v.registeredServer : v.registeredServerName;
    if (!certificate_.attachTo(request, peer)) {
        logger_->warn("TCS server[%d]: Missing or invalid TCS certificate", 0);
        return false;
    }
    request.setKeepAlive();
    const HttpResponse reply =
        runner_.run(request, ProvisioningExchange::TIMEOUT_MS, &connection_, nullptr);
    if (reply.isError()) {
        UniStr details;
        for (int i = 0; i < reply.getFieldCount(); ++i) {
            const UniStr& key = reply.getKeyAt(i);
            details += SecretMasking::replyLine(key + "=" + reply.getValue(key));
            details += "  ";
        }
        logger_->warn("Failed to retrieve a valid TCS token. Details: %s.", details.c_str());
        return false;
    }
    if (!reply.hasValue("token")) return false;
    UniStr token = reply.getValue("token");
    if (token.length() > MAX_TOKEN_LENGTH) token = token.substring(0, MAX_TOKEN_LENGTH);
    store_.setProvisionedToken(token);
    state_.update([&](ProvisioningValues& s) { rebuildServiceUrls(s, token); });
    core_.setEndpointToken(token);
    return true;
}

uint64_t ProvisioningSignIn::getLogInCookie(UniStr& cookie) {
    const UniStr login = state_.get().userLogin;
    SSOFlowAccess* flow = flow_.load();
    const SSOCookieDetails held = flow != nullptr ? flow->getHeldCookie() : SSOCookieDetails();
    if (!held.valid) {
        logger_->info("%s: No cookie fetched for %s so far!", "getLogInCookie", login.c_str());
        return CoreResult::ERR_SSO_COOKIE_UNAVAILABLE;
    }
    if (flow->isCookieMarkedExpired()) {
        logger_->info("%s:SSOLogin Cookie has expired for=%s", "getLogInCookie", login.c_str());
        return CoreResult::ERR_SSO_COOKIE_EXPIRED;
    }
    logger_->info("%s:SSOLogin Cookie obtained from cache for =%s", "getLogInCookie",
                  login.c_str());
    cookie = held.cookie;
    return 0;
}

// --- the cluster probe -------------------------------------------------------------

void ProvisioningSignIn::createClusterProbe(const DSocketAddr& dnsServer) {
    if (!deployment_.carrierProvisioning) return;
    std::lock_guard<std::mutex> cluster(clusterMutex_);
    clusterProbe_.reset();
    clusterProbe_ = std::make_unique<ClusterProbe>(certificate_, connection_, runner_, dnsServer);
    logger_->info("TaveshCfg::%s done", "createClusterProbe");
}

void ProvisioningSignIn::deleteClusterProbe() {
    std::lock_guard<std::mutex> cluster(clusterMutex_);
    clusterProbe_.reset();
    logger_->info("TaveshCfg::%s done", "deleteClusterProbe");
}

bool ProvisioningSignIn::hasClusterProbe() const {
    std::lock_guard<std::mutex> cluster(clusterMutex_);
    return clusterProbe_ != nullptr;
}

UniStr ProvisioningSignIn::getPDSFQDN(const UrlList& urls, const UniStr& domain) {
    std::lock_guard<std::mutex> cluster(clusterMutex_);
    for (int i = 0; i < urls.size() && clusterProbe_; ++i) {
        const UniStr host(urls.getAt(i).getHost());
        UniStr label;
        if (clusterProbe_->getNodeName(host, label) && !label.isEmpty()) {
            const UniStr name = label + "." + domain;
            logger_->debug("%s: Got the PdsFQDN[%s] for the Node[%s]", "getPDSFQDN", name.c_str(),
                           host.c_str());
            return name;
        }
    }
    logger_->warn("%s: Could not Get the PdsFQDN!!", "getPDSFQDN");
    return UniStr();
}
