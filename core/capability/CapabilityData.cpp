/*
 * Implements data capabilities, which add one maximum bit rate to the base Capability, and the
 * parsing of H.224 client ids. The capability methods run the base version first and then treat
 * the rate, unless its mask bit is set where a mask is taken. An id is parsed from its first byte,
 * which decides the kind and through it the number of bytes to take.
 */
#include "capability/CapabilityData.h"

#include <algorithm>
#include <cstring>

#include "capability/detail/CapabilityJsonReader.h"

// --- CapabilityData -------------------------------------------------------------

CapabilityData::CapabilityData(int type) : Capability(type) {
    mediaClass_ = CLASS_DATA;
}

Capability* CapabilityData::clone() const {
    return cloneInto(new CapabilityData(type_));
}

JSON_object CapabilityData::toJSON() const {
    JSON_object json = Capability::toJSON();
    capJsonPut(json, "f_maxBitRate", getDataMaxBitRate());
    return json;
}

bool CapabilityData::fromJSON(const JSON_object& json) {
    const bool baseOk = Capability::fromJSON(json);
    // The writer puts the data bit rate out; taking it back keeps a written
    // capability equal to the one read from it.
    CapabilityJsonReader reader(json, "CapabilityData");
    reader.readInt("f_maxBitRate", maxBitRate_);
    return baseOk && reader.ok();
}

void CapabilityData::copyTo(Capability& target) const {
    Capability::copyTo(target);
    // A target that is not a CapabilityData gets just the base part.
    if (auto* data = dynamic_cast<CapabilityData*>(&target)) data->maxBitRate_ = maxBitRate_;
}

int CapabilityData::compare(const Capability& other, int mask) const {
    bool plus = false;
    bool minus = false;
    if (!takeMarks(Capability::compare(other, mask), plus, minus)) return COMPARE_INCOMPARABLE;
    const auto* theirs = dynamic_cast<const CapabilityData*>(&other);
    if (theirs == nullptr) return COMPARE_INCOMPARABLE;
    if (!(mask & MASK_MAX_BIT_RATE)) markOrdered(maxBitRate_, theirs->maxBitRate_, plus, minus);
    return resultOfMarks(plus, minus);
}

bool CapabilityData::isUsable(int mask) const {
    if (!Capability::isUsable(mask)) return false;
    // A rate of 0 is usable and a negative one is not, unless the mask leaves the rate out.
    return (mask & MASK_MAX_BIT_RATE) || maxBitRate_ >= 0;
}

void CapabilityData::intersect(const Capability& other, int mask) {
    Capability::intersect(other, mask);
    const auto* theirs = dynamic_cast<const CapabilityData*>(&other);
    if (theirs != nullptr && !(mask & MASK_MAX_BIT_RATE)) {
        // The lower rate wins, so a negative rate on either side is carried over and makes the
        // result fail isUsable().
        maxBitRate_ = std::min(maxBitRate_, theirs->maxBitRate_);
    }
}

// --- CapabilityDataH224 ---------------------------------------------------------

CapabilityDataH224::CapabilityDataH224() : CapabilityData(TYPE_H224) {}

// Overridden so that a copy is a CapabilityDataH224 and not the plain CapabilityData the inherited
// clone() would create.
Capability* CapabilityDataH224::clone() const {
    return cloneInto(new CapabilityDataH224());
}

// --- H224ClientId ---------------------------------------------------------------

int H224ClientId::kindOf(uint8_t firstByte) {
    // The top bit is ignored: 0x7E and 0xFE are both extended, and 0x01 and 0x81 both standard.
    switch (firstByte & 0x7F) {
        case 0x7E:
            return KIND_EXTENDED;
        case 0x7F:
            return KIND_NONSTANDARD;
        default:
            return KIND_STANDARD;
    }
}

// Counts the whole id including its first byte; an unknown kind is treated like a standard one.
int H224ClientId::expectedLength(int kind) {
    switch (kind) {
        case KIND_EXTENDED:
            return 2;
        case KIND_NONSTANDARD:
            return 6;
        default:
            return 1;
    }
}

const char* H224ClientId::kindName(int kind) {
    switch (kind) {
        case KIND_STANDARD:
            return "STD";
        case KIND_EXTENDED:
            return "EXT";
        case KIND_NONSTANDARD:
            return "NST";
        default:
            return "?";
    }
}

bool H224ClientId::read(const uint8_t* data, int length) {
    // This failure leaves the earlier id untouched, unlike the one for a truncated id further
    // down.
    if (data == nullptr || length < 1) return false;
    const int expected = expectedLength(kindOf(data[0]));
    const int copied = std::min(length, expected);
    // Clears what a longer earlier id left behind, since the copy may fill just the first bytes.
    // The buffer must hold at least 6 bytes, the longest expected length.
    std::memset(bytes_, 0, sizeof bytes_);
    std::memcpy(bytes_, data, static_cast<size_t>(copied));
    length_ = copied;
    // A truncated id is kept but reported as false: 0x7E alone stores 1 of 2 bytes. Surplus input
    // is ignored, so 8 bytes starting with 0x7F store 6 and return true.
    return length >= expected;
}
