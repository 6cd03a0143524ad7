#pragma once

#include <cstdint>

#include "base/stream/Writer.h"

class Packet;

// Writes QRV3 records (the call recorder's dump format) to an output Writer:
// a 24-byte header with this writer's tag, the codec code, the time and the
// packet's RTP marker bit, then the whole RTP packet.
class PacketQRVWriterV3 : public Writer {
public:
    // The output is held with a reference.
    PacketQRVWriterV3(Writer* output, uint32_t tag);
    ~PacketQRVWriterV3() override;

    int writeBytes(const void* data, int size) override;
    bool flush() override { return true; }

    // Header and packet: the bytes written, or the output's first negative result.
    virtual int writeRecord(const uint8_t* rtp, unsigned length, uint32_t code, uint32_t time);
    // A packet's bytes as they are (a PacketQRV already carries its header).
    virtual int writePacket(const Packet* packet);

private:
    Writer* output_;
    uint32_t tag_;
};
