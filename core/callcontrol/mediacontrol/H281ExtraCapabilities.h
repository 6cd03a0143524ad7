#pragma once

#include <cstdint>
#include <vector>

#include "base/text/UniStr.h"

// One video source of the H.281 extra capabilities:
//
//   byte 0        bits 7-4 source number, bit 2 MV (motion video),
//                 bit 1 NRES (normal-resolution still), bit 0 DRES (double)
//   name, NUL     only for source numbers 6..15: up to 16 name bytes
//   last byte     bit 7 P (pan), 6 T (tilt), 5 Z (zoom), 4 F (focus)
//
// 2 bytes for sources 0..5, name length + 3 for sources 6..15. The raw bytes
// are kept; length 0 marks an invalid entry.
class H281VideoSourceCapability {
public:
    static constexpr int MAX_NAME_LENGTH = 16;
    static constexpr int MAX_LENGTH = 1 + MAX_NAME_LENGTH + 1 + 1;
    // Sources from this number on carry a name.
    static constexpr int FIRST_NAMED_SOURCE = 6;

    H281VideoSourceCapability() = default;

    // Takes one entry from the front of data; its length, or 0 (invalid) when
    // fewer than 2 bytes are left or the entry's bytes are not all there.
    int parse(const uint8_t* data, int available);

    bool isValid() const { return length_ > 0; }
    int getLength() const { return length_; }
    const uint8_t* getBytes() const { return bytes_; }
    int getSourceNumber() const { return bytes_[0] >> 4; }
    bool hasMotionVideo() const { return (bytes_[0] & 0x04) != 0; }
    bool hasNormalResolutionStill() const { return (bytes_[0] & 0x02) != 0; }
    bool hasDoubleResolutionStill() const { return (bytes_[0] & 0x01) != 0; }
    bool canPan() const { return (lastByte() & 0x80) != 0; }
    bool canTilt() const { return (lastByte() & 0x40) != 0; }
    bool canZoom() const { return (lastByte() & 0x20) != 0; }
    bool canFocus() const { return (lastByte() & 0x10) != 0; }
    // The name of a named source (empty otherwise).
    UniStr getName() const;

    // "[num=0 P=1 T=1 Z=1 F=1 MV=1 NRES=1 DRES=1]", "[num=INVALID]".
    UniStr toString() const;

private:
    uint8_t lastByte() const { return length_ > 0 ? bytes_[length_ - 1] : 0; }

    uint8_t bytes_[MAX_LENGTH] = {};
    int length_ = 0;
};

// The H.281 extra capabilities (the body behind client ID 1 in a CME Extra
// Capabilities message): a first byte with bit 4 "B" and bits 3-0 the number
// of presets, then up to 16 video source capabilities.
class H281ExtraCapabilities {
public:
    static constexpr int MAX_SOURCES = 16;

    H281ExtraCapabilities() = default;

    // An empty body gives numpres 0, B 0 and no entries. Entries are read until
    // the bytes are used up, an entry is invalid (kept, and it ends the list)
    // or 16 were read.
    void parse(const uint8_t* data, int length);

    int getPresetCount() const { return firstByte_ & 0x0F; }
    bool getB() const { return (firstByte_ & 0x10) != 0; }
    int getSourceCount() const { return static_cast<int>(sources_.size()); }
    const H281VideoSourceCapability& getSource(int index) const {
        return sources_.at(size_t(index));
    }

    // The first byte and the raw bytes of the entries up to the first invalid one.
    std::vector<uint8_t> serialize() const;
    // "numpres=1 B=0 { [num=0 ...], [...] }".
    UniStr toString() const;

    // What this system announces for itself: numpres 1, B 0, source 0 with
    // motion video, both still resolutions, pan, tilt, zoom and focus:
    // 0x01 0x07 0xF0.
    static H281ExtraCapabilities own();

private:
    uint8_t firstByte_ = 0;
    std::vector<H281VideoSourceCapability> sources_;
};
