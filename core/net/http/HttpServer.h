#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/thread/UniMutex.h"
#include "net/socket/DSocketAddr.h"
#include "net/socket/DSocketConnectionListener.h"

class DSocketTCPClient;
class DSocketTCPServer;
class DSocketWebSocket;
class HttpResponse;
class HttpServerListener;
class HttpServerWorker;
class Url;

// A small embedded HTTP/1.0 server for local callbacks (the single-sign-on
// redirect): it listens on a fixed port or the first free one of a range, hands
// every accepted connection to a worker thread of its pool, lets its listener
// answer the GET request and closes the connection after the one reply. A
// request that asks for a web-socket upgrade can instead become a
// DSocketWebSocket for the listener.
//
// Limits that keep a local door from being held open or flooded: a request
// header of at most maxHeaderBytes (default 16 KiB; a longer one is answered
// "431" and closed) that must arrive within the header deadline; a request
// line that is malformed (no method, target or "HTTP/x.y" version, or control
// characters in it; see HttpRequestHead) is answered "400" and closed without
// the listener seeing it; one request per connection, and its body is never
// read; at most maxWorkers workers (a non-positive maxWorkers means
// HARD_MAX_WORKERS). Web-socket upgrades are admitted only for the server's own
// host and origin and those added with addAllowedHost / addAllowedOrigin (see
// DSocketWebSocket).
class HttpServer : public DSocketConnectionListener {
public:
    static constexpr int LISTEN_BACKLOG = 128;
    static constexpr int HARD_MAX_WORKERS = 64;
    static constexpr int DEFAULT_MAX_HEADER_BYTES = 16384;
    static constexpr int HEADER_DEADLINE_MIN_MS = 10000;

    // Worker results of one connection.
    static constexpr int RESULT_OK = 0;
    static constexpr int RESULT_NO_STREAMS = -1;
    static constexpr int RESULT_READ_FAILED = -2;
    static constexpr int RESULT_WRITE_FAILED = -3;
    // The request was refused (header too long, malformed request line,
    // refused web-socket handshake).
    static constexpr int RESULT_REFUSED = -4;

    // Fixed address and port.
    HttpServer(const DSocketAddr& bindAddress, int maxWorkers, int readTimeoutMs, bool noDelay);
    // The first free port of minPort + (k * portStep) mod n, n = maxPort - minPort + 1
    // with its lowest bit cleared.
    HttpServer(const DSocketAddr& bindAddress, int minPort, int maxPort, int portStep,
               int maxWorkers, int readTimeoutMs, bool noDelay);
    // stop(), then ends and deletes every worker.
    ~HttpServer() override;

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, listens (backlog 128) and starts the accepting thread; false when
    // already started or on any failure.
    virtual bool start();
    // Closes the listening socket (its thread ends, onClosed is called).
    virtual void stop();
    // Not owned; set it before start.
    virtual void setListener(HttpServerListener* listener);
    // The bound port while started, else 0.
    int getPort() const;
    bool isStarted() const;

    // Before start: the request-header limit (bytes) and further web-socket
    // hosts and origins to admit.
    void setMaxHeaderBytes(int bytes);
    void addAllowedHost(const char* host);
    void addAllowedOrigin(const char* origin);

    // The listener's answer, or res "ERR" / errorDescription "HttpListener not
    // configured" without one.
    HttpResponse handleRequest(const Url& url, const DSocketAddr& remote, int workerId);
    // The listener's decision; false without one.
    bool onWebSocket(DSocketWebSocket* socket);

    int getIdleWorkerCount() const;
    int getBusyWorkerCount() const;
    int getWorkerCount() const;

    // DSocketConnectionListener, on the accepting thread.
    void onConnectionAccepted(DSocketTCPServer* server, DSocketTCPClient* socket) override;
    void onListenStarted(DSocketTCPServer* server) override;
    void onListenStopped(DSocketTCPServer* server) override;

private:
    friend class HttpServerWorker;

    // Called by a worker that finished its connection.
    void onWorkerFinished(HttpServerWorker* worker, int result);
    HttpServerListener* listener() const { return listener_.load(std::memory_order_acquire); }
    int maxHeaderBytes() const { return maxHeaderBytes_; }
    int readTimeoutMs() const { return readTimeoutMs_; }
    // Applies the admitted hosts and origins to a new web socket.
    void configureWebSocket(DSocketWebSocket* socket) const;

    std::atomic<HttpServerListener*> listener_{nullptr};
    DSocketAddr bindAddress_;
    bool usePortRange_ = false;
    int minPort_ = 0;
    int maxPort_ = 0;
    int portStep_ = 1;
    int maxWorkers_;
    int readTimeoutMs_;
    bool noDelay_;
    int maxHeaderBytes_ = DEFAULT_MAX_HEADER_BYTES;
    std::vector<std::string> allowedHosts_;
    std::vector<std::string> allowedOrigins_;

    mutable UniMutex mutex_;  // guards the worker lists and workerCount_
    int workerCount_ = 0;
    std::vector<HttpServerWorker*> idleWorkers_;
    std::vector<HttpServerWorker*> busyWorkers_;
    std::vector<HttpServerWorker*> allWorkers_;

    mutable UniMutex socketMutex_;  // guards serverSocket_ between start and stop
    DSocketTCPServer* serverSocket_ = nullptr;
};
