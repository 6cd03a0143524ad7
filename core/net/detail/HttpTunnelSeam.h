#pragma once

class DSocketTCPClient;
class HttpTunnel;

namespace uni_detail {

// How the HTTP clients reach the proxy tunnel: the only place that knows the
// tunnelled socket and the proxy settings record.

// Whether proxy settings are given and switched on.
bool isProxyEnabled(const HttpTunnel* proxy);
// Whether this build can tunnel at all.
bool isTunnelAvailable();
// A new unconnected TCP client (one reference for the caller), tunnelled
// through an HTTP proxy or direct; null when a tunnel is asked for and not
// available.
DSocketTCPClient* newHttpSocket(bool tunnelled);
// Gives a tunnelled socket the proxy: kind 1 (enabled) with the host, port,
// user and password of proxy. False when the socket is not tunnelled.
bool applyProxy(DSocketTCPClient* socket, const HttpTunnel* proxy);
// The last error code of a tunnelled socket's tunnel; 0 for others.
int tunnelErrorOf(DSocketTCPClient* socket);

}  // namespace uni_detail
