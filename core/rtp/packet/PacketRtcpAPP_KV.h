#pragma once

#include <cstdint>

#include "rtp/packet/PacketRtcpAPP.h"

// The "KV" application messages: a small request/response protocol between two
// endpoints of this system, an 8-byte header after the APP head (name bytes
// 'K' 'V' 0 0, subtype 0), then the body of the message type:
//
//   offset width content
//   12     1     bits 7-5 version, bit 4 response, bit 3 response requested
//   13     1     zero
//   14     2     message type
//   16     2     transaction id
//   18     2     zero
//   20     -     body
//
// The zero fields are not written by encode(): senders build in a zero-filled
// buffer and receivers ignore them. A request with the response-requested flag
// is answered by a bodiless KV packet with the same type and transaction id and
// the response flag set; a response is never answered.
class PacketRtcpAPP_KV : public PacketRtcpAPP {
public:
    static constexpr int HEADER_SIZE = 20;  // APP head and KV header
    static constexpr int KV_HEADER_SIZE = 8;
    static constexpr uint16_t MESSAGE_TYPE_NOT_SET = 0xFFFF;
    static constexpr uint16_t MAX_MESSAGE_TYPE = 20;  // highest type a header may carry
    // Message types this system names.
    static constexpr uint16_t MSG_FEC = 4;
    static constexpr uint16_t MSG_PING = 7;
    static constexpr uint16_t MSG_LPRTX = 8;

    // Name "KV", subtype 0, length word 4, version 1, no flag, message type
    // "not set", transaction id 0.
    PacketRtcpAPP_KV(unsigned char* data, int size);

    // Whether the RTCP packet at data (remaining bytes of the compound) is a KV
    // message: packet type 204, at least 20 bytes, name bytes 'K' 'V' 0 (the
    // fourth name byte is not examined).
    static bool isKvMessage(const unsigned char* data, int remaining);

    uint32_t getType() const override { return TYPE_RTCP_APP_KV; }
    // APP valid and message type at most 20.
    bool isValid() const override;
    // After the KV header; null when isValid() fails.
    unsigned char* getPayload() override;
    int getPayloadLength() const override { return length_ - HEADER_SIZE; }
    // APP head; BUF_TOO_SMALL below 20 bytes of data; reads the header; 20.
    int decode() override;
    // APP head; BUF_TOO_SMALL below 20 bytes of capacity; writes byte 12 (its
    // low three bits left as they are), message type and transaction id; 20.
    int encode() override;

    int getVersion() const { return kvVersion_; }
    void setVersion(int version) { kvVersion_ = version & 0x7; }
    bool isResponse() const { return response_; }
    void setResponse(bool response) { response_ = response; }
    bool isResponseRequested() const { return responseRequested_; }
    void setResponseRequested(bool requested) { responseRequested_ = requested; }
    uint16_t getMessageType() const { return messageType_; }
    void setMessageType(uint16_t messageType) { messageType_ = messageType; }
    uint16_t getTransactionId() const { return transactionId_; }
    void setTransactionId(uint16_t transactionId) { transactionId_ = transactionId; }

protected:
    int kvVersion_ = 1;
    bool response_ = false;
    bool responseRequested_ = false;
    uint16_t messageType_ = MESSAGE_TYPE_NOT_SET;
    uint16_t transactionId_ = 0;
};
