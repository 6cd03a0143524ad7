#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "base/thread/UniMutex.h"
#include "net/http/RFC2616Connection.h"
#include "net/http/RFC2616Listener.h"

class DSocketTCPClient;
class ReaderDSocket;
class SIPStreamListener;

// One TCP or TLS connection that carries SIP messages, opened by us to send
// or accepted from a peer. It cuts the byte stream into messages (a header
// block ended by an empty line, then as many body bytes as "Content-Length:"
// or the compact "l:" announces) and hands each to its listener. It is driven
// from outside: the manager's monitor loop calls readAvailable() when the
// socket is readable; the base connection's own thread is never started.
//
// The peer is not trusted: a header block or an announced body above the
// message limit (setMaxMessageBytes, 1 MiB by default), a length that is not
// a plain decimal number, or two length fields that disagree close the
// connection with an error log line. Nothing a peer sends makes the buffer
// grow past twice the limit, and no message is ever dropped silently from the
// middle of a stream.
//
// It also keeps what the stack learns about the peer on it: the SIP domains of
// its certificate, the RFC 5923 alias port, and the remote endpoint that
// authenticated on it (the alias owner, an opaque pointer here).
//
// Threads: readAvailable and receiveBytes run on one thread at a time (the
// monitor thread); disconnect may run on any thread and tells the listener
// exactly once; the owner and domain operations take the connection's lock.
class SIPRFC2616Connection : private RFC2616Listener, public RFC2616Connection {
public:
    static constexpr int kDefaultMaxMessageBytes = 1024 * 1024;
    static constexpr int kReadBufferBytes = 65536;
    static constexpr int kMaxReadBytes = 65535;

    // The bound of a header block and of an announced body for connections
    // created afterwards (a process-wide setting; values below 1 are ignored).
    static void setMaxMessageBytes(int bytes);
    static int getMaxMessageBytes();

    // A connection on a connected socket (a reference is taken), telling
    // listener (not owned). The id is the next of a process-wide counter (the
    // first connection of the process gets 1).
    SIPRFC2616Connection(SIPStreamListener* listener, DSocketTCPClient* socket);

    // Reads everything the socket has (each read up to 65535 bytes, until a
    // read waits 20 ms for nothing) and hands every whole message on. A read
    // failure other than the time-out, the end of the stream, or a framing
    // error disconnects. False when the connection is (now) disconnected.
    bool readAvailable();
    // What readAvailable does with bytes it read: appends them and hands on
    // every whole message. A framing error disconnects (false).
    bool receiveBytes(const char* data, int length, const DSocketAddr& from);

    // Closes the connection once and tells the listener; later calls return
    // true and do nothing.
    bool disconnect() override;

    // Runs write() under the lock that disconnect() closes the socket with,
    // unless the connection is already disconnected (then false and write is
    // not called). Writers of several threads take turns, so two messages
    // never interleave, and no write lands on a descriptor that was closed
    // (and perhaps reused) meanwhile.
    template <typename Write>
    bool writeWhileOpen(Write write) {
        std::lock_guard<UniMutex> guard(lock_);
        if (disconnected_) return false;
        write();
        return true;
    }

    int getConnectionId() const { return id_; }
    int getId() const { return id_; }
    // The socket (no reference added), for the sender and the monitor loop.
    DSocketTCPClient* socket() const { return getSocket(); }

    // --- what the stack learns about the peer --------------------------------
    // true while owners are allowed and one is recorded.
    bool isAliasOwned();
    // With set, records owner; without, clears it. A second, different owner
    // clears the record and forbids owners for the connection's life.
    void setAliasOwner(const void* owner, bool set);
    // The certificate's SIP domains (replacing an earlier list).
    void setSipDomains(const UniStrList& domains);
    bool hasSipDomains();
    // The list exists and holds the text (case ignored).
    bool hasSipDomain(const UniStrAbstract& domain);
    // Entries of the list, 0 without one.
    int getSipDomainCount();
    int getAliasPort() const { return aliasPort_.load(); }
    void setAliasPort(int port) { aliasPort_.store(port); }

protected:
    ~SIPRFC2616Connection() override;

private:
    // RFC2616Listener: the base's framer hands each message here.
    void onMessage(RFC2616Connection* connection, const char* data, int length,
                   const DSocketAddr& from, const DSocketAddr& to) override;
    void onConnected(RFC2616Connection*) override {}
    void onDisconnected(RFC2616Connection*) override {}

    SIPStreamListener* streamListener_;
    UniRef<ReaderDSocket> reader_;
    UniMutex lock_;
    bool disconnected_ = false;
    bool aliasOwnersAllowed_ = true;
    const void* aliasOwner_ = nullptr;
    std::unique_ptr<UniStrList> sipDomains_;  // under lock_
    std::atomic<int> aliasPort_{0};
    const int id_;
};
