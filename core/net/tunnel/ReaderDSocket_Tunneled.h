#pragma once

#include <cstdint>
#include <vector>

#include "net/socket/ReaderDSocket.h"

// The reader of a tunnelled socket: each read returns one frame's payload.
//
// Plain TCP: the frame header is peeked, and a frame is taken from the stream
// only when it is complete and fits the caller's buffer, so nothing is lost
// when the caller retries with a larger buffer. Over TLS the decrypted bytes
// are gathered in the reader (at most one frame plus one TLS record) and
// frames are cut from them the same way, whatever the record boundaries.
//
// Results: the payload length; 0 with the last error SOCKET_TIMEOUT (nothing
// complete yet) or ERROR_BUFFER_TOO_SMALL (the next frame is larger than the
// buffer); SOCKET_READ when the descriptor is closed or the wait fails; on a TCP client a closed
// stream or a receive failure is returned as its negative code.
// SOCKET_READ also for a frame longer than any frame may be (the framing is
// lost), and END_OF_FILE when the stream ends inside a frame.
class ReaderDSocket_Tunneled : public ReaderDSocket {
public:
    static constexpr int WAIT_MS = 5;
    static constexpr int ERROR_BUFFER_TOO_SMALL = -3;

    explicit ReaderDSocket_Tunneled(DSocket* socket);

    // One frame. Without wait, a UDP socket whose tunnel is not established
    // yet gives 0 (SOCKET_TIMEOUT) at once; with it (the setup answer) it reads.
    int readFrame(void* buffer, int size, bool wait);
    // SOCKET_CANT_READ when the socket cannot be read, else readFrame without
    // wait.
    int readBytes(void* buffer, int size) override;
    // readFrame without wait, for the datagram reader: -1 with errno EAGAIN
    // when no whole frame (or an empty one) is there; the addresses are left
    // untouched.
    int readFrom(void* buffer, int size, DSocketAddr* from, DSocketAddr* to) override;

private:
    int readPlainFrame(void* buffer, int size);
    int readTlsFrame(void* buffer, int size);
    // A complete frame from tlsBuffer_ into buffer: its payload length, or
    // 0 with the last error set.
    int takeBufferedFrame(void* buffer, int size);

    std::vector<uint8_t> tlsBuffer_;
};
