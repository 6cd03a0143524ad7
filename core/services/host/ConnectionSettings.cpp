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
    return proxy_;
}

void ConnectionSettings::endRequest(bool throughProxy) {
    std::lock_guard<std::mutex> guard(mutex_);
    throughProxy_ = throughProxy;
}

bool ConnectionSettings::isThroughProxy() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return throughProxy_;
}
