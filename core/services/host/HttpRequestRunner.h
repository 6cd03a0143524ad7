#pragma once

#include "net/http/HttpResponse.h"

class ConnectionSettings;
class HttpAction;

// How the services send their HTTPS requests: network() runs them with the
// core's HTTP client; tests put a scripted runner in its place, so that the
// rules around a request are tried without a server.
//
// Any thread may run requests at the same time (each on its own HttpAction).
class HttpRequestRunner {
public:
    // What carried the request beside its reply.
    struct Outcome {
        // The proxy carried it (the direct connection failed).
        bool throughProxy = false;
        // The proxy's error code when the proxy failed too (HttpTunnel's
        // TUNNEL_ERROR_ codes), else 0.
        int proxyError = 0;
    };

    virtual ~HttpRequestRunner() = default;

    // Runs the request on its URLs from the first, within timeoutMs for each
    // reply, direct first and through the connection settings' proxy when
    // the direct connection fails (none: direct only). The reply; a failure
    // has "res" "ERR" and its "errorDescription" (beginning "Cannot connect
    // to server" when no connection could be made).
    virtual HttpResponse run(HttpAction& request, int timeoutMs, ConnectionSettings* connection,
                             Outcome* outcome) = 0;

    static HttpRequestRunner& network();
};
