#pragma once

#include <cstdint>

#include "base/stream/PacketApp.h"
#include "net/socket/DSocketAddr.h"

// A notice from the socket layer to the session's receive path. It travels as
// bytes through the receive queue like any packet: the 16-byte PacketApp head
// with the code 'R' 'T' 'P' 's', a byte and a 24-bit notice kind.
//
//   kind  byte 12  body
//    1      1      none: the session's sockets received nothing in time
//    2      0      12 bytes (PacketAppRTPs_ReflectiveChanged): the peer's
//                  learnt address changed
class PacketAppRTPs : public PacketApp {
public:
    static constexpr uint32_t KIND_UDP_TIMEOUT = 1;
    static constexpr uint32_t KIND_REFLECTIVE_CHANGED = 2;

    // Sets the code 'RTPs'; the kind is 0 until setKind().
    PacketAppRTPs(unsigned char* data, int size);

    // The PacketApp magic and the code 'RTPs'.
    bool isValid() const override;

    uint32_t getKind() const { return getSubtype(); }
    // The 24-bit kind, and the byte before it as the kinds above want it.
    void setKind(uint32_t kind);
};

// The body of a reflective-change notice, after the 16-byte head:
//
//   offset size content
//    0      1   which address: 1 RTP, 2 RTCP
//    1      3   zero
//    4      4   port, big-endian (bytes 6-7 are read)
//    8      4   IPv4 address, network order
//
// Only IPv4 travels; decode() builds an IPv4 address.
class PacketAppRTPs_ReflectiveChanged : public PacketAppRTPs {
public:
    static constexpr int BODY_SIZE = 12;
    static constexpr int SIZE = HEADER_SIZE + BODY_SIZE;  // 28
    static constexpr int ADDRESS_RTP = 1;
    static constexpr int ADDRESS_RTCP = 2;

    // Kind 2, which address 0 and no address.
    PacketAppRTPs_ReflectiveChanged(unsigned char* data, int size);

    // After the body; null when that lies outside the buffer.
    unsigned char* getPayload() override;
    int getPayloadLength() const override { return length_ - SIZE; }
    // 28, or BUF_TOO_SMALL when the data (decode) or the capacity (encode)
    // cannot hold the body.
    int decode() override;
    int encode() override;

    int getWhichAddress() const { return whichAddress_; }
    void setWhichAddress(int which) { whichAddress_ = which; }
    const DSocketAddr& getAddress() const { return address_; }
    void setAddress(const DSocketAddr& address) { address_ = address; }

private:
    int whichAddress_ = 0;
    DSocketAddr address_;
};
