#include "rtp/packet/PacketRtcpFB_NACK.h"

#include "base/stream/ByteOrder.h"

using byte_order::readU16;
using byte_order::writeU16;

namespace {

constexpr int kBlpBits = 16;
constexpr int kSequenceSpace = 0x10000;

}  // namespace

PacketRtcpFB_NACK::PacketRtcpFB_NACK(unsigned char* data, int size) : PacketRtcpFB(data, size) {
    initMessage(PT_RTPFB, FMT_NACK);
}

bool PacketRtcpFB_NACK::isValid() const {
    return PacketRtcp::isValid() && format_ == FMT_NACK;
}

unsigned char* PacketRtcpFB_NACK::getPayload() {
    return payloadAfter(count_ * ENTRY_SIZE);
}

int PacketRtcpFB_NACK::getPayloadLength() const {
    return length_ - HEADER_SIZE - count_ * ENTRY_SIZE;
}

int PacketRtcpFB_NACK::decode() {
    return decodeEntries(ENTRY_SIZE, MAX_ENTRIES, EntryCheck::LengthWordFirst, count_,
                         [this](int i, const unsigned char* entry) {
                             pids_[i] = readU16(entry);
                             blps_[i] = readU16(entry + 2);
                         });
}

int PacketRtcpFB_NACK::encode() {
    return encodeEntries(count_, ENTRY_SIZE, [this](int i, unsigned char* entry) {
        writeU16(entry, pids_[i]);
        writeU16(entry + 2, blps_[i]);
    });
}

void PacketRtcpFB_NACK::clear() {
    count_ = 0;
    lengthWord_ = HEAD_LENGTH_WORD;
}

bool PacketRtcpFB_NACK::addEntry(uint16_t pid, uint16_t blp) {
    if (count_ >= MAX_ENTRIES) return false;
    pids_[count_] = pid;
    blps_[count_] = blp;
    ++count_;
    addToLengthWord(1);
    return true;
}

// The cursor is a plain integer that is not reduced modulo 2^16: a range that
// wraps keeps growing past 65535, so it only fills the entry it started in
// or new ones, never an older entry whose PID lies numerically below it.
int PacketRtcpFB_NACK::addRange(uint16_t first, uint16_t last) {
    const int total = ((last - first) & 0xFFFF) + 1;
    int remaining = total;
    int cursor = first;
    for (int i = 0; i < MAX_ENTRIES && remaining > 0; ++i) {
        int bit;
        if (i < count_) {
            const int distance = cursor - pids_[i];
            if (distance < 0) continue;
            if (distance == 0) {
                --remaining;
                ++cursor;
                bit = 0;
            } else {
                bit = distance - 1;
            }
        } else {
            addEntry(static_cast<uint16_t>(cursor), 0);
            --remaining;
            ++cursor;
            bit = 0;
        }
        for (; bit < kBlpBits && remaining > 0; ++bit) {
            blps_[i] = static_cast<uint16_t>(blps_[i] | (1u << bit));
            --remaining;
            ++cursor;
        }
    }
    if (remaining == total) return -1;
    return (last - remaining + kSequenceSpace) & 0xFFFF;
}

uint16_t PacketRtcpFB_NACK::getPid(int index) const {
    return index >= 0 && index < count_ ? pids_[index] : NO_VALUE;
}

uint16_t PacketRtcpFB_NACK::getBlp(int index) const {
    return index >= 0 && index < count_ ? blps_[index] : NO_VALUE;
}

PacketRtcpFB_TPLR::PacketRtcpFB_TPLR(unsigned char* data, int size)
    : PacketRtcpFB_NACK(data, size) {
    format_ = FMT_TPLR;
}

bool PacketRtcpFB_TPLR::isValid() const {
    return PacketRtcp::isValid() && format_ == FMT_TPLR;
}

int PacketRtcpFB_TPLR::lookup(uint16_t sn) const {
    bool near = false;
    for (int i = 0; i < count_; ++i) {
        const int distance = static_cast<int16_t>(static_cast<uint16_t>(sn - pids_[i]));
        if (distance == 0) return 1;
        if (distance >= 1 && distance <= kBlpBits && (blps_[i] & (1u << (distance - 1))) != 0) {
            return 1;
        }
        if (distance <= kBlpBits) near = true;
    }
    return near ? 0 : -1;
}
