#pragma once

#include <atomic>
#include <cstdint>

#include "base/text/UniStr.h"

class DSocketIP;
class UniLogger;

// Set by the first proxy connection that had to reconnect because the proxy
// closed the connection after its challenge; never cleared. While set, a
// tunnelled UDP socket makes its proxy connection at construction already.
extern std::atomic<bool> proxyReconnectSeen;

// The HTTP-proxy settings that every tunnelled socket carries by value, and
// the CONNECT exchange that asks the proxy for a byte stream to a destination,
// answering its authentication challenges.
//
// The exchange is bounded: at most MAX_CONNECT_PASSES replies are read per
// call (each pass sends at most one request), a reply is read within its
// time-out as a whole and into a fixed buffer of REPLY_BUFFER_SIZE bytes.
//
// Not locked: a value used by one thread at a time (the socket that owns it).
class HttpTunnel {
public:
    // lastError codes.
    static constexpr int TUNNEL_OK = 0;
    static constexpr int TUNNEL_ERROR_PROXY = -1;    // disabled, unset, or no address
    static constexpr int TUNNEL_ERROR_CONNECT = -2;  // no connection, send or reply
    static constexpr int TUNNEL_ERROR_NO_CREDENTIALS = -3;
    static constexpr int TUNNEL_ERROR_CREDENTIALS = -4;  // the proxy refused them
    static constexpr int TUNNEL_ERROR_AUTH = -5;         // any other failure
    // httpTunnelConnect's failure result.
    static constexpr int CONNECT_FAILED = -5;

    static constexpr int REPLY_BUFFER_SIZE = 65535;
    // Replies read per httpTunnelConnect: enough for 1xx, a Basic or Digest
    // round and the two NTLM rounds, few enough that a proxy that challenges
    // for ever cannot hold the caller.
    static constexpr int MAX_CONNECT_PASSES = 6;

    HttpTunnel();
    // A copy of other's proxy settings (copyProxyFrom); null gives none.
    explicit HttpTunnel(const HttpTunnel* other);
    HttpTunnel(const HttpTunnel& other);
    HttpTunnel& operator=(const HttpTunnel& other);
    ~HttpTunnel();

    // Stores all five, sets the working copies to host, user and password,
    // clears lastError and resolvedAddress. Null texts count as empty.
    void setProxy(bool enabled, const char* host, int port, const char* user, const char* password);
    // With other: its enabled flag, proxy host, port, user, password and
    // resolved address; working copies from its proxy settings; lastError 0.
    // Without: everything cleared.
    void copyProxyFrom(const HttpTunnel* other);

    // Connects the socket's descriptor to the proxy and asks it for a stream
    // to host:port with CONNECT, answering challenges. 0 on success,
    // CONNECT_FAILED on failure with lastError set (codes above). timeoutMs bounds the TCP
    // connect and, doubled, each reply.
    int httpTunnelConnect(DSocketIP* socket, const char* host, int port, int timeoutMs);

    // Reads one HTTP reply (header and Content-Length body) from a non-blocking
    // descriptor into buffer (zeroed first, text NUL-terminated), within
    // timeoutMs in all. The bytes stored, size - 1 when the reply was cut to
    // fit, or -1 when the body ended short of its Content-Length.
    static int readResponse(int fd, char* buffer, int size, int timeoutMs, UniLogger* logger);

    // Whether resolvedAddress (not 0) accepts a TCP connection on proxyPort
    // within the time-out.
    bool validateResolvedAddress(int timeoutMs);
    // The first of the proxy host's addresses, in the resolver's order, that
    // accepts a TCP connection on proxyPort within the time-out (each); its
    // network-order IPv4 address goes to *found.
    bool findValidProxyAddress(int timeoutMs, uint32_t* found);
    // Closes the socket's descriptor and opens a new one with the same buffer
    // sizes, no-delay and blocking mode (and keep-alive after 30 s of idleness
    // unless it is a UDP socket). True when all of that succeeded.
    bool reconnectSocket(DSocketIP* socket);

    // "httpTunnel = %s:%d : %s, resolved: %s".
    UniStr toString() const;

    bool isEnabled() const { return enabled_; }
    const UniStr& getProxyHost() const { return proxyHost_; }
    int getProxyPort() const { return proxyPort_; }
    const UniStr& getProxyUser() const { return proxyUser_; }
    int getLastError() const { return lastError_; }
    // The proxy address that last answered (IPv4, network order); 0 = none.
    uint32_t getResolvedAddress() const { return resolvedAddress_; }

protected:
    void setLastErrorCode(int code) { lastError_ = code; }

private:
    bool connectToProxy(DSocketIP* socket, uint32_t address, int timeoutMs);
    int failConnect(int code);

    bool enabled_ = false;
    UniStr proxyHost_;
    int proxyPort_ = 0;
    UniStr proxyUser_;
    UniStr proxyPassword_;
    UniStr currentUser_;
    UniStr currentPassword_;
    UniStr currentHost_;
    int lastError_ = 0;
    uint32_t resolvedAddress_ = 0;
    UniLogger* logger_;
};
