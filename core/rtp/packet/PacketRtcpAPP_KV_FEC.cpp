#include "rtp/packet/PacketRtcpAPP_KV_FEC.h"

#include "base/stream/ByteOrder.h"

using byte_order::readU16;
using byte_order::roundUp4;
using byte_order::writeU16;

namespace {

constexpr uint16_t kHelloLengthWord = 6;  // 28 bytes
constexpr uint16_t kOtherLengthWord = 5;  // 24 bytes
constexpr int kCommandOffset = 20;
constexpr int kBodyLengthOffset = 22;
constexpr int kVersionOffset = 24;
constexpr int kPayloadTypeOffset = 25;
constexpr int kWindowOffset = 26;
constexpr int kPadOffset = 27;

}  // namespace

PacketRtcpAPP_KV_FEC::PacketRtcpAPP_KV_FEC(unsigned char* data, int size)
    : PacketRtcpAPP_KV(data, size) {
    messageType_ = MSG_FEC;
    lengthWord_ = kHelloLengthWord;
}

const char* PacketRtcpAPP_KV_FEC::commandName(int command) {
    switch (command) {
        case FEC_HELLO:
            return "FEC_HELLO";
        case FEC_START:
            return "FEC_START";
        case FEC_STOP:
            return "FEC_STOP";
        default:
            return "UNKNOWN";
    }
}

void PacketRtcpAPP_KV_FEC::setCommand(int command) {
    command_ = command;
    if (command == FEC_HELLO) {
        lengthWord_ = kHelloLengthWord;
        bodyLength_ = HELLO_BODY_LENGTH;
    } else {
        lengthWord_ = kOtherLengthWord;
        bodyLength_ = 0;
    }
}

bool PacketRtcpAPP_KV_FEC::isValid() const {
    if (!PacketRtcpAPP_KV::isValid()) return false;
    if (command_ == FEC_START || command_ == FEC_STOP) return true;
    return command_ == FEC_HELLO && fecVersion_ == HELLO_VERSION && fecPayloadType_ >= 0 &&
           fecPayloadType_ < 128 && window_ >= 0 && window_ < 256 &&
           bodyLength_ == HELLO_BODY_LENGTH;
}

unsigned char* PacketRtcpAPP_KV_FEC::getPayload() {
    unsigned char* body = PacketRtcpAPP_KV::getPayload();
    if (body == nullptr || size_ < COMMAND_END) return nullptr;
    return data_ + COMMAND_END;
}

// The decoded size never claims bytes past the data: a body length that
// reaches beyond it is refused, so a caller that steps over the result stays
// inside the compound.
int PacketRtcpAPP_KV_FEC::decode() {
    const int header = PacketRtcpAPP_KV::decode();
    if (header < 0) return header;
    if (length_ < COMMAND_END) return RESULT_BUF_TOO_SMALL;
    command_ = readU16(data_ + kCommandOffset);
    bodyLength_ = readU16(data_ + kBodyLengthOffset);
    if (command_ == FEC_HELLO) {
        if (length_ < kWindowOffset + 1) return RESULT_BUF_TOO_SMALL;
        fecVersion_ = data_[kVersionOffset];
        fecPayloadType_ = data_[kPayloadTypeOffset] & 0x7F;
        window_ = data_[kWindowOffset];
    }
    const int total = COMMAND_END + roundUp4(bodyLength_);
    if (length_ < total) return RESULT_BUF_TOO_SMALL;
    return total;
}

int PacketRtcpAPP_KV_FEC::encode() {
    const int header = PacketRtcpAPP_KV::encode();
    if (header < 0) return header;
    if (size_ < ENCODE_SIZE) return RESULT_BUF_TOO_SMALL;
    writeU16(data_ + kCommandOffset, static_cast<uint16_t>(command_));
    writeU16(data_ + kBodyLengthOffset, static_cast<uint16_t>(bodyLength_));
    if (command_ == FEC_HELLO) {
        data_[kVersionOffset] = static_cast<unsigned char>(fecVersion_);
        data_[kPayloadTypeOffset] = static_cast<unsigned char>(fecPayloadType_ & 0x7F);
        data_[kWindowOffset] = static_cast<unsigned char>(window_);
        data_[kPadOffset] = 0;
    }
    return COMMAND_END + roundUp4(bodyLength_);
}
