#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/object/ReferencedObject.h"
#include "base/object/Runnable.h"
#include "net/http/RFC2616Listener.h"
#include "net/socket/DSocketAddr.h"

class DSocketTCPClient;
class FifoPacketsQ;
class ReaderDSocket;
class UniLogger;
class UniThread;
class WriterDSocket;

namespace uni_detail {
class RFC2616Framer;
}

// One TCP or TLS connection that carries messages framed as HTTP frames them:
// a start line and header fields ended by an empty line, then as many body bytes
// as "Content-Length:" (or SIP's compact "l:") announces. Its thread,
// "RFC2616Connection reader-writer", connects the socket when it is not yet
// connected, cuts the received bytes into whole messages for the listener and
// writes the messages queued with send().
//
// The peer is not trusted: a header block longer than the header limit, a body
// longer than the body limit or a length field that is not a plain decimal
// number (or two length fields that disagree) is a framing error that
// disconnects the connection. Nothing a peer sends makes the buffer grow past
// header limit + body limit.
//
// Thread safety: send, disconnect, isTLS, updateUseCount and the getters may be
// called from any thread; the listener is called on the connection's thread.
// disconnect() from another thread waits for the connection's thread to end, so
// it must not be called while holding a lock that a listener call takes.
class RFC2616Connection : public ReferencedObject, public Runnable {
public:
    static constexpr int STATE_USABLE = 0;
    static constexpr int STATE_DISCONNECTED = 1;

    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    static constexpr int SEND_TIMEOUT_MS = 5000;
    static constexpr int READ_TIMEOUT_MS = 20;
    static constexpr int READ_CHUNK_BYTES = 65535;
    static constexpr int QUEUE_MAX_MESSAGES = 100;
    static constexpr int QUEUE_CAPACITY_BYTES = 65536;
    static constexpr int IDLE_PAUSE_MS = 10;
    static constexpr int THREAD_PRIORITY = 3;
    static constexpr int THREAD_STACK_KB = 512;

    // Default framing limits: a header block (start line and fields) and a body.
    static constexpr int DEFAULT_MAX_HEADER_BYTES = 65536;
    static constexpr int DEFAULT_MAX_BODY_BYTES = 512000;

    // Keeps the listener (not owned) and the socket (a reference added). An
    // already connected socket (an accepted one) gives its reader (20 ms read
    // time-out), its writer (5000 ms send time-out) and its remote address at
    // once; otherwise remoteAddress is where the thread will connect to. The
    // thread is created, not started.
    RFC2616Connection(RFC2616Listener* listener, DSocketTCPClient* socket,
                      const DSocketAddr& remoteAddress);

    // Starts the thread; false when it could not be started.
    bool start();
    // Stops the thread (waiting for it unless called on it), marks the
    // connection disconnected and disconnects the socket; the socket's result.
    virtual bool disconnect();
    // Queues one whole message for the thread to write; false when the queue
    // is full, the message is empty or larger than the queue, or the connection
    // is disconnected.
    bool send(const void* data, int length);
    // Whether the socket has a security context (a TLS connection).
    bool isTLS() const;
    // Atomically raises (false) or lowers (true) the in-use count; the new count.
    int updateUseCount(bool release);

    // Framing limits; call before start(). Values below 1 keep the current ones.
    void setLimits(int maxHeaderBytes, int maxBodyBytes);

    int getState() const { return state_.load(std::memory_order_acquire); }
    bool isDisconnected() const { return getState() == STATE_DISCONNECTED; }
    int getUseCount() const { return useCount_.load(std::memory_order_acquire); }
    // Milliseconds of the monotonic clock (cut to 32 bits) of the last read.
    uint32_t getLastActivity() const { return lastActivity_.load(std::memory_order_relaxed); }
    DSocketAddr getRemoteAddress() const;
    // Messages waiting to be written.
    int getQueuedCount() const;
    // Messages refused as framing errors (the connection then disconnects).
    int getFramingErrorCount() const { return framingErrors_.load(std::memory_order_relaxed); }

    // The thread body: connect when needed, then read, cut, deliver and write
    // until stopped or the connection ends.
    void run() override;

protected:
    // Disconnects the socket, releases reader, writer, thread and socket.
    ~RFC2616Connection() override;

    RFC2616Listener* getListener() const { return listener_; }
    DSocketTCPClient* getSocket() const { return socket_; }
    UniLogger* getLogger() const { return logger_; }
    // Cuts the bytes appended so far and hands every whole message to the
    // listener; false on a framing error (logged, the caller disconnects).
    bool deliverMessages(const char* data, int length, const DSocketAddr& from,
                         const DSocketAddr& to);
    // After deliverMessages failed on a malformed length: that message's
    // header block (valid until the next delivery), else empty.
    std::string_view getRefusedHead() const;
    void touchActivity();

private:
    // Takes the socket's reader and writer and applies the time-outs.
    bool takeStreams();
    bool connectSocket();
    // The body of run(): connect, then the read-deliver-write loop.
    void runConnection();
    // Writes every queued message; a failed write disconnects, and the
    // messages after it fail in turn.
    void writeQueued(char* scratch, int scratchSize);
    void markDisconnected() { state_.store(STATE_DISCONNECTED, std::memory_order_release); }

    RFC2616Listener* listener_;
    DSocketTCPClient* socket_;
    std::atomic<ReaderDSocket*> reader_{nullptr};
    std::atomic<WriterDSocket*> writer_{nullptr};
    UniThread* thread_ = nullptr;
    std::atomic<int> state_{STATE_USABLE};
    mutable std::mutex addressMutex_;
    DSocketAddr remoteAddress_;
    std::unique_ptr<FifoPacketsQ> outgoing_;
    std::atomic<int> useCount_{0};
    std::atomic<uint32_t> lastActivity_{0};
    std::atomic<int> framingErrors_{0};
    std::unique_ptr<uni_detail::RFC2616Framer> framer_;
    UniLogger* logger_;
};
