#include "rtp/packet/PacketRtcpAPP_LEGR.h"

#include <cstring>

#include "base/stream/ByteOrder.h"

using byte_order::readU16;
using byte_order::writeU16;

namespace {

constexpr uint16_t kOneItemLengthWord = 3;
constexpr unsigned char kName[4] = {'L', 'E', 'G', 'R'};
constexpr uint32_t kMax16 = 0xFFFF;
constexpr double kFractionScale = 255.0;

// The byte of a fraction 0..1: the integer part of fraction x 255, at most 255;
// below 0 (and NaN) gives 0.
unsigned char fractionByte(double fraction) {
    if (!(fraction > 0.0)) return 0;
    const double scaled = fraction * kFractionScale;
    if (scaled >= kFractionScale) return 255;
    return static_cast<unsigned char>(scaled);
}

}  // namespace

PacketRtcpAPP_LEGR::PacketRtcpAPP_LEGR(unsigned char* data, int size) : PacketRtcpAPP(data, size) {
    setName("LEGR");
    lengthWord_ = kOneItemLengthWord;
}

bool PacketRtcpAPP_LEGR::isLegrMessage(const unsigned char* data, int remaining) {
    return data != nullptr && remaining >= HEADER_SIZE && data[OFFSET_PACKET_TYPE] == PT_APP &&
           std::memcmp(data + OFFSET_NAME, kName, sizeof(kName)) == 0;
}

bool PacketRtcpAPP_LEGR::isValid() const {
    return PacketRtcpAPP::isValid() && count_ >= 1 && count_ <= MAX_ITEMS;
}

int PacketRtcpAPP_LEGR::decode() {
    count_ = 0;
    const int head = PacketRtcpAPP::decode();
    if (head < 0) return head;
    if (length_ < MIN_DECODE_SIZE) return RESULT_BUF_TOO_SMALL;
    const int words = (length_ - HEADER_SIZE) / ITEM_SIZE;
    const int kept = words < MAX_ITEMS ? words : MAX_ITEMS;
    std::memcpy(items_, data_ + HEADER_SIZE, static_cast<size_t>(kept * ITEM_SIZE));
    count_ = kept;
    return HEADER_SIZE + words * ITEM_SIZE;
}

// addItem() leaves the length word alone, so a packet built item by item
// would declare one item; once the items fit, the word is set from the count
// before the head is written so that the packet on the wire says what it
// carries.
int PacketRtcpAPP_LEGR::encode() {
    if (!isValid()) return RESULT_INVALID;
    const int total = HEADER_SIZE + count_ * ITEM_SIZE;
    if (data_ == nullptr || size_ < total) return RESULT_BUF_TOO_SMALL;
    lengthWord_ = static_cast<uint16_t>(2 + count_);
    const int head = PacketRtcpAPP::encode();
    if (head < 0) return head;
    std::memcpy(data_ + HEADER_SIZE, items_, static_cast<size_t>(count_ * ITEM_SIZE));
    return total;
}

bool PacketRtcpAPP_LEGR::addItem(const Item& item) {
    if (count_ >= MAX_ITEMS || item.type < 0 || item.type > MAX_ITEM_TYPE) return false;
    uint8_t* wire = items_[count_];
    wire[0] = static_cast<uint8_t>(item.type);
    wire[1] = item.id;
    if (item.type == ITEM_TYPE_FRACTIONS) {
        wire[2] = fractionByte(item.fractions[0]);
        wire[3] = fractionByte(item.fractions[1]);
    } else if (item.type == ITEM_TYPE_NUMBER16) {
        writeU16(wire + 2, static_cast<uint16_t>(item.value));
    } else {
        writeU16(wire + 2, static_cast<uint16_t>(item.value > kMax16 ? kMax16 : item.value));
    }
    ++count_;
    return true;
}

bool PacketRtcpAPP_LEGR::getItem(int index, Item& out) const {
    out = Item{};
    if (index < 0 || index >= count_) return false;
    const uint8_t* wire = items_[index];
    if (wire[0] > MAX_ITEM_TYPE) return false;
    out.type = wire[0];
    out.id = wire[1];
    if (out.type == ITEM_TYPE_FRACTIONS) {
        out.fractions[0] = wire[2] / kFractionScale;
        out.fractions[1] = wire[3] / kFractionScale;
    } else {
        out.value = readU16(wire + 2);
    }
    return true;
}
