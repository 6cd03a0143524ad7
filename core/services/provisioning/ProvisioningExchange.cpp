#include "services/provisioning/ProvisioningExchange.h"

#include "base/logging/UniLogger.h"
#include "base/text/UniBase64.h"
#include "base/text/UniStrList.h"
#include "net/http/HttpAction.h"
#include "services/host/CoreResult.h"
#include "services/host/HttpRequestRunner.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ProvisioningState.h"
#include "services/provisioning/SecretMasking.h"

namespace {

constexpr int kErrorTooManyRequests = 429;
constexpr int kErrorUnauthorized = 401;

}  // namespace

const char* proxyErrorReason(int proxyError) {
    switch (proxyError) {
        case -1:
            return "HTTP_PROXY_MISSING_ADDRESS";
        case -2:
            return "HTTP_PROXY_INVALID_ADDRESS";
        case -3:
            return "HTTP_PROXY_MISSING_CREDENTIALS";
        case -4:
            return "HTTP_PROXY_INVALID_CREDENTIALS";
        default:
            return "";
    }
}

ProvisioningExchange::ProvisioningExchange(const CarrierCertificate& certificate,
                                           ConnectionSettings& connection,
                                           HttpRequestRunner& runner, UniLogger* logger)
    : certificate_(certificate), connection_(connection), runner_(runner), logger_(logger) {}

UniStr ProvisioningExchange::peerNameOf(const PeerNames& names, const UniStr& host) {
    const auto found = names.find(host.c_str());
    return found == names.end() ? host : UniStr(found->second.c_str());
}

ProvisioningExchange::Outcome ProvisioningExchange::run(const Request& in,
                                                        ProvisioningState& state) {
    Outcome outcome;
    int proxyError = 0;
    for (int i = 0; i < in.urls.size(); ++i) {
        const Url url = in.urls.getAt(i);
        UrlList one;
        one.add(url);
        HttpAction request(one);
        if (!in.userLogin.isEmpty()) request.addParameter("userLogin", in.userLogin.c_str(), true);
        if (in.sendPassword && !in.password.isEmpty()) {
            const UniStr encoded =
                EncoderBase64().encode(in.password.c_str(), in.password.length());
            request.addParameter("userPassword", encoded.c_str(), true);
        }
        if (!in.cookie.isEmpty()) {
            request.addHeader((UniStr("Cookie:CLIENT=") + in.cookie).c_str());
            logger_->info("%s: Set CLIENT cookie", "internal_performTCSProvisioningPhase_impl");
        }
        logger_->info("%s: ProvReq[%s]", "internal_performTCSProvisioningPhase_impl",
                      SecretMasking::request(request, !in.cookie.isEmpty()).c_str());
        logger_->info("TCS server[%d]: Connecting to %s:%d...", i, url.getHost(), url.getPort());

        // The password goes only where the carrier certificate vouches for
        // the server: without one no server is asked.
        const UniStr host(url.getHost());
        if (!certificate_.attachTo(request, peerNameOf(in.peerNames, host))) {
            logger_->warn("TCS server[%d]: Missing or invalid TCS certificate", i);
            break;
        }
        request.setKeepAlive();
        HttpRequestRunner::Outcome carried;
        const HttpResponse reply = runner_.run(request, TIMEOUT_MS, &connection_, &carried);
        proxyError = carried.proxyError;

        if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            logger_->debug("TCS server[%d]: Provisioning HAR:", i);
            const UniStrList lines(reply.toString(false), "\r\n", true);
            for (int l = 0; l < lines.size(); ++l) {
                logger_->debug("TCS server[%d]:    %s", i,
                               SecretMasking::replyLine(lines.get(l)).c_str());
            }
        }
        const UniStr answered(reply.getUrl().getHost());
        state.update([&](ProvisioningValues& v) {
            v.logManagerUrl = UniStr("https://") + answered + LOG_MANAGER_PATH;
            v.logManagerPeerName = peerNameOf(in.peerNames, answered);
        });

        if (!reply.isError()) {
            logger_->info("TCS server[%d]: Provisioning data received.", i);
            outcome.reply = reply;
            outcome.host = host;
            outcome.hostName = peerNameOf(in.peerNames, host);
            return outcome;
        }
        if (reply.hasValue("errorCode")) {
            const int code = reply.getValue("errorCode").toInt();
            state.update(
                [&](ProvisioningValues& v) { v.onlineHelpURL = reply.getValue("onlineHelpURL"); });
            if (code == kErrorTooManyRequests || code == kErrorUnauthorized) {
                logger_->warn("TCS server[%d]: Server returned error %d (invalid credentials).", i,
                              code);
                state.update([&](ProvisioningValues& v) {
                    v.registerURL = reply.getValue("registerURL");
                    v.errorReasonCode = reply.getValue("errorReasonCode");
                    v.passwordRecoveryURL = reply.getValue("passwordRecoveryURL");
                    v.accountValidationURL = reply.getValue("accountValidationURL");
                });
                outcome.result = CoreResult::ERR_PROV_AUTH_REQUIRED;
                return outcome;
            }
            logger_->warn("TCS server[%d]: Server returned error %d.", i, code);
        } else {
            logger_->warn("TCS server[%d]: Connection failed. %s", i,
                          reply.getValue(HttpResponse::KEY_ERROR_DESCRIPTION).c_str());
        }
    }

    state.update([&](ProvisioningValues& v) {
        v.registeredServer = UniStr();
        v.registeredServerName = UniStr();
        if (!in.userDefinedList) v.errorReasonCode = proxyErrorReason(proxyError);
    });
    if (in.userDefinedList) {
        logger_->warn("%s() err... server retry", "internal_performTCSProvisioningPhase_impl");
    } else {
        logger_->warn("%s() http TunnelError=%s", "internal_performTCSProvisioningPhase_impl",
                      proxyErrorReason(proxyError));
    }
    outcome.result = CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY;
    return outcome;
}
