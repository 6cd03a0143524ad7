#pragma once

#include <mutex>
#include <optional>

#include "net/tunnel/HttpTunnel.h"

// The HTTP proxy settings that the store's HTTPS requests share (provisioning,
// the cluster probe, the single-sign-on flow, the statistics sender), with the
// through-proxy flag: whether the last request had to go through the proxy.
// The core sets the proxy from its own settings; any thread may use it.
//
// Every request goes direct first and falls back to the proxy when the direct
// connection fails (HttpRequestRunner): beginRequest clears the flag and
// hands out the proxy, endRequest records what carried the request.
class ConnectionSettings {
public:
    // The user's proxy; a disabled one is never used.
    void setProxy(const HttpTunnel& proxy);
    HttpTunnel getProxy() const;

    // The proxy for one request's fallback (none when no proxy is enabled),
    // the flag cleared.
    std::optional<HttpTunnel> beginRequest();
    void endRequest(bool throughProxy);
    bool isThroughProxy() const;

private:
    mutable std::mutex mutex_;
    HttpTunnel proxy_;
    bool throughProxy_ = false;
};
