#pragma once

// Why a TLS server's certificate is not trusted by this process, asked of
// the server itself: when a call over TLS (or a registration) fails before
// any answer, the user learns whether the certificate was the cause. The
// trust is the one the endpoint uses: OpenSSL's default store, or the file
// of --ca in its place, and the host name checked against the certificate.

#include <string>

namespace callprobe {

// "" when host:port completed a TLS handshake with a certificate chain and
// name this process trusts; else why not, e.g. "the server's certificate is
// not trusted (self-signed certificate)" or "no TLS server answered".
std::string tlsTrustProblem(const std::string& host, int port, int timeoutMs);

}  // namespace callprobe
