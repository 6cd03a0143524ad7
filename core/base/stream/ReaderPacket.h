#pragma once

#include "base/stream/Reader.h"

class Packet;

// A reader of packet streams (packet dumps): besides bytes it hands out whole
// packets.
class ReaderPacket : public Reader {
public:
    // The next packet, newly allocated and owned by the caller, of at most
    // maxLength bytes; null with the last error set when there is none.
    virtual Packet* readPacket(int maxLength) = 0;
};
