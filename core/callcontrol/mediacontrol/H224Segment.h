#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "callcontrol/mediacontrol/H224ClientID.h"

// One H.224 frame as it arrives (and as we send it):
//
//   0     Q.922 address, first byte  0x00
//   1     Q.922 address, second byte 0x71 (DLCI 7, high priority) or 0x61
//         (DLCI 6, low priority); FECN, BECN, DE ignored on receipt
//   2     control 0x03 (unnumbered information)
//   3-4   destination terminal address, big-endian
//   5-6   source terminal address, big-endian
//   7..   client ID (1, 2 or 6 bytes)
//   next  segment octet: bit 7 ES (end), bit 6 BS (begin), bits 3-0 number
//   next  client data
//   last 2  FCS (HDLC framing only)
//
// The frame's length counts an FCS in both framings: a plain frame (RFC 4573,
// no FCS) is counted 2 bytes longer than its bytes. The client data length is
// the length less the client ID length less 10.
class H224Segment {
public:
    static constexpr int BUFFER_SIZE = 2048;
    static constexpr int FCS_LENGTH = 2;
    static constexpr int HEADER_LENGTH = 7;  // address, control, terminal addresses
    static constexpr int OFFSET_ADDRESS_HIGH = 0;
    static constexpr int OFFSET_ADDRESS_LOW = 1;
    static constexpr int OFFSET_CONTROL = 2;
    static constexpr int OFFSET_DESTINATION = 3;
    static constexpr int OFFSET_SOURCE = 5;
    static constexpr int OFFSET_CLIENT_ID = 7;
    static constexpr uint8_t ADDRESS_HIGH = 0x00;
    static constexpr uint8_t ADDRESS_LOW_HIGH_PRIORITY = 0x71;
    static constexpr uint8_t ADDRESS_LOW_LOW_PRIORITY = 0x61;
    // The second address byte under this mask is 0x61 for DLCI 6 and 7.
    static constexpr uint8_t ADDRESS_DLCI_MASK = 0xE3;
    static constexpr uint8_t ADDRESS_PRIORITY_MASK = 0xF3;
    static constexpr uint8_t CONTROL_UI = 0x03;
    static constexpr uint8_t SEGMENT_END = 0x80;
    static constexpr uint8_t SEGMENT_BEGIN = 0x40;
    static constexpr uint8_t SEGMENT_NUMBER_MASK = 0x0F;
    // Client data length = frame length - client ID length - this.
    static constexpr int FRAME_OVERHEAD = HEADER_LENGTH + 1 + FCS_LENGTH;

    H224Segment() = default;

    // Copies bytes (at most BUFFER_SIZE) and counts the frame as countedLength
    // bytes: byteCount + 2 for a plain frame, byteCount with an FCS.
    bool assign(const uint8_t* bytes, int byteCount, int countedLength);
    void clear();

    // Address, control, client ID and segment octet present, first address
    // byte 0x00, DLCI 6 or 7, control 0x03 and a client data length not
    // negative.
    bool isAccepted() const;

    int getLength() const { return length_; }
    const uint8_t* getBytes() const { return bytes_; }
    int getByteCount() const { return byteCount_; }
    // The following need isAccepted().
    const H224ClientID& getClientID() const { return clientId_; }
    uint8_t getSegmentOctet() const { return bytes_[OFFSET_CLIENT_ID + clientId_.getLength()]; }
    bool isBegin() const { return (getSegmentOctet() & SEGMENT_BEGIN) != 0; }
    bool isEnd() const { return (getSegmentOctet() & SEGMENT_END) != 0; }
    int getSegmentNumber() const { return getSegmentOctet() & SEGMENT_NUMBER_MASK; }
    bool isLowPriority() const {
        return (bytes_[OFFSET_ADDRESS_LOW] & ADDRESS_PRIORITY_MASK) == ADDRESS_LOW_LOW_PRIORITY;
    }
    int getDestinationAddress() const;
    int getSourceAddress() const;
    const uint8_t* getClientData() const;
    int getClientDataLength() const;

    // "SEGN=0_BEG_END PRI=HI DTA=0x0000 STA=0x0000 CID=0x01 CDataSize=3", or
    // "[INVALID]".
    UniStr toString() const;

private:
    void decodeClientId();

    uint8_t bytes_[BUFFER_SIZE] = {};
    int byteCount_ = 0;  // bytes held
    int length_ = 0;     // the frame's counted length
    H224ClientID clientId_;
    bool clientIdPresent_ = false;
};
