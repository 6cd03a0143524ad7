#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

// An H.224 client ID, 1, 2 or 6 bytes:
//
//   standard      [XC|client 0..0x7D]                 0 CME, 1 H.281, 2 T.140
//   extended      [XC|0x7E] [extended client]
//   non-standard  [XC|0x7F] [country code, extension] [manufacturer code x2]
//                 [client]                           (ITU-T T.35 codes)
//
// XC (bit 7 of the first byte) flags a client with extra capabilities.
class H224ClientID {
public:
    static constexpr int MAX_LENGTH = 6;
    static constexpr uint8_t EXTRA_CAPABILITIES_FLAG = 0x80;
    static constexpr uint8_t CLIENT_MASK = 0x7F;
    static constexpr uint8_t EXTENDED = 0x7E;
    static constexpr uint8_t NON_STANDARD = 0x7F;
    static constexpr int CLIENT_CME = 0;
    static constexpr int CLIENT_H281 = 1;
    static constexpr int CLIENT_T140 = 2;

    H224ClientID() = default;
    // A standard client ID.
    static H224ClientID standard(int client, bool extraCapabilities = false);

    // The length an ID starting with this byte has.
    static int lengthFor(uint8_t firstByte);
    // Takes the ID from the front of data; its length, or 0 (and the ID
    // unchanged) when fewer bytes than it needs are available.
    int parse(const uint8_t* data, int available);

    int getLength() const { return length_; }
    const uint8_t* getBytes() const { return bytes_; }
    bool isStandard() const { return length_ == 1; }
    bool isExtended() const { return length_ == 2; }
    bool isNonStandard() const { return length_ == MAX_LENGTH; }
    bool hasExtraCapabilities() const { return (bytes_[0] & EXTRA_CAPABILITIES_FLAG) != 0; }
    // The client number of a standard ID (XC masked), -1 otherwise.
    int getStandardClient() const { return isStandard() ? bytes_[0] & CLIENT_MASK : -1; }

    // "STD_01=H281 (XC)", "EXT_12", "NST_B500_0001_05": two hex digits per
    // byte, names of the standard clients with withNames.
    UniStr toString(bool withNames = true) const;

    bool operator==(const H224ClientID& other) const;

private:
    uint8_t bytes_[MAX_LENGTH] = {};
    int length_ = 1;
};
