#pragma once

#include <cstdint>

#include "rtp/packet/PacketRtcpAPP.h"

// The "LEGR" application packet: up to 16 small typed items after the APP head,
// each 4 bytes kept in wire form:
//
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |     type      |      id       |             value             |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// Types 0, 1, 3, 4, 5 carry a 16-bit number (types 1, 3, 4, 5 are set from a
// 32-bit number and saturate at 0xFFFF); type 2 carries two fractions 0..1,
// each byte the integer part of fraction x 255.
class PacketRtcpAPP_LEGR : public PacketRtcpAPP {
public:
    static constexpr int MAX_ITEMS = 16;
    static constexpr int ITEM_SIZE = 4;
    static constexpr int MIN_DECODE_SIZE = 16;  // APP head and one item
    static constexpr int MAX_ITEM_TYPE = 5;
    static constexpr int ITEM_TYPE_NUMBER16 = 0;
    static constexpr int ITEM_TYPE_FRACTIONS = 2;

    struct Item {
        int type = -1;
        uint8_t id = 0;
        uint32_t value = 0;            // types 0, 1, 3, 4, 5
        double fractions[2] = {0, 0};  // type 2
    };

    // Name "LEGR", length word 3, no item.
    PacketRtcpAPP_LEGR(unsigned char* data, int size);

    // Whether the RTCP packet at data (remaining bytes of the compound) is a
    // LEGR packet: packet type 204, at least 12 bytes, name "LEGR".
    static bool isLegrMessage(const unsigned char* data, int remaining);

    uint32_t getType() const override { return TYPE_RTCP_APP_LEGR; }
    // APP valid and 1 to 16 items.
    bool isValid() const override;
    // APP head; BUF_TOO_SMALL below 16 bytes of data; the items are the whole
    // 4-byte words after the APP head, the first 16 kept. Returns 12 + those
    // words.
    int decode() override;
    // INVALID when isValid() fails; BUF_TOO_SMALL below 12 + 4 x count bytes of
    // capacity; else brings the length word in step with the items (2 + count),
    // writes the APP head and the items and returns 12 + 4 x count.
    int encode() override;

    // False when 16 items are held or the type is not 0..5; else stores the item
    // in wire form. The length word is left as it is (encode() sets it).
    bool addItem(const Item& item);
    // False (out.type -1) outside 0..count-1 or for a stored type above 5.
    bool getItem(int index, Item& out) const;
    int getItemCount() const { return count_; }

private:
    uint8_t items_[MAX_ITEMS][ITEM_SIZE] = {};
    int count_ = 0;
};
