#pragma once

#include <mutex>

#include "net/socket/WriterDSocket.h"

class DSocketWebSocket;

// The frame writer of a web socket: every write goes out as one final text
// frame (0x81), masked with a fresh random key on the client side only. A frame
// is written whole or the write fails: partial sends of the inner socket are
// continued, and frames of several writing threads never interleave.
//
//    0                   1                   2                   3
//   |F|R R R| opcode|M| length 7  |  extended length 16 or 64 (0, 2, 8 bytes) |
//   |        masking key (client side only, 4 bytes)        | payload ...      |
class WriterWebSocket : public WriterDSocket {
public:
    static constexpr int OPCODE_CONTINUATION = 0x0;
    static constexpr int OPCODE_TEXT = 0x1;
    static constexpr int OPCODE_BINARY = 0x2;
    static constexpr int OPCODE_CLOSE = 0x8;
    static constexpr int OPCODE_PING = 0x9;
    static constexpr int OPCODE_PONG = 0xA;

    explicit WriterWebSocket(DSocketWebSocket* socket);

    // One final text frame; length, or -8 (also the last error) when the web
    // socket is not writable or the frame could not be written.
    int writeTo(const void* data, int length, const DSocketAddr& address) override;
    // The close frame with status 1000.
    int sendClose();
    // The close frame with a status code; 0 or -8.
    int sendClose(int status);
    // One final frame of any opcode; length or -8.
    int sendFrame(int opcode, const void* data, int length);

    // The frame header for a payload: 2, 4 or 10 bytes, plus 4 for the mask.
    static int headerLength(long long payloadLength, bool masked);

private:
    DSocketWebSocket* webSocket_;
    std::mutex writeMutex_;
};
