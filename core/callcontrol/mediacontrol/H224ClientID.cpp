#include "callcontrol/mediacontrol/H224ClientID.h"

#include <cstring>

#include "base/text/UniStrBuf.h"

namespace {

constexpr int STANDARD_LENGTH = 1;
constexpr int EXTENDED_LENGTH = 2;
constexpr int NON_STANDARD_LENGTH = H224ClientID::MAX_LENGTH;

}  // namespace

H224ClientID H224ClientID::standard(int client, bool extraCapabilities) {
    H224ClientID id;
    id.bytes_[0] = static_cast<uint8_t>((client & CLIENT_MASK) |
                                        (extraCapabilities ? EXTRA_CAPABILITIES_FLAG : 0));
    id.length_ = STANDARD_LENGTH;
    return id;
}

int H224ClientID::lengthFor(uint8_t firstByte) {
    switch (firstByte & CLIENT_MASK) {
        case EXTENDED:
            return EXTENDED_LENGTH;
        case NON_STANDARD:
            return NON_STANDARD_LENGTH;
        default:
            return STANDARD_LENGTH;
    }
}

int H224ClientID::parse(const uint8_t* data, int available) {
    if (data == nullptr || available < 1) return 0;
    const int length = lengthFor(data[0]);
    if (length > available) return 0;
    std::memset(bytes_, 0, sizeof(bytes_));
    std::memcpy(bytes_, data, static_cast<size_t>(length));
    length_ = length;
    return length_;
}

UniStr H224ClientID::toString(bool withNames) const {
    UniStrBuf text;
    if (isStandard()) {
        const int client = bytes_[0] & CLIENT_MASK;
        text.appendFormat("STD_%02X", client);
        if (withNames) {
            if (client == CLIENT_CME) text.append("=CME");
            if (client == CLIENT_H281) text.append("=H281");
            if (client == CLIENT_T140) text.append("=T140");
        }
    } else if (isExtended()) {
        text.appendFormat("EXT_%02X", bytes_[1]);
    } else {
        text.appendFormat("NST_%02X%02X_%02X%02X_%02X", bytes_[1], bytes_[2], bytes_[3], bytes_[4],
                          bytes_[5]);
    }
    if (hasExtraCapabilities()) text.append(" (XC)");
    return UniStr(text);
}

bool H224ClientID::operator==(const H224ClientID& other) const {
    return length_ == other.length_ &&
           std::memcmp(bytes_, other.bytes_, static_cast<size_t>(length_)) == 0;
}
