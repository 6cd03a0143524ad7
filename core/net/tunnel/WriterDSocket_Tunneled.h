#pragma once

#include <cstdint>
#include <vector>

#include "net/socket/WriterDSocketUDP.h"

// The writer of a tunnelled socket: each write goes out as one frame of kind
// 1 (the setup message as kind 0).
//
// A frame is sent whole or reported failed: partial sends are continued
// (waiting for the descriptor to drain, within SEND_WAIT_MS in all). When the
// rest of a frame cannot go out now (a TLS write that must be repeated, or a
// stream that stays full), it is kept as the pending frame and the write
// reports failure (-1); the next write first sends the pending frame and then
// its own, so the stream's framing stays intact and no data that was
// reported sent is ever dropped.
//
// One writing thread per socket at a time.
class WriterDSocket_Tunneled : public WriterDSocketUDP {
public:
    static constexpr int INLINE_FRAME_SIZE = 2048;
    static constexpr int SEND_WAIT_MS = 5000;
    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    // writeTo's and sendTo's result when the tunnel could not be opened.
    static constexpr int ERROR_TUNNEL_CONNECT = -100;

    explicit WriterDSocket_Tunneled(DSocket* socket);
    ~WriterDSocket_Tunneled() override;

    // One frame: setupKind gives kind 0, else 1. The caller's length when the
    // whole frame went out; -1 when the frame would exceed 65535 bytes or did
    // not go out (see above); a TCP client's own negative send result.
    int writeFrame(const void* data, int length, bool setupKind);
    int writeBytes(const void* data, int length) override;
    // DSocket::ERROR_READER_WRITER for a UDP socket that cannot be written; an
    // unconnected socket is connected to the address first
    // (ERROR_TUNNEL_CONNECT on failure); then one frame.
    int writeTo(const void* data, int length, const DSocketAddr& address) override;
    // As writeTo with the host text and port; ERROR_NO_ADDRESS when a UDP
    // socket's host text does not resolve.
    int sendTo(const void* data, int length, const char* host, int port);

    bool hasPendingFrame() const { return pendingLength_ > 0; }
    // How long one write waits for a full stream to drain (SEND_WAIT_MS).
    void setSendWaitMs(int ms) { sendWaitMs_ = ms > 0 ? ms : 0; }
    // Whether the last frame was built in the inline buffer.
    bool lastFrameWasInline() const { return lastInline_; }

private:
    bool ensureConnected(const char* host, int port);
    // Sends bytes [offset, length) of frame; the new offset.
    int sendFrom(const uint8_t* frame, int length, int offset, int* lastResult);
    bool flushPending();
    void keepPending(const uint8_t* frame, int length, int offset);

    std::vector<uint8_t> pending_;
    bool pendingInline_ = false;
    int pendingLength_ = 0;
    int pendingOffset_ = 0;
    bool lastInline_ = false;
    int sendWaitMs_ = SEND_WAIT_MS;
    uint8_t inline_[INLINE_FRAME_SIZE];
};
