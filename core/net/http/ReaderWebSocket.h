#pragma once

#include <cstdint>

#include "net/socket/ReaderDSocket.h"

class DSocketWebSocket;

// The frame reader of a web socket: reads the raw frames through the wrapped
// socket's reader and delivers the payload of the data frames as a byte stream
// (frame boundaries are not reported). Pings are answered with pongs and pongs
// ignored; a close frame ends the stream with -900 once the payload before it
// has been delivered. Frames that break the protocol or the size limits close
// the web socket (1002, 1009) and give INVALID_CONTENT (-7).
//
// Results of readFrom: payload bytes; -11 the web socket is not readable; -900
// the peer closed; -7 a refused frame; or the inner reader's negative result
// (-12 nothing within the time-out). The addresses are left untouched.
class ReaderWebSocket : public ReaderDSocket {
public:
    static constexpr int DECODED_CAPACITY = 1024;
    static constexpr int MAX_CONTROL_PAYLOAD = 125;

    explicit ReaderWebSocket(DSocketWebSocket* socket);

    int readFrom(void* buffer, int size, DSocketAddr* from, DSocketAddr* to) override;

private:
    // Feeds received bytes through the frame parser; NO_ERROR or a negative code.
    int consume(const unsigned char* data, int length);
    // Parses a complete header from header_; NO_ERROR, or a negative code.
    int beginFrame();
    int endFrame();
    int fail(int closeStatus);
    int takeDecoded(void* buffer, int size);

    DSocketWebSocket* webSocket_;
    unsigned char mask_[4] = {};
    bool masked_ = false;
    int64_t payloadLength_ = 0;
    int64_t taken_ = 0;
    unsigned char decoded_[DECODED_CAPACITY] = {};
    int decodedCount_ = 0;

    // Frame-header assembly across reads.
    unsigned char header_[14] = {};
    int headerCount_ = 0;
    bool inFrame_ = false;
    int opcode_ = 0;
    bool fin_ = false;
    // Payload of the current control frame.
    unsigned char control_[MAX_CONTROL_PAYLOAD] = {};
    // Payload bytes of the message being received (its earlier fragments too).
    int64_t messageBytes_ = 0;
    bool inFragmentedMessage_ = false;
    bool closeReceived_ = false;
    int failure_ = 0;
};
