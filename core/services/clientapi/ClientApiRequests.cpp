#include "services/clientapi/ClientApiRequests.h"

#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"
#include "log/json/JSON_array.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpResponse.h"
#include "services/host/HttpRequestRunner.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ProvisioningState.h"

ClientApiRequests::ClientApiRequests(ProvisioningState& state,
                                     const CarrierCertificate& certificate,
                                     ConnectionSettings& connection, HttpRequestRunner& runner)
    : state_(state), certificate_(certificate), connection_(connection), runner_(runner) {}

bool ClientApiRequests::attach(HttpAction& request, const UniStr& peerName, UniStr& error) {
    if (certificate_.attachTo(request, peerName)) return true;
    error = CERTIFICATE_ERROR;
    return false;
}

bool ClientApiRequests::prepareClientApiRequest(const UniStr& api, HttpAction& request,
                                                UniStr& error) {
    const ProvisioningValues v = state_.get();
    UrlList urls;
    urls.addText(v.clientApiUrl.c_str());
    request.setUrls(urls);
    if (!attach(request,
                v.registeredServerName.isEmpty() ? v.registeredServer : v.registeredServerName,
                error)) {
        return false;
    }
    request.addParameter("api", api.c_str(), true);
    request.addParameter("userLogin", v.userLogin.c_str(), true);
    request.setKeepAlive();
    return true;
}

bool ClientApiRequests::prepareStatisticsRequest(HttpAction& request, UniStr& error) {
    const ProvisioningValues v = state_.get();
    const Url url(v.statisticsUrl);
    if (v.statisticsUrl.isEmpty() || !url.isValid()) return false;
    UrlList urls;
    urls.add(url);
    request.setUrls(urls);
    if (!attach(request,
                v.registeredServerName.isEmpty() ? v.registeredServer : v.registeredServerName,
                error)) {
        return false;
    }
    request.addParameter("userLogin", v.userLogin.c_str(), true);
    request.setKeepAlive();
    return true;
}

bool ClientApiRequests::prepareLogUploadRequest(const UniStr& path, HttpAction& request,
                                                UniStr& error) {
    const ProvisioningValues v = state_.get();
    UrlList urls;
    urls.addText((v.logManagerUrl + path).c_str());
    request.setUrls(urls);
    if (!attach(request, v.logManagerPeerName, error)) return false;
    request.setKeepAlive();
    return true;
}

bool ClientApiRequests::sendClientApiRequest(HttpAction& request, UniStr& index,
                                             HttpResponse& reply, UniStr& error) {
    if (!index.isEmpty()) request.addParameter("index", index.c_str(), true);
    reply = runner_.run(request, TIMEOUT_MS, &connection_, nullptr);
    return checkReply(reply, index, error);
}

bool ClientApiRequests::checkReply(const HttpResponse& reply, UniStr& index, UniStr& error) {
    if (reply.isError()) {
        const UniStr& code = reply.getValue("errorCode");
        if (code.isEmpty()) {
            error = "Cannot contact server";
        } else {
            UniStrBuf text;
            text.appendFormat("Server Error %s: %s.", code.c_str(),
                              reply.getValue(HttpResponse::KEY_ERROR_DESCRIPTION).c_str());
            error = UniStr(text);
        }
        return false;
    }
    if (index.isEmpty()) return true;
    const UniStr& replied = reply.getValue("index");
    if (replied.isEmpty()) {
        error = "Index not specified in the response";
        return false;
    }
    if (index.equals(INDEX_ANY) || index.equals(INDEX_NEW) || index.equals(replied.c_str())) {
        index = replied;
        return true;
    }
    UniStrBuf text;
    text.appendFormat(
        "Index \"%s\" in the response must be the same as the one passed in the "
        "request",
        index.c_str());
    error = UniStr(text);
    return false;
}

namespace ClientApiVersions {

UniStr getApiVersionName(int number) {
    if (number < 1 || number > MAX_VERSION) return UniStr("v1.0");
    UniStrBuf name;
    name.appendFormat("v1.%d", number);
    return UniStr(name);
}

int getApiVersionNumber(const UniStrAbstract& name) {
    for (int number = MAX_VERSION; number >= 1; --number) {
        if (name.equals(getApiVersionName(number).c_str())) return number;
    }
    return 0;
}

int getMaxApiVersion(const JSON_array& names) {
    int highest = 0;
    const UniStrList texts = names.toStringList();
    for (int i = 0; i < texts.size(); ++i) {
        const int number = getApiVersionNumber(texts.get(i));
        if (number > highest) highest = number;
    }
    return highest;
}

}  // namespace ClientApiVersions
