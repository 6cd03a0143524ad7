#include "net/http/HttpServer.h"

#include <algorithm>
#include <mutex>

#include "net/http/DSocketWebSocket.h"
#include "net/http/HttpResponse.h"
#include "net/http/HttpServerListener.h"
#include "net/http/HttpServerWorker.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/DSocketTCPServer.h"
#include "net/uri/Url.h"

HttpServer::HttpServer(const DSocketAddr& bindAddress, int maxWorkers, int readTimeoutMs,
                       bool noDelay)
    : bindAddress_(bindAddress),
      maxWorkers_(maxWorkers),
      readTimeoutMs_(readTimeoutMs),
      noDelay_(noDelay) {}

HttpServer::HttpServer(const DSocketAddr& bindAddress, int minPort, int maxPort, int portStep,
                       int maxWorkers, int readTimeoutMs, bool noDelay)
    : bindAddress_(bindAddress),
      usePortRange_(true),
      minPort_(minPort),
      maxPort_(maxPort),
      portStep_(portStep),
      maxWorkers_(maxWorkers),
      readTimeoutMs_(readTimeoutMs),
      noDelay_(noDelay) {}

HttpServer::~HttpServer() {
    stop();
    std::vector<HttpServerWorker*> workers;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        workers = allWorkers_;
    }
    // All workers wind down together; each destructor then waits for its own.
    for (HttpServerWorker* worker : workers) worker->setStopRequested(true);
    for (HttpServerWorker* worker : workers) delete worker;
    std::lock_guard<UniMutex> guard(mutex_);
    idleWorkers_.clear();
    busyWorkers_.clear();
    allWorkers_.clear();
}

bool HttpServer::start() {
    std::lock_guard<UniMutex> guard(socketMutex_);
    if (serverSocket_ != nullptr) return false;
    auto* socket = new DSocketTCPServer(-1);
    if (socket->getDescriptor() < 0) {
        socket->release();
        return false;
    }
    socket->setReuseAddress(true);
    const bool bound = usePortRange_
                           ? socket->bindInRange(bindAddress_, minPort_, maxPort_, portStep_, 0)
                           : socket->bind(bindAddress_);
    if (!bound || !socket->startListening(this, LISTEN_BACKLOG, true)) {
        socket->release();
        return false;
    }
    serverSocket_ = socket;
    return true;
}

void HttpServer::stop() {
    DSocketTCPServer* socket;
    {
        std::lock_guard<UniMutex> guard(socketMutex_);
        socket = serverSocket_;
        serverSocket_ = nullptr;
    }
    if (socket == nullptr) return;
    socket->close();
    socket->release();
}

void HttpServer::setListener(HttpServerListener* listener) {
    listener_.store(listener, std::memory_order_release);
}

int HttpServer::getPort() const {
    std::lock_guard<UniMutex> guard(socketMutex_);
    if (serverSocket_ == nullptr) return 0;
    DSocketAddr local;
    if (!serverSocket_->getLocalAddress(local)) return 0;
    return local.getPort() & 0xFFFF;
}

bool HttpServer::isStarted() const {
    std::lock_guard<UniMutex> guard(socketMutex_);
    return serverSocket_ != nullptr;
}

void HttpServer::setMaxHeaderBytes(int bytes) {
    if (bytes > 0) maxHeaderBytes_ = bytes;
}

void HttpServer::addAllowedHost(const char* host) {
    if (host != nullptr) allowedHosts_.emplace_back(host);
}

void HttpServer::addAllowedOrigin(const char* origin) {
    if (origin != nullptr) allowedOrigins_.emplace_back(origin);
}

void HttpServer::configureWebSocket(DSocketWebSocket* socket) const {
    for (const std::string& host : allowedHosts_) socket->addAllowedHost(host.c_str());
    for (const std::string& origin : allowedOrigins_) socket->addAllowedOrigin(origin.c_str());
}

HttpResponse HttpServer::handleRequest(const Url& url, const DSocketAddr& remote, int workerId) {
    if (HttpServerListener* current = listener()) {
        return current->handleRequest(url, remote, workerId);
    }
    HttpResponse response(url);
    response.setValue(HttpResponse::KEY_RESULT, HttpResponse::RESULT_ERROR);
    response.setValue(HttpResponse::KEY_ERROR_DESCRIPTION, "HttpListener not configured");
    return response;
}

bool HttpServer::onWebSocket(DSocketWebSocket* socket) {
    HttpServerListener* current = listener();
    return current != nullptr && current->onWebSocket(socket);
}

int HttpServer::getIdleWorkerCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return static_cast<int>(idleWorkers_.size());
}

int HttpServer::getBusyWorkerCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return static_cast<int>(busyWorkers_.size());
}

int HttpServer::getWorkerCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return workerCount_;
}

void HttpServer::onConnectionAccepted(DSocketTCPServer* /*server*/, DSocketTCPClient* socket) {
    socket->setNoDelay(noDelay_);
    HttpServerWorker* worker = nullptr;
    int newWorkerId = -1;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        if (!idleWorkers_.empty()) {
            worker = idleWorkers_.front();
            idleWorkers_.erase(idleWorkers_.begin());
            busyWorkers_.push_back(worker);
        } else {
            const int limit = maxWorkers_ > 0 ? maxWorkers_ : HARD_MAX_WORKERS;
            if (workerCount_ >= limit) {
                // Not served: the accepting socket's release closes it.
                if (HttpServerListener* current = listener()) {
                    current->onBusy();
                } else {
                    socket->disconnect();
                }
                return;
            }
            newWorkerId = workerCount_++;
        }
    }
    if (worker == nullptr) {
        // Created outside the lock: a worker's thread takes the lock while it
        // holds its own run mutex, so the two are never taken the other way.
        worker = new HttpServerWorker(this, newWorkerId);
        std::lock_guard<UniMutex> guard(mutex_);
        allWorkers_.push_back(worker);
        busyWorkers_.push_back(worker);
    }
    worker->assign(socket);
}

void HttpServer::onWorkerFinished(HttpServerWorker* worker, int result) {
    {
        std::lock_guard<UniMutex> guard(mutex_);
        const auto at = std::find(busyWorkers_.begin(), busyWorkers_.end(), worker);
        if (at != busyWorkers_.end()) busyWorkers_.erase(at);
        idleWorkers_.push_back(worker);
    }
    if (result != RESULT_OK) {
        if (HttpServerListener* current = listener())
            current->onWorkerError(result, worker->getId());
    }
}

void HttpServer::onListenStarted(DSocketTCPServer* server) {
    if (HttpServerListener* current = listener()) current->onListening(server);
}

void HttpServer::onListenStopped(DSocketTCPServer* server) {
    if (HttpServerListener* current = listener()) current->onClosed(server);
}
