/*
 * Codes and reads SEI messages in place in a buffer the caller keeps. The base class handles the
 * type and size codes, and the derived class adds an eight-byte prefix of marker and tag between
 * them and the user data. To build a message, set the payload length, then call encode(), which
 * writes only the header and prefix; getPayload() tells where the data goes.
 */
#include "video/encoder/PacketSEI.h"

namespace {

// Bytes of one coded header value.
int seiCodeLength(int value) {
    // The final byte below 255 is written even when it is zero, so 254 takes one byte and 255
    // takes two (FF 00).
    return (value + 255) / 255;
}

}  // namespace

PacketSEI::PacketSEI(unsigned char* data, int size) : Packet(data, size) {}

int PacketSEI::headerLength() const {
    return seiCodeLength(payloadType) + seiCodeLength(payloadSize);
}

bool PacketSEI::isValid() const {
    if (payloadType < 0 || payloadSize < 0) return false;
    // The sum is made in 64 bits, so a payload size near the int limit cannot wrap and pass.
    return static_cast<long long>(headerLength()) + payloadSize <= size_;
}

unsigned char* PacketSEI::getPayload() {
    if (payloadType < 0 || payloadSize < 0 || data_ == nullptr) return nullptr;
    const int header = headerLength();
    if (header > size_) return nullptr;
    return data_ + header;
}

// Answers the header's length, which is where the payload begins. The bytes 04 FF 2D give type 4
// and size 255 + 45 = 300, an answer of 3 and a packet length of 303. Whether the payload fits the
// buffer is left to isValid().
int PacketSEI::decode() {
    if (size_ <= 0 || data_ == nullptr) return RESULT_BUF_TOO_SMALL;
    int at = 0;
    int i = 0;
    while (data_[at] == 0xFF) {
        ++i;
        if (++at >= size_) return RESULT_BUF_TOO_SMALL;
    }
    const int type = 255 * i + data_[at];
    if (++at >= size_) return RESULT_BUF_TOO_SMALL;
    int j = 0;
    while (data_[at] == 0xFF) {
        ++j;
        if (++at >= size_) return RESULT_BUF_TOO_SMALL;
    }
    // Both fields are stored only now, so a header that ends early leaves the former values in
    // place.
    payloadType = type;
    payloadSize = 255 * j + data_[at];
    length_ = payloadSize + seiCodeLength(payloadSize) + seiCodeLength(payloadType);
    return i + j + 2;
}

int PacketSEI::encode() {
    if (size_ <= 0 || data_ == nullptr) return RESULT_BUF_TOO_SMALL;
    // This is a virtual call: for the derived class it also demands the registered type and room
    // for the prefix.
    if (!isValid()) return RESULT_INVALID;
    int at = 0;
    for (int value : {payloadType, payloadSize}) {
        while (value >= 255) {
            if (at >= size_) return RESULT_BUF_TOO_SMALL;
            data_[at++] = 0xFF;
            value -= 255;
        }
        if (at >= size_) return RESULT_BUF_TOO_SMALL;
        data_[at++] = static_cast<unsigned char>(value);
    }
    return at;
}

int PacketSEI::setPayloadLength(int n) {
    payloadSize = n;
    length_ = n + seiCodeLength(n) + seiCodeLength(payloadType);
    return seiCodeLength(payloadType);
}

PacketSEI_Tavesh::PacketSEI_Tavesh(unsigned char* data, int size) : PacketSEI(data, size) {
    payloadType = kUserDataRegistered;
}

bool PacketSEI_Tavesh::isValid() const {
    return PacketSEI::isValid() && payloadType == kUserDataRegistered &&
           payloadSize >= kPrefixBytes;
}

unsigned char* PacketSEI_Tavesh::getPayload() {
    unsigned char* payload = PacketSEI::getPayload();
    if (payload == nullptr) return nullptr;
    if (payload + kPrefixBytes > data_ + size_) return nullptr;
    return payload + kPrefixBytes;
}

int PacketSEI_Tavesh::decode() {
    const int header = PacketSEI::decode();
    if (header < 0) return header;
    if (length_ < 9) return RESULT_BUF_TOO_SMALL;
    // The eight prefix bytes must lie inside the buffer before they are read below.
    if (header + kPrefixBytes > size_) return RESULT_BUF_TOO_SMALL;
    const unsigned char* p = data_ + header;
    if (payloadType != kUserDataRegistered || p[0] != 0x59 || p[1] != 0x00 || p[2] != 0x51 ||
        p[3] != 0x42)
        return RESULT_MALFORMED;
    tag = (static_cast<uint32_t>(p[4]) << 24) | (static_cast<uint32_t>(p[5]) << 16) |
          (static_cast<uint32_t>(p[6]) << 8) | p[7];
    return header + kPrefixBytes;
}

int PacketSEI_Tavesh::encode() {
    const int header = PacketSEI::encode();
    if (header < 0) return header;
    if (size_ - header < kPrefixBytes) return RESULT_BUF_TOO_SMALL;
    unsigned char* p = data_ + header;
    p[0] = 0x59;
    p[1] = 0x00;
    p[2] = 0x51;
    p[3] = 0x42;
    p[4] = static_cast<unsigned char>(tag >> 24);
    p[5] = static_cast<unsigned char>(tag >> 16);
    p[6] = static_cast<unsigned char>(tag >> 8);
    p[7] = static_cast<unsigned char>(tag);
    return header + kPrefixBytes;
}

// Here n counts the user data alone. For n = 250 the coded size is 258, which needs two bytes, so
// the packet length becomes 258 + 2 + 1 = 261.
int PacketSEI_Tavesh::setPayloadLength(int n) {
    return PacketSEI::setPayloadLength(n + kPrefixBytes);
}
