#pragma once

#include <cstdint>

#include "capability/Capability.h"

// A data channel capability with its largest bit rate (units of 100 bit/s).
// The JSON form carries it as "f_maxBitRate", which the reader takes back.
class CapabilityData : public Capability {
public:
    static constexpr int MASK_MAX_BIT_RATE = 0x10000;

    explicit CapabilityData(int type);

    Capability* clone() const override;
    int getMaxBitRate() const override { return getDataMaxBitRate(); }
    JSON_object toJSON() const override;
    bool fromJSON(const JSON_object& json) override;
    void copyTo(Capability& target) const override;
    int compare(const Capability& other, int mask) const override;
    bool isUsable(int mask) const override;
    void intersect(const Capability& other, int mask) override;

    virtual int getDataMaxBitRate() const { return maxBitRate_; }
    virtual void setDataMaxBitRate(int rate) { maxBitRate_ = rate; }

protected:
    int32_t maxBitRate_ = 0;
};

// The H.224 channel that carries far-end camera control. It always reports
// 6.4 kbit/s whatever its stored data bit rate holds.
class CapabilityDataH224 : public CapabilityData {
public:
    CapabilityDataH224();

    Capability* clone() const override;
    int getMaxBitRate() const override { return 64; }
    int getMinBitRate() const override { return 0; }
};

// The client identifier of an H.224 client (ITU-T H.224): one byte for a
// standard client, two for an extended one (low seven bits 0x7E), six for a
// non-standard one (0x7F).
class H224ClientId {
public:
    static constexpr int KIND_STANDARD = 0;
    static constexpr int KIND_EXTENDED = 1;
    static constexpr int KIND_NONSTANDARD = 2;
    static constexpr int kMaxLength = 6;

    // Kind of the record from its first byte.
    int getKind() const { return kindOf(bytes_[0]); }
    // 1, 2 or 6.
    int getExpectedLength() const { return expectedLength(getKind()); }
    int getLength() const { return length_; }
    const uint8_t* getBytes() const { return bytes_; }

    // Reads the record: an empty input fails; otherwise the first byte sets the
    // kind and min(length, expected) bytes are copied; true only when the input
    // held at least the expected length.
    bool read(const uint8_t* data, int length);

    static int kindOf(uint8_t firstByte);
    static int expectedLength(int kind);
    // "STD", "EXT", "NST" or "?".
    static const char* kindName(int kind);

private:
    uint8_t bytes_[kMaxLength] = {};
    int length_ = 0;
};
