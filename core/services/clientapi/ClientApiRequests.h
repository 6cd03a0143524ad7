#pragma once

#include "base/text/UniStr.h"

class CarrierCertificate;
class ConnectionSettings;
class HttpAction;
class HttpRequestRunner;
class HttpResponse;
class JSON_array;
class ProvisioningState;
class UniLogger;

// Requests to the services of the carrier server that accepted the last
// provisioning: the client API ("useragentapi", with the carrier token), the
// statistics collector and the log manager. Each is prepared with the URL,
// the carrier certificate (checked against the name the server was found
// for) and keep-alive; the client API's replies are checked against the
// request's "index".
//
// The URLs and the login are copied under the provisioning mutex; requests
// run on their caller's thread (synchronisation and upload threads, the JSON
// worker).
class ClientApiRequests {
public:
    static constexpr int TIMEOUT_MS = 10000;
    static constexpr const char* CERTIFICATE_ERROR = "Cannot set the TCS certificate.";
    // Request indexes that ask the server to choose one.
    static constexpr const char* INDEX_ANY = "-1";
    static constexpr const char* INDEX_NEW = "_new_";

    ClientApiRequests(ProvisioningState& state, const CarrierCertificate& certificate,
                      ConnectionSettings& connection, HttpRequestRunner& runner);

    bool prepareClientApiRequest(const UniStr& api, HttpAction& request, UniStr& error);
    // False without an error text when no statistics URL is known.
    bool prepareStatisticsRequest(HttpAction& request, UniStr& error);
    bool prepareLogUploadRequest(const UniStr& path, HttpAction& request, UniStr& error);
    // Sends a prepared request (with "index" when index is not empty) and
    // checks the reply (checkReply); the reply goes to reply.
    bool sendClientApiRequest(HttpAction& request, UniStr& index, HttpResponse& reply,
                              UniStr& error);

    // The reply rules: a reply whose "res" is not "OK" fails ("Cannot contact
    // server" without an "errorCode", else "Server Error <code>:
    // <description>."); with a request index the reply must carry "index",
    // which replaces a request index of "-1" or "_new_" and must otherwise
    // equal it.
    static bool checkReply(const HttpResponse& reply, UniStr& index, UniStr& error);

private:
    bool attach(HttpAction& request, const UniStr& peerName, UniStr& error);

    ProvisioningState& state_;
    const CarrierCertificate& certificate_;
    ConnectionSettings& connection_;
    HttpRequestRunner& runner_;
};

// The client API's version names "v1.0" to "v1.14", numbered 0 to 14.
namespace ClientApiVersions {

constexpr int MAX_VERSION = 14;

// "v1." and the number for 1 to 14; "v1.0" for any other number.
UniStr getApiVersionName(int number);
// The number of an exact name "v1.1" to "v1.14"; 0 for anything else.
int getApiVersionNumber(const UniStrAbstract& name);
// The highest number among the array's elements read as texts; 0 for none.
int getMaxApiVersion(const JSON_array& names);

}  // namespace ClientApiVersions
