#pragma once

#include <cstdint>

#include "rtp/packet/PacketRtcpAPP_KV.h"

// The KV FEC negotiation message (message type 4). Body after the KV header:
//
//   offset width content
//   20     2     command (0 FEC_HELLO, 1 FEC_START, 2 FEC_STOP)
//   22     2     body length (3 for FEC_HELLO, else 0)
//   24     1     FEC_HELLO: version (1)
//   25     1     FEC_HELLO: bit 7 zero, bits 6-0 FEC payload type
//   26     1     FEC_HELLO: window
//   27     1     FEC_HELLO: zero
//
// The body takes its length rounded up to a multiple of 4. The FEC payload
// type is what the sender of FEC_HELLO expects on the FEC packets sent to it;
// the window is the number of media packets each of them protects.
class PacketRtcpAPP_KV_FEC : public PacketRtcpAPP_KV {
public:
    static constexpr int FEC_HELLO = 0;
    static constexpr int FEC_START = 1;
    static constexpr int FEC_STOP = 2;
    static constexpr int FEC_NONE = 3;  // after construction
    static constexpr int HELLO_BODY_LENGTH = 3;
    static constexpr int HELLO_VERSION = 1;
    static constexpr int COMMAND_END = 24;  // end of command and body length
    static constexpr int ENCODE_SIZE = 28;  // capacity encode() needs for any command

    // Message type 4, length word 6, command FEC_NONE, body length 0,
    // FEC_HELLO version 1, FEC payload type 29, window 10.
    PacketRtcpAPP_KV_FEC(unsigned char* data, int size);

    // "FEC_HELLO", "FEC_START", "FEC_STOP", else "UNKNOWN".
    static const char* commandName(int command);

    uint32_t getType() const override { return TYPE_RTCP_APP_KV_FEC; }
    // KV header valid and FEC_START or FEC_STOP, or FEC_HELLO with version 1,
    // payload type below 128, window below 256 and body length 3.
    bool isValid() const override;
    // After the command and body length (4 more bytes than the KV header).
    unsigned char* getPayload() override;
    int getPayloadLength() const override { return length_ - COMMAND_END; }
    // KV header; BUF_TOO_SMALL below 24 bytes of data, or when the parameters of
    // a FEC_HELLO or the body the body length declares are not in the data.
    // Returns 24 + body length rounded up to a multiple of 4.
    int decode() override;
    // KV header; BUF_TOO_SMALL below 28 bytes of capacity (for every command);
    // returns 24 + body length rounded up to a multiple of 4.
    int encode() override;

    int getCommand() const { return command_; }
    // Stores the command; FEC_HELLO: length word 6 and body length 3, else
    // length word 5 and body length 0.
    void setCommand(int command);
    int getBodyLength() const { return bodyLength_; }
    void setBodyLength(int bodyLength) { bodyLength_ = bodyLength; }
    int getFecVersion() const { return fecVersion_; }
    void setFecVersion(int version) { fecVersion_ = version; }
    int getFecPayloadType() const { return fecPayloadType_; }
    void setFecPayloadType(int payloadType) { fecPayloadType_ = payloadType; }
    int getWindow() const { return window_; }
    void setWindow(int window) { window_ = window; }

private:
    int command_ = FEC_NONE;
    int bodyLength_ = 0;
    int fecVersion_ = HELLO_VERSION;
    int fecPayloadType_ = 29;
    int window_ = 10;
};
