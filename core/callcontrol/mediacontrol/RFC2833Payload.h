#pragma once

#include <cstdint>

// The payload of one telephone-event RTP packet (RFC 4733 section 2.3, the
// DTMF events of its table 7), four bytes in network order:
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |     event     |E|R| volume    |          duration             |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// event: 0-9 the digits, 10 "*", 11 "#", 12-15 "A"-"D", 16 flash ("!").
// E: the last packet(s) of the event. R: reserved, sent as 0, ignored.
// volume: the tone's power level as minus dBm0 (0..63). duration: timestamp
// units since the event's start, which every packet of the event carries as
// its RTP timestamp.
struct RFC2833Payload {
    static constexpr int SIZE = 4;
    static constexpr int OFFSET_EVENT = 0;
    static constexpr int OFFSET_FLAGS = 1;
    static constexpr int OFFSET_DURATION = 2;
    static constexpr uint8_t END_BIT = 0x80;
    static constexpr uint8_t RESERVED_BIT = 0x40;
    static constexpr uint8_t VOLUME_MASK = 0x3F;

    // The tone characters in event-code order.
    static constexpr const char* TONE_CHARACTERS = "0123456789*#ABCD!";
    static constexpr int EVENT_COUNT = 17;
    static constexpr uint8_t MAX_EVENT = EVENT_COUNT - 1;

    uint8_t event = 0;
    bool end = false;
    uint8_t volume = 0;  // 0..63
    uint16_t duration = 0;

    // Writes the four bytes; the reserved bit goes out as 0 and the volume is
    // cut to its six bits.
    void encode(uint8_t* out) const;
    // Reads the first four bytes of a payload of length bytes; false (nothing
    // read) when it is shorter.
    bool decode(const uint8_t* payload, int length);

    // The event code of a tone character (exact, no case mapping), or -1.
    static int eventOfCharacter(char tone);
    // The character of an event code, or 0 above MAX_EVENT.
    static char characterOfEvent(int event);
};
