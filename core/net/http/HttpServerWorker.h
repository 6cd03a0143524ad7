#pragma once

#include <atomic>

#include "base/object/Runnable.h"
#include "base/text/UniStr.h"
#include "base/thread/UniSyncEvent.h"

class DSocketTCPClient;
class DSocketWebSocket;
class HttpServer;
class ReaderDSocket;
class UniThread;
class WriterDSocket;
namespace uni_detail {
struct HttpRequestHead;
}

// One worker of an HttpServer: its own "HttpServerWorker" thread serves one
// connection at a time, reading the request header, answering it (or handing
// an upgraded web socket to the listener) and closing the connection.
class HttpServerWorker : public Runnable {
public:
    static constexpr int THREAD_PRIORITY = 3;
    static constexpr int THREAD_STACK_KB = 512;
    static constexpr int WEB_SOCKET_POLL_MS = 10;

    // Starts the thread, which waits for a connection.
    HttpServerWorker(HttpServer* server, int id);
    // Requests a stop, wakes the thread and waits until it has ended.
    ~HttpServerWorker() override;

    HttpServerWorker(const HttpServerWorker&) = delete;
    HttpServerWorker& operator=(const HttpServerWorker&) = delete;

    // Hands a connection over (a reference is taken) and wakes the thread; false
    // when the worker is still busy.
    bool assign(DSocketTCPClient* socket);
    int getId() const { return id_; }
    bool isBusy() const { return busy_.load(std::memory_order_acquire); }
    int getResult() const { return result_.load(std::memory_order_acquire); }

    void run() override;
    // Stores the request and wakes the thread so that it sees it.
    void setStopRequested(bool requested) override;

private:
    // Serves the assigned connection; the worker result.
    int serve();
    // Reads the request header into request; a worker result.
    int readRequestHeader(UniStr& request);
    int answerRequest(const uni_detail::HttpRequestHead& head);
    int serveWebSocket(const UniStr& request);
    // Writes a short error answer ("431", "400", ...).
    void writeStatus(const char* statusLine);
    bool writeAll(const char* data, int length);
    void finishConnection(int result);

    HttpServer* server_;
    int id_;
    UniThread* thread_ = nullptr;
    UniSyncEvent wakeUp_;
    std::atomic<bool> busy_{false};
    std::atomic<int> result_{0};
    std::atomic<DSocketTCPClient*> socket_{nullptr};
    ReaderDSocket* reader_ = nullptr;
    WriterDSocket* writer_ = nullptr;
    DSocketWebSocket* webSocket_ = nullptr;
};
