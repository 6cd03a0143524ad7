#include "net/dns/DNSQuestion.h"

#include "base/stream/ByteOrder.h"
#include "net/dns/DNSMessage.h"

namespace {
constexpr int kTypeAndClassSize = 4;
}

int DNSQuestion::decode(const uint8_t* message, int length, int offset) {
    UniStr name;
    const int used = DNSMessage::decodeName(message, length, offset, name);
    if (used < 0 || !byte_order::fits(offset + used, kTypeAndClassSize, length)) return -1;
    const uint8_t* fields = message + offset + used;
    UniStr::operator=(name);
    type_ = byte_order::readU16(fields);
    class_ = byte_order::readU16(fields + 2);
    return used + kTypeAndClassSize;
}

int DNSQuestion::encode(uint8_t* buffer, int capacity, int offset) const {
    const int written = DNSMessage::encodeName(buffer, capacity, offset, *this);
    if (written < 0 || !byte_order::fits(offset + written, kTypeAndClassSize, capacity)) return -1;
    uint8_t* fields = buffer + offset + written;
    byte_order::writeU16(fields, type_ & 0xFFFF);
    byte_order::writeU16(fields + 2, class_ & 0xFFFF);
    return written + kTypeAndClassSize;
}
