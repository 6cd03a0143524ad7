#pragma once

class DSocketTCPClient;
class HttpTunnel;

namespace uni_detail {

// How the HTTP clients reach the proxy tunnel: the only place that knows the
// tunnelled socket and the proxy settings record.

// Whether proxy settings are given and switched on.
bool isProxyEnabled(const HttpTunnel* proxy);
// A new unconnected TCP client (one reference for the caller): tunnelled
// through the HTTP proxy (a copy of proxy's settings; CONNECT only, no tunnel
// server) or direct.
DSocketTCPClient* newHttpSocket(bool tunnelled, const HttpTunnel* proxy);
// Gives a tunnelled socket proxy's settings. With enable, the proxy is used
// even when its settings are switched off (the fallback after a failed direct
// connection), as far as that loses no credentials: the settings record lets
// nobody read its password, so a switched-off proxy with a user name stays
// off (the tunnel then fails with its "disabled" error). False when the
// socket is not tunnelled.
bool applyProxy(DSocketTCPClient* socket, const HttpTunnel* proxy, bool enable);
// The last error code of a tunnelled socket's tunnel; 0 for others.
int tunnelErrorOf(DSocketTCPClient* socket);

}  // namespace uni_detail
