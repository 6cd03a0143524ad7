#include "rtp/packet/PacketRtcpFB_TMMBR.h"

#include "base/stream/ByteOrder.h"

using byte_order::readU32;
using byte_order::writeU32;

namespace {

constexpr uint32_t kMantissaLimit = 1u << PacketRtcpFB_TMMBR::MANTISSA_BITS;
// Beyond this shift any non-zero mantissa exceeds 32 bits; it also keeps the
// 64-bit shift itself defined (17 + 32 bits at most).
constexpr int kMaxUsefulExponent = 32;

}  // namespace

PacketRtcpFB_TMMBR::PacketRtcpFB_TMMBR(unsigned char* data, int size) : PacketRtcpFB(data, size) {
    initMessage(PT_RTPFB, FMT_TMMBR);
}

bool PacketRtcpFB_TMMBR::isValid() const {
    return PacketRtcp::isValid() && packetType_ == PT_RTPFB && format_ == FMT_TMMBR;
}

unsigned char* PacketRtcpFB_TMMBR::getPayload() {
    return payloadAfter(count_ * ENTRY_SIZE);
}

int PacketRtcpFB_TMMBR::getPayloadLength() const {
    return length_ - HEADER_SIZE - count_ * ENTRY_SIZE;
}

// Entry word 2: exponent (6 bits), mantissa (17 bits), measured overhead (9 bits).
int PacketRtcpFB_TMMBR::decode() {
    return decodeEntries(ENTRY_SIZE, MAX_ENTRIES, EntryCheck::LengthWordFirst, count_,
                         [this](int i, const unsigned char* entry) {
                             ssrcs_[i] = readU32(entry);
                             exponents_[i] = entry[4] >> 2;
                             mantissas_[i] =
                                 ((entry[4] & 0x3) << 15) | (entry[5] << 7) | (entry[6] >> 1);
                             overheads_[i] = ((entry[6] & 0x1) << 8) | entry[7];
                         });
}

int PacketRtcpFB_TMMBR::encode() {
    return encodeEntries(count_, ENTRY_SIZE, [this](int i, unsigned char* entry) {
        writeU32(entry, ssrcs_[i]);
        const uint32_t word = (static_cast<uint32_t>(exponents_[i] & 0x3F) << 26) |
                              ((static_cast<uint32_t>(mantissas_[i]) & (kMantissaLimit - 1)) << 9) |
                              (static_cast<uint32_t>(overheads_[i]) & MAX_OVERHEAD);
        writeU32(entry + 4, word);
    });
}

bool PacketRtcpFB_TMMBR::addEntry(uint32_t ssrc, uint32_t bitRate, int overhead) {
    if (count_ >= MAX_ENTRIES) return false;
    int exponent = 0;
    uint32_t mantissa = bitRate;
    while (mantissa >= kMantissaLimit) {
        mantissa >>= 1;
        ++exponent;
    }
    ssrcs_[count_] = ssrc;
    exponents_[count_] = exponent;
    mantissas_[count_] = static_cast<int>(mantissa);
    overheads_[count_] = static_cast<int>(static_cast<uint32_t>(overhead) & MAX_OVERHEAD);
    ++count_;
    addToLengthWord(2);
    return true;
}

uint32_t PacketRtcpFB_TMMBR::getSsrc(int index) const {
    return inRange(index, count_) ? ssrcs_[index] : 0;
}

uint32_t PacketRtcpFB_TMMBR::getBitRate(int index) const {
    if (!inRange(index, count_)) return MAX_BIT_RATE;
    const uint64_t mantissa = static_cast<uint32_t>(mantissas_[index]);
    const int exponent = exponents_[index];
    if (mantissa == 0) return 0;
    if (exponent < 0 || exponent > kMaxUsefulExponent) return MAX_BIT_RATE;
    const uint64_t rate = mantissa << exponent;
    return rate >= MAX_BIT_RATE ? MAX_BIT_RATE : static_cast<uint32_t>(rate);
}

int PacketRtcpFB_TMMBR::getOverhead(int index) const {
    return inRange(index, count_) ? overheads_[index] : -1;
}

int PacketRtcpFB_TMMBR::getExponent(int index) const {
    return inRange(index, count_) ? exponents_[index] : -1;
}

int PacketRtcpFB_TMMBR::getMantissa(int index) const {
    return inRange(index, count_) ? mantissas_[index] : -1;
}
