#pragma once

// The transports under gloox's client: a TCP connection of our own (directly
// or through an HTTP CONNECT proxy whose challenges the traffic filter
// answers), TLS over OpenSSL as the client's encryption and as the https
// layer under BOSH. gloox's own TCP, proxy and TLS classes are not used.

#include <gloox/connectionbase.h>
#include <gloox/connectiontls.h>
#include <gloox/tlsbase.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <openssl/types.h>

namespace xmpp {

class EventLoop;
class HTTPTrafficFilter;

namespace transport {

// Shared by the connections of one client (BOSH opens more than one).
struct Settings {
    EventLoop* loop = nullptr;
    // Called when a watched descriptor is readable: the client reads its
    // connections.
    std::function<void()> onReadable;
    int timeoutMs = 10000;

    // HTTP CONNECT proxy; empty host: none.
    std::string proxyHost;
    int proxyPort = 0;
    HTTPTrafficFilter* filter = nullptr;

    // TLS: further roots, the name the server must prove (the JID's domain).
    std::string trustedCAFile;
    std::string verifyName;

    // Bytes read since the client last completed an element; past
    // kMaxElementBytes the connection is dropped and oversize set.
    size_t pendingBytes = 0;
    bool oversize = false;
    // The last TLS handshake failed on the server's certificate.
    bool certificateRefused = false;
    bool proxyRefused = false;
};

// Bounded CONNECT exchange: replies read per connection attempt.
constexpr int kMaxProxyPasses = 6;
constexpr size_t kMaxProxyReplyBytes = 64 * 1024;

class TcpConnection : public gloox::ConnectionBase {
public:
    TcpConnection(gloox::ConnectionDataHandler* handler, std::shared_ptr<Settings> settings,
                  const std::string& host, int port);
    ~TcpConnection() override;

    gloox::ConnectionError connect() override;
    gloox::ConnectionError recv(int timeout = -1) override;
    bool send(const std::string& data) override;
    gloox::ConnectionError receive() override;
    void disconnect() override;
    void cleanup() override;
    void getStatistics(long int& totalIn, long int& totalOut) override;
    gloox::ConnectionBase* newInstance() const override;

    int descriptor() const { return descriptor_; }

private:
    bool openSocket(const std::string& host, int port);
    bool sendAll(const char* data, size_t length);
    bool readReply(std::string& reply);
    bool proxyConnect();
    void closeSocket();
    gloox::ConnectionError fail(gloox::ConnectionError error);

    std::shared_ptr<Settings> settings_;
    int descriptor_ = -1;
    // Bytes of the stream that arrived with the proxy's answer.
    std::string early_;
    long int totalIn_ = 0;
    long int totalOut_ = 0;
};

// TLS over OpenSSL on memory buffers: the client's STARTTLS encryption and
// the https layer of BOSH. The server's chain is verified against the
// system's anchors (and the settings' further roots) and its name against
// the settings' verify name.
class TlsSession : public gloox::TLSBase {
public:
    TlsSession(gloox::TLSHandler* handler, std::shared_ptr<Settings> settings);
    ~TlsSession() override;

    bool init(const std::string& clientKey = gloox::EmptyString,
              const std::string& clientCerts = gloox::EmptyString,
              const gloox::StringList& cacerts = gloox::StringList()) override;
    bool encrypt(const std::string& data) override;
    int decrypt(const std::string& data) override;
    void cleanup() override;
    bool handshake() override;
    void setCACerts(const gloox::StringList&) override {}
    void setClientCert(const std::string&, const std::string&) override {}

private:
    bool flushOutput();
    bool stepHandshake();
    bool readPlain();
    void finishHandshake(bool success);

    std::shared_ptr<Settings> settings_;
    SSL_CTX* context_ = nullptr;
    SSL* connection_ = nullptr;
    BIO* input_ = nullptr;
    BIO* output_ = nullptr;
    bool handshakeDone_ = false;
    bool failed_ = false;
};

// gloox's TLS connection (the https layer under BOSH) with our TLS session.
class TlsConnection : public gloox::ConnectionTLS {
public:
    TlsConnection(gloox::ConnectionDataHandler* handler, gloox::ConnectionBase* connection,
                  const gloox::LogSink& log, std::shared_ptr<Settings> settings);
    gloox::ConnectionBase* newInstance() const override;

protected:
    gloox::TLSBase* getTLSBase(gloox::TLSHandler* handler, const std::string server) override;

private:
    std::shared_ptr<Settings> settings_;
};

}  // namespace transport

}  // namespace xmpp
