#include "services/host/HttpRequestRunner.h"

#include "net/http/HttpAction.h"
#include "services/host/ConnectionSettings.h"

namespace {

constexpr const char* kCannotConnect = "Cannot connect to server";

class NetworkRequestRunner : public HttpRequestRunner {
public:
    HttpResponse run(HttpAction& request, int timeoutMs, ConnectionSettings* connection,
                     Outcome* outcome) override {
        std::optional<HttpTunnel> proxy;
        if (connection != nullptr) proxy = connection->beginRequest();
        bool throughProxy = false;
        unsigned proxyError = 0;
        const HttpResponse* reply =
            request.execute(timeoutMs, proxy ? &*proxy : nullptr, -1, &throughProxy, &proxyError);
        if (connection != nullptr) connection->endRequest(throughProxy);
        if (outcome != nullptr) {
            outcome->throughProxy = throughProxy;
            outcome->proxyError = static_cast<int>(proxyError);
        }
        if (reply != nullptr) return *reply;
        HttpResponse none;
        none.setResult(false);
        none.setValue(HttpResponse::KEY_ERROR_DESCRIPTION, "No URL to request");
        return none;
    }
};

}  // namespace

HttpRequestRunner& HttpRequestRunner::network() {
    static NetworkRequestRunner runner;
    return runner;
}
