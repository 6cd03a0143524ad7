#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "net/http/HttpResponse.h"
#include "net/uri/UrlList.h"
#include "services/provisioning/ProvisioningServers.h"

class CarrierCertificate;
class ConnectionSettings;
class HttpAction;
class HttpRequestRunner;
class ProvisioningState;
class UniLogger;

// The provisioning request's own texts for the proxy's error codes
// (HttpTunnel's TUNNEL_ERROR_ -1 to -4); empty for any other code.
const char* proxyErrorReason(int proxyError);

// One provisioning exchange: each carrier URL asked in turn with the user's
// login, the password (Base64, as the carrier expects, only to a server the
// carrier certificate vouches for) or the login cookie, until a server
// accepts. A 401 or 429 ends the exchange at once; other server errors and
// failed connections move on to the next URL. Request and reply are logged
// with their secrets masked.
//
// Runs on the provisioning caller's thread; writes the error texts, the
// log-manager URL and the registered server into the state under its mutex.
class ProvisioningExchange {
public:
    static constexpr int TIMEOUT_MS = 10000;
    static constexpr const char* LOG_MANAGER_PATH = "/TaveshCarrierServer/logManager";

    struct Request {
        UrlList urls;
        PeerNames peerNames;
        UniStr userLogin;
        UniStr password;
        bool sendPassword = true;
        UniStr cookie;
        bool userDefinedList = false;
    };
    struct Outcome {
        // 0: a server accepted, its reply in reply.
        uint64_t result = 0;
        HttpResponse reply;
        // The host that accepted, and the name its certificate carries.
        UniStr host;
        UniStr hostName;
    };

    ProvisioningExchange(const CarrierCertificate& certificate, ConnectionSettings& connection,
                         HttpRequestRunner& runner, UniLogger* logger);

    Outcome run(const Request& request, ProvisioningState& state);

    // The name the certificate of a URL's host must carry.
    static UniStr peerNameOf(const PeerNames& names, const UniStr& host);

private:
    const CarrierCertificate& certificate_;
    ConnectionSettings& connection_;
    HttpRequestRunner& runner_;
    UniLogger* logger_;
};
