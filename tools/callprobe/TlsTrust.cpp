#include "TlsTrust.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <memory>

namespace callprobe {

namespace {

// A connected TCP socket to host:port within the time, or -1.
int connectTcp(const std::string& host, int port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int result = -1;
    for (addrinfo* a = found; a != nullptr && result < 0; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            result = fd;
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof(error);
        if (errno == EINPROGRESS && poll(&p, 1, timeoutMs) == 1 &&
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            result = fd;
            continue;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return result;
}

}  // namespace

std::string tlsTrustProblem(const std::string& host, int port, int timeoutMs) {
    const int fd = connectTcp(host, port, timeoutMs);
    if (fd < 0) return "no TLS server answered at " + host + ":" + std::to_string(port);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(nullptr, SSL_free);
    if (context) {
        // The endpoint's trust: the default store, SSL_CERT_FILE being --ca.
        SSL_CTX_set_default_verify_paths(context.get());
        tls.reset(SSL_new(context.get()));
    }
    if (!tls) {
        close(fd);
        return "TLS could not be set up here";
    }
    SSL_set_fd(tls.get(), fd);
    SSL_set_tlsext_host_name(tls.get(), host.c_str());
    unsigned char address[16];
    const bool literal = inet_pton(AF_INET, host.c_str(), address) == 1 ||
                         inet_pton(AF_INET6, host.c_str(), address) == 1;
    if (literal) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls.get()), host.c_str());
    } else {
        SSL_set1_host(tls.get(), host.c_str());
    }
    // Verified after the handshake, so that an untrusted certificate is
    // named rather than ending the handshake with a bare alert.
    SSL_set_verify(tls.get(), SSL_VERIFY_NONE, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int done = 0;
    for (;;) {
        done = SSL_connect(tls.get());
        if (done == 1) break;
        const int error = SSL_get_error(tls.get(), done);
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())
                                              .count());
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || left <= 0) break;
        pollfd p{fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        poll(&p, 1, left);
    }
    std::string problem;
    if (done != 1) {
        problem = "the TLS handshake with " + host + ":" + std::to_string(port) + " failed";
    } else if (SSL_get0_peer_certificate(tls.get()) == nullptr) {
        problem = "the server at " + host + ":" + std::to_string(port) + " showed no certificate";
    } else {
        const long result = SSL_get_verify_result(tls.get());
        if (result != X509_V_OK) {
            problem = "the server's certificate is not trusted (" +
                      std::string(X509_verify_cert_error_string(result)) +
                      "): give its CA with --ca";
        }
    }
    if (done == 1) SSL_shutdown(tls.get());
    ERR_clear_error();
    close(fd);
    return problem;
}

}  // namespace callprobe
