#include "rtp/packet/PacketRtcpFB_PLI.h"

#include <cstring>

PacketRtcpFB_PLI::PacketRtcpFB_PLI(unsigned char* data, int size) : PacketRtcpFB(data, size) {
    initMessage(PT_PSFB, FMT_PLI);
}

bool PacketRtcpFB_PLI::isValid() const {
    return PacketRtcp::isValid() && format_ == FMT_PLI;
}

int PacketRtcpFB_PLI::decode() {
    return PacketRtcpFB::decode();
}

int PacketRtcpFB_PLI::encode() {
    const int head = PacketRtcpFB::encode();
    if (head < 0) return head;
    const int extra = getExtraLength();
    if (size_ - HEADER_SIZE < extra) return RESULT_BUF_TOO_SMALL;
    if (extra > 0) std::memcpy(data_ + HEADER_SIZE, extra_.data(), static_cast<size_t>(extra));
    return HEADER_SIZE + extra;
}

void PacketRtcpFB_PLI::setExtra(const unsigned char* bytes, int length) {
    addToLengthWord(-getExtraLength() / 4);
    extra_.clear();
    if (bytes == nullptr || length < 4) return;
    extra_.assign(bytes, bytes + (length & ~3));
    addToLengthWord(getExtraLength() / 4);
}
