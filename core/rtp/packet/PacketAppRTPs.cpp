#include "rtp/packet/PacketAppRTPs.h"

#include "base/stream/ByteOrder.h"

namespace {

// Body offsets after the 16-byte head.
constexpr int kOffsetWhich = 0;
constexpr int kOffsetPort = 4;
constexpr int kOffsetPortLow16 = 6;
constexpr int kOffsetAddress = 8;

}  // namespace

PacketAppRTPs::PacketAppRTPs(unsigned char* data, int size) : PacketApp(data, size) {
    setAppName(APP_NAME_RTP);
}

bool PacketAppRTPs::isValid() const {
    return PacketApp::isValid() && getAppName() == APP_NAME_RTP;
}

void PacketAppRTPs::setKind(uint32_t kind) {
    setSubtype(kind);
    // The timeout notice carries 1 in the byte before its kind, the others 0.
    setParam(kind == KIND_UDP_TIMEOUT ? 1 : 0);
}

PacketAppRTPs_ReflectiveChanged::PacketAppRTPs_ReflectiveChanged(unsigned char* data, int size)
    : PacketAppRTPs(data, size) {
    setKind(KIND_REFLECTIVE_CHANGED);
}

unsigned char* PacketAppRTPs_ReflectiveChanged::getPayload() {
    if (data_ == nullptr || size_ < SIZE) return nullptr;
    return data_ + SIZE;
}

int PacketAppRTPs_ReflectiveChanged::decode() {
    const int head = PacketApp::decode();
    if (head < 0) return head;
    if (!byte_order::fits(HEADER_SIZE, BODY_SIZE, length_)) return RESULT_BUF_TOO_SMALL;
    const unsigned char* body = data_ + HEADER_SIZE;
    whichAddress_ = body[kOffsetWhich];
    const int port = byte_order::readU16(body + kOffsetPortLow16);
    const uint32_t addressHostOrder = byte_order::readU32(body + kOffsetAddress);
    address_.clear();
    address_.setIPv4(addressHostOrder, port);
    return SIZE;
}

int PacketAppRTPs_ReflectiveChanged::encode() {
    const int head = PacketApp::encode();
    if (head < 0) return head;
    if (!byte_order::fits(HEADER_SIZE, BODY_SIZE, size_)) return RESULT_BUF_TOO_SMALL;
    unsigned char* body = data_ + HEADER_SIZE;
    body[kOffsetWhich] = static_cast<unsigned char>(whichAddress_);
    body[1] = body[2] = body[3] = 0;
    byte_order::writeU32(body + kOffsetPort, static_cast<uint32_t>(address_.getPort()));
    byte_order::writeU32(body + kOffsetAddress, address_.toIPv4Number());
    return SIZE;
}
