#include "rtp/packet/PacketRtcpFB_FIR.h"

#include <cstring>

#include "base/stream/ByteOrder.h"

using byte_order::readU32;
using byte_order::writeU32;

namespace {

constexpr int kReservedBytes = 3;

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
    return decodeEntries(ENTRY_SIZE, MAX_ENTRIES, EntryCheck::DataFirst, count_,
                         [this](int i, const unsigned char* entry) {
                             ssrcs_[i] = readU32(entry);
                             sequenceNumbers_[i] = entry[4];
                         });
}

int PacketRtcpFB_FIR::encode() {
    return encodeEntries(count_, ENTRY_SIZE, [this](int i, unsigned char* entry) {
        writeU32(entry, ssrcs_[i]);
        entry[4] = sequenceNumbers_[i];
        std::memset(entry + 5, 0, kReservedBytes);
    });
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
