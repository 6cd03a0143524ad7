#pragma once

#include <atomic>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "net/socket/DSocketAddr.h"

class ReaderDSocket;
class WriterDSocket;

// The core's socket base: one platform descriptor, a kind that readers and
// writers test, the last error code, and a reader and a writer created on first
// request and kept until the socket dies. Reference counted (count 1 at
// creation); the creator holds the first reference, the UDP reader threads and
// a TCP server's listener take their own.
//
// A socket keeps no lock around its operations: callers serialise their use of
// one socket, except that reading (through its reader or the UDP reader
// threads) and writing (through its writer) may run on different threads. The
// flags and the descriptor are atomic so that those threads see each other's
// changes; the reader and writer are created once even when two threads ask
// at the same time.
class DSocket : public ReferencedObject {
public:
    // Kinds. Bit KIND_IP_FLAG marks the sockets over a platform descriptor.
    static constexpr int KIND_IP_FLAG = 0x10000000;
    static constexpr int KIND_UDP = 0x10000002;
    static constexpr int KIND_TCP_SERVER = 0x11000004;
    static constexpr int KIND_TCP_CLIENT = 0x12000004;
    static constexpr int KIND_WEB_SOCKET_SERVER = 0x21000000;
    static constexpr int KIND_WEB_SOCKET_CLIENT = 0x22000000;

    // Last-error codes.
    static constexpr int ERROR_LIBRARY = -1;
    static constexpr int ERROR_CREATE = -3;
    static constexpr int ERROR_BIND = -4;
    static constexpr int ERROR_CONNECT = -5;
    static constexpr int ERROR_ALREADY_CONNECTED = -7;
    static constexpr int ERROR_READER_WRITER = -8;
    static constexpr int ERROR_RESOLVE_SETUP_SERVER = -9;
    static constexpr int ERROR_LISTENER_SET = -13;
    static constexpr int ERROR_LISTEN = -14;
    static constexpr int ERROR_TLS_HANDSHAKE = -15;

    // Adopts the descriptor (-1 for none); calls initLibrary.
    DSocket(int descriptor, int kind);
    // Releases the reader and the writer, closes, cleanupLibrary.
    ~DSocket() override;

    virtual int getLastError() const { return lastError_.load(std::memory_order_relaxed); }
    virtual bool isConnected() const { return connected_.load(std::memory_order_acquire); }
    virtual bool isBlocking() const { return blocking_.load(std::memory_order_relaxed); }
    // Non-blocking I/O off (true) or on (false); the flag changes only on
    // success.
    virtual bool setBlocking(bool blocking);
    virtual bool setReceiveBufferSize(int bytes);
    virtual bool setSendBufferSize(int bytes);
    virtual bool setReuseAddress(bool on);
    // The socket's reader (or writer) with one reference for the caller, who
    // releases it. Created by createReader (createWriter) on first request;
    // null with last error ERROR_READER_WRITER when canRead (canWrite) is
    // false at that time.
    virtual ReaderDSocket* getReader();
    virtual WriterDSocket* getWriter();
    virtual bool canWrite() = 0;
    virtual bool canRead() = 0;
    // Marks the descriptor closed (-1), shuts both directions down and closes
    // it; 0 when nothing was open.
    virtual int close();
    // NetUtils' library hooks; last error ERROR_LIBRARY on failure.
    virtual bool initLibrary();
    virtual bool cleanupLibrary();
    // Description for log lines.
    virtual UniStr toString() const;

    // The option's value, -1 on error.
    int getReceiveBufferSize() const;
    int getSendBufferSize() const;
    bool setLinger(bool on, int seconds);
    // IP_TOS 16, the low-delay type of service.
    bool setLowDelayTOS();
    bool setTTL(int ttl);
    // The descriptor's local address as the platform reports it.
    bool getLocalAddress(DSocketAddr& address) const;
    // Waits until the descriptor is readable, at most ms milliseconds (0
    // polls): 0 readable, SOCKET_TIMEOUT time-out, SOCKET_READ no descriptor
    // or wait failure.
    // Works for any descriptor value (poll, not select).
    int waitReadable(unsigned ms) const;

    int getDescriptor() const { return descriptor_.load(std::memory_order_acquire); }
    int getKind() const { return kind_; }
    bool isTunnelled() const { return tunnelled_; }
    bool isDisconnecting() const { return disconnecting_.load(std::memory_order_acquire); }

protected:
    virtual ReaderDSocket* createReader() = 0;
    virtual WriterDSocket* createWriter() = 0;

    void setLastError(int code) { lastError_.store(code, std::memory_order_relaxed); }
    void setDescriptor(int descriptor) { descriptor_.store(descriptor, std::memory_order_release); }
    void setConnected(bool on) { connected_.store(on, std::memory_order_release); }
    void setDisconnecting(bool on) { disconnecting_.store(on, std::memory_order_release); }
    void setTunnelled(bool on) { tunnelled_ = on; }
    // Sets an integer socket option; true on success.
    bool setIntOption(int level, int name, int value) const;
    // Sets SO_RCVTIMEO and SO_SNDTIMEO (0 ms means none).
    bool setTimeouts(unsigned receiveMs, unsigned sendMs) const;

private:
    std::atomic<int> descriptor_;
    const int kind_;
    std::atomic<int> lastError_{0};
    std::atomic<bool> connected_{false};
    std::atomic<bool> disconnecting_{false};
    std::atomic<bool> blocking_{true};
    std::atomic<ReaderDSocket*> reader_{nullptr};
    std::atomic<WriterDSocket*> writer_{nullptr};
    bool tunnelled_ = false;
};
