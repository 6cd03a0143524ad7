#include "rtp/PacketRtcpFB_FIR.h"

#include <cstring>

#include "rtp/detail/RtpWire.h"

using rtp_wire::readU32;
using rtp_wire::writeU32;

namespace {

// Length words a FIR may carry: the head's two words and 1..32 entries of two.
constexpr int kMinLengthWord = 3;
constexpr int kMaxLengthWord = 2 + 2 * PacketRtcpFB_FIR::MAX_ENTRIES + 1;
constexpr int kReservedBytes = 3;

bool inRange(int index, int count) {
    return index >= 0 && index < count;
}

}  // namespace

PacketRtcpFB_FIR::PacketRtcpFB_FIR(unsigned char* data, int size) : PacketRtcpFB(data, size) {
    initMessage(PT_PSFB, FMT_FIR);
}

bool PacketRtcpFB_FIR::isValid() const {
    return PacketRtcp::isValid() && packetType_ == PT_PSFB && format_ == FMT_FIR;
}

unsigned char* PacketRtcpFB_FIR::getPayload() {
    return payloadAfter(count_ * ENTRY_SIZE);
}

int PacketRtcpFB_FIR::getPayloadLength() const {
    return length_ - HEADER_SIZE - count_ * ENTRY_SIZE;
}

// Unlike NACK and TMMBR, the data length is checked before the length word.
int PacketRtcpFB_FIR::decode() {
    count_ = 0;
    const int head = PacketRtcpFB::decode();
    if (head < 0) return head;
    const int words = lengthWord_;
    const int declared = getDeclaredSize();
    if (length_ < declared) return RESULT_BUF_TOO_SMALL;
    if (words < kMinLengthWord || words % 2 != 0) return RESULT_MALFORMED;
    if (words > kMaxLengthWord) return RESULT_UPDATE_ERROR_NOT_SUPPORTED;
    const int entries = (words - HEAD_LENGTH_WORD) / 2;
    for (int i = 0; i < entries; ++i) {
        const unsigned char* entry = data_ + HEADER_SIZE + i * ENTRY_SIZE;
        ssrcs_[i] = readU32(entry);
        sequenceNumbers_[i] = entry[4];
    }
    count_ = entries;
    return declared;
}

int PacketRtcpFB_FIR::encode() {
    const int head = PacketRtcpFB::encode();
    if (head < 0) return head;
    const int total = HEADER_SIZE + count_ * ENTRY_SIZE;
    if (size_ < total) return RESULT_BUF_TOO_SMALL;
    for (int i = 0; i < count_; ++i) {
        unsigned char* entry = data_ + HEADER_SIZE + i * ENTRY_SIZE;
        writeU32(entry, ssrcs_[i]);
        entry[4] = sequenceNumbers_[i];
        std::memset(entry + 5, 0, kReservedBytes);
    }
    return total;
}

bool PacketRtcpFB_FIR::addEntry(uint32_t ssrc, uint8_t sequenceNumber) {
    if (count_ >= MAX_ENTRIES) return false;
    ssrcs_[count_] = ssrc;
    sequenceNumbers_[count_] = sequenceNumber;
    ++count_;
    addToLengthWord(2);
    return true;
}

uint32_t PacketRtcpFB_FIR::getSsrc(int index) const {
    return inRange(index, count_) ? ssrcs_[index] : 0;
}

uint8_t PacketRtcpFB_FIR::getSequenceNumber(int index) const {
    return inRange(index, count_) ? sequenceNumbers_[index] : NO_SEQUENCE_NUMBER;
}
