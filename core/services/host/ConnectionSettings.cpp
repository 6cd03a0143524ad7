#include "services/host/ConnectionSettings.h"

void ConnectionSettings::setProxy(const HttpTunnel& proxy) {
    std::lock_guard<std::mutex> guard(mutex_);
    proxy_ = proxy;
}

HttpTunnel ConnectionSettings::getProxy() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return proxy_;
}

std::optional<HttpTunnel> ConnectionSettings::beginRequest() {
    std::lock_guard<std::mutex> guard(mutex_);
    throughProxy_ = false;
    if (!proxy_.isEnabled()) return std::nullopt;
    // Switched off, the proxy is the request's fallback only: the direct way
    // is tried first.
    HttpTunnel fallback(proxy_);
    fallback.setEnabled(false);
    return fallback;
}

void ConnectionSettings::endRequest(bool throughProxy) {
    std::lock_guard<std::mutex> guard(mutex_);
    throughProxy_ = throughProxy;
}

bool ConnectionSettings::isThroughProxy() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return throughProxy_;
}
