#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/text/UniStr.h"
#include "net/socket/DSocket.h"
#include "net/uri/Url.h"

class ReaderWebSocket;
class WriterWebSocket;

// A message channel framed as RFC 6455 frames over an accepted TCP connection
// of the core's HTTP server (kind KIND_WEB_SOCKET_SERVER), or over a client
// connection (KIND_WEB_SOCKET_CLIENT; only that side masks what it sends). It
// has no descriptor of its own: it reads and writes through the wrapped
// socket's reader and writer, and the rest of the core sees an ordinary socket
// whose reader delivers the frames' payload as a byte stream and whose writer
// sends every write as one final text frame.
//
// The opening handshake is a local callback's door, so it admits only what a
// page of this application could send (checkRequest):
//   - "Sec-WebSocket-Key:" must be the base64 text of 16 bytes and
//     "Sec-WebSocket-Version:" must be 13 (else 400, or 426 for the version);
//   - "Host:" must name the address and port the connection arrived on
//     ("localhost" too on a loopback address) or an allowed host (else 403);
//   - "Origin:", when present, must be an allowed origin: by default only the
//     server's own origin, "http://" + an admitted host (else 403). A page of
//     another site therefore cannot open the channel, and the answer never
//     echoes an origin that was not admitted.
// Once open, frames that break the protocol close the channel with status 1002
// (an unmasked client frame, a reserved opcode or bit, a long or fragmented
// control frame) and frames or messages beyond the limits with 1009.
//
// Thread safety: one thread reads; writes from several threads are serialised
// by the writer; close may come from any thread.
class DSocketWebSocket : public DSocket {
public:
    static constexpr int HANDSHAKE_CREATED = 0;
    static constexpr int HANDSHAKE_ANSWERED = 1;
    static constexpr int HANDSHAKE_CLOSED = 2;

    static constexpr int DEFAULT_MAX_FRAME_BYTES = 1 << 20;
    static constexpr int DEFAULT_MAX_MESSAGE_BYTES = 4 << 20;
    // A request header the handshake reads at most.
    static constexpr int MAX_REQUEST_BYTES = 16384;

    // Close status codes sent by this side.
    static constexpr int CLOSE_NORMAL = 1000;
    static constexpr int CLOSE_PROTOCOL_ERROR = 1002;
    static constexpr int CLOSE_TOO_BIG = 1009;

    // Refusal statuses of checkRequest.
    static constexpr int REFUSE_BAD_REQUEST = 400;
    static constexpr int REFUSE_FORBIDDEN = 403;
    static constexpr int REFUSE_VERSION = 426;

    // Over the socket (a reference is held on it, on its reader and on its
    // writer); closed until the handshake.
    DSocketWebSocket(int kind, DSocket* socket);

    // Parses the client's upgrade request (location, origin, key) and checks it
    // as described above: 0 when it may be answered, else the status to refuse
    // it with (400, 403 or 426).
    int checkRequest(const UniStr& request);
    // Answers the upgrade request: a request that checkRequest refuses gets the
    // refusal (refuse) and false; otherwise the "101" answer is written, the web
    // socket opens and true. False also when the answer cannot be written, and
    // (with nothing written) when the web socket was closed before. A close from
    // another thread waits until the answer has left and the web socket is open,
    // then sends its close frame.
    bool handshake(const UniStr& request);
    // Writes a refusal answer with the status (400, 403, 426); true when written.
    bool refuse(int status);
    // Opens a client-side channel whose handshake its creator carried out;
    // one closed before stays closed.
    void markOpen();

    // Admits a further "Host:" value ("host" or "host:port") and a further
    // "Origin:" value ("scheme://host[:port]"). Call before checkRequest.
    void addAllowedHost(const char* host);
    void addAllowedOrigin(const char* origin);
    // Payload limits of one frame and of one message (a frame with FIN and the
    // fragments before it); values below 1 keep the current ones.
    void setLimits(int maxFrameBytes, int maxMessageBytes);
    int getMaxFrameBytes() const { return maxFrameBytes_; }
    int getMaxMessageBytes() const { return maxMessageBytes_; }

    // When open, sends the close frame (status 1000) and closes; 0.
    int close() override;
    // As close, with the status given.
    int closeWithStatus(int status);

    bool isOpen() const { return isConnected(); }
    bool canWrite() override { return isConnected(); }
    bool canRead() override { return isConnected(); }
    bool cleanupLibrary() override { return true; }
    UniStr toString() const override;

    int getHandshakeState() const { return handshakeState_.load(std::memory_order_acquire); }
    bool isServerSide() const { return getKind() == KIND_WEB_SOCKET_SERVER; }
    const Url& getLocation() const { return location_; }
    // The "Origin:" value of the request; empty when it had none.
    const Url& getOrigin() const { return origin_; }
    bool hasOrigin() const { return hasOrigin_; }
    const UniStr& getKey() const { return key_; }
    DSocket* getInnerSocket() const { return inner_; }

    // The "Sec-WebSocket-Accept:" value for a key: base64 of the SHA-1 digest of
    // the key followed by the protocol's GUID.
    static UniStr computeAcceptKey(const UniStrAbstract& key);

protected:
    ~DSocketWebSocket() override;
    ReaderDSocket* createReader() override;
    WriterDSocket* createWriter() override;

private:
    friend class ReaderWebSocket;
    friend class WriterWebSocket;

    // Writes all bytes through the inner writer; false on a failed write.
    bool writeInner(const void* data, int length);
    ReaderDSocket* innerReader() const { return innerReader_; }
    // Sends a close frame with the status (when open) and closes.
    int closeOnce(int status);
    void addDefaultHosts();
    bool isAllowedHost(const std::string& host, int port) const;
    bool isAllowedOrigin(const std::string& origin) const;

    DSocket* inner_;
    WriterDSocket* innerWriter_;
    ReaderDSocket* innerReader_;
    Url location_;
    Url origin_;
    bool hasOrigin_ = false;
    std::atomic<int> handshakeState_{HANDSHAKE_CREATED};
    UniStr key_;
    std::mutex closeMutex_;
    std::vector<std::string> allowedHosts_;    // "host:port", lower case
    std::vector<std::string> allowedOrigins_;  // "scheme://host:port", lower case
    bool defaultHostsAdded_ = false;
    int maxFrameBytes_ = DEFAULT_MAX_FRAME_BYTES;
    int maxMessageBytes_ = DEFAULT_MAX_MESSAGE_BYTES;
};
